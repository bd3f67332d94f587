#pragma once

#include "core/base/array1.hpp"
#include "core/survey/ascii_dcr2d_dat_datafile.hpp"
#include "core/survey/ascii_dcr2d_kpr_datafile.hpp"
#include "core/survey/dataio_dcr2d.hpp"

// The misfit split by data file: one RMS value in log space per file of the
// observed data, against occam::state().logd with the current data covariance
// occam::state().cd. The data of file k follow those of files 1..k-1 in the data vector.
namespace cal_rms_dcr2d {

// rms_sep is allocated anew with one entry per data file of the untagged read
// (d_dat when allocated, else d_kpr); with neither nothing is computed.
void cal_rms_sep_dcr2d(Array1<double>& rms_sep, const dataio_dcr2d::Main_data_dcr2d& response);

void cal_rms_sep_dat_dcr2d(Array1<double>& rms_sep, const Array1<double>& response,
                           const Array1<ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d>& files);
void cal_rms_sep_kpr_dcr2d(Array1<double>& rms_sep, const Array1<double>& response,
                           const Array1<ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d>& files);

}  // namespace cal_rms_dcr2d
