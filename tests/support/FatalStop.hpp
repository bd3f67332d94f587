#pragma once

// The one death-test macro of the tests: a fatal solver condition ends the
// process with code 1 after printing its message.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

// Death tests match standard error; the solver's fatal messages go to standard
// output, so the dying statement sends one into the other first.
#define ORVEL_EXPECT_FATAL(statement, regex)      \
    EXPECT_EXIT(                                  \
        {                                         \
            ::dup2(STDERR_FILENO, STDOUT_FILENO); \
            statement;                            \
        },                                        \
        ::testing::ExitedWithCode(1), regex)

// A process that has started OpenMP threads cannot fork a child that uses them
// again: while this guard lives, death tests re-execute the test program
// instead of forking (the child's output then begins with gtest's own line).
class ThreadsafeDeathTests {
public:
    ThreadsafeDeathTests() : saved_(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    ~ThreadsafeDeathTests() { GTEST_FLAG_SET(death_test_style, saved_); }
    ThreadsafeDeathTests(const ThreadsafeDeathTests&) = delete;
    ThreadsafeDeathTests& operator=(const ThreadsafeDeathTests&) = delete;

private:
    std::string saved_;
};
