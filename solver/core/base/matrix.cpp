/*
 * Implements the array routines of matrix.hpp on 1-based arrays. The double and int32 entry points
 * only forward to templates. Lines shows either the rows or the columns of a matrix as lines of
 * one length, so ordering, copying out, searching and removing duplicates are each written once.
 * Sorting and unique_rank2 share one path: insertion_order builds a permutation, and build_sorted
 * copies the lines in that order into a target already allocated. coo_sort reuses sortrows through
 * a three-column table.
 */
#include "core/base/matrix.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/base/maths.hpp"
#include "core/base/string_utility.hpp"

namespace matrix {

namespace {

using index = Array2<double>::index;

// Only the first three characters count, so "row", "Rows" and "ROWS" all select rows. An empty
// mode gives "", which selects columns even though the header's default is "ROW".
bool row_mode(std::string_view mode) {
    return string_utility::strupcase(mode.substr(0, std::min<std::size_t>(3, mode.size()))) == "ROW";
}

// A matrix seen with rows and columns exchanged, so that one routine serves
// both the row and the column mode.
template <class T>
struct Lines {
    // A reference, so a Lines must not outlive the matrix it reads.
    const Array2<T>& m;
    bool rows;
    index count() const { return rows ? m.rows() : m.cols(); }
    index length() const { return rows ? m.cols() : m.rows(); }
    const T& at(index line, index k) const { return rows ? m(line, k) : m(k, line); }
};

template <class T>
void exchange_sort(Array2<T>& xx, std::int32_t key, std::string_view order, bool rows) {
    // Only "descend" after trailing blanks are trimmed sorts downward; "Descend" or any other word
    // sorts ascending.
    const bool descend = string_utility::trim_trailing(order) == "descend";
    const index n = rows ? xx.rows() : xx.cols();
    const index len = rows ? xx.cols() : xx.rows();
    auto at = [&](index line, index k) -> T& { return rows ? xx(line, k) : xx(k, line); };
    for (index i = 1; i < n; ++i) {
        for (index j = i; j <= n; ++j) {
            // Row i is compared with its current key, which changes after each exchange. For keys
            // (3, 1, 2): at i = 1, j = 2 exchanges to (1, 3, 2); at i = 2, j = 3 exchanges to (1,
            // 2, 3). j = i never exchanges because the test is strict.
            const bool swap = descend ? at(i, key) < at(j, key) : at(j, key) < at(i, key);
            if (!swap) continue;
            for (index k = 1; k <= len; ++k) std::swap(at(i, k), at(j, k));
        }
    }
}

// Order of the lines of a by insertion: each line goes in front of the first
// placed line whose key is strictly greater, else after the last.
template <class T>
std::vector<index> insertion_order(const Lines<T>& a, std::int32_t key) {
    std::vector<index> placed;
    placed.reserve(static_cast<std::size_t>(a.count()));
    for (index line = 1; line <= a.count(); ++line) {
        const T k = a.at(line, key);
        // Equal keys are passed over, so they keep their input order. A NaN key compares false
        // both ways: a NaN line is appended last when it is placed, and later lines skip over it
        // while they look for a greater key.
        auto pos = std::find_if(placed.begin(), placed.end(), [&](index p) { return a.at(p, key) > k; });
        placed.insert(pos, line);
    }
    return placed;
}

template <class T>
void build_sorted(Array2<T>& b, const Lines<T>& a, const std::vector<index>& order) {
    for (std::size_t n = 0; n < order.size(); ++n) {
        const index to = static_cast<index>(n) + 1;
        for (index k = 1; k <= a.length(); ++k) {
            if (a.rows)
                b(to, k) = a.at(order[n], k);
            else
                b(k, to) = a.at(order[n], k);
        }
    }
}

template <class T>
void sort_lines(Array2<T>& b, const Array2<T>& input, std::string_view mode, std::int32_t col) {
    // b is released before a is read: sorting a matrix into itself needs a copy.
    const Array2<T> copy = &b == &input ? input : Array2<T>();
    const Array2<T>& a = &b == &input ? copy : input;
    const Lines<T> lines{a, row_mode(mode)};
    b.deallocate();
    b.allocate(a.rows(), a.cols());
    if constexpr (std::is_floating_point_v<T>)
        maths::nan_rsp_2d(b, static_cast<std::int32_t>(a.rows()), static_cast<std::int32_t>(a.cols()));
    if (lines.count() == 0) return;
    build_sorted(b, lines, insertion_order(lines, col));
}

template <class T, class V>
bool same_line(const V& v, const Lines<T>& m, index line) {
    // A shorter v is compared as a prefix, so v matches the first line that begins with its
    // entries.
    if (v.size() > m.length()) return false;
    for (index k = 1; k <= v.size(); ++k)
        if (!(m.at(line, k) == v(k))) return false;
    return true;
}

template <class T>
std::int32_t find_vector(const Array1<T>& v, const Array2<T>& m, std::string_view mode) {
    const std::string_view word = string_utility::trim_trailing(mode);
    // Unlike row_mode, the word must match exactly after trailing blanks are trimmed, so "row"
    // returns 0.
    if (word != "ROW" && word != "COLUMN") return 0;
    const Lines<T> lines{m, word == "ROW"};
    for (index line = 1; line <= lines.count(); ++line)
        if (same_line(v, lines, line)) return static_cast<std::int32_t>(line);
    return 0;
}

template <class T>
void unique_lines(const Array2<T>& a, Array2<T>& b, std::string_view mode, std::int32_t col) {
    const Lines<T> lines{a, row_mode(mode)};
    std::vector<index> kept;
    for (index line = 1; line <= lines.count(); ++line) {
        bool seen = false;
        for (index k : kept) {
            bool equal = true;
            for (index e = 1; e <= lines.length() && equal; ++e) equal = lines.at(k, e) == lines.at(line, e);
            if (equal) {
                seen = true;
                break;
            }
        }
        if (!seen) kept.push_back(line);
    }
    Array2<T> distinct;
    if (lines.rows)
        distinct.allocate(static_cast<index>(kept.size()), a.cols());
    else
        distinct.allocate(a.rows(), static_cast<index>(kept.size()));
    build_sorted(distinct, lines, kept);
    // The mode is passed again as its canonical word so that sort_lines reads the same orientation
    // as Lines did.
    sort_lines(b, distinct, lines.rows ? "ROW" : "COLUMN", col);
}

template <class T>
void coo_set(Array1<std::int32_t>& irn, Array1<std::int32_t>& jcn, Array1<T>& val, std::int32_t& nnz, std::int32_t i,
             std::int32_t j, T x, bool add) {
    // A linear search over the nnz entries in use, so each call costs O(nnz).
    for (std::int32_t k = 1; k <= nnz; ++k) {
        if (irn(k) == i && jcn(k) == j) {
            val(k) = add ? val(k) + x : x;
            return;
        }
    }
    ++nnz;
    auto place = [nnz](auto& vec, auto value) {
        using E = std::decay_t<decltype(value)>;
        // An array shorter than nnz is copied into a vector resized to exactly nnz. An append past
        // the current length therefore copies the whole array, while arrays allocated to the final
        // size are filled in place.
        if (!vec.allocated() || vec.size() < nnz) {
            std::vector<E> grown(vec.begin(), vec.end());
            grown.resize(static_cast<std::size_t>(nnz));
            vec = std::decay_t<decltype(vec)>(std::move(grown));
        }
        vec(nnz) = value;
    };
    place(irn, i);
    place(jcn, j);
    place(val, x);
}

}  // namespace

void sortrows(Array2<double>& xx, std::int32_t col, std::string_view order) { exchange_sort(xx, col, order, true); }

void sortcolumns(Array2<double>& xx, std::int32_t row, std::string_view order) { exchange_sort(xx, row, order, false); }

void sort_rank2(Array2<double>& b, const Array2<double>& a, std::string_view mode, std::int32_t col) {
    sort_lines(b, a, mode, col);
}

void int_sort_rank2(Array2<std::int32_t>& b, const Array2<std::int32_t>& a, std::string_view mode, std::int32_t col) {
    sort_lines(b, a, mode, col);
}

std::int32_t issame_vector(const Array1<double>& v, const Array2<double>& m, std::string_view mode) {
    return find_vector(v, m, mode);
}

std::int32_t int_issame_vector(const Array1<std::int32_t>& v, const Array2<std::int32_t>& m, std::string_view mode) {
    return find_vector(v, m, mode);
}

void unique_rank2(const Array2<double>& a, Array2<double>& b, std::string_view mode, std::int32_t col) {
    unique_lines(a, b, mode, col);
}

void int_unique_rank2(const Array2<std::int32_t>& a, Array2<std::int32_t>& b, std::string_view mode, std::int32_t col) {
    unique_lines(a, b, mode, col);
}

void unique_rank1(const Array1<double>& v, Array1<double>& u) {
    std::vector<double> values;
    // NaNs are dropped before sorting, because std::sort needs a strict weak ordering and NaN
    // comparisons do not give one.
    for (double x : v)
        if (!std::isnan(x)) values.push_back(x);
    std::sort(values.begin(), values.end());
    // After sorting, equal values are adjacent, so std::unique leaves one of each. 0.0 and -0.0
    // compare equal and count as one value.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    u = Array1<double>(std::move(values));
}

void int_unique_rank1(const Array1<std::int32_t>& v, Array1<std::int32_t>& u) {
    std::vector<std::int32_t> values(v.begin(), v.end());
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    u = Array1<std::int32_t>(std::move(values));
}

std::int32_t find_index(double value, const Array1<double>& array, double tol) {
    std::int32_t nearest = 0;
    double distance = tol;
    for (index k = 1; k <= array.size(); ++k) {
        const double d = std::fabs(array(k) - value);
        // The first entry within tol is accepted even at distance tol exactly; later entries
        // replace it only when strictly nearer. For value 2, array (1, 3, 2.5) and tol 1: k = 1
        // gives d = 1; k = 2 ties and is ignored; k = 3 gives 0.5 and wins. NaN entries fail both
        // tests.
        if (d <= distance && (nearest == 0 || d < distance)) {
            nearest = static_cast<std::int32_t>(k);
            distance = d;
        }
    }
    return nearest;
}

std::int32_t issame_element(double x, const Array1<double>& v) {
    for (index k = 1; k <= v.size(); ++k)
        if (v(k) == x) return static_cast<std::int32_t>(k);
    return 0;
}

std::int32_t int_issame_element(std::int32_t x, const Array1<std::int32_t>& v) {
    for (index k = 1; k <= v.size(); ++k)
        if (v(k) == x) return static_cast<std::int32_t>(k);
    return 0;
}

bool issorted(const Array1<double>& v) {
    // Duplicates or a NaN give false; an empty or one-entry array gives true.
    for (index k = 1; k < v.size(); ++k)
        if (!(v(k) < v(k + 1))) return false;
    return true;
}

void matmul_parallel(const Array2<double>& A, const Array2<double>& B, Array2<double>& C) {
    if (A.cols() != B.rows()) fatal_stop("Matrix dimensions do not match");
    const index n = A.rows(), m = B.cols(), inner = A.cols();
    C.deallocate();
    C.allocate(n, m, 0.0);
#pragma omp parallel for schedule(static)
    // Each thread writes only its own rows of C. Each sum runs over k in a fixed order, so the
    // result does not depend on the number of threads.
    for (index i = 1; i <= n; ++i) {
        for (index j = 1; j <= m; ++j) {
            double s = 0.0;
            for (index k = 1; k <= inner; ++k) s += A(i, k) * B(k, j);
            C(i, j) = s;
        }
    }
}

void coo_add(Array1<std::int32_t>& irn, Array1<std::int32_t>& jcn, Array1<double>& val, std::int32_t& nnz,
             std::int32_t i, std::int32_t j, double x) {
    coo_set(irn, jcn, val, nnz, i, j, x, true);
}

void coo_replace(Array1<std::int32_t>& irn, Array1<std::int32_t>& jcn, Array1<double>& val, std::int32_t& nnz,
                 std::int32_t i, std::int32_t j, double x) {
    coo_set(irn, jcn, val, nnz, i, j, x, false);
}

void coo_sort(Array1<double>& val, Array1<std::int32_t>& irn, Array1<std::int32_t>& jcn, std::int32_t nnz) {
    // Row and column numbers are stored as doubles. Every int32 is exactly representable as a
    // double, so the casts back return the same integers.
    Array2<double> table(nnz, 3);
    for (std::int32_t k = 1; k <= nnz; ++k) {
        table(k, 1) = irn(k);
        table(k, 2) = jcn(k);
        table(k, 3) = val(k);
    }
    sortrows(table, 1);
    for (std::int32_t k = 1; k <= nnz; ++k) {
        irn(k) = static_cast<std::int32_t>(table(k, 1));
        jcn(k) = static_cast<std::int32_t>(table(k, 2));
        val(k) = table(k, 3);
    }
}

}  // namespace matrix
