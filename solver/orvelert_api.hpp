#pragma once

#include <cstdint>

#include "core/base/arg_reader.hpp"
#include "orvelert_api.h"

// The solver's run entry and the drivers it dispatches to.
namespace orvelert_api {

// Where the time of the last inversion in this process went, for benchmarks.
// Seconds on the system clock; `forward` counts the forward calculations of
// the set-up and of the trials (a full Jacobian's own forward calculation is
// part of `jacobian`).
struct Inversion_times {
    double forward = 0.0;
    double jacobian = 0.0;
    double cmjkt = 0.0;
    double gram = 0.0;
    double update = 0.0;
    std::int32_t forwards = 0;
    std::int32_t updates = 0;
    std::int32_t iterations = 0;
};

struct State {
    // 1 once a call has passed every argument check; never cleared.
    std::int32_t used = 0;
    Inversion_times inversion_times;
};

// The one record of the process.
State& state();

}  // namespace orvelert_api

// The drivers take the option record, a return code and an iteration count by
// reference; each sets the code to 0 and the count to -1 first. Exported with
// these names, called only by orvelert_run.
extern "C" void solve_inv_(arg_reader::Arg_info& info, std::int32_t& code, std::int32_t& count);
extern "C" void solve_fwd_(arg_reader::Arg_info& info, std::int32_t& code, std::int32_t& count);
