/*
 * Computes one RMS misfit in log space for each observed data file. cal_rms_sep_dcr2d picks the
 * dat or kpr file list from the dataio_dcr2d state, and both typed entry points forward to
 * split_rms. split_rms walks the data vector in consecutive stretches, one per file, and weights
 * each squared log residual by occam's cd. The run stops if a stretch would run past response,
 * logd or cd.
 */
#include "core/inversion/cal_rms_dcr2d.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/base/fatal.hpp"
#include "core/inversion/occam.hpp"

namespace cal_rms_dcr2d {

namespace {

// The per-file misfits over consecutive stretches of the data vector, one
// stretch per raw record, each as long as its file's number of data.
template <class Files>
void split_rms(Array1<double>& rms_sep, const Array1<double>& response, const Files& files) {
    const std::ptrdiff_t nfiles = files.size();
    rms_sep.deallocate();
    rms_sep.allocate(nfiles);
    // Indices are 1-based, and each stretch starts right after the previous one ends: files of 10
    // and 5 data cover 1..10, then 11..15.
    std::ptrdiff_t start = 1;
    for (std::ptrdiff_t k = 1; k <= nfiles; ++k) {
        const std::ptrdiff_t n = files(k).ndata;
        const std::ptrdiff_t last = start + n - 1;
        if (last > response.size() || last > occam::state().logd.size() || last > occam::state().cd.size()) {
            runtime_stop("cal_rms_sep_dcr2d: data file " + std::to_string(k) + " reaches datum " +
                         std::to_string(last) + " of " + std::to_string(response.size()));
        }
        double sum = 0.0;
        for (std::ptrdiff_t i = start; i <= last; ++i) {
            // The residual is the observed logd minus the natural log of the modelled response.
            const double diff = occam::state().logd(i) - std::log(response(i));
            sum += diff * diff / occam::state().cd(i);
        }
        rms_sep(k) = std::sqrt(sum / static_cast<double>(n));
        start = last + 1;
    }
}

}  // namespace

void cal_rms_sep_dcr2d(Array1<double>& rms_sep, const dataio_dcr2d::Main_data_dcr2d& response) {
    // d_dat wins when both lists are allocated; with neither, rms_sep is left as it was.
    if (dataio_dcr2d::state().d_dat.allocated()) {
        cal_rms_sep_dat_dcr2d(rms_sep, response.val, dataio_dcr2d::state().d_dat);
    } else if (dataio_dcr2d::state().d_kpr.allocated()) {
        cal_rms_sep_kpr_dcr2d(rms_sep, response.val, dataio_dcr2d::state().d_kpr);
    }
}

void cal_rms_sep_dat_dcr2d(Array1<double>& rms_sep, const Array1<double>& response,
                           const Array1<ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d>& files) {
    split_rms(rms_sep, response, files);
}

void cal_rms_sep_kpr_dcr2d(Array1<double>& rms_sep, const Array1<double>& response,
                           const Array1<ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d>& files) {
    split_rms(rms_sep, response, files);
}

}  // namespace cal_rms_dcr2d
