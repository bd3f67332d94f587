/*
 * Tests the matrix helpers with 1-based indices: row and column sorting, removal of duplicates,
 * searches for equal elements, rows or near values, OpenMP matrix products and sparse triplet
 * lists. keyed() builds small matrices row by row with a tag column, and column() copies a column
 * out so results compare as std::vector. The tests fix the exact behaviour a caller may rely on:
 * which sorts keep the order of equal keys, how NaN keys and NaN tolerances are treated, which
 * order words count, and what empty input returns. The int_ variants are checked against the same
 * cases on std::int32_t data.
 */
#include "core/base/matrix.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/FatalStop.hpp"

using namespace matrix;

namespace {

// Rows as (key, tag) so that the order of equal keys is visible.
Array2<double> keyed(std::initializer_list<std::initializer_list<double>> rows) {
    return Array2<double>::from_rows(rows);
}

// Copies column j from row 1 down, so results compare in row order.
std::vector<double> column(const Array2<double>& m, int j) {
    std::vector<double> out;
    for (Array2<double>::index i = 1; i <= m.rows(); ++i) out.push_back(m(i, j));
    return out;
}

}  // namespace

TEST(Matrix, SortrowsAscendingDescendingAndCaseOfTheOrderWord) {
    auto a = keyed({{3, 30}, {1, 10}, {2, 20}});
    sortrows(a, 1);
    EXPECT_EQ(column(a, 1), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(column(a, 2), (std::vector<double>{10, 20, 30}));  // whole rows move
    auto d = keyed({{3, 30}, {1, 10}, {2, 20}});
    sortrows(d, 1, "descend");
    EXPECT_EQ(column(d, 1), (std::vector<double>{3, 2, 1}));
    auto c = keyed({{3, 30}, {1, 10}, {2, 20}});
    sortrows(c, 1, "DESCEND");
    // The upper-case "DESCEND" does not select descending, so this sort stays ascending; only the
    // lower-case word reverses it.
    EXPECT_EQ(column(c, 1), (std::vector<double>{1, 2, 3}));
}

TEST(Matrix, SortrowsIsNotStableButSortRank2Is) {
    // Rows A = (2, 1), B = (2, 2), C = (1, 3).
    const auto rows = keyed({{2, 1}, {2, 2}, {1, 3}});
    auto exchanged = rows;
    // The sort exchanges rows: A swaps with C and B stays in the middle, so the tags read 3, 2, 1.
    sortrows(exchanged, 1);
    EXPECT_EQ(column(exchanged, 2), (std::vector<double>{3, 2, 1}));  // 1, B, A
    Array2<double> inserted;
    sort_rank2(inserted, rows);
    EXPECT_EQ(column(inserted, 2), (std::vector<double>{3, 1, 2}));  // 1, A, B
}

TEST(Matrix, NanKeys) {
    const double nan = std::nan("");
    auto a = keyed({{2, 1}, {nan, 2}, {1, 3}});
    sortrows(a, 1);  // row 1 exchanges with row 3; the NaN row never moves
    EXPECT_EQ(column(a, 2), (std::vector<double>{3, 2, 1}));
    Array2<double> b;
    sort_rank2(b, keyed({{2, 1}, {nan, 2}, {1, 3}, {3, 4}}));
    // NaN goes after everything placed so far; later rows are compared past it.
    EXPECT_EQ(column(b, 2), (std::vector<double>{3, 1, 2, 4}));
}

TEST(Matrix, SortRank2ModesAndKey) {
    const auto a = keyed({{5, 1, 9}, {4, 0, 8}});
    Array2<double> b;
    sort_rank2(b, a, "column", 1);  // columns by row 1: 5, 1, 9 -> 1, 5, 9
    EXPECT_EQ(b, keyed({{1, 5, 9}, {0, 4, 8}}));
    sort_rank2(b, a, "rows", 2);  // "ROW" from the first three letters
    EXPECT_EQ(b, keyed({{4, 0, 8}, {5, 1, 9}}));
    sort_rank2(b, a, "x", 2);  // columns by row 2: 4, 0, 8 -> 0, 4, 8
    EXPECT_EQ(b, keyed({{1, 5, 9}, {0, 4, 8}}));
    sort_rank2(b, a);  // rows by column 1
    EXPECT_EQ(b, keyed({{4, 0, 8}, {5, 1, 9}}));
    Array2<std::int32_t> ib;
    // The int variant sorts rows by column 1 and keeps equal keys in input order: (2, 1) stays
    // before (2, 2).
    int_sort_rank2(ib, Array2<std::int32_t>::from_rows({{2, 1}, {2, 2}, {1, 3}}));
    EXPECT_EQ(ib, Array2<std::int32_t>::from_rows({{1, 3}, {2, 1}, {2, 2}}));
    Array2<double> self = keyed({{3, 0}, {1, 0}});
    // The output may be the input itself.
    sort_rank2(self, self);
    EXPECT_EQ(self, keyed({{1, 0}, {3, 0}}));
}

TEST(Matrix, IssameVector) {
    const auto m = keyed({{0, 0}, {1, 2}, {1, 2}});
    // The result is the 1-based index of the first matching row; rows 2 and 3 both match, and 2 is
    // returned.
    EXPECT_EQ(issame_vector({1, 2}, m, "ROW"), 2);
    EXPECT_EQ(issame_vector({1, 2}, m, "row"), 0);  // exact word
    EXPECT_EQ(issame_vector({3, 3}, m, "ROW"), 0);
    EXPECT_EQ(issame_vector({1, 2}, keyed({{0, 1}, {0, 2}}), "COLUMN"), 2);
    EXPECT_EQ(issame_vector({1, 2}, m, "DIAGONAL"), 0);
    // NaN never equals NaN, so a row containing one never matches.
    EXPECT_EQ(issame_vector({std::nan(""), 0}, keyed({{std::nan(""), 0}}), "ROW"), 0);
    // An empty vector matches the first row of a non-empty matrix, but no row of a matrix with
    // zero rows.
    EXPECT_EQ(issame_vector(Array1<double>(0), m, "ROW"), 1);
    EXPECT_EQ(issame_vector(Array1<double>(0), Array2<double>(0, 2), "ROW"), 0);
    EXPECT_EQ(int_issame_vector({7, 8}, Array2<std::int32_t>::from_rows({{1, 2}, {7, 8}}), "ROW"), 2);
}

TEST(Matrix, UniqueRank2KeepsFirstOccurrencesThenSortsStably) {
    Array2<double> b;
    unique_rank2(keyed({{1, 5}, {0, 7}, {1, 5}}), b, "ROW", 1);
    EXPECT_EQ(b, keyed({{0, 7}, {1, 5}}));
    // Equal keys keep their order of first appearance.
    unique_rank2(keyed({{1, 9}, {0, 7}, {1, 5}, {1, 9}}), b);
    EXPECT_EQ(b, keyed({{0, 7}, {1, 9}, {1, 5}}));
    const double nan = std::nan("");
    unique_rank2(keyed({{nan, 1}, {nan, 1}}), b);
    EXPECT_EQ(b.rows(), 2);  // NaN rows are never equal
    unique_rank2(keyed({{2, 1, 2}, {5, 0, 5}}), b, "COLUMN", 1);
    // Columns 1 and 3 are both (2, 5); the one kept, together with (1, 0), is sorted by row 1,
    // giving 1 then 2.
    EXPECT_EQ(b, keyed({{1, 2}, {0, 5}}));
    Array2<std::int32_t> ib;
    int_unique_rank2(Array2<std::int32_t>::from_rows({{3, 1}, {3, 1}, {2, 2}}), ib);
    EXPECT_EQ(ib, Array2<std::int32_t>::from_rows({{2, 2}, {3, 1}}));
}

TEST(Matrix, UniqueRank1) {
    Array1<double> u;
    // The NaN is dropped along with the duplicate 3, and the rest is sorted.
    unique_rank1({3, 1, std::nan(""), 3, 2}, u);
    EXPECT_EQ(u, (Array1<double>{1, 2, 3}));
    unique_rank1(Array1<double>(0), u);
    // Empty input still gives an allocated array of size 0.
    EXPECT_TRUE(u.allocated());
    EXPECT_EQ(u.size(), 0);
    unique_rank1({std::nan(""), std::nan("")}, u);
    EXPECT_EQ(u.size(), 0);
    unique_rank1({1e17, 1e17 + 16, 1e17}, u);  // magnitudes where x - 1 == x
    EXPECT_EQ(u, (Array1<double>{1e17, 1e17 + 16}));
    Array1<std::int32_t> iu;
    int_unique_rank1({5, -1, 5, 0}, iu);
    EXPECT_EQ(iu, (Array1<std::int32_t>{-1, 0, 5}));
    int_unique_rank1(Array1<std::int32_t>(0), iu);
    EXPECT_EQ(iu.size(), 0);
}

TEST(Matrix, FindIndexTakesTheNearestEntryWithinAnAbsoluteTolerance) {
    const Array1<double> a = {-5, 0, 5};
    EXPECT_EQ(find_index(5.0, a, 1e-3), 3);
    EXPECT_EQ(find_index(0.0, a, 0.0), 2);  // exact
    EXPECT_EQ(find_index(-5.0, a, 1e-3), 1);
    EXPECT_EQ(find_index(5.0009, a, 1e-3), 3);
    // 5.0011 lies 0.0011 from the nearest entry, beyond the tolerance, so the result is 0 (not
    // found).
    EXPECT_EQ(find_index(5.0011, a, 1e-3), 0);
    EXPECT_EQ(find_index(0.0, {0.0015, 0.0005, -0.0002}, 1e-3), 3);  // the nearest, not the first
    EXPECT_EQ(find_index(5.0, {5.0, 5.0}, 0.0), 1);                  // the first of equals
    EXPECT_EQ(find_index(1.0, Array1<double>(0), 0.1), 0);
    // A NaN tolerance matches nothing, even an exact value.
    EXPECT_EQ(find_index(1.0, {1.0}, std::nan("")), 0);
    // The same tolerance at any distance from zero: 400 km out, a node half a
    // metre away is another node.
    const Array1<double> far = {400000.0, 400000.5, 400001.0};
    // 0.0004 from the middle node is within 1e-3; 0.002 from it in the next line is not.
    EXPECT_EQ(find_index(400000.5004, far, 1e-3), 2);
    EXPECT_EQ(find_index(400000.502, far, 1e-3), 0);
    // The value lies 0.2 from node 2 and 0.3 from node 3, beyond the tolerance for both.
    EXPECT_EQ(find_index(400001.0 - 0.3, far, 1e-3), 0);
}

TEST(Matrix, SmallHelpers) {
    EXPECT_EQ(issame_element(2.0, {1, 2, 2}), 2);
    EXPECT_EQ(issame_element(4.0, {1, 2, 2}), 0);
    EXPECT_EQ(int_issame_element(2, {1, 2, 2}), 2);
    EXPECT_TRUE(issorted(Array1<double>(0)));
    EXPECT_TRUE(issorted({1.0}));
    EXPECT_TRUE(issorted({1.0, 2.0, 3.0}));
    // Equal neighbours fail, so issorted demands strictly increasing values.
    EXPECT_FALSE(issorted({1.0, 1.0}));
    auto c = keyed({{1, 3, 2}, {0, 0, 0}});
    // Columns move as wholes, ordered by their row-1 entries.
    sortcolumns(c, 1);
    EXPECT_EQ(c, keyed({{1, 2, 3}, {0, 0, 0}}));
    sortcolumns(c, 1, "descend");
    EXPECT_EQ(c, keyed({{3, 2, 1}, {0, 0, 0}}));
}

TEST(Matrix, MatmulParallelAgreesWithTheSumAndTheThreadCount) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Array2<double> A(13, 7), B(7, 5);
    for (double& x : A) x = dist(gen);
    for (double& x : B) x = dist(gen);
    Array2<double> C1, C4;
    // Saving and restoring the thread count keeps later tests from inheriting four threads.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    matmul_parallel(A, B, C1);
    omp_set_num_threads(4);
    matmul_parallel(A, B, C4);
    omp_set_num_threads(saved);
    // The results must match exactly between thread counts, so each entry's sum does not depend on
    // how the threads split the work.
    EXPECT_EQ(C1, C4);
    ASSERT_EQ(C1.rows(), 13);
    ASSERT_EQ(C1.cols(), 5);
    double s = 0.0;
    for (int k = 1; k <= 7; ++k) s += A(4, k) * B(k, 2);
    // The exact match with a plain sum in ascending k shows each entry is summed in that order.
    EXPECT_EQ(C1(4, 2), s);
}

