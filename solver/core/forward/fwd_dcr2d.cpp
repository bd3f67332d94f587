// Role: transform state. Electrode rows, unit sources, potentials and the wavenumber sum.

#include "core/forward/fwd_dcr2d.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "core/survey/data_factor_dcr2d.hpp"
#include "core/forward/bessel.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace fwd_dcr2d {

using i32 = std::int32_t;

Forward_state& state() {
    static Forward_state s;
    return s;
}

namespace {

std::string electrode_text(i32 id, double x, double z) {
    return "Electrode " + std::to_string(id) + " at x = " + fixed_format_io::shortest(x) +
           " m, z = " + fixed_format_io::shortest(z) + " m";
}

// The model file whose grid the electrodes were sought in, when there is one.
std::string model_named() {
    const std::string& file = state().model_file;
    return file.empty() ? std::string() : " (model file " + file + ")";
}

// Electrode positions come from survey files written to the centimetre; a
// node within a micrometre is the electrode's node.
constexpr double node_tolerance = 1e-6;

// Row of the solve at an electrode position. The model must have a node there:
// its column is the node column within the tolerance (the grid's own lookup
// would take the column left of a point between two columns), its row the
// grid's node row at that depth. For the ground-node numbering the node must
// lie in the ground.
i32 electrode_row(i32 id, double x, double z, const grid2d_dcr::Gr2d_dcr_new& grid, const dcr2dphy::Earth_node& earth) {
    const Array1<double>& xs = grid.get_x_grid2d();
    i32 node = 0;
    for (std::ptrdiff_t i = 1; i <= xs.size() && node == 0; ++i) {
        if (std::fabs(xs(i) - x) > node_tolerance) continue;
        node = grid.position_to_node_index(xs(i), z);
        // On relief the electrode's node may be one the mesh moved off its
        // row onto the ground, or one it left on a row a hair away.
        const i32 rows = grid.get_nz_node2d();
        for (i32 j = 1; j <= rows && node == 0; ++j) {
            const i32 k = grid.n2d(j, static_cast<i32>(i));
            if (std::fabs(grid.node_z(k) - z) <= node_tolerance) node = k;
        }
    }
    if (node == 0) {
        fatal_stop("The model's grid does not fit this survey's electrodes or ground: " + electrode_text(id, x, z) +
                   " lies on no node of the model grid" + model_named());
    }
    if (earth.count == 0) return node;
    const i32 row = earth.map(node);
    if (row == 0) fatal_stop(electrode_text(id, x, z) + " lies above the ground surface of the model" + model_named());
    return row;
}

void check_electrode(i32 id) {
    const i32 noelec = state().noelec;
    if (id < 1 || id > noelec) {
        fatal_stop("Electrode number " + std::to_string(id) + " outside 1.." + std::to_string(noelec) +
                   " of the data set");
    }
}

// Separations r, in units of the spacing, that the eight-point set sums to
// 1/r within a per cent.
constexpr double served_closest = 0.9;
constexpr double served_widest = 48.0;

// Step in ln k of the longer set and its ends: ln-spaced wavenumbers from
// wide_low / widest to wide_high / closest (midpoint sums of
// 1/r = 2/pi * integral of K0(k r) dk over ln k, which converge
// geometrically in the step; the integral below the first wavenumber folds
// into one wavenumber e times smaller). Within 0.2 % of 1/r over the range.
constexpr double wide_step = 1.0;
constexpr double wide_low = 0.03;
constexpr double wide_high = 10.0;

// The fitted set of the hybrid and finite-element solves: ln-spaced
// wavenumbers from fitted_low / widest to fitted_high / closest, at most
// fitted_step apart in ln k, their weights fitted to 1/r at fitted_samples
// ln-spaced separations per unit of ln r (at least fitted_samples + 1), where
// the fit must hold within fitted_tolerance.
constexpr double fitted_low = 0.1;
constexpr double fitted_high = 3.0;
constexpr double fitted_step = 0.9;
constexpr double fitted_samples = 32.0;
constexpr double fitted_tolerance = 1e-3;

// Least-squares solution of the `rows` x `cols` system A x = b (A in
// column-major order, rows >= cols) by Householder QR. The fit is a few dozen
// columns: it is solved here rather than by LAPACK, whose first call takes
// OpenBLAS's work buffer of over 100 MB, which under a memory limit is
// retried without end before the run's size could be judged.
std::vector<double> least_squares(std::vector<double> a, std::size_t rows, std::vector<double> b) {
    const std::size_t cols = a.size() / rows;
    for (std::size_t c = 0; c < cols; ++c) {
        double* col = a.data() + c * rows;
        double norm = 0.0;
        for (std::size_t r = c; r < rows; ++r) norm += col[r] * col[r];
        norm = std::sqrt(norm);
        if (!(norm > 0.0)) runtime_stop("wavenumber fit: a column without weight");
        const double alpha = col[c] > 0.0 ? -norm : norm;
        // v = column - alpha e_c, kept in place of the column below its diagonal.
        col[c] -= alpha;
        double vv = 0.0;
        for (std::size_t r = c; r < rows; ++r) vv += col[r] * col[r];
        const auto reflect = [&](double* y) {
            double dot = 0.0;
            for (std::size_t r = c; r < rows; ++r) dot += col[r] * y[r];
            const double f = 2.0 * dot / vv;
            for (std::size_t r = c; r < rows; ++r) y[r] -= f * col[r];
        };
        for (std::size_t k = c + 1; k < cols; ++k) reflect(a.data() + k * rows);
        reflect(b.data());
        col[c] = alpha;  // the diagonal of R
    }
    std::vector<double> x(cols, 0.0);
    for (std::size_t c = cols; c-- > 0;) {
        double sum = b[c];
        for (std::size_t k = c + 1; k < cols; ++k) sum -= a[k * rows + c] * x[k];
        x[c] = sum / a[c * rows + c];
    }
    return x;
}

// Non-negative least squares (Lawson and Hanson): the x >= 0 that minimises
// |A x - b|, A with `rows` rows in column-major order.
std::vector<double> non_negative_least_squares(const std::vector<double>& a, std::size_t rows,
                                               const std::vector<double>& b) {
    const std::size_t cols = a.size() / rows;
    std::vector<double> x(cols, 0.0);
    std::vector<bool> passive(cols, false);
    const auto passive_solution = [&](const std::vector<std::size_t>& set) {
        std::vector<double> sub;
        for (const std::size_t c : set) sub.insert(sub.end(), a.begin() + c * rows, a.begin() + (c + 1) * rows);
        return least_squares(std::move(sub), rows, b);
    };
    // Each pass adds one column; the passes end when no column left out would
    // lower the residual (a bound of 20 * cols passes keeps a stalled fit finite).
    for (std::size_t pass = 0; pass < 20 * cols; ++pass) {
        std::vector<double> residual = b;
        for (std::size_t c = 0; c < cols; ++c)
            for (std::size_t r = 0; r < rows; ++r) residual[r] -= a[c * rows + r] * x[c];
        std::size_t best = cols;
        double steepest = 1e-12;
        for (std::size_t c = 0; c < cols; ++c) {
            if (passive[c]) continue;
            double w = 0.0;
            for (std::size_t r = 0; r < rows; ++r) w += a[c * rows + r] * residual[r];
            if (w > steepest) {
                steepest = w;
                best = c;
            }
        }
        if (best == cols) break;
        passive[best] = true;
        for (;;) {
            std::vector<std::size_t> set;
            for (std::size_t c = 0; c < cols; ++c)
                if (passive[c]) set.push_back(c);
            const std::vector<double> z = passive_solution(set);
            if (std::all_of(z.begin(), z.end(), [](double v) { return v > 0.0; })) {
                std::fill(x.begin(), x.end(), 0.0);
                for (std::size_t i = 0; i < set.size(); ++i) x[set[i]] = z[i];
                break;
            }
            // Step from x towards z as far as every weight stays non-negative;
            // the weights that reach 0 leave the passive set.
            double step = 1.0;
            std::size_t blocking = 0;
            for (std::size_t i = 0; i < set.size(); ++i) {
                if (z[i] > 0.0) continue;
                const double t = x[set[i]] / (x[set[i]] - z[i]);
                if (t <= step) {
                    step = t;
                    blocking = i;
                }
            }
            for (std::size_t i = 0; i < set.size(); ++i) {
                x[set[i]] += step * (z[i] - x[set[i]]);
                if (i == blocking || x[set[i]] <= 0.0) {
                    x[set[i]] = 0.0;
                    passive[set[i]] = false;
                }
            }
        }
    }
    return x;
}

}  // namespace

