#pragma once

#include <cstdint>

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

// Whether the process runs under an address-space limit (RLIMIT_AS): there
// every further thread that calls the BLAS needs room for a work buffer of
// its own, which the library may wait for without end.
bool address_space_limited();

// Fixes the solver's OpenMP threads for a calculation and returns their
// number: np when given, else min(processors, 12), and never more than the
// usable CPUs, where a surplus thread only makes every barrier wait for a
// thread that is not running; dynamic adjustment off. The BLAS library's own
// thread count is held to the usable CPUs as well. Results do not depend on
// the count. The threads are started here, and under an address-space limit
// the BLAS work buffers taken, so that a machine without the memory for them
// fails here with std::bad_alloc instead of ending the process without a
// word or hanging.
std::int32_t set_up(std::int32_t np);

}  // namespace solver_threads
