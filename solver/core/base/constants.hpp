#pragma once

#include <cstdint>

// Process-wide constants of the solver.
namespace constants {

struct State {
    // Missing-value marker: zero until initialize_constants() stores the quiet NaN.
    double rsp_nan = 0.0;
    // Verbosity of the solver's own trace output (0: none; 3: trace the band solves).
    std::int32_t output_level = 0;

    void reset() { *this = State{}; }
};

// The one record of the process.
State& state();

// Sets rsp_nan to the quiet NaN (bits 0x7FF8000000000000).
void initialize_constants();

}  // namespace constants