void scaled_set(double spacing, Array1<double>& k, Array1<double>& g) {
    const i32 n = static_cast<i32>(dcr2dphy::k_ref.size());
    k.allocate(n);
    g.allocate(n);
    for (i32 i = 1; i <= n; ++i) {
        k(i) = dcr2dphy::k_ref[static_cast<std::size_t>(i - 1)] / spacing;
        g(i) = dcr2dphy::g_ref[static_cast<std::size_t>(i - 1)] / spacing;
    }
}

namespace {

void wide_set(double closest, double widest, Array1<double>& k, Array1<double>& g) {
    const double first = std::log(wide_low / widest);
    const i32 n = static_cast<i32>(std::ceil((std::log(wide_high / closest) - first) / wide_step)) + 1;
    k.allocate(n + 1);
    g.allocate(n + 1);
    const double below = std::exp(first - 0.5 * wide_step);
    k(1) = below / std::numbers::e;
    g(1) = 2.0 / std::numbers::pi * below;
    for (i32 i = 1; i <= n; ++i) {
        k(i + 1) = std::exp(first + (i - 1) * wide_step);
        g(i + 1) = 2.0 / std::numbers::pi * wide_step * k(i + 1);
    }
}

}  // namespace

void fitted_set(double closest, double widest, Array1<double>& k, Array1<double>& g) {
    if (!(closest > 0.0) || !(widest >= closest) || !std::isfinite(widest)) {
        runtime_stop("wavenumber fit: separations " + std::to_string(closest) + " to " + std::to_string(widest));
    }
    const double low = std::log(fitted_low / widest);
    const double span = std::log(fitted_high / closest) - low;
    const i32 n = static_cast<i32>(std::ceil(span / fitted_step)) + 1;
    const double step = span / (n - 1);
    const double range = std::log(widest / closest);
    const std::size_t rows = static_cast<std::size_t>(std::ceil(fitted_samples * range)) + 1;
    const std::size_t samples = std::max<std::size_t>(rows, static_cast<std::size_t>(fitted_samples) + 1);
    std::vector<double> a;
    std::vector<double> wavenumbers;
    for (i32 i = 0; i < n; ++i) {
        wavenumbers.push_back(std::exp(low + i * step));
        for (std::size_t j = 0; j < samples; ++j) {
            const double r = closest * std::exp(range * static_cast<double>(j) / static_cast<double>(samples - 1));
            a.push_back(r * bessel::besselk(0, wavenumbers.back() * r));
        }
    }
    const std::vector<double> weights = non_negative_least_squares(a, samples, std::vector<double>(samples, 1.0));
    // A fit that missed 1/r would give every response its error: none is used.
    for (std::size_t j = 0; j < samples; ++j) {
        double sum = 0.0;
        for (std::size_t i = 0; i < weights.size(); ++i) sum += weights[i] * a[i * samples + j];
        if (!(std::fabs(sum - 1.0) <= fitted_tolerance)) {
            runtime_stop("wavenumber fit: 1/r missed by " + std::to_string(std::fabs(sum - 1.0)) + " for separations " +
                         std::to_string(closest) + " to " + std::to_string(widest));
        }
    }
    // A wavenumber the fit gives no weight costs a solve for nothing.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < weights.size(); ++i)
        if (weights[i] > 0.0) kept.push_back(i);
    k.allocate(static_cast<i32>(kept.size()));
    g.allocate(static_cast<i32>(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        k(static_cast<i32>(i) + 1) = wavenumbers[kept[i]];
        g(static_cast<i32>(i) + 1) = weights[kept[i]];
    }
}

std::array<double, 2> separations(const dataio_dcr2d::Main_data_dcr2d& data) {
    std::vector<std::array<double, 2>> at(static_cast<std::size_t>(std::max(data.nelectrode, 0) + 1), {NAN, NAN});
    const auto keep = [&](i32 id, const std::array<double, 4>& location) {
        if (id >= 1 && id <= data.nelectrode) at[static_cast<std::size_t>(id)] = {location[0], location[1]};
    };
    const auto& tx = txtypes_dcr2d::state().txdict_dcr2d;
    const auto& rx = rxtypes_dcr2d::state().rxdict_dcr2d;
    for (std::ptrdiff_t i = 1; i <= tx.size(); ++i) keep(tx(i).id, tx(i).location);
    for (std::ptrdiff_t i = 1; i <= rx.size(); ++i) keep(rx(i).id, rx(i).location);
    const auto position = [&](i32 id) {
        return id >= 1 && id <= data.nelectrode ? at[static_cast<std::size_t>(id)] : std::array<double, 2>{NAN, NAN};
    };
    double closest = INFINITY;
    double widest = 0.0;
    for (i32 d = 1; d <= data.ndata; ++d) {
        for (i32 j = 1; j <= data.ncurrent; ++j) {
            const std::array<double, 2> c = position(data.tx_index(j, d));
            for (i32 m = 1; m <= data.npotential; ++m) {
                const std::array<double, 2> p = position(data.rx_index(m, d));
                const double r = std::hypot(p[0] - c[0], p[1] - c[1]);
                if (!(r > 0.0) || !std::isfinite(r)) continue;
                closest = std::min(closest, r);
                widest = std::max(widest, r);
            }
        }
    }
    if (!(widest > 0.0)) return {0.0, 0.0};
    return {closest, widest};
}

void transform_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data, Array1<double>& k, Array1<double>& g) {
    const double spacing = data.spacing;
    if (!(spacing > 0.0) || !std::isfinite(spacing)) {
        fatal_stop("The electrode spacing of the data set must be a positive number");
    }
    const auto [closest, widest] = separations(data);
    // Ground with relief takes the fitted set: all its weights are positive,
    // where the eight-point set has a nearly cancelling pair whose difference
    // the hybrid mesh's errors do not survive. Level ground keeps the sets
    // below, whose responses it has always had.
    if (state().approx != param_dcr2d::Approximation::fd && closest > 0.0) {
        fitted_set(closest, widest, k, g);
        return;
    }
    if (!(closest > 0.0) || (closest >= served_closest * spacing && widest <= served_widest * spacing)) {
        scaled_set(spacing, k, g);
    } else if (widest <= served_widest * closest) {
        scaled_set(closest, k, g);
    } else if (widest / served_widest <= closest / served_closest) {
        scaled_set(widest / served_widest, k, g);
    } else {
        wide_set(closest, widest, k, g);
    }
}

