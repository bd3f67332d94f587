#pragma once

#include <cstdint>

#include "core/survey/dataio_dcr2d.hpp"

// Jacobian of the inversion, J(d, c) = d ln v_d / d ln rho_c, stored
// transposed in sen_dcr2d::state().jkt (inversion cell x datum).
namespace sen_lapack_dcr2d {

// mode 0: full computation by the adjoint method. Runs the forward
// calculation (data.val becomes the response of the attached model, the
// potentials stay in fwd_dcr2d::potential_dcr2d), then contracts the source
// potentials with each cell's matrix derivative and the receiver potentials.
// Any other mode: Broyden's rank-one update of the previous Jacobian from the
// change since the reference point sen_dcr2d::state().logrho_i / logr_i, with
// data.val the response of the current model; data.val is not changed. An
// unchanged model leaves the Jacobian as it is. The first call must be a full
// one.
void compute_sensitivity_lapack_dcr2d(dataio_dcr2d::Main_data_dcr2d& data, std::int32_t mode);

}  // namespace sen_lapack_dcr2d
