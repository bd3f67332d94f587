#pragma once

// Role: transform state. Electrode rows, unit sources, potentials and the wavenumber sum.

// State and helpers of the forward calculation of a data set: the node of each
// electrode, the unit sources, the potentials of the last calculation and the
// response as a weighted sum over the wavenumbers. The driver is
// fwd_lapack_dcr2d::dcr2dfwd_lapack.
//
// The state is process-wide and kept between calls (one calculation runs per
// process): the electrode nodes and the unit sources are computed once and
// reused by every later forward calculation of the same electrodes on the same
// mesh; the potentials of the last call stay for the sensitivities.

#include <array>
#include <cstdint>
#include <string>

#include "core/base/array1.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/base/grid2d_dcr.hpp"
#include "core/base/param_dcr2d.hpp"

namespace fwd_dcr2d {

// State of the forward calculation kept between calls. The grid, its node
// count and the wavenumbers are not kept here: they come from the model and
// the driver on every call (the stencil's copy is dcr2dphy::state()).
struct Forward_state {
    // Potentials of the last call: rows = nodes of the solve (all grid nodes,
    // or the ground nodes of an "hy" model); column (i - 1) * noelec + e = unit
    // source at electrode e, wavenumber i.
    Array2<double> potential_dcr2d;
    // Unit sources: for each column of potential_dcr2d the row of its source
    // electrode's node, where the right-hand side is 1.0 (0 elsewhere); 0 = a
    // column without source (an electrode that serves no datum).
    Array1<std::int32_t> source_row;
    std::int32_t noelec = 0;  // electrodes of the data set
    // Row of potential_dcr2d at each electrode's node, 0 = not set.
    Array1<std::int32_t> gie_dcr2d;
    // Set when potential_dcr2d holds the potentials at the electrodes only
    // (row e at electrode e) instead of those of every node.
    bool electrode_rows = false;
    // Method handed to the solves; the driver sets it from "-approx".
    param_dcr2d::Approximation approx = param_dcr2d::Approximation::hy;
    // Set when global_index_electrode_cal_dcr2d changed the electrode rows, so
    // the unit sources have to be built again; the driver clears it.
    bool rows_changed = false;
    // The model file the driver read the model from (empty for the automatic
    // grid), named when an electrode finds no node in it.
    std::string model_file;

    void reset() { *this = Forward_state{}; }
};

Forward_state& state();

// Sets noelec and the node row of every current and potential
// electrode of the data set's dictionaries. The rows are kept while they stay
// the same; when they change (other electrode positions, another mesh) the
// unit sources are rebuilt by the next forward calculation. An electrode on no
// grid node, or above the ground surface of an "hy" model, ends the process.
void global_index_electrode_cal_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data);

// Sets the source row of the `columns` (noelec * wavenumbers) right-hand
// sides: the unit sources of every current and potential electrode in every
// wavenumber block.
void create_source_rows_dcr2d(Array1<std::int32_t>& rows, std::int32_t columns);

// Closest and widest distance between a current and a potential electrode of
// one datum of the data set; {0, 0} without such a pair.
std::array<double, 2> separations(const dataio_dcr2d::Main_data_dcr2d& data);

// Wavenumbers k and weights g of the cosine transform for the data set. The
// finite-difference solve (level ground) takes the eight-point set scaled by
// the electrode spacing while the separations of the data's current and
// potential electrodes stay within the range it serves there; otherwise that
// set scaled to the separations, or, when they span more than it serves, a
// longer set for them. The hybrid and finite-element solves (ground with
// relief) take the fitted set for the separations.
// The fitted set for separations from closest to widest: ln-spaced
// wavenumbers from 0.1 / widest to 3 / closest, at most 0.9 apart in ln k,
// with the non-negative weights that fit sum g(i) K0(k(i) r) to 1/r over that
// range of r in least squares (within 0.1 %); wavenumbers the fit gives no
// weight are left out.
void fitted_set(double closest, double widest, Array1<double>& k, Array1<double>& g);
// The eight-point set of level ground scaled to the spacing: wavenumbers
// k_ref / spacing and weights g_ref / spacing.
void scaled_set(double spacing, Array1<double>& k, Array1<double>& g);

void transform_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data, Array1<double>& k, Array1<double>& g);

// val(d) = sum over wavenumbers i of g(i) times the signed combination of the
// potentials at the datum's potential electrodes due to its current electrodes.
void compute_apparent_resistance_dcr2d(dataio_dcr2d::Main_data_dcr2d& response, const Array1<double>& g);

}  // namespace fwd_dcr2d
