#pragma once

// Role: system matrices. The banded system of each wavenumber and its solve.

// Banded linear systems of the forward problem, one per wavenumber, and their
// solution for all sources. The wavenumbers run side by side on the process's
// threads, each with its own band matrix and work arrays and one BLAS thread;
// a wavenumber's potentials come from its thread alone, so they are the same
// for every thread count. The five-point matrix over all grid nodes ("fd")
// and the hybrid system over the ground nodes ("hy") are symmetric positive
// definite and are factorised by band Cholesky, their lower half in
// symmetric band storage (kd + 1 rows, kd = node rows for "fd", node rows + 1
// for "hy"); should that factorisation fail, the general band solve below
// takes over and reports its own outcome. The finite-element matrix ("fe")
// is factorised by LAPACK's dgbtrf. Each solve takes all sources of its
// wavenumber in one pass over the factors.
//
// General band layout (dgbtrf, and the matrices the functions below build):
// kl = ku = node rows + 1, ldab = 2 kl + ku + 1; A(i, j) lives at
// ab(kl + ku + 1 + i - j, j) and the first kl rows stay free for the fill-in
// of the factorisation. Rows are all grid nodes in grid order ("fd", "fe")
// or the ground nodes in the order of the model's earth-node list ("hy").

#include <cstdint>
#include <string>

#include "core/base/array1.hpp"
#include "core/forward/dcr2dphy.hpp"

namespace dcr2dphy_lapack {

using dcr2dphy::Earth_node;
using dcr2dphy::Model_fwd_dcr2d;

// Five-point finite-difference matrix of wavenumber k(ik) over all grid nodes
// (n = number of grid nodes). ab is reshaped to ldab x n when needed and
// zeroed; rows are filled in parallel.
void fd_create_c_matrix_dgbtrf(Array2<double>& ab, std::int32_t kl, std::int32_t ku, std::int32_t ldab, std::int32_t n,
                               std::int32_t ik);
// The same over the ground nodes (n = their count); couplings to nodes above
// the surface are left out.
void fd_create_c_matrix_earth_dgbtrf(Array2<double>& ab, std::int32_t kl, std::int32_t ku, std::int32_t ldab,
                                     std::int32_t n, std::int32_t ik, const Earth_node& node,
                                     const Array1<std::int32_t>& aerow);

// Finite-element stiffness (afe) and mass (cfe) matrices of the split cells,
// over all grid nodes or over the ground nodes; allocated afresh.
void compute_afe_dgbtrf(Array2<double>& afe, std::int32_t kl, std::int32_t ku, std::int32_t ldab, std::int32_t n,
                        const Model_fwd_dcr2d& model);
void compute_cfe_dgbtrf(Array2<double>& cfe, std::int32_t kl, std::int32_t ku, std::int32_t ldab, std::int32_t n,
                        const Model_fwd_dcr2d& model);
void compute_afe_earth_dgbtrf(Array2<double>& afe, std::int32_t kl, std::int32_t ku, std::int32_t ldab, std::int32_t n,
                              const Model_fwd_dcr2d& model);
void compute_cfe_earth_dgbtrf(Array2<double>& cfe, std::int32_t kl, std::int32_t ku, std::int32_t ldab, std::int32_t n,
                              const Model_fwd_dcr2d& model);
// Mixed-boundary matrix of the finite-element approximation on the left,
// right and bottom edges for one wavenumber; reused when already ldab x n.
void compute_bfe_dgbtrf(Array2<double>& bfe, std::int32_t kl, std::int32_t ku, std::int32_t ldab, std::int32_t n,
                        const Model_fwd_dcr2d& model, double k);

// Potentials of all sources for all wavenumbers (rows of `potential`: nodes of
// the solve; columns: for each wavenumber in turn, one per source); approx
// picks the solve. Without source_row, `potential` holds the right-hand sides
// on entry. With it, the right-hand sides are unit sources, column c being 1
// at row source_row(c) (0: a zero column) and 0 elsewhere: `potential` is then
// only written, each entry once by the thread that solves its wavenumber, so
// it may come from allocate_for_overwrite. A failed factorisation ends the
// process (reported for the first such wavenumber, with the general band
// layout).
//
// With `only`, the wavenumbers only.first..only.last alone are solved:
// `potential` then holds their columns alone (those of only.first first),
// while source_row still gives the sources of all wavenumbers.
//
// With `kept` (unit sources only), `potential` keeps only the rows of the
// solve that `kept` names: its row r is the solve's row kept(r), 0 for
// kept(r) = 0. Each thread solves a wavenumber in a buffer of its own and
// copies those rows out, so a calculation that needs the potentials at the
// electrodes alone (the response) does not hold those of every node.
struct Wavenumbers {
    std::int32_t first = 1;
    std::int32_t last = 0;  // 0: through the last
};
void compute_potential_dcr2d(Array2<double>& potential, const Model_fwd_dcr2d& model, const Array1<double>& k,
                             param_dcr2d::Approximation approx, const Array1<std::int32_t>* source_row = nullptr,
                             const Array1<std::int32_t>* kept = nullptr, const Wavenumbers& only = {});
void compute_potential_fd_dcr2d(Array2<double>& potential, const Model_fwd_dcr2d& model, const Array1<double>& k,
                                const Array1<std::int32_t>* source_row = nullptr,
                                const Array1<std::int32_t>* kept = nullptr, const Wavenumbers& only = {});
void compute_potential_fe_dcr2d(Array2<double>& potential, const Model_fwd_dcr2d& model, const Array1<double>& k,
                                const Array1<std::int32_t>* source_row = nullptr,
                                const Array1<std::int32_t>* kept = nullptr, const Wavenumbers& only = {});
void compute_potential_hy_earth_dcr2d(Array2<double>& potential, const Model_fwd_dcr2d& model, const Array1<double>& k,
                                      const Array1<std::int32_t>* source_row = nullptr,
                                      const Array1<std::int32_t>* kept = nullptr, const Wavenumbers& only = {});

}  // namespace dcr2dphy_lapack
