#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/arg_reader.hpp"
#include "core/base/ascii_dcr2d_error_file.hpp"
#include "core/base/ascii_prelambda.hpp"
#include "core/base/ascii_sgrid.hpp"
#include "core/base/ascii_updatefile_dcr2d.hpp"
#include "core/base/blas_threads.hpp"
#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"
#include "core/inversion/cal_rms_dcr2d.hpp"
#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/inversion/cmjkt_lapack_dcr2d.hpp"
#include "core/inversion/compute_data_error_dcr2d.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/inversion/dhat_dcr2d.hpp"
#include "core/base/fatal.hpp"
#include "core/base/solver_files.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/forward/fwd_lapack_dcr2d.hpp"
#include "core/base/grid2d_dcr.hpp"
#include "core/inversion/jkcmjkt_lapack_dcr2d.hpp"
#include "core/base/memory_budget.hpp"
#include "core/forward/jkmask_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_lapack_dcr2d.hpp"
#include "core/forward/modelio_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/base/solver_threads.hpp"
#include "core/inversion/prior_model_dcr2d.hpp"
#include "core/forward/sen_dcr2d.hpp"
#include "core/forward/sen_lapack_dcr2d.hpp"
#include "core/base/string_utility.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"
#include "orvelert_api.hpp"
#include "orvelert_events.hpp"

// Inversion driver: a regularised Occam inversion of one survey (or of one
// time-lapse pair) into a resistivity model. The set-up reads the data and
// models, builds the covariances and writes the files of iteration 0; each
// iteration then computes the sensitivities, searches the lambda whose update
// fits the data best and writes its data, model and lambda table; a final
// block sums up the run on standard output.

namespace {

using i32 = std::int32_t;
using dataio_dcr2d::Main_data_dcr2d;
using dcr2dphy::Model_inv_dcr2d;
using param_dcr2d::Approximation;

const std::string separator = "!" + std::string(57, '-');

void line(const std::string& text) { std::cout << text << '\n'; }

// One line written with a format of fixed-width fields.
template <class... Items>
void line_f(std::string_view fmt, Items&&... items) {
    std::cout << fixed_format_io::format(fmt, {fixed_format_io::Item(items)...}) << '\n';
}

// Seconds on the system clock, counted in single precision as the time sums
// of the final block are.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
        return static_cast<double>(static_cast<float>(d.count()));
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Runs one step and adds its seconds to each of the sums.
template <class Step, class... Sums>
void timed(Step&& step, Sums&... sums) {
    const Stopwatch watch;
    step();
    const double seconds = watch.seconds();
    ((sums += seconds), ...);
}

// Fw.d, widened to the places the value needs and one blank before it instead
// of a field of asterisks: a lambda table stays readable whatever its lambdas
// and misfits.
std::string wide_f(double value, int w, int d) {
    std::string s = fixed_format_io::format_f(value, w, d);
    if (s.find('*') == std::string::npos) return s;
    while (s.find('*') != std::string::npos) s = fixed_format_io::format_f(value, ++w, d);
    return ' ' + s;
}

// "I3.3" of the iteration number: the NNN of the result file names.
std::string iteration_tag(i32 iter) { return fixed_format_io::format_i(iter, 3, 3); }

// Everything up to and including the last "/" of the result prefix.
std::string mask_file_name(const std::string& prefix) {
    const std::size_t slash = prefix.rfind('/');
    if (slash == std::string::npos) return "Jk_Homo.mask";
    return prefix.substr(0, slash + 1) + "Jk_Homo.mask";
}

orvelert_api::Inversion_times& times() { return orvelert_api::state().inversion_times; }

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// What an inversion of the data set on its model takes at its peak, in bytes,
// with `cells` inversion cells made of `grid_cells` cells of the grid.
std::uint64_t inversion_memory(const Main_data_dcr2d& data, i32 cells, std::int64_t grid_cells) {
    memory_budget::Run_size size = fwd_lapack_dcr2d::run_size(data);
    size.data = data.ndata;
    size.inversion_cells = cells;
    size.inversion_grid_cells = grid_cells;
    size.dense_covariance = model_inv_parameters_dcr2d::dense_operators_fit(size.grid_columns, size.grid_rows,
                                                                            data.model->earth.count != 0);
    return memory_budget::inversion_bytes(size);
}

// The same with the inversion cells of the data set's model.
std::uint64_t inversion_memory(const Main_data_dcr2d& data) {
    const Model_inv_dcr2d& model = *data.model;
    std::int64_t grid_cells = 0;
    for (i32 c = 1; c <= model.get_inv_n_cell(); ++c) grid_cells += model.inv(c).count;
    return inversion_memory(data, model.get_inv_n_cell(), grid_cells);
}

// Where the last misfit stopped being a number: the datum of its first term
// that is not a finite number, with the values the term came from.
std::string nonfinite_misfit_term(const Main_data_dcr2d& data, const Main_data_dcr2d& response) {
    const i32 k = occam::state().nonfinite_term;
    if (k < 1 || k > response.ndata) return "no single datum";
    char values[128];
    std::snprintf(values, sizeof values, ": observed %g, calculated %g, error %g", data.val(k), response.val(k),
                  response.err(k));
    return dataio_dcr2d::describe_datum(response, k) + values;
}

}  // namespace

