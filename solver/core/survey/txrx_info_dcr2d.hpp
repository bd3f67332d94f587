#pragma once

#include <cstdint>

#include "core/base/array1.hpp"
#include "core/survey/ascii_dcr2d_dat_datafile.hpp"
#include "core/survey/ascii_dcr2d_kpr_datafile.hpp"

// One electrode numbering for all data sets of a calculation: the global
// electrode table, the transmitter and receiver dictionaries, every datum's
// electrode numbers and its data level.
namespace txrx_info_dcr2d {

struct Electrode_table {
    // Global electrode table, npelec x 4 (horizontal x, z, given x, z), sorted
    // by horizontal x; the row number is the global electrode number. It holds
    // the electrodes that some datum uses.
    Array2<double> pelec_dcr2d;
    // Electrode roles while a setup runs: 2 x npelec, row 1 current, row 2 potential.
    Array2<std::int32_t> txrx_state;

    void reset() { *this = Electrode_table{}; }
};

Electrode_table& state();

// A segment more than this many times as long as a neighbouring one is a gap
// or the stretch out to a remote electrode.
inline constexpr double gap_ratio = 1.5;

// Builds pelec_dcr2d and both dictionaries over all records, and sets every
// record's tx_index and rx_index. A datum electrode that no dictionary entry
// matches ends the process.
// Keeps of the surface (ntopo x 4, ordered along the line) every point at an
// electrode and, of the points between and beyond them, only those at least
// the local electrode spacing from the point kept before and from the next
// electrode: ground surveyed far more densely than the electrodes stand would
// otherwise give the model a column at every point. Between two neighbouring
// electrodes one spacing apart with dropped points between them, the ground
// halfway between them (interpolated along the points) becomes a point when
// it lies off their chord by more than a thousandth of their distance. The
// electrode table must be built.
void thin_surface_dcr2d(Array2<double>& topo, std::int32_t& n);

// A long segment of the surface (ntopo x 4) that rises by less than a
// hundredth of its length gets one more point: the ground stays level from
// the end whose neighbours are closer and rises at that hundredth just before
// the other end. Its model then needs no rows far thinner than its columns.
void step_gentle_segments_dcr2d(Array2<double>& topo, std::int32_t& n);

void setup_alldict_dcr2d_dat_file(Array1<ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d>& d);
void setup_alldict_dcr2d_kpr_file(Array1<ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d>& d);

// Surface positions and depths closer than `step` to one another are one
// position (one depth): the topography (n x 4, rows along the line) and the
// modelling pair of the global electrode table and of both dictionaries take,
// column by column, one value for each such cluster (the one most of them
// share; a run of close values wider than `step`, such as a gentle slope, is
// cut into pieces narrower than `step` at their first values). Rows of the
// topography that then repeat a point (position and depth) are dropped, and n
// becomes the number of rows left. No two distinct surface positions or
// depths of the model are then closer than `step`.
void merge_close_positions_dcr2d(Array2<double>& topo, std::int32_t& n, double step);

// Data levels of one record: the distance from the first current electrode
// (dipole-dipole: the one the first datum places right of the other) to the
// first potential electrode in units of the spacing, in file coordinates.
void nlevel_cal_dcr2d_dat_file(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d);
void nlevel_cal_dcr2d_kpr_file(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d);

}  // namespace txrx_info_dcr2d
