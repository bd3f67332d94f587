#pragma once

#include <array>
#include <cstdint>

#include "core/base/array1.hpp"

// Transmitter dictionary: the electrodes that serve as current electrodes
// somewhere in the loaded data, with their global electrode numbers.
//
// Every entry carries four coordinates: horizontal x, z (the modelling pair)
// and the x as the survey file gave it, z (the file pair). The selector
// `which` = 1 picks the modelling pair, any other value the file pair.
namespace txtypes_dcr2d {

struct Dc2dtx {
    std::int32_t count = 1;            // 1 in a newly created dictionary; not read by the solver
    std::array<double, 4> location{};  // horizontal x, z, given x, z
    double value = 0.0;                // row 1 of the builder's input; not read by the solver
    std::int32_t id = 0;               // global electrode number (row of pelec_dcr2d)
};

// The module's state: one dictionary per process, entries 1..n.
struct State {
    Array1<Dc2dtx> txdict_dcr2d;

    void reset() { *this = State{}; }
};

State& state();

// Builds the dictionary from n columns of (value, horizontal x, z, given x, z).
// The ids are kk(1..n) when given, else 1..n. A dictionary that already has n
// entries is reused (its counts stay).
void setup_txdict_dcr2d(std::int32_t n, const Array2<double>& transmitters, const Array1<std::int32_t>* kk = nullptr);

// txpos = the selected pair of the entry with that id (the last one when ids
// repeat); NaN and a printed line when there is none.
void tx_id_to_position_dcr2d(std::array<double, 2>& txpos, std::int32_t id, std::int32_t which);

// The id of the entry whose selected pair equals pos exactly (the last one
// when several do); 0 and a printed line when none does.
std::int32_t tx_position_to_id_dcr2d(const std::array<double, 2>& pos, std::int32_t which);

// Frees the dictionary.
void deall_txdict_dcr2d();

}  // namespace txtypes_dcr2d
