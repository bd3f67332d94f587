/*
 * Holds the single CmJkT record of the process and hands out views of the line diffusion operators
 * kept by model_inv_parameters_dcr2d.
 */
#include "core/inversion/cmjkt_dcr2d.hpp"

#include "core/inversion/model_inv_parameters_dcr2d.hpp"

namespace cmjkt_dcr2d {

// A function-local static is built on the first call and then shared by every caller.
State& state() {
    static State s;
    return s;
}

void cleanup_cmjkt_dcr2d() { state().cmjkt.deallocate(); }

void load_cm_dcr2d(std::int32_t index, const Array2<double>*& cm, const Array1<std::int32_t>*& cm_index,
                   std::int32_t dir, const Array2<double>** squared, const Array1<double>** diagonal,
                   const Array1<double>** off) {
    const auto& mip = model_inv_parameters_dcr2d::state();
    if (dir != 1 && dir != 2) return;
    // The pointers handed out refer into the model parameter state.
    const auto& op = dir == 1 ? mip.diffu_ud(index) : mip.diffu_lr(index);
    cm = &op.matrix;
    cm_index = &op.eindex;
    if (squared != nullptr) *squared = &op.squared;
    if (diagonal != nullptr) *diagonal = &op.diagonal;
    if (off != nullptr) *off = &op.off;
}

}  // namespace cmjkt_dcr2d
