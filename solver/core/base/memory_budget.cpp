#include "core/base/memory_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace memory_budget {

State& state() {
    static State s;
    return s;
}

namespace {

using u64 = std::uint64_t;

constexpr u64 word = sizeof(double);
constexpr u64 index_word = sizeof(std::int32_t);
// Bytes of one inversion cell's record with its list of grid cells, the
// allocator's own bytes among them.
constexpr u64 cell_record = 96;
// Data columns of Cm·Jᵀ each thread smooths at once.
constexpr u64 cmjkt_group = 32;
// What a thread of the calculation touches besides the arrays counted: its
// stack and its work buffers of the BLAS and of the eigen reduction.
constexpr u64 thread_overhead = 1'500'000;
// Code and data of the libraries that a run touches only once it computes
// (the BLAS and LAPACK kernels among them): not yet resident when the
// estimate is made.
constexpr u64 later_code = 10'000'000;
// Per cent added to the arrays counted, for what is not counted one by one:
// the allocator's rounding, small arrays and short-lived copies. Measured
// peaks lie 1 to 3 % above the arrays counted.
constexpr u64 uncounted_percent = 3;

u64 count(std::int64_t n) { return n > 0 ? static_cast<u64>(n) : 0; }

// a + b and a * b held at the largest u64 instead of wrapping: a survey read
// wrongly may give sizes whose product no machine has.
u64 add(u64 a, u64 b) { return a > std::numeric_limits<u64>::max() - b ? std::numeric_limits<u64>::max() : a + b; }
u64 mul(u64 a, u64 b) {
    if (a != 0 && b > std::numeric_limits<u64>::max() / a) return std::numeric_limits<u64>::max();
    return a * b;
}
u64 mul(u64 a, u64 b, u64 c) { return mul(mul(a, b), c); }
u64 mul(u64 a, u64 b, u64 c, u64 d) { return mul(mul(a, b, c), d); }

u64 nodes(const Run_size& s) { return mul(count(s.grid_columns) + 1, count(s.grid_rows) + 1); }
u64 cells(const Run_size& s) { return mul(count(s.grid_columns), count(s.grid_rows)); }

// A value of "Name:   1234 kB" in a /proc file, in bytes.
std::optional<u64> proc_value(const char* file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() || line[name.size()] != ':') continue;
        std::istringstream fields(line.substr(name.size() + 1));
        u64 value = 0;
        std::string unit;
        if (!(fields >> value)) return std::nullopt;
        fields >> unit;
        return unit == "kB" ? mul(value, 1024) : value;
    }
    return std::nullopt;
}

// The counted arrays, with what is not counted one by one.
u64 with_allowance(u64 arrays) { return add(add(arrays, arrays / 100 * uncounted_percent), later_code); }

// The arrays of a forward calculation that stay between calculations: the
// stencil pieces per node (coefficients, distances, wavenumber factors and
// centres), the grid's maps and the model's cell arrays.
u64 forward_lasting(const Run_size& s) {
    const u64 k = count(s.wavenumbers);
    return add(mul(nodes(s), 32 + 2 * k, word), mul(cells(s), 8, word));
}

// The potentials a forward calculation leaves: of every unit source and
// wavenumber at every node of the system, or at the electrodes only.
u64 potentials(const Run_size& s, bool all_nodes) {
    const u64 rows = all_nodes ? count(s.system_rows) : count(s.electrodes);
    return mul(rows, count(s.electrodes), count(s.wavenumbers), word);
}

