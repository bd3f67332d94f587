#pragma once

// Runs the solver library's entry in a fresh process, the way the worker does:
// one calculation per process, options packed into 256-byte slots, progress
// collected through the callback. The child is this test program itself,
// started again with the request in its environment; its main runs
// orvelert_run before the test framework starts and exits.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace solver_run {

struct Progress {
    std::int32_t stage;
    std::int32_t iteration;
    double value;
};

struct Call {
    std::int32_t code = -99;
    std::int32_t status = -99;
    std::vector<Progress> progress;
};

struct Result {
    int exit_status = -1;     // of the child process; -1 when it did not exit normally
    std::vector<Call> calls;  // one per orvelert_run call that returned
    std::string log;          // the child's standard output and standard error
};

using Options = std::vector<std::pair<std::string, std::string>>;

// Calls orvelert_run `calls` times in one new process, with the option pairs
// in order. Files of the run (request, result, log) go into `folder`; the
// process works in `workdir` when one is given (else in the caller's), with
// `blas_threads` threads in the BLAS library.
Result run(const std::filesystem::path& folder, std::int32_t mode, const Options& options, int calls = 1,
           const std::filesystem::path& workdir = {}, int blas_threads = 1);

// In a child started by run(): runs its request and exits. Otherwise returns.
// Called first thing in main, once every static object of the program (the
// solver's among them) has been initialised.
void run_child_request();

// The slot block of the option pairs: 256 zero-filled bytes per text.
std::vector<char> pack(const Options& options);

}  // namespace solver_run
