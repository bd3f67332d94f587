#include "core/base/solver_threads.hpp"

#include <malloc.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/array1.hpp"
#include "core/base/blas_threads.hpp"
#include "core/base/memory_budget.hpp"

namespace solver_threads {

namespace {

// Address space of one BLAS work buffer: 128 MiB in the x86-64 builds of
// OpenBLAS, and a margin.
constexpr std::size_t blas_buffer_bytes = (std::size_t{128} << 20) + (std::size_t{1} << 20);

// Whether a limit of the process holds: set, or not readable.
bool limited(int resource) {
    rlimit limit{};
    return getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
}

// Work buffers the BLAS has mapped for the calculation, taken by
// take_blas_buffers(). The library keeps them in one pool for the whole
// process: a thread that starts a BLAS call takes the first buffer free and
// gives it back when the call ends, so as many calls can run at once as the
// pool holds buffers, and one more maps a new buffer (for ever, when there is
// no room for it).
std::int32_t buffers_taken = 0;

// The thread count set_up() chose before any memory was looked at: the
// count of the calculation with ample memory. 0 before.
std::int32_t wanted = 0;

// Address space of a thread's stack with its guard, as the OpenMP runtime
// starts its threads (default attributes).
std::uint64_t stack_bytes() {
    pthread_attr_t attr;
    std::size_t stack = 0;
    std::size_t guard = 0;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_getguardsize(&attr, &guard);
        pthread_attr_destroy(&attr);
    }
    return static_cast<std::uint64_t>(stack) + guard;
}

// Whether `bytes` more of writable private memory can be mapped now: what a
// data limit counts as well as an address-space limit. Nothing is touched.
bool room_for(std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) return false;
    const std::size_t size = static_cast<std::size_t>(bytes);
    void* room = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    munmap(room, size);
    return true;
}

// Bytes of the BLAS work buffers that `count` threads take beyond those the
// library holds already.
std::uint64_t new_buffers(std::int32_t count) {
    return static_cast<std::uint64_t>(std::max(0, count - buffers_taken)) * blas_buffer_bytes;
}

// What `count` threads map beside the calculation's arrays under a memory
// limit: the stacks of all but the calling thread, and their BLAS work
// buffers.
std::uint64_t thread_mappings(std::int32_t count) {
    return static_cast<std::uint64_t>(std::max(0, count - 1)) * stack_bytes() + new_buffers(count);
}

// The thread count of the calculation with ample memory.
std::int32_t ample_count() { return wanted > 0 ? wanted : std::max(1, omp_get_max_threads()); }

// The arrays of the calculation with `count` threads.
std::uint64_t arrays_with(std::int32_t count, const std::function<std::uint64_t()>& arrays) {
    const std::int32_t before = omp_get_max_threads();
    omp_set_num_threads(count);
    const std::uint64_t bytes = arrays();
    omp_set_num_threads(before);
    return bytes;
}

// Starts count - 1 threads as the OpenMP runtime starts its own (default
// attributes), all alive at once, and ends them again: whether they all
// started and, beside them, left room for `room` bytes more. The runtime ends
// the process without a word when it cannot start a thread, so a shortage of
// memory for the threads has to show here first. Each thread allocates
// something small first, so that the memory arena the C library gives a new
// thread is in place before the room is measured.
bool threads_start(std::int32_t count, std::uint64_t room) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    bool started = true;
    std::mutex hold;
    std::atomic<std::size_t> ready{0};
    {
        const std::lock_guard<std::mutex> lock(hold);
        try {
            for (std::int32_t i = 1; i < count; ++i) {
                threads.emplace_back([&hold, &ready] {
                    void* small = std::malloc(64);
                    ++ready;
                    const std::lock_guard<std::mutex> wait(hold);
                    std::free(small);
                });
            }
        } catch (const std::system_error&) {
            started = false;
        }
        while (ready.load() < threads.size()) std::this_thread::yield();
        if (started && room > 0) started = room_for(room);
    }
    for (std::thread& t : threads) t.join();
    return started;
}

// Under a memory limit the BLAS may find no room for a work buffer, and it
// then retries the allocation for ever. Its own threads, started when the
// library was loaded, may be caught so: the BLAS is held at one thread,
// which never hands them work. The pool is filled here to a buffer for each
// of the first `count` threads of the calculation, one buffer after the other
// and each only where the room for it has just been found: all are held at
// once, so that each is a buffer of its own, and then given back to the pool,
// where the calculation's BLAS calls find them.
bool take_blas_buffers(std::int32_t count) {
    if (count <= buffers_taken) return true;
    std::vector<void*> held;
    held.reserve(static_cast<std::size_t>(count));
    bool fits = true;
    while (fits && static_cast<std::int32_t>(held.size()) < count) {
        // The buffers mapped already come back first.
        fits = static_cast<std::int32_t>(held.size()) < buffers_taken || room_for(blas_buffer_bytes);
        if (fits) held.push_back(blas_memory_alloc(1));
    }
    for (void* buffer : held) blas_memory_free(buffer);
    buffers_taken = std::max(buffers_taken, static_cast<std::int32_t>(held.size()));
    return fits;
}

}  // namespace

std::int32_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1, omp_get_num_procs());
    return std::max(1, CPU_COUNT(&set));
}

