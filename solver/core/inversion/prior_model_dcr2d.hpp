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
// grid, laid out in the grid spacing a (the data set's spacing, or the
// closest distance between a current and a potential electrode of a datum
// when that is well below it). Both paths put a node at every surface point,
// extend both ends with at least ten cells of doubling width (0.5a .. 256a)
// and take the depths of s_grid. A level line gets param_dcr2d::state().nxgrid
// equal cells between even neighbours (cells graded from each point's own
// fine width across gaps and out to remote electrodes), the layers of the
// default vertical grid below its ground, and one more node in every cell at
// least twice its segment's target width. A line with relief gets half as
// many columns again (more on steep segments), finer end extensions where it
// ends on a slope, rows that follow its ground with the layers of the
// default vertical grid below its lowest point, and columns wherever the
// ground crosses more than one row between two columns or bends away from
// the straight line between them. An electrode within 0.2 grid spacings of
// the top corner of a wall of its surveyed ground (steeper than 60 degrees),
// and not on the corner, gets four equal columns on each side of it, each
// half its distance from the corner, graded into the line's columns, and
// rows as fine at its depth. Topography positions must increase along the
// line.
void create_grid_model_dcr2d(const dataio_dcr2d::Main_data_dcr2d& d, Array1<double>& xS, Array1<double>& zS,
                             const Array1<double>* s_grid = nullptr);

}  // namespace prior_model_dcr2d
