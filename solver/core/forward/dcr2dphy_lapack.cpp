// Role: system matrices. The banded system of each wavenumber and its LAPACK solve.

#include "core/forward/dcr2dphy_lapack.hpp"

#include <lapack.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/forward/bessel.hpp"
#include "core/base/constants.hpp"
#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/grid2d_dcr.hpp"
#include "core/base/parallel_guard.hpp"

// OpenBLAS, the BLAS the solver links, sets its own thread count.
extern "C" {
int openblas_get_num_threads(void);
void openblas_set_num_threads(int num_threads);
}

namespace dcr2dphy_lapack {

using i32 = std::int32_t;
using grid2d_dcr::Gr2d_dcr_new;

namespace {

// Storage row of entry A(i, j) in the band array. An entry outside the band
// would land in another column's storage: that is an internal fault.
inline i32 band_row(i32 kl, i32 ku, i32 i, i32 j) {
    if (i - j > kl || j - i > ku) {
        runtime_stop("band matrix entry (" + std::to_string(i) + ", " + std::to_string(j) + ") outside the band");
    }
    return kl + ku + 1 + i - j;
}

// Gives ab the shape ldab x n (reusing its storage when it has it) and zeroes it.
void shape_band(Array2<double>& ab, i32 ldab, i32 n) {
    if (ab.allocated() && ab.rows() == ldab && ab.cols() == n) {
        ab.fill(0.0);
    } else {
        ab.allocate(ldab, n, 0.0);
    }
}

// Gives ab the shape ldab x n with unspecified entries, for a caller that
// writes every one of them.
void shape_band_for_overwrite(Array2<double>& ab, i32 ldab, i32 n) {
    if (!(ab.allocated() && ab.rows() == ldab && ab.cols() == n)) ab.allocate_for_overwrite(ldab, n);
}

const Gr2d_dcr_new& grid_of(const Model_fwd_dcr2d& model) {
    const Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("dcr2dphy_lapack: model has no grid");
    return *g;
}

const Gr2d_dcr_new& module_grid() {
    const dcr2dphy::Physics_state& st = dcr2dphy::state();
    if (st.grid == nullptr) runtime_stop("dcr2dphy_lapack: no grid set for the solve");
    return *st.grid;
}

// Adds sigma * (K or M) of both triangles of every split cell into the band
// array, rows and columns numbered by `row_of` (0: the node has no row). A
// triangle with a node without a row lies in the air above the ground: the
// ground's surface bounds the solve there and no current crosses it, so the
// triangle adds nothing (its air conductivity would tie the surface to a
// potential of 0 at the air node, a leak that grows as the cells shrink).
template <class RowOf>
void assemble_triangles(Array2<double>& a, i32 kl, i32 ku, const Model_fwd_dcr2d& model, bool stiffness, RowOf row_of) {
    const Gr2d_dcr_new& g = grid_of(model);
    Array1<double> usigma;
    Array1<double> lsigma;
    model.get_fe_upper_con_model(usigma);
    model.get_fe_lower_con_model(lsigma);
    const i32 nelem = g.get_number_element2d();
    for (i32 ie = 1; ie <= nelem; ++ie) {
        const i32 kind = model.elem(ie);
        if (kind == dcr2dphy::cell_kind::rectangle) continue;
        std::array<i32, 3> t1{};
        std::array<i32, 3> t2{};
        dcr2dphy::split_cell_triangles(g, ie, kind, t1, t2);
        const std::array<std::pair<const std::array<i32, 3>*, double>, 2> triangles = {std::pair{&t1, usigma(ie)},
                                                                                       std::pair{&t2, lsigma(ie)}};
        for (const auto& [t, sigma] : triangles) {
            std::array<i32, 3> rows{};
            for (std::size_t v = 0; v < 3; ++v) rows[v] = row_of((*t)[v]);
            if (std::find(rows.begin(), rows.end(), 0) != rows.end()) continue;
            const dcr2dphy::Triangle_matrices m = dcr2dphy::triangle_element_matrices(*t, g);
            for (int i = 0; i < 3; ++i) {
                const i32 ri = rows[static_cast<std::size_t>(i)];
                for (int j = 0; j < 3; ++j) {
                    const i32 rj = rows[static_cast<std::size_t>(j)];
                    a(band_row(kl, ku, ri, rj), rj) += sigma * (stiffness ? m.K[i][j] : m.M[i][j]);
                }
            }
        }
    }
}

// Copies the stencil coefficients into the band array: row i belongs to grid
// node node_of(i), the column of a neighbour g is row_of(g) (0: the neighbour
// has no row and its coupling is left out) and the diagonal, always stored, is
// centre(i). With `threads` the rows are split over the process's threads;
// each row is written by the one thread that owns it. Every (row, column) pair
// is assigned once.
template <class NodeOf, class RowOf, class Centre>
void fill_five_point_rows(Array2<double>& ab, i32 kl, i32 ku, i32 ldab, i32 n, NodeOf node_of, RowOf row_of,
                          Centre centre, bool threads) {
    const Array2<i32>& n1d = module_grid().get_node_mapping_grid2d_dcr("1dto2d");
    const dcr2dphy::Physics_state& st = dcr2dphy::state();
    const Array2<double>& c = st.c_matrix;
    const i32 noxs = st.noxs;
    const i32 nozs = st.nozs;
    shape_band(ab, ldab, n);
#pragma omp parallel for schedule(static) if (threads)
    for (i32 i = 1; i <= n; ++i) {
        const i32 g = node_of(i);
        const i32 ix = n1d(g, 1);
        const i32 iz = n1d(g, 2);
        auto set = [&](i32 neighbour, int column) {
            const i32 j = row_of(neighbour);
            if (j != 0) ab(band_row(kl, ku, i, j), j) = c(i, column);
        };
        if (ix >= 2) set(g - nozs, 1);
        if (iz >= 2) set(g - 1, 2);
        ab(band_row(kl, ku, i, i), i) = centre(i);
        if (iz < nozs) set(g + 1, 4);
        if (ix < noxs) set(g + nozs, 5);
    }
}

const Array1<i32>& earth_map(const Model_fwd_dcr2d& model) {
    if (model.earth.count == 0 || !model.earth.map.allocated()) {
        fatal_stop("The hybrid solve needs the ground nodes of the model (approximation \"hy\" with topography)");
    }
    return model.earth.map;
}

// The stencil's geometry pieces (indices, spacings, boundary angles and the
// boundary coefficients of every wavenumber) outlive one solve. They are only
// valid for the grid, the wavenumbers and the row numbering they were built
// for, so a solve on anything else starts from a clean stencil.
struct Stencil_key {
    std::vector<double> xs;
    std::vector<double> zs;
    std::vector<double> moved;  // offsets of the nodes moved onto the ground
    std::vector<double> k;
    std::vector<i32> earth_nodes;  // the ground nodes of a hybrid solve
    i32 rows = -1;
    bool earth = false;

