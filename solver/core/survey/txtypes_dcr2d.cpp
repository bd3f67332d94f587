/*
 * Keeps one transmitter dictionary per process in a function-local static and maps between entry
 * ids and coordinate pairs through dictionary_lookup. setup_txdict_dcr2d must run before either
 * lookup, and a failed lookup prints a line instead of stopping.
 */
#include "core/survey/txtypes_dcr2d.hpp"

#include <iostream>

#include "core/survey/dictionary_lookup.hpp"

namespace txtypes_dcr2d {

State& state() {
    static State s;
    return s;
}

void setup_txdict_dcr2d(std::int32_t n, const Array2<double>& transmitters, const Array1<std::int32_t>* kk) {
    Array1<Dc2dtx>& dict = state().txdict_dcr2d;
    // Reallocates only when the size differs, so a dictionary that already has n entries keeps its
    // count fields.
    if (!dict.allocated() || dict.size() != n) dict.allocate(n);
    for (std::int32_t i = 1; i <= n; ++i) {
        Dc2dtx& e = dict(i);
        e.location = {transmitters(2, i), transmitters(3, i), transmitters(4, i), transmitters(5, i)};
        e.value = transmitters(1, i);
        e.id = kk ? (*kk)(i) : i;
    }
}

void tx_id_to_position_dcr2d(std::array<double, 2>& txpos, std::int32_t id, std::int32_t which) {
    if (!dictionary_lookup::id_to_position(state().txdict_dcr2d, txpos, id, which))
        std::cout << " Tx ID is.NOT.exist " << id << '\n';
}

std::int32_t tx_position_to_id_dcr2d(const std::array<double, 2>& pos, std::int32_t which) {
    const std::int32_t id = dictionary_lookup::position_to_id(state().txdict_dcr2d, pos, which);
    if (id == 0) std::cout << " Tx position is.NOT.exist\n";
    return id;
}

void deall_txdict_dcr2d() { state().txdict_dcr2d.deallocate(); }

}  // namespace txtypes_dcr2d