namespace {

// How an inversion ends; the entry turns it into its return code.
enum class Outcome {
    finished,        // the final block is written, the count holds the final iteration
    grids_differ,    // the initial model's grid is not the prior model's
    updates_failed,  // four model updates in a row failed
};

i32 return_code(Outcome outcome) {
    switch (outcome) {
        case Outcome::finished:
            return 0;
        case Outcome::grids_differ:
            return 2;
        case Outcome::updates_failed:
            return 3;
    }
    return 1;
}

// The state of one inversion: the options, the data sets, the two models and
// their grids, and the counters and time sums of the run.
class Inversion {
public:
    explicit Inversion(arg_reader::Arg_info& info) : info_(info) {}
    ~Inversion() { release_references(); }
    Inversion(const Inversion&) = delete;
    Inversion& operator=(const Inversion&) = delete;

    Outcome run();
    // The iteration whose model is the result; -1 until the run has finished.
    i32 final_iteration() const { return final_iter_; }

private:
    enum class Stop { none, target_too_high, diverge, minimum, target, maximum };

    // The steps of the set-up, in order; read_models is false when the two
    // given models lie on different grids.
    bool set_up();
    void apply_options();
    void read_data();
    bool read_models();
    void set_inversion_cells();
    void initialize_inversion_cells(const Array1<i32>& g2u);
    void allocate_vectors();
    void apply_data_errors();
    void refuse_unweighted_data() const;
    void start_misfit();

    // The steps of one iteration.
    void linearise(i32 iter);
    // Runs the trials of one iteration; false when the run has to end with
    // four failed updates in a row.
    bool search_lambda(i32& target_flag);
    void compute_updates(const std::vector<double>& lambdas, i32 ndata,
                         std::vector<cal_model_update_lapack_dcr2d::Trial_update>& updates);
    void take_update(cal_model_update_lapack_dcr2d::Trial_update& update, Array1<double>& trial, double lambda,
                     i32 ndata);
    Stop stop_condition(i32 iter, i32 target_flag);
    i32 best_row() const;

    double misfit();
    void forward();

    // Output: the lines of the run and its files.
    void print_mode() const;
    void print_initial_misfit();
    void print_iteration_start(i32 iter) const;
    void print_iteration_misfit(i32 iter);
    void print_file_misfits();
    void write_iteration_files(i32 iter, const Array2<double>* lambdas);
    void final_block(Stop stop);

    void release_module_state();
    void release_references();

    arg_reader::Arg_info& info_;
    Stopwatch clock_;

    Approximation approx_ = Approximation::hy;
    bool difference_ = false;  // difference time lapse
    double espacing_ = 0.0;
    double espacing_backup_ = 0.0;
    double z_criteria_ = 0.0;
    double perror_uniform_ = 1.0;
    double rms_ = 0.0;
    double refrms_ = 999.0;
    i32 ndiverge_ = 0;
    i32 nan_count_ = 0;
    i32 nmu_ = 0;
    i32 final_iter_ = -1;
    i32 last_run_ = 0;  // the last iteration that computed sensitivities
    double mutime_ = 0.0;
    double cmjktime_ = 0.0;
    double jktime_ = 0.0;