    bool operator==(const Stencil_key&) const = default;
};

// The module's state: what the stencil pieces of dcr2dphy::state() were built for.
struct State {
    Stencil_key built_for;
};

State& state() {
    static State s;
    return s;
}

void keep_or_release_stencil(const Gr2d_dcr_new& g, const Array1<double>& kin, i32 rows, const Earth_node* earth) {
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    Stencil_key now{std::vector<double>(xs.begin(), xs.end()),
                    std::vector<double>(zs.begin(), zs.end()),
                    g.has_moved_nodes() ? std::vector<double>(g.dzn.begin(), g.dzn.end()) : std::vector<double>{},
                    std::vector<double>(kin.begin(), kin.end()),
                    {},
                    rows,
                    earth != nullptr};
    if (earth != nullptr) now.earth_nodes.assign(earth->n.begin(), earth->n.end());
    if (!(now == state().built_for)) {
        dcr2dphy::state().reset();
        state().built_for = std::move(now);
    }
}

// Module state of dcr2dphy that the stencil and the finite-element pieces read.
void set_solve_state(const Model_fwd_dcr2d& model, const Array1<double>& kin, bool stencil) {
    Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("dcr2dphy_lapack: model has no grid");
    dcr2dphy::Physics_state& st = dcr2dphy::state();
    st.grid = g;
    st.noxs = g->get_nx_node2d();
    st.nozs = g->get_nz_node2d();
    st.numnp = g->get_number_node2d();
    st.k = kin;
    if (!stencil) return;
    st.kmax = static_cast<i32>(kin.size());
    model.get_conductivity_model(st.cond);
    // The conductivity pieces are rebuilt for this model on the first wavenumber.
    if (st.c_all.allocated()) st.release_coefficients();
}

struct Band {
    i32 kl;
    i32 ku;
    i32 ldab;
    i32 n;
};

Band band_for(i32 n) {
    const i32 kl = dcr2dphy::state().nozs + 1;
    return {kl, kl, 2 * kl + kl + 1, n};
}

// The wavenumbers a call solves, from the caller's range and the count nk.
struct Range {
    i32 first = 1;
    i32 last = 0;
    i32 count() const { return std::max(last - first + 1, i32{0}); }
};

Range range_of(const Wavenumbers& only, i32 nk) {
    Range r{only.first, only.last == 0 ? nk : only.last};
    if (nk > 0 && (r.first < 1 || r.last > nk || r.first > r.last)) {
        runtime_stop("wavenumbers " + std::to_string(r.first) + ".." + std::to_string(r.last) + " outside 1.." +
                     std::to_string(nk));
    }
    if (nk <= 0) r = Range{1, 0};
    return r;
}

// Checks the potential array against the system's n rows and the unit
// sources, if given, against its columns (the same number for each of the
// `range` wavenumbers, the sources given for all nk, so that every column is
// written); returns the sources' rows (nullptr: the columns hold the
// right-hand sides).
const i32* checked_sources(const Array2<double>& potential, i32 n, i32 nk, const Array1<i32>* source_row,
                           const Array1<i32>* kept, const Range& range) {
    if (kept != nullptr) {
        if (source_row == nullptr) runtime_stop("kept rows of the potentials need unit sources");
        if (!potential.allocated() || potential.rows() != kept->size()) {
            runtime_stop("potential array has " + std::to_string(potential.rows()) + " rows, the kept rows " +
                         std::to_string(kept->size()));
        }
        for (const i32 row : *kept) {
            if (row < 0 || row > n) runtime_stop("kept row " + std::to_string(row) + " outside 0.." + std::to_string(n));
        }
    } else if (!potential.allocated() || potential.rows() != n) {
        runtime_stop("potential array has " + std::to_string(potential.rows()) + " rows, the system " +
                     std::to_string(n));
    }
    if (source_row == nullptr) return nullptr;
    const i32 count = range.count();
    if ((count > 0 ? potential.cols() % count != 0 : potential.cols() != 0) ||
        source_row->size() != (count > 0 ? potential.cols() / count * nk : 0)) {
        runtime_stop("potential array has " + std::to_string(potential.cols()) + " columns, the unit sources " +
                     std::to_string(source_row->size()));
    }
    for (const i32 row : *source_row) {
        if (row < 0 || row > n)
            runtime_stop("unit source at row " + std::to_string(row) + " outside 0.." + std::to_string(n));
    }
    return source_row->data();
}

// The factorisation's answer for one wavenumber (0 or the failed column, as
// LAPACK gives it) and whether its sources were solved; reported after all
// wavenumbers ran.
struct Outcome {
    lapack_int factorise = 0;
    bool solved = false;
};

// Work arrays of one thread, reused for each wavenumber it takes. Their
// memory is touched first by that thread.
struct Work {
    Array2<double> ab;  // the band matrix, overwritten by its factors
    Array2<double> bfe;
    std::vector<lapack_int> pivots;
    // The general band solve's right-hand sides row by row; the copy of given
    // columns in the symmetric one. Every entry is written before it is read.
    Scratch_vector<double> rows;
    // A wavenumber's potentials at every row, when only some rows are kept.
    Scratch_vector<double> solution;
};

// The nrhs right-hand sides of one wavenumber and the place of its
// potentials: the columns at b (leading dimension = rows of the system).
// Without `unit` the columns hold the right-hand sides on entry; with it they
// are unit sources, column s being 1 at the 1-based row unit[s] (0: a zero
// column) and 0 elsewhere, and the columns are not read, only written.
struct Rhs {
    double* b = nullptr;
    i32 nrhs = 0;
    const i32* unit = nullptr;
};

// Wavenumber ik's right-hand sides: its columns of a potential array that
// begins with wavenumber `from`, its unit sources among those of all.
Rhs rhs_of(Array2<double>& potential, const i32* unit_rows, i32 ik, i32 nrhs, i32 from) {
    if (nrhs <= 0) return {};
    const std::size_t first = static_cast<std::size_t>((ik - 1) * nrhs);
    return {potential.column((ik - from) * nrhs + 1), nrhs, unit_rows != nullptr ? unit_rows + first : nullptr};
}

// Solves one wavenumber (`solve` given its right-hand sides) into its
// columns of `potential`: in place, or, with `kept`, in the thread's own
// buffer, whose kept rows are then copied out.
template <class Solve>
auto solve_wavenumber(Array2<double>& potential, const i32* unit_rows, i32 ik, i32 nrhs, const Array1<i32>* kept,
                      i32 n, Work& w, i32 from, Solve solve) {
    if (kept == nullptr || nrhs <= 0) return solve(rhs_of(potential, unit_rows, ik, nrhs, from));
    const std::size_t rows = static_cast<std::size_t>(n);
    w.solution.resize(rows * static_cast<std::size_t>(nrhs));
    const std::size_t first = static_cast<std::size_t>((ik - 1) * nrhs);
    const auto out = solve(Rhs{w.solution.data(), nrhs, unit_rows + first});
    for (i32 s = 0; s < nrhs; ++s) {
        const double* solved = w.solution.data() + static_cast<std::size_t>(s) * rows;
        double* to = potential.column((ik - from) * nrhs + s + 1);
        for (std::ptrdiff_t r = 1; r <= kept->size(); ++r) {
            const i32 row = (*kept)(r);
            to[r - 1] = row > 0 ? solved[row - 1] : 0.0;
        }
    }
    return out;
}

// Writes the unit sources of `rhs` into its columns: a wavenumber whose
// factorisation failed keeps its right-hand sides, as with given columns.
void write_unit_sources(const Rhs& rhs, std::size_t rows) {
    if (rhs.unit == nullptr) return;
    for (std::size_t s = 0; s < static_cast<std::size_t>(rhs.nrhs); ++s) {
        double* col = rhs.b + s * rows;
        std::fill_n(col, rows, 0.0);
        if (rhs.unit[s] > 0) col[rhs.unit[s] - 1] = 1.0;
    }
}

// Copies the nrhs columns of B (leading dimension n), column order[t] to
// place t, row by row into w and back. The copies go through blocks of rows,
// so that every cache line of B and of w is touched once.
constexpr std::size_t copy_block = 16;

void rows_from_columns(const Rhs& rhs, std::size_t rows, const std::vector<std::size_t>& order,
                       Scratch_vector<double>& w) {
    const std::size_t width = order.size();
    w.resize(rows * width);
    if (rhs.unit != nullptr) {
        std::fill(w.begin(), w.end(), 0.0);
        for (std::size_t t = 0; t < width; ++t) {
            const i32 row = rhs.unit[order[t]];
            if (row > 0) w[static_cast<std::size_t>(row - 1) * width + t] = 1.0;
        }
        return;
    }
    const double* b = rhs.b;
    for (std::size_t i0 = 0; i0 < rows; i0 += copy_block) {
        const std::size_t i1 = std::min(rows, i0 + copy_block);
        for (std::size_t t = 0; t < width; ++t) {
            const double* col = b + order[t] * rows;
            for (std::size_t i = i0; i < i1; ++i) w[i * width + t] = col[i];
        }
    }
}

void columns_from_rows(const Scratch_vector<double>& w, std::size_t rows, const std::vector<std::size_t>& order,
                       double* b) {
    const std::size_t width = order.size();
    for (std::size_t i0 = 0; i0 < rows; i0 += copy_block) {
        const std::size_t i1 = std::min(rows, i0 + copy_block);
        for (std::size_t t = 0; t < width; ++t) {
            double* col = b + order[t] * rows;
            for (std::size_t i = i0; i < i1; ++i) col[i] = w[i * width + t];
        }
    }
}

// Solves A X = B with the LU factors of dgbtrf (general band storage, ldab
// rows, pivots 1-based) for the nrhs columns of B (leading dimension n), all
// columns together in one pass over the band, row by row in w. The
// operations on each column are those of dgbtrs: the row interchanges and the
// unit lower factor column by column, then the upper factor (bandwidth
// kl + ku) from the last column back, dividing by the diagonal first.
__attribute__((target_clones("avx2", "default"))) void lu_band_solve(const double* ab, i32 n, i32 kl, i32 ku, i32 ldab,
                                                                     const lapack_int* pivots, const Rhs& rhs,
                                                                     Scratch_vector<double>& w) {
    const std::size_t width = static_cast<std::size_t>(rhs.nrhs);
    const std::size_t ld = static_cast<std::size_t>(ldab);
    const std::size_t rows = static_cast<std::size_t>(n);
    const std::size_t diagonal = static_cast<std::size_t>(kl + ku);  // storage row of A(j, j), 0-based
    // Bandwidth of the upper factor: kl + ku with room for every row
    // interchange, but only as wide as the interchanges made it (ku without
    // any). The storage rows beyond hold zeros, whose updates change nothing.
    std::size_t upper = static_cast<std::size_t>(ku);
    for (std::size_t j = 0; j < rows; ++j) {
        const double* uj = ab + j * ld + diagonal;
        for (std::size_t r = std::min(diagonal, j); r > upper; --r)
            if (*(uj - r) != 0.0) {
                upper = r;
                break;
            }
    }
    std::vector<std::size_t> order(width);
    for (std::size_t s = 0; s < width; ++s) order[s] = s;
    rows_from_columns(rhs, rows, order, w);
    for (std::size_t j = 0; j + 1 < rows; ++j) {
        double* wj = w.data() + j * width;
        const std::size_t p = static_cast<std::size_t>(pivots[j] - 1);
        if (p != j) std::swap_ranges(wj, wj + width, w.data() + p * width);
        const double* lj = ab + j * ld + diagonal;
        const std::size_t m = std::min(static_cast<std::size_t>(kl), rows - 1 - j);
        for (std::size_t r = 1; r <= m; ++r) {
            const double lij = lj[r];
            double* wi = wj + r * width;
            for (std::size_t s = 0; s < width; ++s) wi[s] -= lij * wj[s];
        }
    }
    for (std::size_t j = rows; j-- > 0;) {
        const double* uj = ab + j * ld + diagonal;  // uj[-r] = U(j - r, j)
        double* wj = w.data() + j * width;
        for (std::size_t s = 0; s < width; ++s) wj[s] /= uj[0];
        const std::size_t m = std::min(upper, j);
        for (std::size_t r = 1; r <= m; ++r) {
            const double uij = *(uj - r);
            double* wi = wj - r * width;
            for (std::size_t s = 0; s < width; ++s) wi[s] -= uij * wj[s];
        }
    }
    columns_from_rows(w, rows, order, rhs.b);
}

// Factorises the general band matrix AB (dgbtrf) and solves for the right-hand
// sides. No solve when the factorisation fails.
Outcome lu_solve(Array2<double>& ab, const Band& b, Work& w, const Rhs& rhs) {
    Outcome out;
    lapack_int n = b.n;
    lapack_int kl = b.kl;
    lapack_int ku = b.ku;
    lapack_int ldab = b.ldab;
    w.pivots.assign(static_cast<std::size_t>(b.n), 0);
    LAPACK_dgbtrf(&n, &n, &kl, &ku, ab.data(), &ldab, w.pivots.data(), &out.factorise);
    if (out.factorise != 0) write_unit_sources(rhs, static_cast<std::size_t>(b.n));
    if (out.factorise != 0 || rhs.nrhs <= 0 || n == 0) return out;
    lu_band_solve(ab.data(), b.n, b.kl, b.ku, b.ldab, w.pivots.data(), rhs, w.rows);
    out.solved = true;
    return out;
}

// The trace lines and the stop of a failed factorisation, in the order of the
// wavenumbers, as if they had run one after another. The solves with the
// factors cannot fail.
void report(const Band& b, const std::vector<Outcome>& outcomes) {
    for (const Outcome& o : outcomes) {
        if (constants::state().output_level == 3)
            fixed_format_io::print({"Factorize: ", static_cast<i32>(o.factorise)});
        if (o.factorise != 0) {
            fatal_stop("Factorization Error\n" + fixed_format_io::format("(6I12)", {b.n, b.n, b.kl, b.ku, b.ldab,
                                                                                    static_cast<i32>(o.factorise)}));
        }
        if (o.solved && constants::state().output_level == 3) fixed_format_io::print({"Solve: ", 0});
    }
}

// BLAS runs on the calling thread while the wavenumbers run side by side; the
// library's own setting comes back afterwards. Only the solves that call
// LAPACK set it: changing it starts OpenBLAS's thread pool, whose threads
// spin for a while before they sleep.
class One_blas_thread {
public:
    explicit One_blas_thread(bool set) : saved_(set ? openblas_get_num_threads() : 0) {
        if (saved_ > 0) openblas_set_num_threads(1);
    }
    ~One_blas_thread() {
        if (saved_ > 0) openblas_set_num_threads(saved_);
    }
    One_blas_thread(const One_blas_thread&) = delete;
    One_blas_thread& operator=(const One_blas_thread&) = delete;

private:
    int saved_;
};

// Runs solve_one(ik, work) for the wavenumbers 1..nk side by side on the
// process's threads, each thread with its own work arrays (with one BLAS
// thread each when `lapack`). A wavenumber's potentials depend on its own
// system alone and one thread computes them, so they are the same for every
// thread count.
template <class SolveOne>
std::vector<Outcome> for_each_wavenumber(const Range& range, bool lapack, SolveOne solve_one) {
    std::vector<Outcome> outcomes(static_cast<std::size_t>(range.count()));
    const One_blas_thread blas(lapack);
    // A wavenumber's arrays may be more than the machine can give.
    Parallel_guard guard;
#pragma omp parallel if (range.count() > 1)
    {
        Work work;
#pragma omp for schedule(dynamic, 1)
        for (i32 ik = range.first; ik <= range.last; ++ik)
            guard.run([&] { outcomes[static_cast<std::size_t>(ik - range.first)] = solve_one(ik, work); });
    }
    guard.rethrow();
    return outcomes;
}

// Centre coefficients of every wavenumber (column ik), the stencil prepared
// for one wavenumber after another; c_matrix keeps the last one's, as after a
// solve of the wavenumbers in turn.
template <class Prepare>
Array2<double> centres_of(i32 rows, i32 nk, Prepare prepare) {
    Array2<double> centres(rows, nk);
    for (i32 ik = 1; ik <= nk; ++ik) {
        prepare(ik);
        const Array2<double>& c = dcr2dphy::state().c_matrix;
        for (i32 i = 1; i <= rows; ++i) centres(i, ik) = c(i, 3);
    }
    return centres;
}

void prepare_stencil(i32 ik) {
    dcr2dphy::fd_index_cal();
    dcr2dphy::fd_dall_cal();
    dcr2dphy::fd_zata_cal();
    dcr2dphy::fd_alpha_cal();
    dcr2dphy::fd_call_cal();
    dcr2dphy::fd_coefficient_cal();
    dcr2dphy::fd_cp_coefficient_cal(ik);
}

void prepare_earth_stencil(i32 ik, const Earth_node& node, const Array1<i32>& aerow) {
    dcr2dphy::fd_index_earth_cal(node, aerow);
    dcr2dphy::fd_dall_earth_cal(node);
    dcr2dphy::fd_zata_earth_cal(node, aerow);
    dcr2dphy::fd_alpha_earth_cal(node, aerow);
    dcr2dphy::fd_call_earth_cal(node, aerow);
    dcr2dphy::fd_coefficient_earth_cal(node);
    dcr2dphy::fd_cp_coefficient_earth_cal(ik, node, aerow);
}

// Solves A X = B for a symmetric positive definite band matrix A in the lower
// band storage of dpbtrf (A(i, j) at a[(i - j) + j * (kd + 1)], 0-based,
// j <= i <= j + kd), for the right-hand sides B of `rhs`, X going to its
// columns; a is overwritten by its Cholesky factor L (A = L L^T). Returns 0,
// or the 1-based column whose diagonal is not positive; the columns are then
// left as they were.
//
// The factorisation goes column by column as LAPACK's unblocked band Cholesky
// does: the square root of the diagonal, the column scaled by its reciprocal,
// the symmetric rank-one update of the trailing band. Each column of L, as
// soon as it is done, also takes its step of the forward solve L Y = B while
// it is in cache; the backward solve L^T X = Y follows from the last column.
// The right-hand sides are handled row by row, so that one pass over the band
// serves every source and the columns of a row are updated as one short
// vector; the operations on each column are those of a column-by-column band
// solve. A step touches kd + 1 consecutive rows only: those rows live in a
// small window, entering it from B and leaving it for the columns (Y) in the
// forward solve, and entering it from there and leaving it for the same places
// (X) in the backward solve, so that the columns are the only large array
// beside the band and are streamed once per pass. Row i of B has entered the
// window before row i of Y is written. A column stays zero in the forward
// solve down to its first non-zero row, so it joins there: the columns are
// taken in the order of their first non-zero rows and the forward steps work
// on the columns that have joined. Given columns are copied to w first, so
// that a failed factorisation can leave them as they were; unit sources need
// no copy.
__attribute__((target_clones("avx2", "default"))) i32 cholesky_band_solve(double* a, i32 n, i32 kd, const Rhs& rhs,
                                                                          Scratch_vector<double>& w) {
    const std::size_t width = static_cast<std::size_t>(std::max(rhs.nrhs, i32{0}));
    const std::size_t ld = static_cast<std::size_t>(kd) + 1;
    const std::size_t rows = static_cast<std::size_t>(n);
    double* const b = rhs.b;
    const double* given = nullptr;
    if (rhs.unit == nullptr && width > 0) {
        w.assign(b, b + rows * width);
        given = w.data();
    }
    std::vector<std::size_t> first(width);
    for (std::size_t s = 0; s < width; ++s) {
        if (given == nullptr) {
            first[s] = rhs.unit[s] > 0 ? static_cast<std::size_t>(rhs.unit[s] - 1) : rows;
            continue;
        }
        const double* col = given + s * rows;
        std::size_t i = 0;
        while (i < rows && col[i] == 0.0) ++i;
        first[s] = i;
    }
    std::vector<std::size_t> order(width);
    for (std::size_t s = 0; s < width; ++s) order[s] = s;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return first[x] < first[y]; });
    std::vector<double*> column(width);
    for (std::size_t t = 0; t < width; ++t) column[t] = b + order[t] * rows;

