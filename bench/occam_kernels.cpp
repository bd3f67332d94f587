// Time of the Occam iteration's kernels on the grid size of the automatic
// inversion grid, (2n + 18) x 23 cells for a line of n electrodes, every cell an
// inversion cell, with a random but fixed transposed Jacobian:
//   CmJkT      the covariance-sensitivity product (once per iteration)
//   Gram       G = Jk Cm JkT (once per iteration)
//   Eigen      the eigendecomposition of G (once per iteration, constant cd)
//   UpdateEig  one model update per trial lambda from that decomposition
//   UpdateSvd  one model update per trial lambda by the full SVD
// Arguments: electrodes, data, threads (solver threads and BLAS threads).

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "core/base/array1.hpp"
#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"
#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/inversion/cmjkt_lapack_dcr2d.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/grid2d_dcr.hpp"
#include "core/inversion/jkcmjkt_dcr2d.hpp"
#include "core/inversion/jkcmjkt_lapack_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_lapack_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/base/param_dcr2d.hpp"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

namespace upd = cal_model_update_lapack_dcr2d;

void set_threads(int threads) {
    omp_set_dynamic(0);
    omp_set_num_threads(threads);
    if (openblas_set_num_threads != nullptr) openblas_set_num_threads(threads);
}

// Inversion model on the automatic grid size with its covariance operators,
// a Jacobian of the given number of data and the iteration's data vectors.
class Problem {
public:
    Problem(int electrodes, int ndata) {
        std::vector<double> xs{0.0};
        double dx = 0.5;
        for (int i = 0; i < 10; ++i) xs.insert(xs.begin(), xs.front() - (dx *= 1.3));
        for (int i = 0; i < 2 * (electrodes - 1); ++i) xs.push_back(xs.back() + 0.5);
        dx = 0.5;
        for (int i = 0; i < 10; ++i) xs.push_back(xs.back() + (dx *= 1.3));
        std::vector<double> zs{0.0};
        double dz = 0.25;
        for (int i = 0; i < 23; ++i) zs.push_back(zs.back() + (dz *= 1.1));
        model_.grid = &grid_;
        const Array1<double> cond{0.01};
        model_.initialize(Array1<double>(xs), Array1<double>(zs), param_dcr2d::Approximation::fd, &cond);
        model_.initialize_model_inv_dcr2d();
        data_.ndata = ndata;
        data_.model = &model_;
        const int ncell = model_.get_inv_n_cell();
        jkt_.allocate(ncell, ndata);
        std::mt19937 gen(42);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (double& v : jkt_) v = u(gen) * 1e-2;
        logrho0_ = Array1<double>(ncell, std::log(100.0));
        d_hat_.allocate(ndata);
        for (double& v : d_hat_) v = u(gen) * 0.1;
    }

    // Makes this problem the solver's current one: operators, product, Gram
    // matrix and data vectors.
    void install() {
        model_inv_parameters_dcr2d::state().reset();
        model_inv_parameters_lapack_dcr2d::cal_diffusion_coefficient_dcr2d(model_, 1.0, 0);
        cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(data_, jkt_);
        jkcmjkt_lapack_dcr2d::cal_gramman_dcr2d(jkt_, data_.ndata, 0);
        occam::state().logrho0 = logrho0_;
        occam::state().d_hat = d_hat_;
        occam::state().cd = Array1<double>(data_.ndata, 0.0025);
        upd::state().reset();
    }

    const dataio_dcr2d::Main_data_dcr2d& data() const { return data_; }
    const Array2<double>& jkt() const { return jkt_; }
    int ndata() const { return data_.ndata; }

private:
    grid2d_dcr::Gr2d_dcr_new grid_;
    dcr2dphy::Model_inv_dcr2d model_;
    dataio_dcr2d::Main_data_dcr2d data_;
    Array2<double> jkt_;
    Array1<double> logrho0_, d_hat_;
};

// One problem at a time is installed; switching rebuilds the solver's state.
Problem& problem(int electrodes, int ndata) {
    static std::map<std::pair<int, int>, std::unique_ptr<Problem>> problems;
    static std::pair<int, int> installed{0, 0};
    auto key = std::make_pair(electrodes, ndata);
    auto& p = problems[key];
    if (!p) p = std::make_unique<Problem>(electrodes, ndata);
    if (installed != key) {
        set_threads(8);
        p->install();
        installed = key;
    }
    return *p;
}

void BM_CmJkT(benchmark::State& st) {
    Problem& p = problem(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    set_threads(static_cast<int>(st.range(2)));
    for (auto _ : st) cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(p.data(), p.jkt());
}

void BM_Gram(benchmark::State& st) {
    Problem& p = problem(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    set_threads(static_cast<int>(st.range(2)));
    for (auto _ : st) jkcmjkt_lapack_dcr2d::cal_gramman_dcr2d(p.jkt(), p.ndata(), 0);
    upd::state().reset();
}

void BM_Eigen(benchmark::State& st) {
    Problem& p = problem(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    set_threads(static_cast<int>(st.range(2)));
    Array1<double> sigma;
    for (auto _ : st) {
        jkcmjkt_dcr2d::gramman_changed();  // forces a new decomposition
        upd::cal_doccam_eigen_dcr2d(sigma, 1.0, p.ndata());
    }
}

void BM_UpdateEig(benchmark::State& st) {
    Problem& p = problem(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    set_threads(static_cast<int>(st.range(2)));
    Array1<double> sigma;
    upd::cal_doccam_eigen_dcr2d(sigma, 1.0, p.ndata());  // the iteration's decomposition
    double lambda = 0.0;
    for (auto _ : st) {
        lambda += 0.01;
        if (!upd::cal_doccam_eigen_dcr2d(sigma, lambda, p.ndata())) st.SkipWithError("eigen path not taken");
    }
}

void BM_UpdateSvd(benchmark::State& st) {
    Problem& p = problem(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    set_threads(static_cast<int>(st.range(2)));
    Array1<double> sigma;
    for (auto _ : st) upd::cal_doccam_svd_full_dcr2d(sigma, 1.0, p.ndata());
}

void sizes(benchmark::internal::Benchmark* b) {
    for (auto [n, ndata] : {std::pair{48, 1026}, std::pair{96, 2000}})
        for (int threads : {1, 8}) b->Args({n, ndata, threads});
    b->ArgNames({"electrodes", "data", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CmJkT)->Apply(sizes);
BENCHMARK(BM_Gram)->Apply(sizes);
BENCHMARK(BM_Eigen)->Apply(sizes)->Iterations(2);
BENCHMARK(BM_UpdateEig)->Apply(sizes);
BENCHMARK(BM_UpdateSvd)->Apply(sizes)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
