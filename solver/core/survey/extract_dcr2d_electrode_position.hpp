#pragma once

#include <cstdint>

#include "core/base/array1.hpp"
#include "core/survey/ascii_dcr2d_dat_datafile.hpp"
#include "core/survey/ascii_dcr2d_kpr_datafile.hpp"

// Electrode and topography tables of one raw data record, and the roles
// (current or potential) its electrodes play.
//
// Tables have one row per electrode or point and four columns: horizontal x,
// z, the x as the file gave it, z again. Along-surface positions are turned
// into horizontal ones by one rule for electrodes and topography alike.
namespace extract_dcr2d_electrode_position {

// Replaces the two-column table (x as given, z) by the four-column table. With
// ptype 2 (along surface) each step along the ground becomes its exact
// horizontal share (slopes steeper than 65 degrees taken as 65 degrees, a step
// that is no slope taken as level), added up from the first x as given; any
// other ptype keeps x as it is.
void adjust_position_dcr2d(Array2<double>& pelec, std::int32_t ptype);

// The record's electrode table from its Electrode Position block. In both
// tables an electrode at the x of one of the file's topography points takes
// that point's depth and horizontal position (column 4 keeps the file's z).
void electrode_position_dcr2d_kpr(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d);
// The record's electrode table from the distinct electrode positions of its
// rows, sorted by x; sets the record's electrode count.
void electrode_position_dcr2d_dat(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d);

// The record's four-column topography: the file's own topography points when
// it has some, joined with the electrodes that stand on none of them, distinct
// rows sorted by the given x. Two different rows at one x are kept; the first
// such pair is described in the record's surface_fault, naming the file's own
// points, for the automatic grid to report.
void compute_topo_kpr_dcr2d(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d);
void compute_topo_dat_dcr2d(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d);

// Puts the electrodes of a data set on its ground before any table is built.
// Each file's topography block becomes its ground: its points in order of x,
// x kept to the micrometre, a point listed twice once; one x with two depths
// ends the process naming the file and the points. An electrode at the x of a
// point (to the micrometre) stands on that point (its z in the file's rows
// becomes the point's); when the file gives every electrode at z = 0 (it
// leaves the ground to the block), an electrode between points stands on the
// straight line between them, and beyond the block's ends at the nearest
// end's depth. So mesh, geometric factor and written files place it alike. Then every z of the records (rows
// and topography) is measured from the highest of them, so a line and its
// copy at another depth are one line, and a level line is flat ground.
void ground_positions_dcr2d(Array1<ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d>& d);
void ground_positions_dcr2d(Array1<ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d>& d);

// Marks in state (2 x n) the global electrodes (rows of pelec, compared on the
// file pair, columns 3-4) that record d uses as current (row 1) or potential
// (row 2) electrodes. Marks only add up.
void compute_txrx_state_dcr2d_dat(const Array2<double>& pelec, Array2<std::int32_t>& state, std::int32_t n,
                                  const ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d);
void compute_txrx_state_dcr2d_kpr(const Array2<double>& pelec, Array2<std::int32_t>& state, std::int32_t n,
                                  const ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d);

// The row of the Electrode Position block that an electrode number of a KPR
// data row names; a number that is no row of the block ends the process.
std::int32_t kpr_electrode_row(const ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d, double number);

}  // namespace extract_dcr2d_electrode_position
