#pragma once

#include <cstdint>

#include "core/base/array1.hpp"

// Covariance-sensitivity product CmJkT = Cm * JkT of the Occam iteration: one
// row per inversion cell, one column per datum. Cm is applied as a fixed
// palindromic sequence of line passes (see cmjkt_lapack_dcr2d).
namespace cmjkt_dcr2d {

struct State {
    Array2<double> cmjkt;    // inversion cells x data
    std::int32_t ndiff = 8;  // diffusion rounds
    // Cm, as the passes that made cmjkt apply it, is symmetric: every line
    // operator is symmetric on the cells it reaches and no cell is reached
    // twice in one direction. Then Jk Cm JkT is symmetric too.
    bool symmetric = false;

    // Releases the product and restores the values at load.
    void reset() { *this = State{}; }
};

// The one record of the process.
State& state();

// Releases the product (end of an inversion).
void cleanup_cmjkt_dcr2d();

// The operator of line `index`: dir 1 gives the up-down operator of grid
// column index, dir 2 the left-right operator of grid row index (views into
// the model covariance). Any other dir leaves the pointers as they were.
// `squared` (when given) receives the operator's square, `diagonal` and
// `off` (when given) the diffusion matrix the operator inverts (see
// Diffusion_operator_dcr2d).
void load_cm_dcr2d(std::int32_t index, const Array2<double>*& cm, const Array1<std::int32_t>*& cm_index,
                   std::int32_t dir, const Array2<double>** squared = nullptr,
                   const Array1<double>** diagonal = nullptr, const Array1<double>** off = nullptr);

}  // namespace cmjkt_dcr2d
