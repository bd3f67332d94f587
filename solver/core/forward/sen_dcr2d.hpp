#pragma once

// Sensitivity state of the inversion: the products of every inversion cell's
// system-matrix derivative with the source potentials (built at the start of
// a full Jacobian and released at its end) and the transposed Jacobian with
// the reference point of its rank-one update.
//
// All of it is one process-wide record, state().

#include <cstdint>

#include "core/base/array1.hpp"
#include "core/survey/dataio_dcr2d.hpp"

namespace sen_dcr2d {

// (dA_i / d sigma_c) * phi_{i,e} for every wavenumber i, source electrode e
// and inversion cell c, as short sparse vectors. Which node a slot holds
// depends only on the cell (the corners it touches), never on i or e, so the
// slots are laid out once per Jacobian and only their values are stored per
// (i, e):
//   cell c owns slots first(c) .. first(c) + nslot(c) - 1;
//   index(t) is the row of the potential array at slot t (0 = unused slot);
//   val(t, (i - 1) * noelec + e) is the product's value there.
// A cell of n grid cells gets 2 (n + 1) slots, enough for the corners of any
// rectangular block of cells.
struct Dcphi_dcr2d_full {
    std::int32_t ninv = 0;
    std::int32_t kmax = 0;  // wavenumbers held
    std::int32_t noelec = 0;
    Array1<std::int32_t> first;
    Array1<std::int32_t> nslot;
    Array1<std::int32_t> index;
    Array2<double> val;
    bool initialized() const { return val.allocated(); }
};

struct Sensitivity_state {
    Dcphi_dcr2d_full dcphi_dcr2d_full;
    // Transposed Jacobian: jkt(c, d) = d ln v_d / d ln rho_c.
    Array2<double> jkt;
    // Reference point of the rank-one update: ln rho per inversion cell and
    // ln v per datum at the last Jacobian; set by the inversion driver.
    Array1<double> logrho_i;
    Array1<double> logr_i;

    // Releases everything, the Jacobian and its reference point included.
    void reset() { *this = Sensitivity_state{}; }
};

// The one record of the process: one inversion runs per process.
Sensitivity_state& state();

// Builds state.dcphi_dcr2d_full for the model attached to `data` from the
// potentials of the forward calculation (columns (i - from) * noelec + e,
// `from` the first wavenumber the array holds): for
// every wavenumber, or with `only` (1..kmax) for that wavenumber alone, in
// columns 1..noelec, so that a Jacobian summed one wavenumber at a time
// holds the products of one wavenumber only. The
// stencil derivatives of dcr2dphy (dcm_dcr2d, idcm_dcr2d and the wavenumbers
// k) must exist for this model. The products are exact derivatives of the
// assembled matrix: stencil rows from the stencil derivatives, and on a model
// with ground nodes the rows of finite-element nodes from the split cells'
// element matrices. A cut cell outside every inversion cell is reported on
// standard output.
void compute_dcphi_full_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data, const Array2<double>& potential,
                              std::int32_t kmax, std::int32_t noelec, std::int32_t only = 0, std::int32_t from = 1);

// Releases the products; the Jacobian and its reference point stay.
void clear_sensitivity_cache();

}  // namespace sen_dcr2d
