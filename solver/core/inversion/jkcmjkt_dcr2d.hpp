#pragma once

#include <cstdint>

#include "core/base/array1.hpp"

// Gram matrix G = Jk * Cm * JkT of the Occam iteration (data x data).
namespace jkcmjkt_dcr2d {

struct State {
    Array2<double> gramman;
    // Counts the changes of gramman, so that work derived from it (the model
    // update's eigendecomposition) knows when it is stale.
    std::uint64_t generation = 0;

    // Releases the matrix and restores the values at load (the generation keeps
    // counting, so nothing derived from an earlier matrix is taken as current).
    void reset() {
        const std::uint64_t next = generation + 1;
        *this = State{};
        generation = next;
    }
};

// The one record of the process.
State& state();

// To be called after anything writes gramman other than cal_gramman_dcr2d.
void gramman_changed();

}  // namespace jkcmjkt_dcr2d
