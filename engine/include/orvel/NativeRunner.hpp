#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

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

// Time a worker gets to end after its "result" or "error" event before it is
// ended (SIGTERM, then SIGKILL after Cancellation::killDelay).
inline constexpr std::chrono::milliseconds exitGrace{2000};

// Longest reason taken from a run log into a failure message, in bytes.
inline constexpr std::size_t maxSolverMessageBytes = 300;

// The solver's own last message in a run log: its non-empty lines after the
// last progress line ("!" line), joined by blanks and cut at
// maxSolverMessageBytes; empty when the log has none or cannot be read.
std::string lastSolverMessage(const std::filesystem::path& log);

// A failure message with its reason: message + ": " + the log's last solver
// message (or the system's "No space left on device" when the log is empty
// and its folder is full) + ". Log: " + the log path; when the message and
// the log's reason hold the same words (the worker passed the solver's reason
// on), the message + ". Log: " + the path. Without a reason the message stays
// as it is, followed by ". Log: " + the path when logNamed.
std::string failureWithReason(const std::string& message, const std::filesystem::path& log, bool logNamed);

// Runs one solver pass in a worker process: checks the request, creates the
// run folder and an empty run log, starts the worker (no arguments, current
// directory the run folder, pipes on standard input and output, standard
// error on the log), sends the request, forwards the log's "!" lines and the
// worker's events to the sink, and waits for the worker to end; a worker
// that has given its "result" or "error" event gets exitGrace to end, then is
// ended, and the run ends with the outcome it gave.
// Returns the iteration of the worker's "result" event. Throws
// CancellationError when the token was stopped, EngineError when the request
// is invalid or the worker failed, std::system_error or
// std::filesystem::filesystem_error when a file operation or the launch fails.
std::int64_t run(const NativeRequest& request, const std::filesystem::path& worker, Cancellation& cancellation,
                 const EventSink& event);

}  // namespace NativeRunner

}  // namespace orvel
