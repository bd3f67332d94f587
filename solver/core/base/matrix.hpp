#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/array1.hpp"

// Array routines: sorting rows by a column, removing duplicate rows or values,
// finding a vector in a matrix and a value within a tolerance, and a few
// general helpers (a parallel product, sparse triplets).
//
// Which of two equal rows comes first is part of each routine's contract:
// sortrows exchanges rows (not stable), sort_rank2 inserts (stable). All
// routines except matmul_parallel are sequential and keep no state, so two
// threads may run them at once on different data.
namespace matrix {

// Sorts the rows of xx in place by column col: for i = 1..n-1 and j = i..n,
// rows i and j are exchanged when row j's key is smaller than row i's current
// key (larger, when order is exactly "descend"). Not stable; a NaN key never
// causes an exchange.
void sortrows(Array2<double>& xx, std::int32_t col, std::string_view order = {});
// The same for the columns of xx, by the values of row `row`.
void sortcolumns(Array2<double>& xx, std::int32_t row, std::string_view order = {});

// b becomes a copy of a with its rows (mode "ROW", the default; the first three
// characters compared after upper-casing) or its columns (any other mode)
// sorted ascending by key column (row) col. Stable: each further row goes in
// front of the first placed row with a strictly greater key, else last.
void sort_rank2(Array2<double>& b, const Array2<double>& a, std::string_view mode = "ROW", std::int32_t col = 1);
void int_sort_rank2(Array2<std::int32_t>& b, const Array2<std::int32_t>& a, std::string_view mode = "ROW",
                    std::int32_t col = 1);

// Index of the first row (mode exactly "ROW") or column (mode exactly
// "COLUMN") of m equal to v entry by entry; 0 when none or for another mode.
// NaN equals nothing. An empty v matches the first row (column).
std::int32_t issame_vector(const Array1<double>& v, const Array2<double>& m, std::string_view mode);
std::int32_t int_issame_vector(const Array1<std::int32_t>& v, const Array2<std::int32_t>& m, std::string_view mode);

// b becomes the distinct rows (columns) of a, first occurrences kept in input
// order, then sorted as by sort_rank2 with the same mode and col. Rows holding
// a NaN are always kept.
void unique_rank2(const Array2<double>& a, Array2<double>& b, std::string_view mode = "ROW", std::int32_t col = 1);
void int_unique_rank2(const Array2<std::int32_t>& a, Array2<std::int32_t>& b, std::string_view mode = "ROW",
                      std::int32_t col = 1);

// u becomes the distinct non-NaN values of v in ascending order (empty for an
// empty or all-NaN v).
void unique_rank1(const Array1<double>& v, Array1<double>& u);
void int_unique_rank1(const Array1<std::int32_t>& v, Array1<std::int32_t>& u);

// Index of the entry of array nearest to value when it lies within tol of it
// (|array(k) - value| <= tol, tol in the units of the values), 0 when none;
// the first of equally near entries. Callers scale tol to the spacing of the
// nodes looked up, never to the value: a tolerance in per cent of a position
// grows with the distance from x = 0 until it spans whole cells.
std::int32_t find_index(double value, const Array1<double>& array, double tol);

// First k with v(k) = x, 0 when none.
std::int32_t issame_element(double x, const Array1<double>& v);
std::int32_t int_issame_element(std::int32_t x, const Array1<std::int32_t>& v);

// True when every entry is strictly less than the next.
bool issorted(const Array1<double>& v);

// C = A * B, rows of C in static blocks over the threads, each entry summed
// over k in increasing order. Inner dimensions that differ stop the process
// with "Matrix dimensions do not match".
void matmul_parallel(const Array2<double>& A, const Array2<double>& B, Array2<double>& C);

// Sparse triplets (irn, jcn, val) with nnz entries in use: add x to (i, j), or
// append (i, j, x) when there is no such entry; coo_replace sets it instead.
void coo_add(Array1<std::int32_t>& irn, Array1<std::int32_t>& jcn, Array1<double>& val, std::int32_t& nnz,
             std::int32_t i, std::int32_t j, double x);
void coo_replace(Array1<std::int32_t>& irn, Array1<std::int32_t>& jcn, Array1<double>& val, std::int32_t& nnz,
                 std::int32_t i, std::int32_t j, double x);
// Sorts the nnz triplets by row number with sortrows (not stable).
void coo_sort(Array1<double>& val, Array1<std::int32_t>& irn, Array1<std::int32_t>& jcn, std::int32_t nnz);

}  // namespace matrix