    // Row i of the window is slot i mod (kd + 1). A unit source's column is 1
    // at its first non-zero row and 0 elsewhere.
    std::vector<double> window(ld * width);
    auto slot = [&](std::size_t i) { return window.data() + (i % ld) * width; };
    auto enter_from_b = [&](std::size_t i) {
        double* d = slot(i);
        if (given == nullptr) {
            for (std::size_t t = 0; t < width; ++t) d[t] = first[order[t]] == i ? 1.0 : 0.0;
        } else {
            for (std::size_t t = 0; t < width; ++t) d[t] = given[order[t] * rows + i];
        }
    };
    for (std::size_t i = 0; i + 1 < ld && i < rows; ++i) enter_from_b(i);

    std::size_t joined = 0;
    for (std::size_t j = 0; j < rows; ++j) {
        if (j + ld - 1 < rows) enter_from_b(j + ld - 1);
        double* aj = a + j * ld;
        if (!(aj[0] > 0.0)) {
            if (given != nullptr) std::copy(given, given + rows * width, b);
            return static_cast<i32>(j + 1);
        }
        const double ajj = std::sqrt(aj[0]);
        aj[0] = ajj;
        const std::size_t kn = std::min(ld - 1, rows - 1 - j);
        const double reciprocal = 1.0 / ajj;
        for (std::size_t r = 1; r <= kn; ++r) aj[r] *= reciprocal;
        for (std::size_t c = 1; c <= kn; ++c) {
            if (aj[c] == 0.0) continue;
            const double t = -aj[c];
            double* ac = a + (j + c) * ld - c;  // ac[r] = A(j + r, j + c)
            for (std::size_t r = c; r <= kn; ++r) ac[r] += aj[r] * t;
        }
        while (joined < width && first[order[joined]] <= j) ++joined;
        double* wj = slot(j);
        for (std::size_t s = 0; s < joined; ++s) wj[s] /= ajj;
        for (std::size_t r = 1; r <= kn; ++r) {
            const double lij = aj[r];
            double* wi = slot(j + r);
            for (std::size_t s = 0; s < joined; ++s) wi[s] -= lij * wj[s];
        }
        for (std::size_t t = 0; t < width; ++t) column[t][j] = wj[t];
    }
    if (width == 0) return 0;
    for (std::size_t j = rows; j-- > 0;) {
        const double* lj = a + j * ld;
        double* xj = slot(j);
        for (std::size_t t = 0; t < width; ++t) xj[t] = column[t][j];
        const std::size_t m = std::min(ld - 1, rows - 1 - j);
        for (std::size_t r = 1; r <= m; ++r) {
            const double lij = lj[r];
            const double* xi = slot(j + r);
            for (std::size_t s = 0; s < width; ++s) xj[s] -= lij * xi[s];
        }
        for (std::size_t s = 0; s < width; ++s) xj[s] /= lj[0];
        for (std::size_t t = 0; t < width; ++t) column[t][j] = xj[t];
    }
    return 0;
}

