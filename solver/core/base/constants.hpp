#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Magnitudes no survey has, far beyond any real one. A value past them is a
// mistake in the file (a shifted column, a cell left at an instrument's
// overflow marker) whose square or reciprocal would overflow or vanish in the
// calculation, so every reader refuses it where it stands.
//
// Positions, coordinates, elevations, spacings and depths in metres.
inline constexpr double max_position = 1.0e7;
// Data values: resistances, apparent resistivities, their errors,
// chargeabilities, geometric factors; and model resistivities (ohm-m).
inline constexpr double max_data_value = 1.0e15;

// Why a value read as `what` cannot be a position / a data value (or model
// resistivity), naming the value and the bound; nothing when it can be one.
std::optional<std::string> position_fault(double value, std::string_view what);
std::optional<std::string> data_value_fault(double value, std::string_view what);

// A value as these messages show it: six significant digits, enough to find
// it in its file ("%g").
std::string shown(double value);

}  // namespace constants
