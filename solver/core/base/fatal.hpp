#pragma once

#include <stdexcept>
#include <string>

// Fatal conditions of the solver: one calculation runs per process, so a
// condition the solver cannot recover from ends the process. The worker that
// loaded the library then sees a non-zero exit status and no result event.

// Writes every line of the message to standard output as a list-directed
// record (one blank, then the text; do not add the blank yourself), flushes
// standard output and standard error and ends the process with status 1.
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
// broken invariant): the message goes to standard error, the exit status is 2.
[[noreturn]] void runtime_stop(const std::string& message);
