#pragma once

#include <array>
#include <cstdint>

#include "core/base/array1.hpp"

// Receiver dictionary: the electrodes that serve as potential electrodes
// somewhere in the loaded data. Coordinates and selector as in the
// transmitter dictionary (txtypes_dcr2d).
namespace rxtypes_dcr2d {

struct Dc2drx {
    std::int32_t id = 0;               // global electrode number (row of pelec_dcr2d)
    std::array<double, 4> location{};  // horizontal x, z, given x, z
};

// The module's state: one dictionary per process, entries 1..n.
struct State {
    Array1<Dc2drx> rxdict_dcr2d;

    void reset() { *this = State{}; }
};

State& state();

// Builds the dictionary from n columns of (horizontal x, z, given x, z); ids
// from kk(1..n) when given, else 1..n. A dictionary of n entries is reused.
void setup_rxdict_dcr2d(std::int32_t n, const Array2<double>& location, const Array1<std::int32_t>* kk = nullptr);

void rx_id_to_position_dcr2d(std::array<double, 2>& rxpos, std::int32_t id, std::int32_t which);
std::int32_t rx_position_to_id_dcr2d(const std::array<double, 2>& pos, std::int32_t which);

void deall_rxdict_dcr2d();

}  // namespace rxtypes_dcr2d