// The five-point matrix over all grid nodes is symmetric and positive
// definite: its lower half in symmetric band storage (kd = node rows,
// A(i, j) at ab(1 + i - j, j) for j <= i <= j + kd), factorised by Cholesky,
// at about a quarter of the general factorisation's work, and
// solved for all sources in one pass over the band. Should the factorisation
// fail, the general band solve runs instead and reports its own outcome.
Outcome symmetric_fd_solve(Work& w, const Band& b, const Array2<double>& centres, i32 ik, const Rhs& rhs) {
    const Array2<i32>& n1d = module_grid().get_node_mapping_grid2d_dcr("1dto2d");
    const dcr2dphy::Physics_state& st = dcr2dphy::state();
    const Array2<double>& c = st.c_matrix;
    const i32 noxs = st.noxs;
    const i32 nozs = st.nozs;
    const i32 n = b.n;
    const i32 kd = nozs;
    // Each column of the band is written whole, in one pass.
    shape_band_for_overwrite(w.ab, kd + 1, n);
    for (i32 i = 1; i <= n; ++i) {
        double* column = w.ab.column(i);
        std::fill_n(column, kd + 1, 0.0);
        column[0] = centres(i, ik);
        if (n1d(i, 2) < nozs) column[1] = c(i, 4);
        if (n1d(i, 1) < noxs) column[nozs] = c(i, 5);
    }
    if (cholesky_band_solve(w.ab.data(), n, kd, rhs, w.rows) != 0) {
        fill_five_point_rows(
            w.ab, b.kl, b.ku, b.ldab, b.n, [](i32 i) { return i; }, [](i32 g) { return g; },
            [&](i32 i) { return centres(i, ik); }, false);
        return lu_solve(w.ab, b, w, rhs);
    }
    return {0, rhs.nrhs > 0};
}

}  // namespace