// What the solves of a forward calculation take while they run, beside the
// potentials: each solving thread's band matrix and right-hand sides, and
// its whole solution when only the electrodes' potentials are kept.
u64 forward_solving(const Run_size& s, bool all_nodes) {
    const u64 n = count(s.system_rows);
    const u64 e = count(s.electrodes);
    const u64 k = count(s.wavenumbers);
    // Each thread solves whole wavenumbers, so no more threads than those work.
    const u64 solving = std::min(std::max<u64>(count(s.threads), 1), std::max<u64>(k, 1));
    const u64 node_rows = count(s.grid_rows) + 1;
    u64 thread = 0;
    u64 bytes = 0;
    const u64 kl = node_rows + 1;
    const u64 ldab = 3 * kl + 1;
    if (s.general_band) {
        // Stiffness and mass parts of the whole grid, then per thread the
        // band matrix, its pivots and the right-hand sides row by row.
        if (s.finite_element_boundary) bytes = add(bytes, mul(2, ldab, n, word));
        thread = add(mul(ldab, n, word), mul(n, index_word));
        thread = add(thread, mul(n, e, word));
        if (s.finite_element_boundary) thread = add(thread, mul(ldab, n, word));
    } else {
        // The lower half of the symmetric band and a window of its right-hand sides.
        thread = add(mul(kl + 1, n, word), mul(kl + 1, e, word));
    }
    if (!all_nodes) thread = add(thread, mul(n, e, word));
    bytes = add(bytes, mul(solving, thread));
    // A hybrid solve's element values are gathered from a general band matrix
    // of the whole system, released before the threads take theirs.
    if (s.hybrid) bytes = std::max(bytes, mul(ldab, n, word));
    // Each thread's stack and work buffers.
    return add(bytes, mul(std::max<u64>(count(s.threads), 1), thread_overhead));
}

// A forward calculation whose response is all that is kept.
u64 forward_arrays(const Run_size& s) {
    return add(add(forward_lasting(s), potentials(s, false)), forward_solving(s, false));
}

}  // namespace

std::uint64_t forward_bytes(const Run_size& s) { return with_allowance(forward_arrays(s)); }

std::uint64_t mapped_bytes(std::uint64_t estimate) { return estimate > later_code ? estimate - later_code : 0; }

std::uint64_t inversion_bytes(const Run_size& s) {
    const u64 columns = count(s.grid_columns);
    const u64 rows = count(s.grid_rows);
    const u64 data = count(s.data);
    const u64 ninv = count(s.inversion_cells);
    const u64 threads = std::max<u64>(count(s.threads), 1);
    const u64 k = count(s.wavenumbers);
    // What an iteration holds throughout: the forward calculation's lasting
    // arrays, a second model and grid, the model covariance, the stencil
    // derivatives, the Jacobian, the Gram matrix and the vectors.
    u64 lasting = forward_lasting(s);
    lasting = add(lasting, mul(add(nodes(s), cells(s)), 8, word));
    // Model covariance: an operator and its square per grid column and row,
    // and the dense line matrix each is made from; or each line's tridiagonal
    // matrix and its factors.
    const u64 longest = std::max(columns, rows);
    if (s.dense_covariance) {
        lasting = add(lasting, mul(columns, 2, mul(rows, rows), word));
        lasting = add(lasting, mul(rows, 2, mul(columns, columns), word));
        lasting = add(lasting, mul(longest, longest, word));
    } else {
        lasting = add(lasting, mul(2, mul(columns, rows), 8, word));
    }
    // Stencil derivatives per cell and wavenumber, per system row and wavenumber.
    lasting = add(lasting, mul(cells(s), add(mul(12, k, word), 12 * index_word)));
    lasting = add(lasting, mul(count(s.system_rows), add(mul(4, k, word), 16 * word)));
    lasting = add(lasting, mul(ninv, data, word));
    lasting = add(lasting, mul(data, data, word));
    lasting = add(lasting, mul(add(data, ninv), 64, word));
    // The inversion cells of the model and of the prior: each grid cell's
    // cell number and its place in its cell's list, each cell's record.
    lasting = add(lasting, mul(2, add(mul(cells(s), 2 * index_word), mul(ninv, cell_record))));

    // The Jacobian: the potentials of every node for as many wavenumbers as
    // threads solve at a time and those at the electrodes for all, the
    // solves that make them, and the derivative products: two slots per grid
    // cell of an inversion cell and two more per inversion cell, for every
    // electrode at one wavenumber (the Jacobian sums them one wavenumber at a
    // time); their node indices; each thread's source sums.
    const u64 slots = mul(2, add(count(s.inversion_grid_cells), ninv));
    u64 products = mul(slots, count(s.electrodes), word);
    products = add(products, mul(slots, 2 * index_word));
    products = add(products, mul(threads, slots, word));
    const u64 batch = std::min(threads, std::max<u64>(k, 1));
    u64 jacobian = mul(count(s.system_rows), count(s.electrodes), batch, word);
    jacobian = add(jacobian, potentials(s, false));
    jacobian = add(jacobian, add(forward_solving(s, true), products));

    // The update: Cm·Jᵀ, one decomposition of the model update (the reduced
    // matrix of the scaled Gram matrix, or of a trial's own system, whose
    // storage the next trial reuses, and the eigenvectors of the quarter of
    // the singular values every truncation keeps; trials that decompose side
    // by side take theirs only where the memory is free at the time), and
    // each thread's block of Cm·Jᵀ while it is made, then the trials' forward
    // calculations.
    u64 update = mul(ninv, data, word);
    update = add(update, decomposition_bytes(s.data));
    update = add(update, std::max(mul(threads, ninv, cmjkt_group, word),
                                  add(potentials(s, false), forward_solving(s, false))));

    return with_allowance(add(lasting, std::max(jacobian, update)));
}

