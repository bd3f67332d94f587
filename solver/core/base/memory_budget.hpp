#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

// The memory a calculation needs, reckoned before its large arrays are taken,
// against what the machine can give it. A survey read wrongly (two columns
// swapped, positions in millimetres read as metres) can ask for more memory
// than the machine has; the kernel would then end the process, or another
// one, without a word. Such a run stops at once instead, with the estimate and
// what is available. A run also leaves the machine a margin free (a tenth of
// its memory, at least 1 GB), so the desktop and the application beside it
// keep working.
namespace memory_budget {

// The sizes that set a calculation's large arrays.
struct Run_size {
    std::int64_t grid_columns = 0;  // cells across the grid
    std::int64_t grid_rows = 0;     // cells down the grid
    std::int64_t system_rows = 0;   // unknowns of the banded system: ground nodes of a hybrid model, else all nodes
    // A general band solve ("fe") instead of the symmetric one: it keeps the
    // element matrices of the grid and copies a wavenumber's right-hand sides
    // on each thread.
    bool general_band = false;
    bool finite_element_boundary = false;  // "fe": each thread builds the boundary's band matrix too
    // A hybrid solve ("hy"): symmetric, its element values assembled first
    // in a general band matrix of the whole system, one part at a time.
    bool hybrid = false;
    std::int64_t electrodes = 0;
    std::int64_t wavenumbers = 0;
    std::int64_t threads = 1;
    // An inversion's own sizes; all 0 for a forward calculation.
    std::int64_t data = 0;
    std::int64_t inversion_cells = 0;
    std::int64_t inversion_grid_cells = 0;  // grid cells of all inversion cells together
    // The model covariance keeps a dense operator and its square per grid
    // line (else only each line's tridiagonal matrix).
    bool dense_covariance = true;
};

// Bytes a forward calculation of that size adds to the process at its peak:
// the potentials of every unit source and wavenumber at the electrodes, the
// stencil pieces, each thread's band matrix, right-hand sides and solution,
// and each thread's stack and work buffers.
std::uint64_t forward_bytes(const Run_size& size);

// Bytes an inversion adds to the process at its peak: what an iteration holds
// throughout (the forward calculation's lasting arrays, the model covariance,
// the Jacobian, the Gram matrix), with the larger of its two phases: the
// Jacobian (the potentials of every node for a few wavenumbers at a time, the
// solves and the derivative products) and the update (Cm·Jᵀ, one
// decomposition of the model update and the trials' forward calculations).
std::uint64_t inversion_bytes(const Run_size& size);

// Of an estimate's bytes, those that make new mappings: all but the library
// code it allows for, which a process maps when it starts and only touches
// later. What a limit of the address space or of the data counts.
std::uint64_t mapped_bytes(std::uint64_t estimate);

// Bytes of one decomposition of the model update of that many data: the
// reduced matrix and the eigenvectors of the quarter of the singular values
// that every truncation keeps.
std::uint64_t decomposition_bytes(std::int64_t data);

// Bytes the process holds now (its resident set).
std::uint64_t resident_bytes();

// Bytes the machine keeps free beside a calculation: a tenth of its memory
// (MemTotal, else its physical memory), at least 1 GB.
std::uint64_t margin_bytes();

// Bytes the process can hold at most: what it holds now and what it can
// still take, the machine's available memory (MemAvailable, else its physical
// memory not yet held) less the margin, less by any address-space or data
// limit of the process beyond what it has already mapped.
std::uint64_t available_bytes();

// What the process holds by each measure of its memory, in bytes.
struct Held {
    std::uint64_t resident = 0;  // its resident set (VmRSS)
    std::uint64_t address = 0;   // its address space (VmSize), what RLIMIT_AS counts
    std::uint64_t data = 0;      // its private writable mappings (VmData), what RLIMIT_DATA counts
};

struct State {
    // Replace, when set (tests), what the process holds and the machine's
    // available memory together (the margin is still kept, no limit is
    // looked at), and the machine's memory.
    std::optional<std::uint64_t> available;
    std::optional<std::uint64_t> total;
    // The last estimate expect() or require() recorded (the peak of the
    // process), in bytes; 0 before any.
    std::uint64_t needed = 0;
    // What the process held when the calculation's need began to be counted
    // (mark_base()). Needs are judged and told from it, so that a refusal
    // gives the same need wherever in the calculation it comes from.
    std::optional<Held> base;

