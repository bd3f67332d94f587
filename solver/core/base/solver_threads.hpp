#pragma once

#include <cstdint>
#include <functional>

#include "core/base/memory_budget.hpp"

// The thread count of one calculation.
namespace solver_threads {

// CPUs the calling thread may run on (its affinity mask); at least 1.
std::int32_t usable_cpus();

// Usable CPUs that no other process's thread wants right now: the usable
// CPUs less the runnable threads of the machine that are not this
// process's (the kernel's count in /proc/loadavg, this process's own from
// /proc/self/task); at least 1, and the usable CPUs when the counts cannot
// be read. A snapshot: for choosing how many threads share work that
// synchronises often, where a thread that waits for a CPU holds up all.
std::int32_t idle_cpus();

// Whether the process runs under a memory limit: of its address space
// (RLIMIT_AS) or of its data (RLIMIT_DATA, which counts its heap, thread
// stacks and other private writable mappings, the BLAS work buffers among
// them). There every further thread that calls the BLAS needs room for a
// work buffer of its own, which the library would wait for without end. (The
// resident-set limit, RLIMIT_RSS, is not enforced by Linux.)
bool memory_limited();

// Fixes the solver's OpenMP threads for a calculation and returns their
// number: np when given, else min(processors, 12), and never more than the
// usable CPUs, where a surplus thread only makes every barrier wait for a
// thread that is not running, nor more than can start; dynamic adjustment
// off. The BLAS library's own thread count is held to the usable CPUs as
// well, and to one under a memory limit. Results do not depend on the count.
// The threads are started here, so that a machine without the memory for them
// does not end the process without a word. Under a memory limit the threads
// are only started by admit(), which knows what the calculation needs beside
// them: until then the solver runs on the calling thread and makes no BLAS
// call, the threads' memory arenas are held to the one of the process, and
// the count returned is the one admit() starts from. A limit without room
// even for one thread's BLAS work buffer is thus told with the calculation's
// whole need. The count before any memory is looked at (np, else
// min(processors, 12), at most the usable CPUs) is the one the calculation
// takes with ample memory, whose need a refusal tells beside the least
// (shortage()).
std::int32_t set_up(std::int32_t np);

// Admits a calculation whose large arrays take arrays() bytes with the
// OpenMP thread count of the moment, from what the process holds at its base
// (memory_budget::mark_base(), marked here where it is not yet). Under a
// memory limit the threads, their stacks and their BLAS work buffers come
// first: the count is lowered from the one set_up() chose to the most
// threads that fit under the limit together with the arrays, so that a run
// that fits with one thread is not refused for the memory of its others,
// and the threads are started and the BLAS's pool of work buffers filled to
// one for each. Without a limit the count is lowered the same way to the
// most threads whose arrays the machine's memory holds. The estimates count
// the whole run at the count chosen, lambda search included, so nothing
// later in the run refuses it: a later check of the memory only chooses to
// do less side by side. The estimate at the count admitted is recorded as
// memory_budget::State::needed, the peak of the run. Throws shortage(arrays)
// when the calculation does not fit even with one thread.
void admit(const std::function<std::uint64_t()>& arrays);

// The refusal of a calculation whose large arrays take arrays() bytes with
// the thread count of the moment, at admission or for memory that ran out
// before it (while laying out the model that sizes it). Its need is the least
// the calculation takes with its settings, on the one thread admit() falls
// back to (its stack and BLAS work buffer too under a memory limit), counted
// from the process's base, and recorded as memory_budget::State::needed;
// where set_up() chose more threads, their need is told beside it ("about
// 428 MB needed, 1.5 GB for all 8 threads, 419 MB available"). Both are the
// same however much memory there is and wherever the refusal comes from. The
// refusal tells the most the process may hold against the least need.
memory_budget::Shortage shortage(const std::function<std::uint64_t()>& arrays);

}  // namespace solver_threads
