#include "orvelert_events.hpp"

#include <cstdio>
#include <iostream>

namespace orvelert_events {

State& state() {
    static State s;
    return s;
}

void emit_progress(const std::int32_t& stage, const std::int32_t& iteration, const double& value) {
    // Both the C and the C++ streams carry solver output; flush them all before
    // the caller looks at the log.
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::fflush(stderr);
    if (state().progress != nullptr) state().progress(stage, iteration, value);
}

}  // namespace orvelert_events
