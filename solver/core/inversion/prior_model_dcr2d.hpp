#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/array1.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/base/param_dcr2d.hpp"

// The starting model of an inversion that is given no model file: the
// automatic inversion grid laid out from the electrodes and the topography,
// and the homogeneous half-space on it whose conductivity comes from
// "-initial_rho" or from the data.
namespace prior_model_dcr2d {

struct Prior_model_state {
    double espacing = 0.0;    // electrode spacing a (m) the grid is built for
    // Tolerance, as a fraction of a, deciding whether a position or depth is
    // already a node: far below any cell, far above the rounding of positions
    // that lie millions of metres from x = 0.
    double grid_tol = 1e-6;

    void reset() { *this = Prior_model_state{}; }
};

Prior_model_state& state();

// Most revision cycles of the grid along sloping ground before the build is
// given up as not settling.
inline constexpr int max_revise_cycles = 50;

// Start conductivity (S/m): 1 / rho0 when rho0 is not 0, else 1 / the
// geometric mean of the data's apparent resistivities (values times factors
// for a set of transfer resistances whose smallest factor is positive, else
// the values as they are). info is the averaging tag of the receiving model
// (3 characters).
double compute_initial_conductivity_dcr2d(const dataio_dcr2d::Main_data_dcr2d& d, std::string_view info, double rho0);

// Builds the homogeneous starting model on the automatic grid: sets
// state.espacing from the data, rescales param_dcr2d::state().airresist by the start
// conductivity (at most 2e9 ohm-m), initialises `model` (whose grid pointer
// the caller has set) with approximation `approx` and the data's topography,
// and stores the start resistivity into rho0 when rho0 was 0. s_grid: the
// depths of a vertical-grid file, when one was read.
void create_prior_model_dcr2d(const dataio_dcr2d::Main_data_dcr2d& d, dcr2dphy::Model_inv_dcr2d& model,
                              param_dcr2d::Approximation approx, double& rho0, const Array1<double>* s_grid = nullptr);

// Node positions xS and node depths zS (ascending, distinct) of the automatic
// grid: a node at every surface point, cells between the points refined by
// the slope (on gentle ground param_dcr2d::state().nxgrid, twice that where
// the ground has relief), ten cells of doubling width (0.5a .. 256a) beyond
// each end, the 23 deep layers of the default vertical grid below the
// deepest surface point and under every electrode no thicker layers than
// that table hung from the electrode, the depths of s_grid, and finally the
// revision along sloping ground. Topography positions must increase along
// the line.
void create_grid_model_dcr2d(const dataio_dcr2d::Main_data_dcr2d& d, Array1<double>& xS, Array1<double>& zS,
                             const Array1<double>* s_grid = nullptr);

// Adds nodes along every sloping segment until the number of cell columns
// between its end points equals the number of cell rows between their depths,
// so the cells follow the slope as a regular staircase. angle: the slope of
// each segment in degrees. A grid that has not settled after
// max_revise_cycles cycles ends the process.
void revise_grid(const dataio_dcr2d::Main_data_dcr2d& d, const Array1<double>& angle, Array1<double>& xS,
                 Array1<double>& zS);

}  // namespace prior_model_dcr2d
