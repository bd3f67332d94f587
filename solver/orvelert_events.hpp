#pragma once

#include <cstdint>

// Progress channel of a running calculation. The drivers report each stage
// through emit_progress; the entry installs the caller's callback while a
// driver runs and removes it afterwards.
namespace orvelert_events {

// C callback of the caller: stage, iteration, value, all by value.
using Progress_callback = void (*)(std::int32_t stage, std::int32_t iteration, double value);

struct State {
    // The caller's callback while a driver runs; null at all other times.
    Progress_callback progress = nullptr;
};

// The one record of the process.
State& state();

// Flushes standard output and standard error (so that the caller's log is
// complete up to this report), then hands the report to the callback if one
// is installed. Called only from the driver's own thread.
void emit_progress(const std::int32_t& stage, const std::int32_t& iteration, const double& value);

}  // namespace orvelert_events
