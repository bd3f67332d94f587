#include "core/inversion/cmjkt_lapack_dcr2d.hpp"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/base/fatal.hpp"
#include "core/base/parallel_guard.hpp"

// OpenBLAS's own thread count; absent from other BLAS libraries.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));
extern "C" int openblas_get_num_threads(void) __attribute__((weak));

namespace cmjkt_lapack_dcr2d {

using i32 = std::int32_t;
using dcr2dphy::Model_inv_dcr2d;

namespace {

// Columns are handled in groups of this many, whatever the thread count, so
// every column goes through the same BLAS calls with any number of threads.
constexpr i32 group_width = 32;

// One grid line of a pass: its operator and, per position, the inversion cell
// it belongs to (0: none). The operator is the inverse of the line's
// tridiagonal diffusion matrix; when that matrix is known, `lower` and
// `inverse_pivot` hold its factors L D L^T (L unit lower bidiagonal with
// lower(i) below its diagonal in column i, inverse_pivot(i) = 1 / D(i)), and
// the operator is applied by solving with them, order n where the dense
// product is order n^2.
struct Line {
    const Array2<double>* cm = nullptr;
    const Array2<double>* squared = nullptr;
    std::vector<i32> target;
    std::vector<double> lower, inverse_pivot;
};

// The factors L D L^T of the tridiagonal matrix with this diagonal and
// off-diagonal, in `l`; none when its sizes do not fit a line of len cells
// or a pivot is not positive (the matrix is then not the positive definite
// one a diffusion step gives).
void factor_line(const Array1<double>& diagonal, const Array1<double>& off, i32 len, Line& l) {
    if (diagonal.size() != len || off.size() != len - 1) return;
    std::vector<double> lower(static_cast<std::size_t>(len - 1)), inverse(static_cast<std::size_t>(len));
    double pivot = diagonal(1);
    for (i32 i = 1; i <= len; ++i) {
        if (!(pivot > 0.0) || !std::isfinite(pivot)) return;
        inverse[static_cast<std::size_t>(i - 1)] = 1.0 / pivot;
        if (i == len) break;
        const double li = off(i) / pivot;
        lower[static_cast<std::size_t>(i - 1)] = li;
        pivot = diagonal(i + 1) - li * off(i);
    }
    l.lower = std::move(lower);
    l.inverse_pivot = std::move(inverse);
}

struct Plan {
    std::vector<Line> rows;     // x pass
    std::vector<Line> columns;  // z pass
    i32 longest = 0;
};

// Lines of one direction in visiting order: dir 1 the grid columns, dir 2 the
// grid rows. With one inversion cell per grid cell all lines holding one are
// visited in order; otherwise the lines in the order in which the inversion
// cells (by their first grid cell) first reach them.
std::vector<Line> plan_lines(const Model_inv_dcr2d& model, i32 dir, const Array1<i32>& isupdated,
                             const Array1<i32>& g2u) {
    const grid2d_dcr::Gr2d_dcr_new& g = *model.get_grid();
    const i32 nx = g.get_nx_element2d(), nz = g.get_nz_element2d();
    const Array2<i32>& e2d = g.get_element_mapping_grid2d_dcr("2dto1d");
    const Array2<i32>& e1d = g.get_element_mapping_grid2d_dcr("1dto2d");
    const i32 nlines = dir == 1 ? nx : nz, len = dir == 1 ? nz : nx;
    const i32 n_cell = model.get_inv_n_cell();
    auto element = [&](i32 line, i32 pos) { return dir == 1 ? e2d(pos, line) : e2d(line, pos); };

    std::vector<i32> order;
    if (n_cell == g.get_number_element2d()) {
        for (i32 line = 1; line <= nlines; ++line) {
            for (i32 pos = 1; pos <= len; ++pos) {
                if (isupdated(element(line, pos)) != 0) {
                    order.push_back(line);
                    break;
                }
            }
        }
    } else {
        std::vector<char> done(static_cast<std::size_t>(nlines) + 1, 0);
        for (i32 k = 1; k <= n_cell; ++k) {
            const i32 e = model.inv(k).fwd_id(1);
            const i32 line = dir == 1 ? e1d(e, 1) : e1d(e, 2);
            if (done[static_cast<std::size_t>(line)] == 0) {
                done[static_cast<std::size_t>(line)] = 1;
                order.push_back(line);
            }
        }
    }

    std::vector<Line> lines;
    for (i32 line : order) {
        Line l;
        const Array1<i32>* cm_index = nullptr;
        const Array1<double>* diagonal = nullptr;
        const Array1<double>* off = nullptr;
        cmjkt_dcr2d::load_cm_dcr2d(line, l.cm, cm_index, dir, &l.squared, &diagonal, &off);
        factor_line(*diagonal, *off, len, l);
        // A line solves with its factors; without them it needs its dense
        // operator and that operator's square (large grids keep none).
        const bool dense = l.cm->rows() == len && l.squared->rows() == len;
        if (cm_index->size() != len || (!dense && l.inverse_pivot.empty())) {
            runtime_stop("cmjkt: operator of line " + std::to_string(line) + " does not fit the grid");
        }
        l.target.assign(static_cast<std::size_t>(len), 0);
        for (i32 pos = 1; pos <= len; ++pos) {
            if (isupdated(element(line, pos)) != 0) l.target[static_cast<std::size_t>(pos - 1)] = g2u((*cm_index)(pos));
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

Plan make_plan(const Model_inv_dcr2d& model) {
    if (model.get_grid() == nullptr) runtime_stop("cmjkt: model has no grid");
    Array1<i32> isupdated;
    model.get_isupdated(isupdated);
    const Array1<i32>& g2u = model.get_update_mapping();
    Plan p;
    p.columns = plan_lines(model, 1, isupdated, g2u);
    p.rows = plan_lines(model, 2, isupdated, g2u);
    const auto* g = model.get_grid();
    p.longest = std::max(g->get_nx_element2d(), g->get_nz_element2d());
    return p;
}

// Whether the passes over `lines` apply a symmetric operator to the cell
// vector: each line gathers its cells, multiplies them by its operator and
// scatters them back, so a pass is symmetric when no cell is reached twice
// (by two positions of a line, or by two lines, which would then act one
// after the other on it) and each operator, and its square, is symmetric on
// the positions that reach a cell, up to rounding. A line without a dense
// operator solves with the factors of its tridiagonal matrix, which is
// symmetric as built.
bool symmetric_lines(const std::vector<Line>& lines, i32 n_cell) {
    std::vector<char> reached(static_cast<std::size_t>(n_cell) + 1, 0);
    for (const Line& l : lines) {
        for (i32 t : l.target) {
            if (t == 0) continue;
            if (t < 0 || t > n_cell || reached[static_cast<std::size_t>(t)] != 0) return false;
            reached[static_cast<std::size_t>(t)] = 1;
        }
        const i32 len = static_cast<i32>(l.target.size());
        for (const Array2<double>* op : {l.cm, l.squared}) {
            if (op->rows() != len) continue;
            double largest = 0.0;
            for (double v : *op) largest = std::max(largest, std::abs(v));
            for (i32 q = 1; q <= len; ++q) {
                if (l.target[static_cast<std::size_t>(q - 1)] == 0) continue;
                for (i32 p = q + 1; p <= len; ++p) {
                    if (l.target[static_cast<std::size_t>(p - 1)] == 0) continue;
                    if (!(std::abs((*op)(p, q) - (*op)(q, p)) <= 1e-12 * largest)) return false;
                }
            }
        }
    }
    return true;
}

// Work space of one thread: two line blocks of the longest line x group width.
struct Work {
    std::vector<double> a, b;
    explicit Work(i32 longest) : a(static_cast<std::size_t>(longest) * group_width), b(a.size()) {}
};

// g := A^-1 g for the w columns of g, held row by row (row p at g + p w),
// with A = L D L^T the factors of a line.
void solve_line(const Line& l, i32 len, i32 w, double* g) {
    const double* lower = l.lower.data();
    const double* inverse = l.inverse_pivot.data();
    for (i32 p = 1; p < len; ++p) {
        const double f = lower[p - 1];
        double* row = g + static_cast<std::ptrdiff_t>(p) * w;
        const double* above = row - w;
        for (i32 j = 0; j < w; ++j) row[j] -= f * above[j];
    }
    {
        double* row = g + static_cast<std::ptrdiff_t>(len - 1) * w;
        const double f = inverse[len - 1];
        for (i32 j = 0; j < w; ++j) row[j] *= f;
    }
    for (i32 p = len - 2; p >= 0; --p) {
        const double f = inverse[p], lp = lower[p];
        double* row = g + static_cast<std::ptrdiff_t>(p) * w;
        const double* below = row + w;
        for (i32 j = 0; j < w; ++j) row[j] = row[j] * f - lp * below[j];
    }
}

// The w columns of a pass are held cell by cell: the entries of cell t
// (1-based) at v0 + (t - 1) w, one per column.
double* cell_row(double* v0, i32 t, i32 w) { return v0 + static_cast<std::ptrdiff_t>(t - 1) * w; }

// One line of a pass, with its factors: the line's cells gathered row by
// row, nrep solves, scattered back.
void pass_factored(const Line& l, i32 nrep, double* v0, i32 w, Work& work) {
    const i32 len = static_cast<i32>(l.target.size());
    double* g = work.a.data();
    for (i32 p = 0; p < len; ++p) {
        const i32 t = l.target[static_cast<std::size_t>(p)];
        double* row = g + static_cast<std::ptrdiff_t>(p) * w;
        if (t != 0) {
            std::copy(cell_row(v0, t, w), cell_row(v0, t, w) + w, row);
        } else {
            std::fill(row, row + w, 0.0);
        }
    }
    for (i32 r = 0; r < nrep; ++r) solve_line(l, len, w, g);
    for (i32 p = 0; p < len; ++p) {
        const i32 t = l.target[static_cast<std::size_t>(p)];
        if (t == 0) continue;
        const double* row = g + static_cast<std::ptrdiff_t>(p) * w;
        std::copy(row, row + w, cell_row(v0, t, w));
    }
}

// One pass over `lines` for the w columns held cell by cell at v0.
void pass(const std::vector<Line>& lines, i32 nrep, double* v0, i32 w, Work& work) {
    for (const Line& l : lines) {
        if (!l.inverse_pivot.empty()) {
            pass_factored(l, nrep, v0, w, work);
            continue;
        }
        const i32 len = static_cast<i32>(l.target.size());
        double* g = work.a.data();
        double* h = work.b.data();
        for (i32 j = 0; j < w; ++j) {
            double* gj = g + static_cast<std::ptrdiff_t>(j) * len;
            for (i32 p = 0; p < len; ++p) {
                const i32 t = l.target[static_cast<std::size_t>(p)];
                gj[p] = t != 0 ? cell_row(v0, t, w)[j] : 0.0;
            }
        }
        // Two applications at a time through the squared operator.
        for (i32 r = 0; r < nrep; r += 2) {
            const Array2<double>& op = nrep - r >= 2 ? *l.squared : *l.cm;
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, len, w, len, 1.0, op.data(), len, g, len, 0.0, h,
                        len);
            std::swap(g, h);
        }
        for (i32 j = 0; j < w; ++j) {
            const double* gj = g + static_cast<std::ptrdiff_t>(j) * len;
            for (i32 p = 0; p < len; ++p) {
                const i32 t = l.target[static_cast<std::size_t>(p)];
                if (t != 0) cell_row(v0, t, w)[j] = gj[p];
            }
        }
    }
}

void apply_sequence(const Plan& p, double* v0, i32 w, Work& work) {
    const i32 ndiff = cmjkt_dcr2d::state().ndiff;
    pass(p.columns, 1, v0, w, work);
    for (i32 k = 1; k <= ndiff - 1; ++k) {
        pass(p.rows, 2, v0, w, work);
        pass(p.columns, 2, v0, w, work);
    }
    pass(p.rows, 2, v0, w, work);
    pass(p.columns, 1, v0, w, work);
}

// Runs BLAS on one thread for the life of the object: the solver's own
// threads already share the work.
class SerialBlas {
public:
    SerialBlas() {
        if (openblas_get_num_threads != nullptr && openblas_set_num_threads != nullptr) {
            saved_ = openblas_get_num_threads();
            openblas_set_num_threads(1);
        }
    }
    ~SerialBlas() {
        if (saved_ > 0) openblas_set_num_threads(saved_);
    }
    SerialBlas(const SerialBlas&) = delete;
    SerialBlas& operator=(const SerialBlas&) = delete;

private:
    int saved_ = 0;
};

void check_vector(const Array1<double>& v, const Model_inv_dcr2d& model) {
    if (v.size() != model.get_inv_n_cell()) runtime_stop("cmjkt: vector length differs from the inversion cells");
}

}  // namespace

void cal_cmjkt_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data, const Array2<double>& jkt) {
    cal_cmjkt_diffu_matrix_dcr2d(data, jkt);
}

void cal_cmjkt_diffu_matrix_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data, const Array2<double>& jkt) {
    if (data.model == nullptr) runtime_stop("cal_cmjkt_dcr2d: data set has no model");
    const Model_inv_dcr2d& model = *data.model;
    const i32 n_cell = model.get_inv_n_cell(), n_data = data.ndata;
    if (jkt.rows() != n_cell || jkt.cols() != n_data) {
        runtime_stop("cal_cmjkt_dcr2d: Jacobian is " + std::to_string(jkt.rows()) + " x " + std::to_string(jkt.cols()) +
                     ", expected " + std::to_string(n_cell) + " x " + std::to_string(n_data));
    }
    Array2<double>& cm = cmjkt_dcr2d::state().cmjkt;
    cmjkt_dcr2d::state().symmetric = false;
    // Every entry is written below, from the Jacobian's.
    if (!cm.allocated() || cm.rows() != n_cell || cm.cols() != n_data) cm.allocate_for_overwrite(n_cell, n_data);
    // Without inversion cells there is nothing to smooth.
    if (n_cell == 0) return;
    const Plan plan = make_plan(model);
    cmjkt_dcr2d::state().symmetric = symmetric_lines(plan.columns, n_cell) && symmetric_lines(plan.rows, n_cell);
    const i32 groups = (n_data + group_width - 1) / group_width;
    const SerialBlas serial;
    Parallel_guard guard;
#pragma omp parallel
    {
        // The group's columns are taken cell by cell for the passes: a line
        // then gathers each of its cells' entries in one run.
        std::optional<Work> work;
        std::vector<double> cells;
        guard.run([&] {
            work.emplace(plan.longest);
            cells.resize(static_cast<std::size_t>(n_cell) * group_width);
        });
#pragma omp for schedule(static)
        for (i32 gi = 0; gi < groups; ++gi) {
            guard.run([&] {
                const i32 first = gi * group_width + 1;
                const i32 w = std::min(group_width, n_data - first + 1);
                for (i32 j = 0; j < w; ++j) {
                    const double* col = jkt.column(first + j);
                    for (i32 t = 1; t <= n_cell; ++t) cell_row(cells.data(), t, w)[j] = col[t - 1];
                }
                apply_sequence(plan, cells.data(), w, *work);
                for (i32 j = 0; j < w; ++j) {
                    double* col = cm.column(first + j);
                    for (i32 t = 1; t <= n_cell; ++t) col[t - 1] = cell_row(cells.data(), t, w)[j];
                }
            });
        }
    }
    guard.rethrow();
}

void diffu_x_dcr2d(Array1<double>& v, const Model_inv_dcr2d& model, i32 nrep) {
    check_vector(v, model);
    const Plan plan = make_plan(model);
    Work work(plan.longest);
    pass(plan.rows, nrep, v.data(), 1, work);
}

void diffu_z_dcr2d(Array1<double>& v, const Model_inv_dcr2d& model, i32 nrep) {
    check_vector(v, model);
    const Plan plan = make_plan(model);
    Work work(plan.longest);
    pass(plan.columns, nrep, v.data(), 1, work);
}

void apply_cm_dcr2d(Array1<double>& v, const Model_inv_dcr2d& model) {
    check_vector(v, model);
    const Plan plan = make_plan(model);
    Work work(plan.longest);
    apply_sequence(plan, v.data(), 1, work);
}

}  // namespace cmjkt_lapack_dcr2d
