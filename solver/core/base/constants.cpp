#include "core/base/constants.hpp"

#include <bit>

namespace constants {

State& state() {
    static State s;
    return s;
}

void initialize_constants() { state().rsp_nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}); }

}  // namespace constants
