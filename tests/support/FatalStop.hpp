#pragma once

// The one death-test macro of the tests: a fatal solver condition ends the
// process with code 1 after printing its message.

#include <gtest/gtest.h>
#include <unistd.h>

// Death tests match standard error; the solver's fatal messages go to standard
// output, so the dying statement sends one into the other first.
#define ORVEL_EXPECT_FATAL(statement, regex)                 \
    EXPECT_EXIT(                                             \
        {                                                    \
            ::dup2(STDERR_FILENO, STDOUT_FILENO);            \
            statement;                                       \
        },                                                   \
        ::testing::ExitedWithCode(1), regex)
