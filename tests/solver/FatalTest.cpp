/*
 * Runs fatal_stop in a child process and checks the exit status of 1, that output already sent to
 * std::cout and C stdio is flushed before the message, and that each message line is its own
 * record opened by a blank. With array checks compiled in, bad indexing ends the process with
 * status 2.
 */
#include "core/base/array1.hpp"
#include "core/base/fatal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "ChildProcess.hpp"

TEST(Fatal, FatalStopWritesRecordsFlushesAndExitsWithStatusOne) {
    const ChildResult e = run_in_child([] {
        std::cout << "pending ";
        std::printf("stdio ");
        fatal_stop("Incorrect survey type");
    });
    EXPECT_EQ(e.status, 1);
    // The two spaces are the trailing space of "stdio " plus the blank that opens the message
    // record.
    EXPECT_EQ(e.out, "pending stdio  Incorrect survey type\n");
}

TEST(Fatal, EachLineOfTheMessageIsItsOwnRecord) {
    const ChildResult e = run_in_child(
        [] { fatal_stop("Please initialize forward model before initialize inverse model!!!\nBy using x\n"); });
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.out, " Please initialize forward model before initialize inverse model!!!\n By using x\n");
}

#if ORVEL_ARRAY_CHECKS
TEST(FatalDeathTest, IndexOutsideAnArrayEndsTheProcess) {
    Array1<int> a(3);
    EXPECT_EXIT(a(4) = 1, testing::ExitedWithCode(2), "index 4 outside 1:3 at .*FatalTest.cpp");
    Array2<double> m(2, 3);
    EXPECT_EXIT(m(3, 1) = 1.0, testing::ExitedWithCode(2), "row 3 outside 1:2");
    // A default-constructed array has no storage, so even index 1 is refused.
    Array1<double> none;
    EXPECT_EXIT(none(1) = 1.0, testing::ExitedWithCode(2), "not allocated");
}
#endif
