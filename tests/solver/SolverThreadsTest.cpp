// The thread count of a calculation against the CPUs the process may use.

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ProcessStatus.hpp"
#include "core/base/blas_threads.hpp"
#include "core/base/memory_budget.hpp"
#include "core/base/solver_threads.hpp"
#include "support/FatalStop.hpp"

namespace {

// On a thread of its own that may run on one CPU only: the affinity of the
// test process itself stays as it is.
TEST(SolverThreads, ThreadCountNeverExceedsTheUsableCpus) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(solver_threads::usable_cpus(), CPU_COUNT(&all));
    std::thread([&] {
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const int saved_blas = openblas_get_num_threads();
        openblas_set_num_threads(4);
        struct Case {
            int np;
        };
        for (const Case c : {Case{0}, Case{1}, Case{8}}) {
            SCOPED_TRACE(c.np);
            EXPECT_EQ(solver_threads::set_up(c.np), 1);
            EXPECT_EQ(omp_get_max_threads(), 1);
            EXPECT_FALSE(omp_get_dynamic());
        }
        EXPECT_EQ(openblas_get_num_threads(), 1);
        openblas_set_num_threads(saved_blas);
    }).join();
    // Where the CPUs allow, the count asked for, and at most 12 by default.
    const int cpus = CPU_COUNT(&all);
    EXPECT_EQ(solver_threads::set_up(2), std::min(2, cpus));
    EXPECT_EQ(solver_threads::set_up(0), std::min({omp_get_num_procs(), 12, cpus}));
}

// Under a limit of the address space or of the data, with room for about
// three BLAS work buffers (over 100 MB each) but four threads asked for: the
// calculation runs with fewer threads, whose stacks, buffers and arrays fit
// under the limit together, and the BLAS at one thread. A calculation that
// cannot fit even with one thread is refused with what it needs and what is
// available. Each case runs in a fresh process of its own (the BLAS keeps
// its buffers for good, and a forked child inherits the parent's threads'
// state).
TEST(SolverThreads, UnderAMemoryLimitTheThreadsAreThoseThatFitBesideTheArrays) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#else
    const ThreadsafeDeathTests fresh;
    const int asked = std::min(4, solver_threads::usable_cpus());
    struct Case {
        int resource;
        const char* counted;  // what the limit counts, in /proc/self/status
    };
    for (const Case c : {Case{RLIMIT_DATA, "VmData"}, Case{RLIMIT_AS, "VmSize"}}) {
        SCOPED_TRACE(c.counted);
        const auto run = [&] {
            constexpr std::uint64_t arrays = 20'000'000;
            const std::int64_t limit = status_bytes(c.counted) + 450'000'000;
            const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(c.resource, &lim);
            solver_threads::set_up(asked);
            solver_threads::admit([] { return arrays; });
            const int threads = omp_get_max_threads();
            const bool fits = limit - status_bytes(c.counted) >= static_cast<std::int64_t>(arrays);
            std::fprintf(stderr, "threads %d: lowered %d blas %d fits %d\n", threads,
                         threads >= 1 && (asked < 4 || threads < 4), openblas_get_num_threads(), fits);
            try {
                solver_threads::admit([] { return std::uint64_t{4'000'000'000}; });
                std::fprintf(stderr, "admitted\n");
            } catch (const memory_budget::Shortage& s) {
                std::fprintf(stderr, "refused %d: %s\n", s.needed() > s.available(), s.what());
            }
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                    "lowered 1 blas 1 fits 1\nrefused 1: about [0-9.]+ [MG]B needed, ([0-9.]+ [MG]B for all [0-9]+ "
                    "threads, )?[0-9.]+ [MG]B available");
    }
#endif
}

// Without a limit, on a machine whose memory holds the arrays of two threads
// but not of three: four threads asked for run as two, and a calculation
// that does not fit even one thread is refused.
TEST(SolverThreads, OnAMachineWithLittleMemoryTheThreadsAreThoseWhoseArraysFit) {
    const int saved = omp_get_max_threads();
    memory_budget::state().total = 10'000'000'000;  // a margin of 1 GB
    // What the process holds now, the margin and 260 MB.
    memory_budget::state().available = memory_budget::resident_bytes() + 1'000'000'000 + 260'000'000;
    const auto arrays = [] { return std::uint64_t{50'000'000} + 100'000'000u * omp_get_max_threads(); };
    omp_set_num_threads(4);
    solver_threads::admit(arrays);
    EXPECT_EQ(omp_get_max_threads(), 2);
    omp_set_num_threads(4);
    EXPECT_THROW(solver_threads::admit([] { return std::uint64_t{300'000'000}; }), memory_budget::Shortage);
    memory_budget::state().reset();
    omp_set_num_threads(saved);
}

// Another process's busy threads take CPUs; this process's own do not.
TEST(SolverThreads, IdleCpusCountOtherProcessesRunnableThreadsOnly) {
    const int cpus = solver_threads::usable_cpus();
    std::atomic<bool> stop{false};
    std::vector<std::thread> own;
    for (int k = 0; k < cpus; ++k)
        own.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {}
        });
    // With as many threads of ours busy as there are CPUs, whatever else
    // runs on the machine: a number of CPUs, at least 1.
    for (int sample = 0; sample < 5; ++sample) {
        const int idle = solver_threads::idle_cpus();
        EXPECT_GE(idle, 1);
        EXPECT_LE(idle, cpus);
    }
    stop = true;
    for (std::thread& t : own) t.join();
    // Busy child processes, one per CPU: always runnable, so no CPU is idle.
    // They end with the test whatever it finds.
    std::vector<pid_t> children;
    struct Reaper {
        std::vector<pid_t>& pids;
        ~Reaper() {
            for (pid_t pid : pids) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{children};
    for (int k = 0; k < cpus; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long count = 0;
            for (;;) {
                count = count + 1;
            }
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (int sample = 0; sample < 5; ++sample) EXPECT_EQ(solver_threads::idle_cpus(), 1);
}

}  // namespace
