// The thread count of a calculation against the CPUs the process may use.

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base/blas_threads.hpp"
#include "core/base/solver_threads.hpp"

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
