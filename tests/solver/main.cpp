// The solver tests' main: a child process that solver_run::run() or
// fresh_child::run() started runs its calculation or body here and exits;
// any other start runs the tests.

#include <gtest/gtest.h>

#include "ChildProcess.hpp"
#include "SolverRunSupport.hpp"

int main(int argc, char** argv) {
    solver_run::run_child_request();
    fresh_child::run_requested(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
