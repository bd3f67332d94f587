#pragma once

#include <cstdint>

#include "core/arg_reader.hpp"
#include "orvelert_api.h"

// The solver's run entry and the drivers it dispatches to.
namespace orvelert_api {

// 1 once a call has passed every argument check; never cleared.
extern std::int32_t used;

}  // namespace orvelert_api

// The drivers take the option record, a return code and an iteration count by
// reference; each sets the code to 0 and the count to -1 first. Exported with
// these names, called only by orvelert_run.
extern "C" void solve_fwd_(arg_reader::Arg_info& info, std::int32_t& code, std::int32_t& count);