void global_index_electrode_cal_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data) {
    if (data.model == nullptr) runtime_stop("forward calculation: the data set has no model");
    const grid2d_dcr::Gr2d_dcr_new* grid = data.model->get_grid();
    if (grid == nullptr) runtime_stop("forward calculation: the model has no grid");
    Forward_state& st = state();
    st.noelec = data.nelectrode;
    const i32 noelec = st.noelec;

    dcr2dphy::Earth_node earth;
    data.model->get_earth_node(earth);
    const auto& tx = txtypes_dcr2d::state().txdict_dcr2d;
    const auto& rx = rxtypes_dcr2d::state().rxdict_dcr2d;

    // The rows follow from the electrode positions and the mesh alone, so they
    // are recomputed on every call and replace the kept ones only when they differ.
    Array1<i32> rows(noelec, 0);
    for (std::ptrdiff_t i = 1; i <= tx.size(); ++i) {
        const auto& entry = tx(i);
        check_electrode(entry.id);
        rows(entry.id) = electrode_row(entry.id, entry.location[0], entry.location[1], *grid, earth);
    }
    if (noelec > tx.size()) {
        for (std::ptrdiff_t i = 1; i <= rx.size(); ++i) {
            const auto& entry = rx(i);
            check_electrode(entry.id);
            if (rows(entry.id) != 0) continue;
            rows(entry.id) = electrode_row(entry.id, entry.location[0], entry.location[1], *grid, earth);
        }
    }
    if (st.gie_dcr2d.allocated() && st.gie_dcr2d == rows) return;
    st.gie_dcr2d = std::move(rows);
    st.rows_changed = true;
}