void fd_create_c_matrix_dgbtrf(Array2<double>& ab, i32 kl, i32 ku, i32 ldab, i32 n, i32 ik) {
    prepare_stencil(ik);
    fill_five_point_rows(
        ab, kl, ku, ldab, n, [](i32 i) { return i; }, [](i32 g) { return g; },
        [&c = dcr2dphy::state().c_matrix](i32 i) { return c(i, 3); }, true);
}

void fd_create_c_matrix_earth_dgbtrf(Array2<double>& ab, i32 kl, i32 ku, i32 ldab, i32 n, i32 ik,
                                     const Earth_node& node, const Array1<i32>& aerow) {
    prepare_earth_stencil(ik, node, aerow);
    // A neighbour above the ground surface has no row: its coupling is dropped.
    fill_five_point_rows(
        ab, kl, ku, ldab, n, [&node](i32 i) { return node.n(i); }, [&node](i32 g) { return node.map(g); },
        [&c = dcr2dphy::state().c_matrix](i32 i) { return c(i, 3); }, true);
}

void compute_afe_dgbtrf(Array2<double>& afe, i32 kl, i32 ku, i32 ldab, i32 n, const Model_fwd_dcr2d& model) {
    afe.allocate(ldab, n, 0.0);
    assemble_triangles(afe, kl, ku, model, true, [](i32 g) { return g; });
}

