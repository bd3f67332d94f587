#include "core/base/solver_threads.hpp"

#include <omp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/blas_threads.hpp"

namespace solver_threads {

namespace {

// Address space of one BLAS work buffer: 128 MiB in the x86-64 builds of
// OpenBLAS, and a margin.
constexpr std::size_t blas_buffer_bytes = (std::size_t{128} << 20) + (std::size_t{1} << 20);

// Starts count - 1 threads as the OpenMP runtime starts its own (default
// attributes), all alive at once, and ends them again. The runtime ends the
// process without a word when it cannot start a thread, so a shortage of
// memory for the threads has to show here first.
bool threads_start(std::int32_t count) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    bool started = true;
    std::mutex hold;
    {
        const std::lock_guard<std::mutex> lock(hold);
        try {
            for (std::int32_t i = 1; i < count; ++i) {
                threads.emplace_back([&hold] { const std::lock_guard<std::mutex> wait(hold); });
            }
        } catch (const std::system_error&) {
            started = false;
        }
    }
    for (std::thread& t : threads) t.join();
    return started;
}

// Under an address-space limit the BLAS may find no room for a work buffer,
// and it then retries the allocation for ever. Its own threads, started when
// the library was loaded, may be caught so: the BLAS is held at one thread,
// which never hands them work. The buffers of the calculation's threads are
// taken here, once, after the room for all of them has been tried, and the
// library keeps them for every later call. Each thread allocates something
// small first, so that the memory arena the C library gives a new thread is
// in place before the room is measured.
void reserve_blas_buffers(std::int32_t count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    openblas_set_num_threads(1);
    const std::size_t bytes = static_cast<std::size_t>(count) * blas_buffer_bytes;
    bool fits = false;
#pragma omp parallel num_threads(count)
    {
        void* small = std::malloc(64);
#pragma omp barrier
#pragma omp single
        {
            void* room = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            fits = room != MAP_FAILED;
            if (fits) munmap(room, bytes);
        }
        void* buffer = fits ? blas_memory_alloc(1) : nullptr;
#pragma omp barrier
        if (buffer != nullptr) blas_memory_free(buffer);
        std::free(small);
    }
    if (!fits) throw std::bad_alloc();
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

bool address_space_limited() {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
}

std::int32_t set_up(std::int32_t np) {
    const std::int32_t cpus = usable_cpus();
    const std::int32_t count = std::min(np == 0 ? std::min(omp_get_num_procs(), 12) : np, cpus);
    omp_set_dynamic(0);
    omp_set_num_threads(count);
    if (openblas_get_num_threads() > cpus) openblas_set_num_threads(cpus);
    if (!threads_start(count)) throw std::bad_alloc();
        // The runtime starts its threads now, where the trial above has just
        // found room for them, and keeps them for the calculation.
#pragma omp parallel num_threads(count)
    {}
    reserve_blas_buffers(count);
    return count;
}

}  // namespace solver_threads
