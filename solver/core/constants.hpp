#pragma once

#include <cstdint>

// Process-wide constants of the solver.
namespace constants {

// Missing-value marker: zero until initialize_constants() stores the quiet NaN.
extern double rsp_nan;
// Verbosity of the solver's own trace output (0: none; 3: trace the band solves).
extern std::int32_t output_level;

// Sets rsp_nan to the quiet NaN (bits 0x7FF8000000000000).
void initialize_constants();

}  // namespace constants
