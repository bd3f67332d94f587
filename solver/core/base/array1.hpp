#pragma once

// Small 1-based containers for the solver's numerical code.
//
// The solver numbers nodes, cells, electrodes and data from 1, and its
// matrices are stored column by column so that they can be handed to
// BLAS/LAPACK as they are. These containers keep that convention at the point
// of access, so the numerical code never shifts an index by hand.
//
// They also mirror allocatable arrays: a default-constructed container is
// "not allocated", which is a different state from an allocated container with
// zero entries (a file that announces zero depths is not a missing file).
//
// Index checks are compiled in when NDEBUG is not defined (Debug and sanitizer
// builds) or when ORVEL_CHECK_BOUNDS is defined; a bad index ends the process
// with a message naming the caller's source line.

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/fatal.hpp"

#if !defined(NDEBUG) || defined(ORVEL_CHECK_BOUNDS)
#define ORVEL_ARRAY_CHECKS 1
#else
#define ORVEL_ARRAY_CHECKS 0
#endif

namespace array_detail {

// Blocks of at least large_block bytes are aligned to 2 MiB and the system is
// asked to back them with huge pages where it offers them: a first touch then
// faults once per 2 MiB instead of once per 4 KiB page, which on a large
// array costs more than writing it. Each is a mapping of its own of whole
// huge pages, no more: a limit of the address space or of the data counts
// all of it.
constexpr std::size_t large_block = std::size_t{4} << 20;
void* allocate_large(std::size_t bytes);
// Gives back a block of allocate_large(bytes).
void free_large(void* p, std::size_t bytes) noexcept;

}  // namespace array_detail

// Allocator whose value-less construction leaves a trivial entry unwritten: a
// vector of it can be sized without a pass over memory that the caller writes
// anyway. Construction with a value is the standard one. Large blocks come
// from array_detail::allocate_large.
template <class T>
struct Default_init_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Default_init_allocator<U>;
    };
    Default_init_allocator() = default;
    template <class U>
    Default_init_allocator(const Default_init_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n < array_detail::large_block / sizeof(T)) return std::allocator<T>::allocate(n);
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(array_detail::allocate_large(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n < array_detail::large_block / sizeof(T)) {
            std::allocator<T>::deallocate(p, n);
        } else {
            array_detail::free_large(p, n * sizeof(T));
        }
    }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Work buffer whose resize() leaves new entries of a trivial type unwritten.
template <class T>
using Scratch_vector = std::vector<T, Default_init_allocator<T>>;

namespace array_detail {

using index = std::ptrdiff_t;

// The caller's source line of an access. The standard library builds
// std::source_location only with a compiler built-in that clang gained in
// version 15; older compilers get the same from the file and line built-ins,
// which take the caller's position as a default argument does.
#if defined(__cpp_lib_source_location)
using Location = std::source_location;
#else
struct Location {
    static constexpr Location current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept {
        return Location{file, line};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

    const char* file_ = "";
    unsigned line_ = 0;
};
#endif

[[noreturn]] inline void index_fault(const char* what, index i, index lo, index hi, const Location& at) {
    runtime_stop(std::string(what) + " " + std::to_string(i) + " outside " + std::to_string(lo) + ":" +
                 std::to_string(hi) + " at " + at.file_name() + ":" + std::to_string(at.line()));
}

[[noreturn]] inline void not_allocated(const Location& at) {
    runtime_stop(std::string("array not allocated at ") + at.file_name() + ":" + std::to_string(at.line()));
}

inline void check(const char* what, index i, index lo, index hi, const Location& at) {
    if (i < lo || i > hi) index_fault(what, i, lo, hi, at);
}

// Storage shared by the three shapes: the entries in storage order, up to three
// extents, the lower bound of the first dimension and the allocation state.
// A moved-from array is "not allocated".
template <class T>
class Dense {
    static_assert(!std::is_same_v<T, bool>, "use int for flags: std::vector<bool> has no data()");

public:
    using index = array_detail::index;
    using value_type = T;

    Dense() = default;
    Dense(const Dense&) = default;
    Dense& operator=(const Dense&) = default;
    Dense(Dense&& o) noexcept : v_(std::move(o.v_)), ext_(o.ext_), lo_(o.lo_), alloc_(o.alloc_) { o.reset(); }
    Dense& operator=(Dense&& o) noexcept {
        if (this != &o) {
            v_ = std::move(o.v_);
            ext_ = o.ext_;
            lo_ = o.lo_;
            alloc_ = o.alloc_;
            o.reset();
        }
        return *this;
    }

