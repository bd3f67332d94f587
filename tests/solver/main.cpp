// The solver tests' main: a child process that solver_run::run() started
// runs its calculation here and exits; any other start runs the tests.

#include <gtest/gtest.h>

#include "SolverRunSupport.hpp"

int main(int argc, char** argv) {
    solver_run::run_child_request();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