std::uint64_t decomposition_bytes(std::int64_t data) {
    const u64 n = count(data);
    return add(mul(n, n, word), mul(n, n / 4 + 1, word));
}

std::uint64_t resident_bytes() { return proc_value("/proc/self/status", "VmRSS").value_or(0); }

std::uint64_t margin_bytes() {
    constexpr u64 least = 1'000'000'000;
    u64 total = 0;
    if (state().total) {
        total = *state().total;
    } else if (const std::optional<u64> memory = proc_value("/proc/meminfo", "MemTotal")) {
        total = *memory;
    } else {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) total = mul(static_cast<u64>(pages), static_cast<u64>(page));
    }
    return std::max(total / 10, least);
}

namespace {

u64 less(u64 a, u64 b) { return a > b ? a - b : 0; }

// One measure of the memory of the process: what the process holds by it
// now, and the most it may hold by it. Only the machine's memory counts what
// is resident: the library code an estimate allows for is mapped already.
struct Bound {
    u64 held;
    u64 cap;
    bool resident = false;

    // What the process holds by this measure with an estimate's bytes and
    // `mapped` bytes of new mappings more.
    u64 with(u64 estimate, u64 mapped) const {
        return add(add(held, resident ? estimate : mapped_bytes(estimate)), mapped);
    }
};

// What the process holds now by each measure.
Held held_now() {
    return Held{resident_bytes(), proc_value("/proc/self/status", "VmSize").value_or(0),
                proc_value("/proc/self/status", "VmData").value_or(0)};
}

// A limit of the process: what it counts of the process's mappings, and the limit.
std::optional<Bound> limit_bound(int resource, u64 counted) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return Bound{counted, static_cast<u64>(limit.rlim_cur), false};
}

// Whose holdings a calculation's need is counted from.
enum class From { now, base };

