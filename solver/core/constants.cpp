/*
 * Holds the missing-value marker and trace level; the marker stays zero until initialize_constants
 * runs.
 */
#include "core/constants.hpp"

#include <bit>

namespace constants {

double rsp_nan = 0.0;
std::int32_t output_level = 0;

void initialize_constants() { rsp_nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}); }

}  // namespace constants