void compute_cfe_dgbtrf(Array2<double>& cfe, i32 kl, i32 ku, i32 ldab, i32 n, const Model_fwd_dcr2d& model) {
    cfe.allocate(ldab, n, 0.0);
    assemble_triangles(cfe, kl, ku, model, false, [](i32 g) { return g; });
}

void compute_afe_earth_dgbtrf(Array2<double>& afe, i32 kl, i32 ku, i32 ldab, i32 n, const Model_fwd_dcr2d& model) {
    const Array1<i32>& map = earth_map(model);
    afe.allocate(ldab, n, 0.0);
    assemble_triangles(afe, kl, ku, model, true, [&map](i32 g) { return map(g); });
}

void compute_cfe_earth_dgbtrf(Array2<double>& cfe, i32 kl, i32 ku, i32 ldab, i32 n, const Model_fwd_dcr2d& model) {
    const Array1<i32>& map = earth_map(model);
    cfe.allocate(ldab, n, 0.0);
    assemble_triangles(cfe, kl, ku, model, false, [&map](i32 g) { return map(g); });
}

void compute_bfe_dgbtrf(Array2<double>& bfe, i32 kl, i32 ku, i32 ldab, i32 n, const Model_fwd_dcr2d& model, double k) {
    shape_band(bfe, ldab, n);
    const Gr2d_dcr_new& g = grid_of(model);
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    // Reference point of the boundary condition: the node halfway along the line, at depth 0.
    const double x0 = xs(g.get_nx_node2d() / 2);
    const i32 nze = g.get_nz_element2d();
    const i32 nxe = g.get_nx_element2d();
    const i32 nelem = g.get_number_element2d();
    Array1<double> usigma;
    Array1<double> lsigma;
    model.get_fe_upper_con_model(usigma);
    model.get_fe_lower_con_model(lsigma);

    enum class Edge { left, right, bottom };
    auto add_edge = [&](i32 ie, Edge edge) {
        const i32 kind = model.elem(ie);
        if (kind == dcr2dphy::cell_kind::rectangle) return;
        std::array<double, 2> r{};
        std::array<double, 2> d{};
        std::array<double, 2> c{};
        dcr2dphy::compute_fe_dist_angle(r, d, c, ie, xs, zs, x0, g);
        std::array<i32, 3> t1{};
        std::array<i32, 3> t2{};
        dcr2dphy::split_cell_triangles(g, ie, kind, t1, t2);
        // The triangle that holds the edge, and its conductivity.
        const bool upper = (edge == Edge::left && kind == dcr2dphy::cell_kind::split_bl_tr) ||
                           (edge == Edge::right && kind == dcr2dphy::cell_kind::split_tl_br);
        const std::array<i32, 3>& t = upper ? t1 : t2;
        const double sigma = upper ? usigma(ie) : lsigma(ie);
        const std::size_t slot = edge == Edge::bottom ? 1 : 0;
        const double a = sigma * k * c[slot];
        const double kr = k * r[slot];
        const double alpha = kr > 50.0 ? a : a * bessel::besselk(1, kr) / bessel::besselk(0, kr);
        const double m = alpha * d[slot] / 6.0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const i32 gi = t[static_cast<std::size_t>(i)];
                const i32 gj = t[static_cast<std::size_t>(j)];
                bfe(band_row(kl, ku, gi, gj), gj) += i == j ? 2.0 * m : m;
            }
        }
    };
    for (i32 ie = 1; ie <= nze; ++ie) add_edge(ie, Edge::left);
    for (i32 ie = nelem - nze + 1; ie <= nelem; ++ie) add_edge(ie, Edge::right);
    for (i32 ix = 1; ix <= nxe; ++ix) add_edge(ix * nze, Edge::bottom);
}

