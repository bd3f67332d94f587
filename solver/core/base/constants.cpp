/*
 * Holds the process's single State and the checks that refuse a value read from a file as too
 * large to be a position or a data value, wording the refusal with the value and the bound.
 */
#include "core/base/constants.hpp"

#include <bit>
#include <cmath>
#include <cstdio>

namespace constants {

State& state() {
    // A function-local static: one State for the process, constructed on the first call.
    static State s;
    return s;
}

void initialize_constants() { state().rsp_nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}); }
}  // namespace constants

namespace constants {

std::string shown(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::optional<std::string> position_fault(double value, std::string_view what) {
    // NaN fails this comparison and so falls through to the isnan test; an infinity gets the bound
    // message.
    if (std::fabs(value) <= max_position) return std::nullopt;
    if (std::isnan(value)) return std::string(what) + " is not a number";
    return std::string(what) + " " + shown(value) + " lies beyond " + shown(max_position) +
           " m from the origin, farther than any survey reaches";
}

std::optional<std::string> data_value_fault(double value, std::string_view what) {
    if (std::fabs(value) <= max_data_value) return std::nullopt;
    if (std::isnan(value)) return std::string(what) + " is not a number";
    return std::string(what) + " " + shown(value) + " exceeds " + shown(max_data_value) +
           " in magnitude, more than any survey measures";
}
}  // namespace constants
