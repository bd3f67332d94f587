#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/task_threads.hpp"

namespace {

// Every task waits until all have started, so they can only end if they run
// side by side; each sees its own team size, in its default and in the team
// of a region it opens, and the caller's default comes back.
TEST(TaskThreads, TasksRunSideBySideEachWithItsOwnTeam) {
    const int saved = omp_get_max_threads();
    for (int round = 0; round < 2; ++round) {  // the second on the kept helpers
        const std::vector<std::int32_t> teams{3, 2, 1};
        std::vector<int> defaults(3, 0), regions(3, 0);
        std::atomic<int> started{0};
        std::atomic<bool> all_met{true};
        task_threads::run(teams, [&](std::int32_t k) {
            ++started;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (started.load() < 3) {
                if (std::chrono::steady_clock::now() > deadline) {
                    all_met = false;
                    break;
                }
                std::this_thread::yield();
            }
            defaults[k] = omp_get_max_threads();
#pragma omp parallel
            {
#pragma omp single
                regions[k] = omp_get_num_threads();
            }
        });
        EXPECT_TRUE(all_met.load());
        EXPECT_EQ(defaults, (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(regions, (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(omp_get_max_threads(), saved);
    }
}

TEST(TaskThreads, AnExceptionOfATaskIsThrownOnceAllHaveEnded) {
    std::atomic<int> ended{0};
    EXPECT_THROW(task_threads::run({1, 1, 1},
                                   [&](std::int32_t k) {
                                       if (k == 1) throw std::runtime_error("task 1");
                                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                       ++ended;
                                   }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 2);
    // The helpers serve the next run as before.
    std::atomic<int> ran{0};
    task_threads::run({1, 1, 1}, [&](std::int32_t) { ++ran; });
    EXPECT_EQ(ran.load(), 3);
}

}  // namespace
