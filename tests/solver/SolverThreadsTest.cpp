// The thread count of a calculation against the CPUs the process may use.

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <thread>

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

}  // namespace
