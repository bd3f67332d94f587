/*
 * Keeps the cmjkt record with its reset and release, and points callers at the diffusion matrix
 * and element index of one inversion entry: dir 1 takes them from diffu_ud, dir 2 from diffu_lr,
 * and any other dir leaves both pointers unchanged.
 */
#include "core/cmjkt_dcr2d.hpp"

#include "core/model_inv_parameters_dcr2d.hpp"

namespace cmjkt_dcr2d {

State state;

void reset() { state = State{}; }

void cleanup_cmjkt_dcr2d() { state.cmjkt.deallocate(); }

void load_cm_dcr2d(std::int32_t index, const Array2<double>*& cm, const Array1<std::int32_t>*& cm_index,
                   std::int32_t dir) {
    const auto& mip = model_inv_parameters_dcr2d::state;
    if (dir == 1) {
        cm = &mip.diffu_ud(index).matrix;
        cm_index = &mip.diffu_ud(index).eindex;
    } else if (dir == 2) {
        cm = &mip.diffu_lr(index).matrix;
        cm_index = &mip.diffu_lr(index).eindex;
    }
}

}  // namespace cmjkt_dcr2d