void compute_potential_dcr2d(Array2<double>& potential, const Model_fwd_dcr2d& model, const Array1<double>& k,
                             param_dcr2d::Approximation approx, const Array1<i32>* source_row, const Array1<i32>* kept,
                             const Wavenumbers& only) {
    switch (approx) {
        case param_dcr2d::Approximation::fd:
            compute_potential_fd_dcr2d(potential, model, k, source_row, kept, only);
            break;
        case param_dcr2d::Approximation::fe:
            compute_potential_fe_dcr2d(potential, model, k, source_row, kept, only);
            break;
        case param_dcr2d::Approximation::hy:
            compute_potential_hy_earth_dcr2d(potential, model, k, source_row, kept, only);
            break;
    }
}

void compute_potential_fd_dcr2d(Array2<double>& potential, const Model_fwd_dcr2d& model, const Array1<double>& k,
                                const Array1<i32>* source_row, const Array1<i32>* kept, const Wavenumbers& only) {
    const Gr2d_dcr_new& g = grid_of(model);
    keep_or_release_stencil(g, k, g.get_number_node2d(), nullptr);
    set_solve_state(model, k, true);
    const i32 nk = static_cast<i32>(k.size());
    const Band b = band_for(dcr2dphy::state().numnp);
    const Range range = range_of(only, nk);
    const i32* unit = checked_sources(potential, b.n, nk, source_row, kept, range);
    const i32 nrhs = range.count() > 0 ? static_cast<i32>(potential.cols()) / range.count() : 0;
    const Array2<double> centres = centres_of(b.n, nk, prepare_stencil);
    const std::vector<Outcome> outcomes = for_each_wavenumber(range, false, [&](i32 ik, Work& w) {
        return solve_wavenumber(potential, unit, ik, nrhs, kept, b.n, w, range.first,
                                [&](const Rhs& rhs) { return symmetric_fd_solve(w, b, centres, ik, rhs); });
    });
    report(b, outcomes);
}

void compute_potential_fe_dcr2d(Array2<double>& potential, const Model_fwd_dcr2d& model, const Array1<double>& k,
                                const Array1<i32>* source_row, const Array1<i32>* kept, const Wavenumbers& only) {
    set_solve_state(model, k, false);
    const i32 nk = static_cast<i32>(k.size());
    const Band b = band_for(dcr2dphy::state().numnp);
    const Range range = range_of(only, nk);
    const i32* unit = checked_sources(potential, b.n, nk, source_row, kept, range);
    const i32 nrhs = range.count() > 0 ? static_cast<i32>(potential.cols()) / range.count() : 0;
    Array2<double> afe;
    Array2<double> cfe;
    if (nk > 0) {
        compute_afe_dgbtrf(afe, b.kl, b.ku, b.ldab, b.n, model);
        compute_cfe_dgbtrf(cfe, b.kl, b.ku, b.ldab, b.n, model);
    }
    const std::vector<Outcome> outcomes = for_each_wavenumber(range, true, [&](i32 ik, Work& w) {
        const double kk = k(ik);
        compute_bfe_dgbtrf(w.bfe, b.kl, b.ku, b.ldab, b.n, model, kk);
        shape_band_for_overwrite(w.ab, b.ldab, b.n);
        double* out = w.ab.data();
        const double* a = afe.data();
        const double* bb = w.bfe.data();
        const double* c = cfe.data();
        for (std::ptrdiff_t p = 0; p < w.ab.size(); ++p) out[p] = a[p] + bb[p] + kk * kk * c[p];
        return solve_wavenumber(potential, unit, ik, nrhs, kept, b.n, w, range.first,
                                [&](const Rhs& rhs) { return lu_solve(w.ab, b, w, rhs); });
    });
    report(b, outcomes);
}