TEST(MatrixDeathTest, MatmulDimensionMismatchStops) {
    Array2<double> C;
    // The inner sizes differ (3 against 2); the empty pattern accepts any fatal message.
    ORVEL_EXPECT_FATAL(matmul_parallel(Array2<double>(2, 3), Array2<double>(2, 3), C), "");
}

TEST(Matrix, SparseTriplets) {
    Array1<std::int32_t> irn, jcn;
    Array1<double> val;
    std::int32_t nnz = 0;
    // Adding at a position already present sums into it (1.0 + 0.5 = 1.5), so nnz counts distinct
    // positions: 2 after three calls.
    coo_add(irn, jcn, val, nnz, 3, 1, 1.0);
    coo_add(irn, jcn, val, nnz, 1, 2, 2.0);
    coo_add(irn, jcn, val, nnz, 3, 1, 0.5);
    EXPECT_EQ(nnz, 2);
    EXPECT_EQ(val, (Array1<double>{1.5, 2.0}));
    // coo_replace overwrites the value at an existing position and appends a new one when the
    // position is absent.
    coo_replace(irn, jcn, val, nnz, 1, 2, 7.0);
    coo_replace(irn, jcn, val, nnz, 2, 2, 4.0);
    EXPECT_EQ(nnz, 3);
    EXPECT_EQ(val, (Array1<double>{1.5, 7.0, 4.0}));
    // Sorting orders the entries by row and moves the row, column and value arrays together.
    coo_sort(val, irn, jcn, nnz);
    EXPECT_EQ(irn, (Array1<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(jcn, (Array1<std::int32_t>{2, 2, 1}));
    EXPECT_EQ(val, (Array1<double>{7.0, 4.0, 1.5}));
}
