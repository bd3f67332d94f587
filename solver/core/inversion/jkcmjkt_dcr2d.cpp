/*
 * Holds the process-wide Gram matrix record and counts its changes.
 */
#include "core/inversion/jkcmjkt_dcr2d.hpp"

namespace jkcmjkt_dcr2d {

State& state() {
    static State s;
    return s;
}

void gramman_changed() { ++state().generation; }

}  // namespace jkcmjkt_dcr2d
