#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "orvel/Cancellation.hpp"
#include "orvel/NativeEvent.hpp"
#include "orvel/NativeRequest.hpp"

namespace orvel {

// Receives the events of a calculation. Called from the calculation's thread
// and from the log-tail thread, possibly at once, in no order between the two.
using EventSink = std::function<void(const NativeEvent&)>;

namespace NativeRunner {

// Environment variable that tells the worker to leave its standard output
// unbuffered, so the run log grows line by line while the solver works.
inline constexpr const char* unbufferedVariable = "ORVELERT_UNBUFFERED";

// Log-tail period.
inline constexpr std::chrono::milliseconds tailPeriod{150};

// Runs one solver pass in a worker process: checks the request, creates the
// run folder and an empty run log, starts the worker (no arguments, current
// directory the run folder, pipes on standard input and output, standard
// error on the log), sends the request, forwards the log's "!" lines and the
// worker's events to the sink, and waits for the worker to end.
// Returns the iteration of the worker's "result" event. Throws
// CancellationError when the token was stopped, EngineError when the request
// is invalid or the worker failed, std::system_error or
// std::filesystem::filesystem_error when a file operation or the launch fails.
std::int64_t run(const NativeRequest& request, const std::filesystem::path& worker, Cancellation& cancellation,
                 const EventSink& event);

}  // namespace NativeRunner

}  // namespace orvel