    Main_data_dcr2d d_;
    Main_data_dcr2d d0_;
    Main_data_dcr2d r0_;
    Main_data_dcr2d response_;
    grid2d_dcr::Gr2d_dcr_new prior_grid_;
    grid2d_dcr::Gr2d_dcr_new initial_grid_;
    Model_inv_dcr2d prior_;
    Model_inv_dcr2d model_;  // the initial model, updated by every iteration
    Array1<double> rho0_;
    Array1<double> logd0_;
    Array1<double> logr0_;
    Array1<double> bmodel_;
};

Outcome Inversion::run() {
    orvelert_events::emit_progress(0, -1, 0.0);
    if (!set_up()) return Outcome::grids_differ;

    occam::State& occ = occam::state();
    Stop stop = Stop::none;
    for (occ.iter = occ.startiter; occ.iter <= occ.enditer; ++occ.iter) {
        const i32 iter = occ.iter;
        last_run_ = iter;
        times().iterations = iter;
        // The response record already holds the response of the model that
        // enters the iteration: the set-up computed it for the initial model,
        // and every accepted trial leaves its own response there.
        rms_ = misfit();
        occ.iterrms(iter, 2) = rms_;
        if (iter == 1) {
            print_initial_misfit();
            if (occ.iterrms(1, 2) < occ.target_level) {
                stop = Stop::target_too_high;
                final_iter_ = 0;
                last_run_ = 0;
                break;
            }
        }

        print_iteration_start(iter);
        occ.plambda = std::numeric_limits<double>::quiet_NaN();
        linearise(iter);

        occam::cal_initial_lambda();
        i32 target_flag = 0;
        if (!search_lambda(target_flag)) return Outcome::updates_failed;

        if (iter == 1) jkmask_dcr2d::cal_jk_mask(sen_dcr2d::state().jkt, mask_file_name(info_.r), model_);
        write_iteration_files(iter, &occ.lambdarms);
        print_iteration_misfit(iter);

        stop = stop_condition(iter, target_flag);
        if (stop != Stop::none) break;
    }

    final_block(stop);
    orvelert_events::emit_progress(3, final_iter_, occ.iterrms(final_iter_ + 1, 2));
    release_module_state();
    return Outcome::finished;
}

// The sensitivities of the model entering the iteration and the products the
// updates of its trials share: CmJkT, the Gram matrix and d_hat.
void Inversion::linearise(i32 iter) {
    line("!-> Computing Full Sensitivity: ");
    const bool full = info_.jacobian == "FULL" || iter == 1;
    // The last iteration's CmJkT is made again below; its memory serves the
    // Jacobian first.
    cmjkt_dcr2d::state().cmjkt.deallocate();
    timed([&] { sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(response_, full ? 0 : 1); }, jktime_,
          times().jacobian);
    sen_dcr2d::Sensitivity_state& sen = sen_dcr2d::state();
    if (info_.jacobian != "FULL") {
        sen.logr_i.allocate(response_.ndata);
        for (i32 i = 1; i <= response_.ndata; ++i) sen.logr_i(i) = std::log(response_.val(i));
        Array1<double> rho;
        model_.get_resistivity_model_inv(rho);
        sen.logrho_i.allocate(rho.size());
        for (i32 c = 1; c <= rho.size(); ++c) sen.logrho_i(c) = std::log(rho(c));
    }

    line("!-> Computing CmJkT:");
    timed([&] { cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(response_, sen.jkt); }, cmjktime_, times().cmjkt);
    line("!-> Compute GrammN (Jk*CmJkT):");
    timed([&] { jkcmjkt_lapack_dcr2d::cal_gramman_dcr2d(sen.jkt, response_.ndata, 0); }, times().gram);

    occam::State& occ = occam::state();
    {
        Array1<double> rho;
        model_.get_resistivity_model_inv(rho);
        occ.logrho.allocate(rho.size());
        for (i32 c = 1; c <= rho.size(); ++c) occ.logrho(c) = std::log(rho(c));
    }
    dhat_dcr2d::cal_dhat_dcr2d(sen.jkt, response_.ndata, info_.pci, info_.pcisign);
    if (difference_) {
        for (i32 j = 1; j <= occ.d_hat.size(); ++j) occ.d_hat(j) = occ.d_hat(j) - logd0_(j) + logr0_(j);
    }
}

// Judges the iteration just run; sets the final iteration when the run ends.
Inversion::Stop Inversion::stop_condition(i32 iter, i32 target_flag) {
    occam::State& occ = occam::state();
    const double best = occ.iterrms(iter + 1, 2);
    if (refrms_ < best) {
        ++ndiverge_;
        if (ndiverge_ >= info_.ndiverge) {
            final_iter_ = best_row() - 1;
            return Stop::diverge;
        }
    } else {
        refrms_ = best;
        ndiverge_ = 0;
    }
    if (std::fabs(best - occ.iterrms(iter, 2)) / best < 0.001) {
        final_iter_ = iter;
        return Stop::minimum;
    }
    if (target_flag != 0) {
        final_iter_ = iter;
        return Stop::target;
    }
    if (iter == occ.enditer) {
        final_iter_ = best_row() - 1;
        // The counter stands past the last iteration, as after a full loop.
        occ.iter = occ.enditer + 1;
        return Stop::maximum;
    }
    return Stop::none;
}

bool Inversion::set_up() {
    apply_options();
    print_mode();
    read_data();
    if (!read_models()) return false;
    set_inversion_cells();

    response_ = d_;
    response_.model = &model_;
    // Before the covariance, the first of the large arrays.
    solver_threads::admit([this] { return inversion_memory(response_); });
    allocate_vectors();

    line("!-> Compute Model Covariance: ");
    model_inv_parameters_lapack_dcr2d::cal_diffusion_coefficient_dcr2d(prior_, d_.spacing, 0);

    forward();
    dataio_dcr2d::refuse_nonfinite_response(response_);
    start_misfit();

    occam::state().iter = 0;
    write_iteration_files(0, nullptr);
    bmodel_.allocate(model_.get_inv_n_cell());
    return true;
}

// The options into the module records and the thread count.
void Inversion::apply_options() {
    occam::State& occ = occam::state();
    // The entry has refused any other text of "-approx".
    approx_ = info_.approx.value_or(Approximation::hy);
    model_inv_parameters_dcr2d::state().diffusion_parameter = info_.diffusion;
    espacing_ = info_.espacing;
    occ.ilambda = info_.lambda;
    occ.minlambda = info_.minlambda;
    occ.target_level = info_.target;
    param_dcr2d::state().nxgrid = info_.nx;
    z_criteria_ = info_.z_criteria;
    occ.fixlambda = info_.fixlambda;

    if (!blank(info_.prelambda)) {
        ascii_prelambda::read_prelambda_file(info_.prelambda, occ.prelambda, occ.nprelambda);
        // The file names and the per-iteration table hold at most 99 iterations.
        if (occ.nprelambda < 1 || occ.nprelambda > 99) {
            fatal_stop("The lambda schedule must hold 1 to 99 lambdas: " + info_.prelambda);
        }
        info_.maxiter = occ.nprelambda;
    }

    info_.np = solver_threads::set_up(info_.np);

    occ.startiter = 1;
    occ.enditer = info_.maxiter;
    occ.upper_level = 1.05 * occ.target_level;
    occ.lower_level = 0.95 * occ.target_level;
    occ.iterrms.allocate(occ.enditer + 1, 3, 0.0);

    difference_ = info_.timelapse == 2;
    if (difference_ || info_.pci != 0) {
        occ.target_level = 0.0;
        occ.upper_level = static_cast<double>(5e-5f);
        occ.lower_level = static_cast<double>(-5e-5f);
    }
    if (!difference_ && info_.pci != 0) {
        // The pattern-constrained run starts from lambda 0.02 unless one was given.
        if (occ.ilambda == 2.0) occ.ilambda = static_cast<double>(static_cast<float>(std::log10(0.02)));
        if (info_.ndiverge == 1) info_.ndiverge = 3;
    }
}

// The data set, the approximation its topography allows, and the two
// reference sets of a difference run.
void Inversion::read_data() {
    dataio_dcr2d::read_dcr2d_datafile(d_, info_.d);
    if (espacing_ > 0.0) {
        espacing_backup_ = d_.spacing;
        d_.spacing = espacing_;
    }

    double relief = 0.0;
    for (i32 r = 1; r <= d_.ntopo; ++r) relief += d_.topo(r, 2);
    if (d_.ntopo == 0 || relief < 1e-6) approx_ = Approximation::fd;
    fwd_dcr2d::state().approx = approx_;

    if (difference_) {
        dataio_dcr2d::read_dcr2d_datafile(d0_, info_.d0, "df");
        dataio_dcr2d::read_dcr2d_datafile(r0_, info_.r0, "rf");
    }
}

// The prior and the initial model: the files given, a copy of the one given,
// or the automatic grid and half-space.
bool Inversion::read_models() {
    prior_.grid = &prior_grid_;
    model_.grid = &initial_grid_;
    const bool have_prior = !blank(info_.m);
    const bool have_initial = !blank(info_.mi);
    const Array2<double>* topo = approx_ == Approximation::fd ? nullptr : &d_.topo;
    const Array2<double>* ground = approx_ == Approximation::fd ? nullptr : &d_.ground;
    if (have_prior) {
        modelio_dcr2d::read_dcr2d_model(info_.m, prior_, approx_, topo, info_.d, ground);
        if (prior_.initialized == 0) fatal_stop("Model file is not an m2d file: " + info_.m);
    }
    if (have_initial) {
        modelio_dcr2d::read_dcr2d_model(info_.mi, model_, approx_, topo, info_.d, ground);
        if (model_.initialized == 0) fatal_stop("Model file is not an m2d file: " + info_.mi);
    }
    // The forward runs on the initial model's grid: the file it came from, if any.
    fwd_dcr2d::state().model_file = std::string(string_utility::trim_trailing(have_initial ? info_.mi
                                                                              : have_prior ? info_.m
                                                                                           : std::string()));
    if (have_prior && have_initial) {
        if (!initial_grid_.grid_compare_dcr2d(prior_grid_)) {
            line("! Grid of Initial Model is not consistent with that of Prior Model");
            report_failure("Grid of Initial Model is not consistent with that of Prior Model");
            return false;
        }
    } else if (have_prior) {
        dcr2dphy::duplicate_model_inv_dcr2d(prior_, model_, approx_);
    } else if (have_initial) {
        dcr2dphy::duplicate_model_inv_dcr2d(model_, prior_, approx_);
        const double sigma0 =
            prior_model_dcr2d::compute_initial_conductivity_dcr2d(d_, model_.get_info(), info_.initial_rho);
        Array1<double> cond(prior_grid_.get_number_element2d(), sigma0);
        prior_.set_conductivity_model_vector(cond, approx_);
    } else {
        Array1<double> sgrid;
        if (!blank(info_.sgrid)) ascii_sgrid::read_sgrid_dcr2d(info_.sgrid, sgrid);
        // A file without depths leaves the automatic layering in place.
        const Array1<double>* depths = sgrid.allocated() && sgrid.size() > 0 ? &sgrid : nullptr;
        prior_model_dcr2d::create_prior_model_dcr2d(d_, model_, approx_, info_.initial_rho, depths);
        line_f("(A,f10.2,A)", "!-> Initial Model: ", info_.initial_rho, " Ohm-m");
        dcr2dphy::duplicate_model_inv_dcr2d(model_, prior_, approx_);
    }
    return true;
}

// The log data and the model vectors of occam, and the reference model.
void Inversion::allocate_vectors() {
    occam::State& occ = occam::state();
    const i32 ndata = d_.ndata;
    occ.logd.allocate(ndata);
    for (i32 i = 1; i <= ndata; ++i) occ.logd(i) = std::log(d_.val(i));
    occ.logr.allocate(ndata);
    const i32 ncell = model_.get_inv_n_cell();
    occ.logrho.allocate(ncell);
    occ.logrho0.allocate(ncell);
    rho0_.allocate(ncell);
    for (i32 c = 1; c <= ncell; ++c) {
        rho0_(c) = 1.0 / prior_.inv(c).value;
        occ.logrho0(c) = std::log(rho0_(c));
    }
}

// The data errors and covariance, and the misfit of the initial model's
// response.
void Inversion::start_misfit() {
    const i32 ndata = d_.ndata;
    apply_data_errors();
    if (info_.pci != 0) {
        occam::state().loge.allocate(ndata);
        for (i32 i = 1; i <= ndata; ++i) occam::state().loge(i) = response_.err(i) / d_.val(i);
    }

    line("!-> Compute Data Covariance: Cd");
    occam::cal_data_covariance(d_.val, response_.err, info_.pci, info_.timelapse);
    refuse_unweighted_data();

    if (difference_) {
        logd0_.allocate(ndata);
        logr0_.allocate(ndata);
        for (i32 i = 1; i <= ndata; ++i) {
            logd0_(i) = std::log(d0_.val(i));
            logr0_(i) = std::log(r0_.val(i));
        }
    }
    rms_ = misfit();
    if (!std::isfinite(rms_))
        fatal_stop("The misfit of the starting model is not a finite number at " +
                   nonfinite_misfit_term(d_, response_));
    model_.rms = rms_;
}

void Inversion::set_inversion_cells() {
    Array1<i32> g2u;
    if ((!blank(info_.m) || !blank(info_.mi)) && !blank(info_.update)) {
        const ascii_updatefile_dcr2d::Model_update_dcr2d update =
            ascii_updatefile_dcr2d::read_model_updatefile_dcr2d(info_.update);
        dcr2dphy::cal_update_model_dcr(model_, g2u, &update);
    } else {
        dcr2dphy::cal_update_model_dcr(model_, g2u);
    }
    // The need is counted from here: the cells are the first memory the
    // estimate counts.
    memory_budget::mark_base();
    try {
        initialize_inversion_cells(g2u);
    } catch (const std::bad_alloc&) {
        // The memory ran out laying out the cells, before the calculation is
        // sized: the refusal gives the need of the inversion on them all the
        // same, as the admission would, each value of the map a cell (merged
        // cells are fewer).
        for (Model_inv_dcr2d* m : {&model_, &prior_}) {
            m->inv.deallocate();
            m->g2u.deallocate();
            m->n_cell = 0;
        }
        i32 cells = 0;
        std::int64_t grid_cells = 0;
        for (i32 e = 1; e <= g2u.size(); ++e) {
            cells = std::max(cells, g2u(e));
            grid_cells += g2u(e) != 0;
        }
        d_.model = &model_;
        throw solver_threads::shortage([&] { return inversion_memory(d_, cells, grid_cells); });
    }
}

void Inversion::initialize_inversion_cells(const Array1<i32>& g2u) {
    if (info_.msub != 0) {
        // Deep cells under the electrodes merge horizontally; the region spans
        // the electrodes and reaches z_criteria (else two spacings) below the
        // deepest of them.
        const Array2<double>& pelec = txrx_info_dcr2d::state().pelec_dcr2d;
        Array1<double> x_range(2);
        x_range(1) = pelec(1, 1);
        x_range(2) = pelec(1, 1);
        double deepest = pelec(1, 2);
        for (i32 e = 1; e <= pelec.rows(); ++e) {
            x_range(1) = std::min(x_range(1), pelec(e, 1));
            x_range(2) = std::max(x_range(2), pelec(e, 1));
            deepest = std::max(deepest, pelec(e, 2));
        }
        z_criteria_ = deepest + (z_criteria_ != 0.0 ? z_criteria_ : 2.0 * d_.spacing);
        model_.initialize_model_inv_dcr2d(&g2u, &x_range, &z_criteria_);
        prior_.initialize_model_inv_dcr2d(&g2u, &x_range, &z_criteria_);
    } else {
        model_.initialize_model_inv_dcr2d(&g2u);
        prior_.initialize_model_inv_dcr2d(&g2u);
    }
}

void Inversion::apply_data_errors() {
    Array2<double> perror;
    std::string mode;
    const bool number = string_utility::isnumeric_string(info_.e);
    if (!blank(info_.e)) {
        if (number) {
            // Texts such as "e" or "--" pass for numbers above but read as none.
            if (fixed_format_io::read_list(info_.e, {perror_uniform_}) != fixed_format_io::ReadStatus::ok) {
                fatal_stop("Error percentage is not a number: " + info_.e);
            }
        } else {
            ascii_dcr2d_error_file::ascii_dcr2d_error(perror, mode, info_.e);
            mode = string_utility::strlowcase(mode);
            if (mode == "level") {
                for (i32 j = 1; j <= perror.rows(); ++j) {
                    line(" !-> Level: " +
                         fixed_format_io::format("(I3,1x,F10.5)", {static_cast<i32>(perror(j, 1)), perror(j, 2)}));
                }
            } else {
                line("!-> Specify Errorbar for each datum");
            }
        }
    }
    compute_data_error_dcr2d::cal_error_perror_uniform_dcr2d(d_, response_, perror_uniform_);
    if (perror.allocated()) {
        if (mode == "level") {
            compute_data_error_dcr2d::cal_error_perror_level_dcr2d(d_, response_, perror);
        } else if (mode == "data") {
            compute_data_error_dcr2d::cal_error_perror_data_dcr2d(d_, response_, perror);
        }
    }
}

// Every datum is weighted by the inverse of its relative variance: a datum
// whose error is 0 after the floor (or so small that the variance is 0)
// would weigh infinitely and leave no misfit to compare.
void Inversion::refuse_unweighted_data() const {
    const Array1<double>& cd = occam::state().cd;
    for (i32 i = 1; i <= cd.size(); ++i) {
        if (cd(i) > 0.0 && std::isfinite(cd(i))) continue;
        const dataio_dcr2d::Datum_origin at = dataio_dcr2d::datum_origin(i);
        const std::string zero = response_.err(i) == 0.0 ? " (0 after the error floor)" : "";
        fatal_stop("Data error too small to weight the datum" + zero + " at datum " + std::to_string(at.datum) +
                   " in " + at.file);
    }
}

void Inversion::forward() {
    timed([&] { fwd_lapack_dcr2d::dcr2dfwd_lapack(response_, false); }, times().forward);
    ++times().forwards;
}

double Inversion::misfit() {
    if (difference_) return occam::cal_rms_tl(response_.val, logd0_, logr0_);
    return occam::cal_rms(response_.val, info_.pci, info_.pcisign);
}

void Inversion::print_file_misfits() {
    Array1<double> rms_sep;
    cal_rms_dcr2d::cal_rms_sep_dcr2d(rms_sep, response_);
    if (!rms_sep.allocated()) return;
    for (i32 i = 1; i <= rms_sep.size(); ++i) line_f("('!-> ',I2,', RMS Misfit: ',f10.4)", i, rms_sep(i));
}

void Inversion::write_iteration_files(i32 iter, const Array2<double>* lambdas) {
    const std::string base = info_.r + "_" + iteration_tag(iter);
    if (espacing_ > 0.0) response_.spacing = espacing_backup_;
    dataio_dcr2d::write_dcr2d_datafile(response_, base, 0);
    if (espacing_ > 0.0) response_.spacing = espacing_;
    modelio_dcr2d::write_dcr2d_model(base + ".m2d", model_);
    if (lambdas == nullptr) return;
    std::string out;
    for (i32 i = 1; i <= lambdas->rows(); ++i) {
        out += wide_f(std::pow(10.0, (*lambdas)(i, 1)), 10, 6) + wide_f((*lambdas)(i, 2), 6, 2) +
               wide_f((*lambdas)(i, 3), 20, 2) + '\n';
    }
    const solver_files::Outcome written = solver_files::replace(base + ".lr", out);
    if (written.failure == solver_files::Failure::create)
        fatal_stop(solver_files::message("Error opening file: ", base + ".lr", written));
    if (!written) fatal_stop(solver_files::message("Error writing file: ", base + ".lr", written));
}

bool Inversion::search_lambda(i32& target_flag) {
    const i32 iter = occam::state().iter;
    const i32 ndata = response_.ndata;
    const i32 ncell = model_.get_inv_n_cell();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The model entering the iteration, kept in case no trial gives an update.
    Array1<double> entering;
    model_.get_conductivity_model_inv(entering);
    const Array1<double> entering_response = response_.val;

    line("!-> Finding the best representative");
    bool have_best = false;
    double best_lambda = 0.0;
    double best_rms = 0.0;
    double best_change = 0.0;
    Array1<double> best_response;
    Array1<double> trial = entering;
    Array1<double> rho;

    i32 go_on = 1;
    target_flag = 0;
    while (go_on != 0) {
        // The updates of the pass's trials come first, their forward
        // calculations after them, trial by trial in the table's order.
        std::vector<double> lambdas;
        for (i32 i = 1; i <= occam::state().lambdarms.rows(); ++i)
            if (occam::state().lambdarms(i, 2) == 0.0) lambdas.push_back(occam::state().lambdarms(i, 1));
        std::vector<cal_model_update_lapack_dcr2d::Trial_update> updates;
        compute_updates(lambdas, ndata, updates);
        std::size_t next = 0;
        for (i32 i = 1; i <= occam::state().lambdarms.rows(); ++i) {
            if (occam::state().lambdarms(i, 2) != 0.0) continue;
            if (next >= updates.size()) runtime_stop("lambda search: a trial of the pass has no update");
            take_update(updates[next++], trial, occam::state().lambdarms(i, 1), ndata);
            double sum = 0.0;
            bool finite = true;
            for (i32 c = 1; c <= ncell; ++c) {
                sum += trial(c);
                finite = finite && std::isfinite(trial(c));
            }
            double rms = nan;
            const double lambda = std::pow(10.0, occam::state().lambdarms(i, 1));
            if (sum != 0.0 && finite) {
                model_.set_conductivity_model_vector_inv(trial);
                forward();
                rms = misfit();
                rms_ = rms;
                line_f("(A,e15.6,A,f10.4)", "!-> Lambda: ", lambda, " , RMS: ", rms);
            }
            // An update that failed, or whose response has no finite misfit,
            // is no candidate: it counts toward the limit of failures in a row.
            if (!std::isfinite(rms)) {
                occam::state().lambdarms(i, 2) = nan;
                occam::state().lambdarms(i, 3) = nan;
                if (++nan_count_ >= 4) {
                    // The run ends here: say why the last trial failed.
                    const std::string why =
                        sum != 0.0 && finite
                            ? "the misfit is not a finite number at " + nonfinite_misfit_term(d_, response_)
                            : "its model update " + std::string(finite ? "is zero" : "is not a finite number");
                    line_f("(A,e15.6,A)", " Four trials in a row failed; the last, lambda", lambda, ": " + why);
                    report_failure("Four model updates in a row failed; the last: " + why);
                    return false;
                }
                continue;
            }
            model_.get_resistivity_model_inv(rho);
            occam::state().lambdarms(i, 2) = rms;
            occam::state().lambdarms(i, 3) = occam::cal_model_diff(rho, rho0_);
            nan_count_ = 0;

            const double target = occam::state().target_level;
            if (!have_best || (occam::state().lower_level <= rms && rms <= occam::state().upper_level) ||
                std::fabs(rms - target) < std::fabs(best_rms - target)) {
                have_best = true;
                best_lambda = occam::state().lambdarms(i, 1);
                best_rms = rms;
                best_change = occam::state().lambdarms(i, 3);
                model_.get_conductivity_model_inv(bmodel_);
                best_response = response_.val;
            }
        }
        occam::phasei(go_on, target_flag);
    }

    if (have_best) {
        occam::state().iterrms(iter + 1, 1) = best_lambda;
        occam::state().iterrms(iter + 1, 2) = best_rms;
        occam::state().iterrms(iter + 1, 3) = best_change;
        model_.set_conductivity_model_vector_inv(bmodel_);
        model_.rms = best_rms;
        response_.val = best_response;
    } else {
        // No trial gave an update: the iteration keeps the model it started from.
        occam::state().iterrms(iter + 1, 1) = occam::state().iterrms(iter, 1);
        occam::state().iterrms(iter + 1, 2) = occam::state().iterrms(iter, 2);
        occam::state().iterrms(iter + 1, 3) = occam::state().iterrms(iter, 3);
        model_.set_conductivity_model_vector_inv(entering);
        model_.rms = occam::state().iterrms(iter, 2);
        response_.val = entering_response;
        target_flag = 0;
    }
    return true;
}

// The model updates of one pass's trials, timed together.
void Inversion::compute_updates(const std::vector<double>& lambdas, i32 ndata,
                                std::vector<cal_model_update_lapack_dcr2d::Trial_update>& updates) {
    // The decompositions of the update are made of many small BLAS calls:
    // more BLAS threads slow them down.
    const One_blas_thread blas;
    timed([&] { cal_model_update_lapack_dcr2d::cal_doccam_pass_dcr2d(lambdas, ndata, updates); }, mutime_,
          times().update);
}

// One trial's update into `trial`, counted: the one computed for the pass, or
// the singular value decomposition where that could not be had.
void Inversion::take_update(cal_model_update_lapack_dcr2d::Trial_update& update, Array1<double>& trial, double lambda,
                            i32 ndata) {
    if (update.done) {
        trial = std::move(update.sigma);
        occam::state().betak = std::move(update.beta);
    } else {
        const One_blas_thread blas;
        timed([&] { cal_model_update_lapack_dcr2d::cal_doccam_svd_full_dcr2d(trial, lambda, ndata); }, mutime_,
              times().update);
    }
    ++times().updates;
    ++nmu_;
}

i32 Inversion::best_row() const {
    i32 row = 0;
    for (i32 k = 1; k <= occam::state().iter + 1; ++k) {
        const double v = occam::state().iterrms(k, 2);
        if (std::isnan(v)) continue;
        if (row == 0 || v < occam::state().iterrms(row, 2)) row = k;
    }
    return row == 0 ? 1 : row;
}

void Inversion::print_mode() const {
    if (difference_) {
        line("! Inversion Mode: Difference Time Lapse Inversion");
    } else if (info_.pci != 0) {
        line("! Inversion Mode: Pattern-Constrained Inversion");
    } else {
        line("! Inversion Mode: Normal");
    }
}

void Inversion::print_initial_misfit() {
    const double rms = occam::state().iterrms(1, 2);
    orvelert_events::emit_progress(1, 0, rms);
    line_f("(A,f10.4)", "! Initial RMS Misfit: ", rms);
    print_file_misfits();
}

void Inversion::print_iteration_start(i32 iter) const {
    line(separator);
    line_f("(A,I2)", "! Iteration: ", iter);
    line(separator);
}

void Inversion::print_iteration_misfit(i32 iter) {
    const double best = occam::state().iterrms(iter + 1, 2);
    orvelert_events::emit_progress(2, iter, best);
    line_f("(A,I2,A,f10.4)", "! Iteration: ", iter, " , RMS: ", best);
    print_file_misfits();
}

void Inversion::final_block(Stop stop) {
    const double total = clock_.seconds();
    const char* condition = "";
    switch (stop) {
        case Stop::target_too_high:
            condition = "Target RMS Misfit is too high!!!";
            break;
        case Stop::diverge:
            condition = "Diverge";
            break;
        case Stop::minimum:
            condition = "Reach minimum";
            break;
        case Stop::target:
            condition = "Reach Target";
            break;
        case Stop::maximum:
            condition = "Reach Maximum Iteration";
            break;
        case Stop::none:
            break;
    }
    // Averages over no iteration or no update are 0.
    const auto average = [](double sum, i32 n) { return n > 0 ? sum / n : 0.0; };
    line(separator);
    line("!------------------- Final Result ------------------------");
    line(separator);
    line_f("(A,I2)", "! Iteration: ", final_iter_);
    line(std::string("! Stop Condition: ") + condition);
    line_f("(A,e15.6)", "! Lambda: ", std::pow(10.0, occam::state().iterrms(final_iter_ + 1, 1)));
    line_f("(A,f10.4)", "! RMS Misfit: ", occam::state().iterrms(final_iter_ + 1, 2));
    line_f("(A,f10.2)", "! Model Misfit: ", occam::state().iterrms(final_iter_ + 1, 3));
    line_f("(A,f10.2)", "! Total Calculation Time: ", total);
    line_f("(A,f10.2)", "! Average Sensitivity Calculation: ", average(jktime_, last_run_));
    line_f("(A,f10.2)", "! Average CmJkT Calculation: ", average(cmjktime_, last_run_));
    line_f("(A,f10.2)", "! Average Model Calculation: ", average(mutime_, nmu_));
    line_f("(A,I4)", "! Number of Model Calculation: ", nmu_);
    line_f("(A,I6)", "! Number of model parameter: ", initial_grid_.get_number_element2d());
    line_f("(A,I6)", "! Number of updated model parameter: ", model_.get_inv_n_cell());
    if (difference_) {
        double sum = 0.0;
        for (i32 i = 1; i <= d_.ndata; ++i) sum += std::fabs((d_.val(i) - d0_.val(i)) / d0_.val(i));
        line_f("(A,f10.2)", "! Data Difference: ", 100.0 / d_.ndata * sum);
    }
}

// The module arrays of a finished run.
void Inversion::release_module_state() {
    sen_dcr2d::state().jkt.deallocate();
    sen_dcr2d::clear_sensitivity_cache();
    model_inv_parameters_dcr2d::cleanup_diffusion_matrices();
    cmjkt_dcr2d::cleanup_cmjkt_dcr2d();
    cal_model_update_lapack_dcr2d::state().reset();
    dcr2dphy::state().reset();
}

// The models and their grids end with the driver: no module state may keep
// pointing at them.
void Inversion::release_references() {
    d_.model = nullptr;
    response_.model = nullptr;
    model_.deall_model_fwd_dcr2d();
    prior_.deall_model_fwd_dcr2d();
    dcr2dphy::state().grid = nullptr;
}

}  // namespace

extern "C" void solve_inv_(arg_reader::Arg_info& info, std::int32_t& code, std::int32_t& count) {
    code = 0;
    count = -1;
    Inversion inversion(info);
    const Outcome outcome = inversion.run();
    code = return_code(outcome);
    if (outcome == Outcome::finished) count = inversion.final_iteration();
}
