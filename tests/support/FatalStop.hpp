#pragma once

// The one death-test macro of the tests: a fatal solver condition ends the
// process with code 1 after printing its message.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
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
// The child starts on one OpenMP and one BLAS thread, as every test runs
// under ctest, whatever environment the program itself was started in: the
// BLAS library starts its threads, each with its work buffer, as it is
// loaded, before any test could hold it at one.
class ThreadsafeDeathTests {
public:
    ThreadsafeDeathTests() : saved_(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        for (Variable& v : variables_) {
            if (const char* value = std::getenv(v.name)) v.saved = value;
            setenv(v.name, "1", 1);
        }
    }
    ~ThreadsafeDeathTests() {
        GTEST_FLAG_SET(death_test_style, saved_);
        for (const Variable& v : variables_) {
            if (v.saved) {
                setenv(v.name, v.saved->c_str(), 1);
            } else {
                unsetenv(v.name);
            }
        }
    }
    ThreadsafeDeathTests(const ThreadsafeDeathTests&) = delete;
    ThreadsafeDeathTests& operator=(const ThreadsafeDeathTests&) = delete;

private:
    struct Variable {
        const char* name;
        std::optional<std::string> saved;
    };
    std::string saved_;
    Variable variables_[2] = {{"OMP_NUM_THREADS", std::nullopt}, {"OPENBLAS_NUM_THREADS", std::nullopt}};
};
