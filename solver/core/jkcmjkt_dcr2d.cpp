/*
 * Holds one shared state; reset clears it but keeps the generation counter rising, as
 * gramman_changed does.
 */
#include "core/jkcmjkt_dcr2d.hpp"

namespace jkcmjkt_dcr2d {

State state;

void reset() {
    const std::uint64_t next = state.generation + 1;
    state = State{};
    state.generation = next;
}

void gramman_changed() { ++state.generation; }

}  // namespace jkcmjkt_dcr2d
