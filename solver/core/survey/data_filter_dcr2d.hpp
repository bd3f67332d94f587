#pragma once

#include "core/survey/ascii_dcr2d_dat_datafile.hpp"
#include "core/survey/ascii_dcr2d_kpr_datafile.hpp"

// Removal of the data whose measured value is not positive, right after a
// file is read: whole rows of rawdata go, so every column stays aligned and
// everything derived later is built from the kept rows only. A value that is
// not a number stays.
namespace data_filter_dcr2d {

// Filters on the pattern's rho column.
void negative_filter_dcr2d_kpr_file(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d);
// Filters on the value column of the general row (after the coordinates).
void negative_filter_dcr2d_dat_file(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d);

}  // namespace data_filter_dcr2d