// The measures a calculation must fit in: the machine's memory (what the
// process holds resident, and beside it what the machine has available less
// the margin), and each limit of the process by what that limit counts: its
// address space, or its private writable mappings, each whether touched yet
// or not. A figure of the memory message is worth only as much as its
// measure is the one that refuses. From the base, what the process holds is
// the base's; the most it may hold is the same, for the memory it has taken
// since is no longer available to the machine.
std::vector<Bound> bounds(From from = From::now) {
    const Held now = held_now();
    const Held held = from == From::base && state().base ? *state().base : now;
    if (state().available) return {Bound{held.resident, less(*state().available, margin_bytes()), true}};
    u64 machine = 0;
    if (const std::optional<u64> available = proc_value("/proc/meminfo", "MemAvailable")) {
        machine = *available;
    } else {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        const u64 physical = pages > 0 && page > 0 ? mul(static_cast<u64>(pages), static_cast<u64>(page))
                                                   : std::numeric_limits<u64>::max();
        machine = less(physical, now.resident);
    }
    std::vector<Bound> all{Bound{held.resident, add(now.resident, less(machine, margin_bytes())), true}};
    for (const std::optional<Bound>& limit : {limit_bound(RLIMIT_AS, held.address), limit_bound(RLIMIT_DATA, held.data)}) {
        if (limit) all.push_back(*limit);
    }
    return all;
}

// The measure with the least room left for an estimate's bytes and `mapped`
// bytes of new mappings more.
Bound tightest(u64 estimate, u64 mapped, From from = From::now) {
    const std::vector<Bound> all = bounds(from);
    const auto room = [&](const Bound& b) {
        return static_cast<long double>(b.cap) - static_cast<long double>(b.with(estimate, mapped));
    };
    return *std::min_element(all.begin(), all.end(),
                             [&room](const Bound& a, const Bound& b) { return room(a) < room(b); });
}

// Bytes the process can still take.
u64 spare_bytes() {
    const Bound b = tightest(0, 0);
    return less(b.cap, b.held);
}

}  // namespace

std::uint64_t unmapped(std::uint64_t estimate, std::uint64_t mapped) {
    const std::vector<Bound> base = bounds(From::base);
    const std::vector<Bound> now = bounds();
    u64 rest = 0;
    for (std::size_t m = 0; m < base.size() && m < now.size(); ++m) {
        if (!base[m].resident) rest = std::max(rest, less(base[m].with(estimate, mapped), now[m].held));
    }
    return rest;
}

void mark_base() {
    if (!state().base) state().base = held_now();
}

std::uint64_t available_bytes() { return add(resident_bytes(), spare_bytes()); }

Shortage shortage(std::uint64_t estimate, std::uint64_t mapped) {
    const Bound b = tightest(estimate, mapped, From::base);
    return Shortage(b.with(estimate, mapped), b.cap);
}

std::string amount(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1000000000) {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    } else if (bytes >= 1000000) {
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
    }
    return text;
}

Shortage::Shortage(std::uint64_t needed, std::uint64_t available)
    : needed_(needed),
      available_(available),
      text_("about " + amount(needed) + " needed, " + amount(available) + " available") {}

Shortage Shortage::beyond(std::uint64_t available, std::string_view context) {
    Shortage out(available, available);
    out.text_ = "more than the " + amount(available) + " available" + std::string(context);
    return out;
}

Shortage Shortage::with_all_threads(std::uint64_t needed, std::int32_t threads) const {
    Shortage out = *this;
    out.text_ = "about " + amount(needed_) + " needed, " + amount(needed) + " for all " + std::to_string(threads) +
                " threads, " + amount(available_) + " available";
    return out;
}

Shortage exhausted() {
    const u64 rest = less(state().needed, resident_bytes());
    const Bound b = tightest(rest, 0);
    const u64 need = b.with(rest, 0);
    if (need > b.cap) return Shortage(need, b.cap);
    return Shortage::beyond(b.cap, state().needed == 0 ? " just to read the survey and lay out its model" : "");
}

void expect(std::uint64_t arrays) {
    state().needed = add(state().base ? state().base->resident : resident_bytes(), arrays);
}

void require(std::uint64_t arrays) {
    expect(arrays);
    if (!fits(arrays)) throw shortage(arrays);
}

bool spare(std::uint64_t bytes) { return bytes <= spare_bytes(); }

bool fits(std::uint64_t arrays, std::uint64_t mapped) {
    const Bound b = tightest(arrays, mapped, From::base);
    return b.with(arrays, mapped) <= b.cap;
}

}  // namespace memory_budget
