/*
 * Keeps one receiver dictionary per process, filled by setup_rxdict_dcr2d from location columns
 * and queried by id or by coordinate pair through the shared last-match linear scans. Setup must
 * come before any lookup; a failed lookup prints a notice to standard output.
 */
#include "core/survey/rxtypes_dcr2d.hpp"

#include <iostream>

#include "core/survey/dictionary_lookup.hpp"

namespace rxtypes_dcr2d {

State& state() {
    // A function-local static, built on the first call and shared by every caller.
    static State s;
    return s;
}

void setup_rxdict_dcr2d(std::int32_t n, const Array2<double>& location, const Array1<std::int32_t>* kk) {
    Array1<Dc2drx>& dict = state().rxdict_dcr2d;
    // Reallocates only when the size differs; every entry is overwritten below either way.
    if (!dict.allocated() || dict.size() != n) dict.allocate(n);
    for (std::int32_t i = 1; i <= n; ++i) {
        Dc2drx& e = dict(i);
        e.location = {location(1, i), location(2, i), location(3, i), location(4, i)};
        e.id = kk ? (*kk)(i) : i;
    }
}

void rx_id_to_position_dcr2d(std::array<double, 2>& rxpos, std::int32_t id, std::int32_t which) {
    // On a miss rxpos holds NaN in the missing values.
    if (!dictionary_lookup::id_to_position(state().rxdict_dcr2d, rxpos, id, which))
        std::cout << " rx ID is not exist\n";
}

std::int32_t rx_position_to_id_dcr2d(const std::array<double, 2>& pos, std::int32_t which) {
    const std::int32_t id = dictionary_lookup::position_to_id(state().rxdict_dcr2d, pos, which);
    // position_to_id returns 0 when no entry matches.
    if (id == 0) std::cout << " rx position is not exist\n";
    return id;
}

void deall_rxdict_dcr2d() { state().rxdict_dcr2d.deallocate(); }

}  // namespace rxtypes_dcr2d