void compute_potential_hy_earth_dcr2d(Array2<double>& potential, const Model_fwd_dcr2d& model, const Array1<double>& k,
                                      const Array1<i32>* source_row, const Array1<i32>* kept, const Wavenumbers& only) {
    const Gr2d_dcr_new& g = grid_of(model);
    Earth_node earth;
    model.get_earth_node(earth);
    if (earth.count == 0) {
        fatal_stop("The hybrid solve needs the ground nodes of the model (approximation \"hy\" with topography)");
    }
    Array1<i32> aerow;
    model.get_air_earth_row(aerow);
    keep_or_release_stencil(g, k, earth.count, &earth);
    set_solve_state(model, k, true);
    const i32 nk = static_cast<i32>(k.size());
    const Band b = band_for(earth.count);
    const Range range = range_of(only, nk);
    const i32* unit = checked_sources(potential, b.n, nk, source_row, kept, range);
    const i32 nrhs = range.count() > 0 ? static_cast<i32>(potential.cols()) / range.count() : 0;
    // Rows of finite-element nodes take the finite-element values over their
    // whole neighbourhood; every other row keeps the five-point stencil. The
    // places (storage row, column) are the same for every wavenumber.
    std::vector<std::pair<i32, i32>> fe_places;
    std::vector<i32> fe_rows;  // the row (system node) of each place
    Array1<i32> jindex;
    for (i32 i = 1; i <= b.n; ++i) {
        const i32 gi = earth.n(i);
        if (model.approx(gi) != dcr2dphy::node_method::finite_element) continue;
        dcr2dphy::compute_fe_jindex(gi, jindex);
        for (std::ptrdiff_t q = 1; q <= jindex.size(); ++q) {
            const i32 e = earth.map(jindex(q));
            if (e == 0) continue;
            fe_places.emplace_back(band_row(b.kl, b.ku, i, e), e);
            fe_rows.push_back(i);
        }
    }
    // The stiffness and mass values at those places only: the band matrices
    // they are assembled in are as large as a thread's system matrix, and
    // are taken one after the other and released before the solves.
    std::vector<double> fe_stiffness;
    std::vector<double> fe_mass;
    if (nk > 0) {
        auto gather = [&](auto assemble, std::vector<double>& values) {
            Array2<double> band;
            assemble(band, b.kl, b.ku, b.ldab, b.n, model);
            values.reserve(fe_places.size());
            for (const auto& [row, e] : fe_places) values.push_back(band(row, e));
        };
        gather(compute_afe_earth_dgbtrf, fe_stiffness);
        gather(compute_cfe_earth_dgbtrf, fe_mass);
    }
    const Array2<double> centres = centres_of(b.n, nk, [&](i32 ik) { prepare_earth_stencil(ik, earth, aerow); });
    // The system is symmetric: the five-point coefficients between two
    // nodes are the same both ways, as are the element matrices, and a node
    // beside a finite-element node across a cell's diagonal is one too. Its
    // lower half in symmetric band storage (kd = kl) is factorised by
    // Cholesky, a quarter of the general factorisation's work in a third of
    // its memory; a factorisation that fails falls back to the general band
    // solve, which reports its own outcome.
    const i32 kd = b.kl;
    const std::size_t ld = static_cast<std::size_t>(kd) + 1;
    const Array2<i32>& n1d = module_grid().get_node_mapping_grid2d_dcr("1dto2d");
    const i32 noxs = dcr2dphy::state().noxs;
    const i32 nozs = dcr2dphy::state().nozs;
    const auto lower_band = [&](i32 ik, Array2<double>& ab) {
        const Array2<double>& c = dcr2dphy::state().c_matrix;
        shape_band_for_overwrite(ab, kd + 1, b.n);
        double* a = ab.data();
        std::fill_n(a, ld * static_cast<std::size_t>(b.n), 0.0);
        const auto at = [&](i32 i, i32 j) -> double& {
            return a[static_cast<std::size_t>(i - j) + static_cast<std::size_t>(j - 1) * ld];
        };
        for (i32 i = 1; i <= b.n; ++i) {
            const i32 g = earth.n(i);
            const i32 ix = n1d(g, 1);
            const i32 iz = n1d(g, 2);
            const auto set = [&](i32 neighbour, int column) {
                const i32 j = earth.map(neighbour);
                if (j != 0 && j < i) at(i, j) = c(i, column);
            };
            if (ix >= 2) set(g - nozs, 1);
            if (iz >= 2) set(g - 1, 2);
            at(i, i) = centres(i, ik);
            if (iz < nozs) set(g + 1, 4);
            if (ix < noxs) set(g + nozs, 5);
        }
        const double k2 = k(ik) * k(ik);
        for (std::size_t p = 0; p < fe_places.size(); ++p) {
            const i32 i = fe_rows[p];
            const i32 e = fe_places[p].second;
            if (e <= i) at(i, e) = fe_stiffness[p] + k2 * fe_mass[p];
        }
    };
    const auto general_band = [&](i32 ik, Array2<double>& ab) {
        fill_five_point_rows(
            ab, b.kl, b.ku, b.ldab, b.n, [&earth](i32 i) { return earth.n(i); },
            [&earth](i32 gn) { return earth.map(gn); }, [&](i32 i) { return centres(i, ik); }, false);
        const double k2 = k(ik) * k(ik);
        for (std::size_t p = 0; p < fe_places.size(); ++p) {
            const auto& [row, e] = fe_places[p];
            ab(row, e) = fe_stiffness[p] + k2 * fe_mass[p];
        }
    };
    const std::vector<Outcome> outcomes = for_each_wavenumber(range, true, [&](i32 ik, Work& w) {
        return solve_wavenumber(potential, unit, ik, nrhs, kept, b.n, w, range.first, [&](const Rhs& rhs) {
            lower_band(ik, w.ab);
            if (cholesky_band_solve(w.ab.data(), b.n, kd, rhs, w.rows) == 0) return Outcome{0, rhs.nrhs > 0};
            general_band(ik, w.ab);
            return lu_solve(w.ab, b, w, rhs);
        });
    });
    report(b, outcomes);
}

}  // namespace dcr2dphy_lapack