std::int32_t idle_cpus() {
    const std::int32_t cpus = usable_cpus();
    // This process's runnable threads, -1 when they cannot be read. The state
    // follows the parenthesised command name: "pid (comm) R ...".
    auto own_runnable = [] {
        std::int32_t own = 0;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const std::size_t close = line.rfind(") ");
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') ++own;
        }
        return error ? -1 : own;
    };
    // Counted before and after the machine's count, the larger of the two:
    // threads of ours that fall asleep or wake up in between are not taken
    // for someone else's.
    const std::int32_t before = own_runnable();
    std::ifstream loadavg("/proc/loadavg");
    std::string average[3], counts;
    if (!(loadavg >> average[0] >> average[1] >> average[2] >> counts)) return cpus;
    const std::int32_t after = own_runnable();
    const std::size_t slash = counts.find('/');
    if (slash == std::string::npos || before < 0 || after < 0) return cpus;
    const std::int32_t runnable = std::atoi(counts.substr(0, slash).c_str());
    return std::clamp(cpus - std::max(0, runnable - std::max(before, after)), 1, cpus);
}

bool memory_limited() { return limited(RLIMIT_AS) || limited(RLIMIT_DATA); }

std::int32_t set_up(std::int32_t np) {
    const std::int32_t cpus = usable_cpus();
    omp_set_dynamic(0);
    // Blocks of the large-array size are mapped on their own and given back
    // when freed. The C library would otherwise raise its threshold to the
    // size of the last such block freed (up to 32 MB) and serve the next
    // ones from its heap, where the blocks a calculation takes and frees in
    // turn (the trials' solves, the Jacobian's products) stay held, sparsely
    // used, and the process grows by hundreds of megabytes.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(array_detail::large_block));
    if (openblas_get_num_threads() > cpus) openblas_set_num_threads(cpus);
    std::int32_t count = std::min(np == 0 ? std::min(omp_get_num_procs(), 12) : np, cpus);
    wanted = count;
    if (memory_limited()) {
        openblas_set_num_threads(1);
        // Every thread's first allocation would otherwise reserve an arena of
        // its own (64 MB of address space on 64-bit builds), which an
        // address-space limit counts whole.
        mallopt(M_ARENA_MAX, 1);
        omp_set_num_threads(1);
        return count;
    }
    while (count > 1 && !threads_start(count, 0)) --count;
    omp_set_num_threads(count);
    // The runtime starts its threads now, where the trial above has just
    // found room for them, and keeps them for the calculation.
#pragma omp parallel num_threads(count)
    {}
    return count;
}

void admit(const std::function<std::uint64_t()>& arrays) {
    memory_budget::mark_base();
    const memory_budget::Shortage refusal = shortage(arrays);
    if (memory_limited()) {
        // Each count is judged first by what it maps, no thread started:
        // threads started and ended again for a count that does not fit
        // would leave their stacks mapped in the C library's cache. The
        // count that fits is then tried with its threads alive, whose stacks
        // the runtime's threads take over, for the room of what it has yet
        // to map beside them: the process may have mapped more since its
        // base than the estimate knows of.
        std::int32_t count = ample_count();
        for (;; --count) {
            omp_set_num_threads(count);
            const std::uint64_t estimate = arrays();
            if (memory_budget::fits(estimate, thread_mappings(count)) &&
                threads_start(count, memory_budget::unmapped(estimate, new_buffers(count)))) {
                break;
            }
            if (count == 1) throw refusal;
        }
        // The runtime's threads start where the trial has just found room
        // for them, their buffers and the arrays.
#pragma omp parallel num_threads(count)
        {}
        // Should a buffer find no room after all, the threads that have one
        // go on alone.
        if (!take_blas_buffers(count)) {
            if (buffers_taken == 0) throw refusal;
            omp_set_num_threads(std::min(count, buffers_taken));
        }
    } else {
        // The arrays of each thread's solves grow with the threads: on a
        // machine whose memory holds them for fewer threads than set up, the
        // calculation runs on fewer rather than being refused.
        std::int32_t count = std::max(1, omp_get_max_threads());
        while (count > 1 && !memory_budget::fits(arrays())) omp_set_num_threads(--count);
        if (!memory_budget::fits(arrays())) throw refusal;
    }
    // The peak of the run on the threads it was admitted with.
    memory_budget::expect(arrays());
}

// The need told is the least the calculation takes with its settings: on
// one thread, which admit() falls back to when memory is short, so that a
// limit a little above it lets the run through. Where the calculation takes
// more threads with ample memory, their need is told beside it. Both depend
// on the survey and its settings alone, not on the limit.
memory_budget::Shortage shortage(const std::function<std::uint64_t()>& arrays) {
    const bool limit = memory_limited();
    const std::uint64_t least = arrays_with(1, arrays);
    memory_budget::expect(least);
    const memory_budget::Shortage refusal = memory_budget::shortage(least, limit ? thread_mappings(1) : 0);
    const std::int32_t all = ample_count();
    if (all == 1) return refusal;
    const memory_budget::Shortage full =
        memory_budget::shortage(arrays_with(all, arrays), limit ? thread_mappings(all) : 0);
    return refusal.with_all_threads(full.needed(), all);
}

}  // namespace solver_threads
