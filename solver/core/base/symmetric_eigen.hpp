#pragma once

#include <cstdint>
#include <vector>

#include "core/base/array1.hpp"

// Eigendecomposition of a dense symmetric matrix, the steps of LAPACK's
// divide-and-conquer driver: reduction to tridiagonal form T = Q^T A Q by
// blocked Householder reflectors, the eigenproblem of T (LAPACK, one BLAS
// thread) and, where the eigenvectors of A are wanted, the back
// transformation. The reduction and the back transformation run on the
// solver's threads in fixed blocks, each block's sums taken by one BLAS call
// on one BLAS thread and partial sums added in block order, so every entry is
// computed the same way whatever the thread counts of the solver and of the
// BLAS library.
namespace symmetric_eigen {

// The matrix is read from the lower triangle of `a`, which then holds the
// eigenvectors column by column; `mu` gets the eigenvalues in ascending order.
// False when a LAPACK step fails or the sizes do not fit its 32-bit interface
// (the contents of `a` and `mu` are then undefined).
bool decompose(Array2<double>& a, Array1<double>& mu);

// y = A x for the symmetric matrix held in the lower triangle of `a`, by the
// reduction's product: fixed pieces of the matrix on the solver's threads,
// their sums added in a fixed order, so the same bits at any thread count.
void symmetric_multiply(const Array2<double>& a, const double* x, double* y);

// Threads that share each column's product in the reduction: by default
// (0) the solver's threads, as many as there are CPUs free for them
// (solver_threads::idle_cpus); a fixed count when set, for checking that the
// results do not depend on it whatever else runs on the machine.
void set_reduction_team(std::int32_t team);

// How the reduction's threads share its columns. On a quiet machine they
// go in step, each column's product shared by the threads set above, which
// wait for each other at every column; on a busy one, where a thread may
// wait a scheduler's time slice for a CPU, all the solver's threads take
// what work is left, none waiting for another that holds work
// (automatic). The results are the same bits either way; the other modes
// fix one way, for checking that (as_free_redoing: a thread that runs out
// of work computes what others have not finished at once, instead of after
// a while).
enum class Sharing { automatic, in_step, as_free, as_free_redoing };
void set_reduction_sharing(Sharing mode);

// The same decomposition A = Q Z diag(mu) Z^T Q^T without forming the
// eigenvectors Q Z: Q stays as the reflectors of the reduction and Z holds
// the eigenvectors of T, all of them or those of the largest eigenvalues
// only. Products of the eigenvectors with single vectors then cost order n^2
// each, where forming them costs as much as the rest of the decomposition.
class Factored {
public:
    // The matrix to decompose next, of order n: fill its lower triangle, then
    // call factor(). The storage of the last decomposition is reused when the
    // order is the same (fresh pages for a few matrices of this order cost
    // about as much as the arithmetic).
    Array2<double>& matrix(std::int32_t n);

    // Reduces the matrix and finds its eigenvalues; the eigenvectors wait for
    // form_vectors(). With `top` between 1 and n - 1 the eigenvectors of the
    // `top` largest eigenvalues are formed side by side with the values, as
    // form_vectors(n - top + 1) would form them, which then has nothing left
    // to do: for a caller that will want at least those. False when a LAPACK
    // step fails or the sizes do not fit its 32-bit interface; the products
    // below then refuse.
    bool factor(std::int32_t top = 0);

    // Eigenvectors for the eigenvalues lowest .. n of the ascending order
    // (1-based; n + 1 forms none). All of them (lowest = 1) come from the
    // divide-and-conquer solver, whose eigenvalues then replace those of
    // factor(); a part of them from the relatively robust representations
    // solver, in fixed slices of the spectrum on the solver's threads, the
    // eigenvalues staying as they are. False when the solver fails.
    bool form_vectors(std::int32_t lowest);

    // Eigenvalues in ascending order.
    const Array1<double>& values() const { return mu_; }

    // First formed eigenvector (1-based, ascending; 0 when none is formed).
    std::int32_t formed_from() const { return lowest_; }

    // y = (A + shift I)^-1 x, through the reduction: Q (T + shift I)^-1 Q^T x
    // with one tridiagonal solve, no eigenvectors needed. False unless
    // factored with the order of x and T + shift I positive definite.
    bool solve_shifted(const Array1<double>& x, double shift, Array1<double>& y) const;

    // t = (Q Z)^T x: the components of x along the formed eigenvectors, zero
    // along the others. False without formed vectors of the order of x.
    bool to_eigenbasis(const Array1<double>& x, Array1<double>& t) const;

    // x = (Q Z) c: the vector with components c along the eigenvectors.
    // False without formed vectors of the order of c, or when c has a
    // component along an eigenvector that was not formed.
    bool from_eigenbasis(const Array1<double>& c, Array1<double>& x) const;

private:
    Array2<double> reflectors_;  // the reduced matrix: Q below its subdiagonal
    std::vector<double> tau_;    // scale of each reflector
    std::vector<double> d_, e_;  // T itself, kept for its eigenvectors
    Array2<double> z_;           // eigenvectors of T from lowest_ up, column by column
    Array1<double> mu_;
    std::int32_t lowest_ = 0;  // first formed eigenvector (0: none formed yet)
    bool factored_ = false;
};

}  // namespace symmetric_eigen
