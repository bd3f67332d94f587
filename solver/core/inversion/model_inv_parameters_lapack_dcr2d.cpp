/*
 * Builds the shared line operators of the model covariance. For each grid column and row it takes
 * kappa and the element numbers, forms the tridiagonal diffusion matrix, and keeps its diagonals.
 * When the grid qualifies, it also inverts the matrix by a banded LAPACK solve and squares the
 * inverse. The full build needs an empty operator record, and mode 1 skips it. The single-line
 * functions return one dense inverse and its element numbers without touching the record.
 */
#include "core/inversion/model_inv_parameters_lapack_dcr2d.hpp"

#include <cblas.h>
#include <lapack.h>

#include <string>

#include "core/base/blas_threads.hpp"
#include "core/base/fatal.hpp"
#include "core/inversion/model_inv_parameters_dcr2d.hpp"

namespace model_inv_parameters_lapack_dcr2d {

using i32 = std::int32_t;
namespace mip = model_inv_parameters_dcr2d;

void invert_line_matrix(const Array2<double>& a, Array2<double>& inverse, const std::string& what) {
    const i32 n = static_cast<i32>(a.rows());
    // dgbsv band storage needs 2*kl + ku + 1 rows, the extra kl for pivoting fill-in. Entry a(i,
    // j) goes to ab(kl + ku + 1 + i - j, j), and the tridiagonal matrix fits well inside bands of
    // width 2.
    const i32 kl = 2, ku = 2, ldab = 2 * kl + ku + 1;
    Array2<double> ab(ldab, n, 0.0);
    for (i32 j = 1; j <= n; ++j) {
        for (i32 i = std::max(1, j - ku); i <= std::min(n, j + kl); ++i) ab(kl + ku + 1 + i - j, j) = a(i, j);
    }
    inverse.allocate(n, n, 0.0);
    // Solving against the identity leaves the inverse in the right-hand side columns.
    for (i32 i = 1; i <= n; ++i) inverse(i, i) = 1.0;
    Array1<i32> pivots(n);
    i32 info = 0;
    // These are copies because the LAPACK interface takes every argument by pointer.
    i32 nrhs = n, ldb = n, nn = n, kl_ = kl, ku_ = ku, ld = ldab;
    LAPACK_dgbsv(&nn, &kl_, &ku_, &nrhs, ab.data(), &ld, pivots.data(), inverse.data(), &ldb, &info);
    // A positive info is a zero pivot (a singular matrix); a negative one is a bad argument.
    // Either ends the run.
    if (info != 0) {
        fatal_stop("Model covariance: banded solve failed for " + what + " (info = " + std::to_string(info) + ")");
    }
}

namespace {

// Operator of grid column `index` (dir 1) or grid row `index` (dir 2) from the
// kappa table and the centre distances w of that direction; the diffusion
// matrix's diagonal and off-diagonal too when asked for. Without `dense` the
// dense inverse is not formed (op stays empty).
void build_line(const grid2d_dcr::Gr2d_dcr_new& grid, const Array2<double>& kappa, const Array2<double>& w, i32 dir,
                i32 index, Array2<double>& op, Array1<i32>& eindex, Array1<double>* diagonal = nullptr,
                Array1<double>* off = nullptr, bool dense = true) {
    const bool column = dir == 1;
    const i32 n = column ? grid.get_nz_element2d() : grid.get_nx_element2d();
    mip::require_three_cells(column ? "column" : "row", index, n);
    const Array2<i32>& e2d = grid.get_element_mapping_grid2d_dcr("2dto1d");
    Array1<double> k(n);
    eindex.allocate(n);
    for (i32 p = 1; p <= n; ++p) {
        // A column reads kappa down its rows at column index; a row reads across its columns at
        // row index.
        k(p) = column ? kappa(p, index) : kappa(index, p);
        eindex(p) = column ? e2d(p, index) : e2d(index, p);
    }
    const Array2<double> a = mip::cal_line_matrix_dcr2d(k, w);
    if (diagonal != nullptr && off != nullptr) {
        diagonal->allocate(n);
        off->allocate(n - 1);
        for (i32 p = 1; p <= n; ++p) (*diagonal)(p) = a(p, p);
        // This reads the lower neighbour entry, which equals the upper one because the line matrix
        // is symmetric.
        for (i32 p = 1; p < n; ++p) (*off)(p) = a(p + 1, p);
    }
    if (dense) invert_line_matrix(a, op, std::string(column ? "grid column " : "grid row ") + std::to_string(index));
}

}  // namespace

void cal_ud_diffusion_dcr2d(const grid2d_dcr::Gr2d_dcr_new& grid, const Array2<double>& kappa,
                            const Array2<double>& height, i32 ix, Array2<double>& ud, Array1<i32>& eindex) {
    build_line(grid, kappa, height, 1, ix, ud, eindex);
}

void cal_lr_diffusion_dcr2d(const grid2d_dcr::Gr2d_dcr_new& grid, const Array2<double>& kappa,
                            const Array2<double>& width, i32 iz, Array2<double>& lr, Array1<i32>& eindex) {
    build_line(grid, kappa, width, 2, iz, lr, eindex);
}

void cal_diffusion_coefficient_dcr2d(const dcr2dphy::Model_inv_dcr2d& model, double spacing, i32 mode) {
    // Mode 1 leaves the operators unbuilt.
    if (mode == 1) return;
    cal_diffusion_coefficient_full_dcr2d(model, spacing);
}

void cal_diffusion_coefficient_full_dcr2d(const dcr2dphy::Model_inv_dcr2d& model, double spacing) {
    // A second build ends the run, so cleanup_diffusion_matrices must come first.
    if (mip::state().diffu_ud.allocated() || mip::state().diffu_lr.allocated()) {
        runtime_stop("cal_diffusion_coefficient_full_dcr2d: the operators are already built");
    }
    const grid2d_dcr::Gr2d_dcr_new* grid = model.get_grid();
    if (grid == nullptr) runtime_stop("cal_diffusion_coefficient_full_dcr2d: model has no grid");
    const i32 nx = grid->get_nx_element2d(), nz = grid->get_nz_element2d();
    // Every line of a direction has the same cell count, so checking row 1 and column 1 covers
    // them all.
    mip::require_three_cells("row", 1, nx);
    mip::require_three_cells("column", 1, nz);
    Array1<i32> isupdated;
    model.get_isupdated(isupdated);
    Array2<double> width, height, kappa;
    mip::cal_distance_b2b_dcr2d(*grid, width, height);
    mip::cal_kappa_dcr2d(*grid, isupdated, spacing, kappa);
    // The products solve with the tridiagonal matrices; the dense inverses
    // are left out on relief and on large grids.
    const bool dense = mip::dense_operators_fit(nx, nz, model.earth.count != 0);
    mip::state().diffu_ud.allocate(nx);
    for (i32 ix = 1; ix <= nx; ++ix) {
        auto& op = mip::state().diffu_ud(ix);
        build_line(*grid, kappa, height, 1, ix, op.matrix, op.eindex, &op.diagonal, &op.off, dense);
    }
    mip::state().diffu_lr.allocate(nz);
    for (i32 iz = 1; iz <= nz; ++iz) {
        auto& op = mip::state().diffu_lr(iz);
        build_line(*grid, kappa, width, 2, iz, op.matrix, op.eindex, &op.diagonal, &op.off, dense);
    }
    // Without dense inverses there is nothing to square; matrix and squared stay empty on every
    // line.
    if (!dense) return;
    // One BLAS thread: the squares do not depend on the library's thread count.
    const One_blas_thread blas;
    for (auto* ops : {&mip::state().diffu_ud, &mip::state().diffu_lr}) {
        for (auto& op : *ops) {
            const i32 n = static_cast<i32>(op.matrix.rows());
            op.squared.allocate(n, n);
            // squared = matrix * matrix, two diffusion steps in one operator.
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, op.matrix.data(), n, op.matrix.data(),
                        n, 0.0, op.squared.data(), n);
        }
    }
}

}  // namespace model_inv_parameters_lapack_dcr2d