void create_source_rows_dcr2d(Array1<i32>& rows, i32 columns) {
    rows.allocate(columns, 0);
    const Forward_state& st = state();
    const i32 noelec = st.noelec;
    const i32 kmax = noelec > 0 ? columns / noelec : 0;
    const auto& tx = txtypes_dcr2d::state().txdict_dcr2d;
    const auto& rx = rxtypes_dcr2d::state().rxdict_dcr2d;
    auto place = [&](i32 e) {
        for (i32 i = 1; i <= kmax; ++i) rows(e + (i - 1) * noelec) = st.gie_dcr2d(e);
    };
    for (std::ptrdiff_t i = 1; i <= tx.size(); ++i) place(tx(i).id);
    if (tx.size() < noelec) {
        for (std::ptrdiff_t i = 1; i <= rx.size(); ++i) {
            const i32 e = rx(i).id;
            if (rows(e) == 0) place(e);
        }
    }
}

void compute_apparent_resistance_dcr2d(dataio_dcr2d::Main_data_dcr2d& response, const Array1<double>& g) {
    const Forward_state& st = state();
    const i32 noelec = st.noelec;
    const i32 ndata = response.ndata;
    const i32 ncur = response.ncurrent;
    const i32 npot = response.npotential;
    response.val.fill(0.0);
    // Within one datum the terms are added wavenumber by wavenumber, and within
    // a wavenumber in the order of the source electrode's number, then of the
    // current slot, then of the potential slot.
    std::vector<i32> slots(static_cast<std::size_t>(std::max(ncur, 0)));
    for (i32 d = 1; d <= ndata; ++d) {
        for (i32 j = 1; j <= ncur; ++j) check_electrode(response.tx_index(j, d));
        for (i32 m = 1; m <= npot; ++m) check_electrode(response.rx_index(m, d));
    }
    for (std::ptrdiff_t i = 1; i <= g.size(); ++i) {
        const i32 block = static_cast<i32>(i - 1) * noelec;
        for (i32 d = 1; d <= ndata; ++d) {
            for (i32 j = 1; j <= ncur; ++j) slots[static_cast<std::size_t>(j - 1)] = j;
            std::stable_sort(slots.begin(), slots.end(),
                             [&](i32 a, i32 b) { return response.tx_index(a, d) < response.tx_index(b, d); });
            double sum = response.val(d);
            for (const i32 j : slots) {
                const i32 e = response.tx_index(j, d);
                for (i32 m = 1; m <= npot; ++m) {
                    const i32 rx = response.rx_index(m, d);
                    sum += g(i) * data_factor_dcr2d::compute_sign(j, m) *
                           st.potential_dcr2d(st.electrode_rows ? rx : st.gie_dcr2d(rx), block + e);
                }
            }
            response.val(d) = sum;
        }
    }
}

}  // namespace fwd_dcr2d