    bool allocated() const { return alloc_; }
    void deallocate() {
        Scratch_vector<T>().swap(v_);
        reset();
    }
    // Number of entries.
    index size() const { return static_cast<index>(v_.size()); }
    bool empty() const { return v_.empty(); }

    T* data() { return v_.data(); }
    const T* data() const { return v_.data(); }
    // All entries in storage order (column by column).
    auto begin() { return v_.begin(); }
    auto end() { return v_.end(); }
    auto begin() const { return v_.begin(); }
    auto end() const { return v_.end(); }
    std::vector<T> values() const { return std::vector<T>(v_.begin(), v_.end()); }

    void fill(const T& value) { std::fill(v_.begin(), v_.end(), value); }

    friend bool operator==(const Dense& a, const Dense& b) {
        return a.alloc_ == b.alloc_ && a.ext_ == b.ext_ && a.lo_ == b.lo_ && a.v_ == b.v_;
    }

protected:
    void shape(index n1, index n2, index n3, index lo, const T& value) {
        n1 = std::max<index>(n1, 0);
        n2 = std::max<index>(n2, 0);
        n3 = std::max<index>(n3, 0);
        v_.assign(static_cast<std::size_t>(n1 * n2 * n3), value);
        ext_ = {n1, n2, n3};
        lo_ = lo;
        alloc_ = true;
    }
    // Like shape, but the entries are left unwritten: every one of them must be
    // assigned before it is read. Saves the pass over a large array that its
    // owner overwrites anyway, and leaves each page to be touched first by
    // the thread that writes it.
    void shape_for_overwrite(index n1, index n2, index n3, index lo) {
        n1 = std::max<index>(n1, 0);
        n2 = std::max<index>(n2, 0);
        n3 = std::max<index>(n3, 0);
        v_.clear();
        v_.resize(static_cast<std::size_t>(n1 * n2 * n3));
        ext_ = {n1, n2, n3};
        lo_ = lo;
        alloc_ = true;
    }
    void adopt(const std::vector<T>& values) {
        v_.assign(values.begin(), values.end());
        ext_ = {static_cast<index>(v_.size()), 1, 1};
        lo_ = 1;
        alloc_ = true;
    }
    void check_allocated(const Location& at) const {
        if (!alloc_) array_detail::not_allocated(at);
    }

    Scratch_vector<T> v_;
    std::array<index, 3> ext_{0, 0, 0};
    index lo_ = 1;
    bool alloc_ = false;

private:
    void reset() {
        ext_ = {0, 0, 0};
        lo_ = 1;
        alloc_ = false;
    }
};

}  // namespace array_detail

// One-dimensional array, bounds lo..hi (lo = 1 unless allocated otherwise).
template <class T>
class Array1 : public array_detail::Dense<T> {
    using Base = array_detail::Dense<T>;
    using Base::ext_;
    using Base::lo_;
    using Base::v_;

public:
    using index = array_detail::index;
    using Location = array_detail::Location;

    Array1() = default;
    explicit Array1(index n) { allocate(n); }
    Array1(index n, const T& value) { allocate(n, value); }
    Array1(std::initializer_list<T> values) { this->adopt(std::vector<T>(values)); }
    explicit Array1(const std::vector<T>& values) { this->adopt(values); }

    // Allocates 1..n (any earlier content is released), entries value-initialised.
    void allocate(index n, const T& value = T{}) { allocate_bounds(1, n, value); }
    // Allocates lo..hi; hi < lo gives an allocated empty array.
    void allocate_bounds(index lo, index hi, const T& value = T{}) {
        this->shape(hi >= lo ? hi - lo + 1 : 0, 1, 1, lo, value);
    }

    index lbound() const { return lo_; }
    index ubound() const { return lo_ + ext_[0] - 1; }

