#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Fatal conditions of the solver: one calculation runs per process, so a
// condition the solver cannot recover from ends the process. The caller of the
// library learns the reason through its failure handler (below), called just
// before the process ends; its run log holds the message as well.

// Called with the reason of a failed calculation, its lines joined by blanks:
// before orvelert_run returns a failure it has a reason for (`ending` 0), and
// before the library ends the process (`ending` 1). Null: nobody is told.
using Failure_handler = void (*)(const char* reason, std::int32_t ending);
void set_failure_handler(Failure_handler handler);

// Tells the failure handler, if one is set, of a failure that returns.
void report_failure(const std::string& reason);

// Writes every line of the message to standard output as a list-directed
// record (one blank, then the text; do not add the blank yourself), flushes
// standard output and standard error, tells the failure handler and ends the
// process with status 1. Of threads that stop at once, the first one's message
// is the one given; the others wait for the end.
[[noreturn]] void fatal_stop(const std::string& message);

// A fatal input condition found where the calculation can still unwind (no
// parallel region running, no half-written file): orvelert_run catches it,
// prints its message as fatal_stop would and returns a failure code, so the
// worker reports the failure itself.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the message as fatal_stop does, without ending the process.
void print_fatal_message(const std::string& message);

// Ends the process after an internal fault (an index outside an array, a
// broken invariant): the message goes to standard error and to the failure
// handler, the exit status is 2.
[[noreturn]] void runtime_stop(const std::string& message);