    void reset() { *this = State{}; }
};

// The one record of the process.
State& state();

// A calculation that does not fit: thrown before its large arrays are taken.
class Shortage : public std::bad_alloc {
public:
    Shortage(std::uint64_t needed, std::uint64_t available);
    // A need known only to exceed the `available` bytes: "more than the 48 MB
    // available" followed by `context` (" just to read the survey ...").
    static Shortage beyond(std::uint64_t available, std::string_view context);
    // This shortage, the need of a calculation on the fewest threads it can
    // run on, with its need on all `threads` it takes with ample memory told
    // beside it: "about 428 MB needed, 1.5 GB for all 8 threads, 419 MB
    // available". needed() stays the least.
    Shortage with_all_threads(std::uint64_t needed, std::int32_t threads) const;
    const char* what() const noexcept override { return text_.c_str(); }
    std::uint64_t needed() const { return needed_; }
    std::uint64_t available() const { return available_; }

private:
    std::uint64_t needed_;
    std::uint64_t available_;
    std::string text_;  // "about 41.3 GB needed, 21.7 GB available"
};

// Marks what the process holds now as the base its needs are counted from,
// unless a base is marked already: before the first memory of the
// calculation that its estimate counts.
void mark_base();

// The memory message for more than the process holds at its base (what it
// holds now, where no base is marked): the bytes of an estimate
// (forward_bytes(), inversion_bytes()) and `mapped` bytes of new mappings
// beside it (work buffers, thread stacks). By the measure with the least
// room for them (the machine's memory, or what a limit of the process
// counts), what the process holds by it with them against the most it may
// hold by it. Both figures are then those of what refuses the calculation:
// under a data limit, say, its private mappings with the arrays and buffers
// against the limit.
Shortage shortage(std::uint64_t estimate, std::uint64_t mapped = 0);

// The memory message for an allocation that failed during the calculation:
// what the process holds by the measure with the least room, with what the
// last estimate (expect(), require()) has yet to come, against the most it
// may hold by it. Where that is no more than the most (the memory ran out
// short of the estimate) or no estimate was made yet (the survey and its
// model were still being read and laid out), the need is told as more than
// the most: "more than the 48 MB available just to read the survey and lay
// out its model".
Shortage exhausted();

// Records that the calculation's large arrays take `arrays` bytes beside what
// the process holds at its base (now, where none is marked), as the need
// exhausted() tells, before they are judged.
void expect(std::uint64_t arrays);

// The peak of the process, what it holds at its base and `arrays` bytes
// more, against what it can hold at most: records it (expect()) and throws
// shortage(arrays) when the peak is larger. The estimates are built to lie a
// little above the real peak, so no margin is kept beyond the machine's own.
void require(std::uint64_t arrays);

// Of `estimate` bytes and `mapped` bytes of new mappings beside them, counted
// from the base, the bytes the process has yet to map by the limit that
// leaves the most to map: what it must still find room for. 0 without a limit.
std::uint64_t unmapped(std::uint64_t estimate, std::uint64_t mapped = 0);

// Whether `arrays` bytes and `mapped` bytes of new mappings beside them fit,
// as shortage() judges them; records nothing.
bool fits(std::uint64_t arrays, std::uint64_t mapped = 0);

// Whether `bytes` more fit in the memory free now, the margin kept: for work
// that can go either way, such as trials side by side instead of one by one.
bool spare(std::uint64_t bytes);

// A number of bytes to read: "41.3 GB" from 1 GB on, else whole megabytes
// ("350 MB") or, below a megabyte, kilobytes ("120 kB").
std::string amount(std::uint64_t bytes);

}  // namespace memory_budget