    T& operator()(index i, Location at = Location::current()) { return v_[offset(i, at)]; }
    const T& operator()(index i, Location at = Location::current()) const { return v_[offset(i, at)]; }

private:
    std::size_t offset(index i, [[maybe_unused]] const Location& at) const {
#if ORVEL_ARRAY_CHECKS
        this->check_allocated(at);
        array_detail::check("index", i, lo_, lo_ + ext_[0] - 1, at);
#endif
        return static_cast<std::size_t>(i - lo_);
    }
};

// Two-dimensional array 1..rows x 1..cols, stored column by column.
template <class T>
class Array2 : public array_detail::Dense<T> {
    using Base = array_detail::Dense<T>;
    using Base::ext_;
    using Base::v_;

public:
    using index = array_detail::index;
    using Location = array_detail::Location;

    Array2() = default;
    Array2(index rows, index cols) { allocate(rows, cols); }
    Array2(index rows, index cols, const T& value) { allocate(rows, cols, value); }

    // Builds a matrix from its rows, as it reads on paper (tests, small tables).
    static Array2 from_rows(std::initializer_list<std::initializer_list<T>> rows) {
        const index nr = static_cast<index>(rows.size());
        const index nc = nr > 0 ? static_cast<index>(rows.begin()->size()) : 0;
        Array2 a(nr, nc);
        index i = 1;
        for (const auto& row : rows) {
            if (static_cast<index>(row.size()) != nc) runtime_stop("Array2::from_rows: rows of different length");
            index j = 1;
            for (const T& x : row) a(i, j++) = x;
            ++i;
        }
        return a;
    }

    void allocate(index rows, index cols, const T& value = T{}) { this->shape(rows, cols, 1, 1, value); }
    // Allocates rows x cols with the entries unwritten (any earlier content is
    // released): for an array whose every entry the caller assigns before it
    // is read.
    void allocate_for_overwrite(index rows, index cols) { this->shape_for_overwrite(rows, cols, 1, 1); }

    index rows() const { return ext_[0]; }
    index cols() const { return ext_[1]; }
    using Base::size;
    // Extent along dimension 1 (rows) or 2 (columns), as size(a, dim).
    index size(int dim) const { return dim == 1 ? ext_[0] : ext_[1]; }

    T& operator()(index i, index j, Location at = Location::current()) { return v_[offset(i, j, at)]; }
    const T& operator()(index i, index j, Location at = Location::current()) const { return v_[offset(i, j, at)]; }

    // Start of column j (its rows follow contiguously).
    T* column(index j, Location at = Location::current()) { return v_.data() + offset(1, j, at); }
    const T* column(index j, Location at = Location::current()) const { return v_.data() + offset(1, j, at); }

private:
    std::size_t offset(index i, index j, [[maybe_unused]] const Location& at) const {
#if ORVEL_ARRAY_CHECKS
        this->check_allocated(at);
        array_detail::check("row", i, 1, ext_[0], at);
        array_detail::check("column", j, 1, ext_[1], at);
#endif
        return static_cast<std::size_t>((j - 1) * ext_[0] + (i - 1));
    }
};

// Three-dimensional array 1..n1 x 1..n2 x 1..n3, first index fastest.
template <class T>
class Array3 : public array_detail::Dense<T> {
    using Base = array_detail::Dense<T>;
    using Base::ext_;
    using Base::v_;

public:
    using index = array_detail::index;
    using Location = array_detail::Location;

    Array3() = default;
    Array3(index n1, index n2, index n3) { allocate(n1, n2, n3); }
    Array3(index n1, index n2, index n3, const T& value) { allocate(n1, n2, n3, value); }

    void allocate(index n1, index n2, index n3, const T& value = T{}) { this->shape(n1, n2, n3, 1, value); }

    using Base::size;
    index size(int dim) const { return ext_[static_cast<std::size_t>(std::clamp(dim, 1, 3) - 1)]; }

    T& operator()(index i, index j, index k, Location at = Location::current()) { return v_[offset(i, j, k, at)]; }
    const T& operator()(index i, index j, index k, Location at = Location::current()) const {
        return v_[offset(i, j, k, at)];
    }

private:
    std::size_t offset(index i, index j, index k, [[maybe_unused]] const Location& at) const {
#if ORVEL_ARRAY_CHECKS
        this->check_allocated(at);
        array_detail::check("index 1", i, 1, ext_[0], at);
        array_detail::check("index 2", j, 1, ext_[1], at);
        array_detail::check("index 3", k, 1, ext_[2], at);
#endif
        return static_cast<std::size_t>(((k - 1) * ext_[1] + (j - 1)) * ext_[0] + (i - 1));
    }
};
