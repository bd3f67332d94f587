#pragma once

#include <cstdint>

#include "core/array1.hpp"

// Numeric state shared by the steps of the Occam inversion and the misfit
// helpers that the forward driver uses as well. Process-wide: one calculation
// runs per process. Vectors are re-sized when a result of another length is
// assigned to them.
namespace occam {

extern Array1<double> logd;  // natural log of the observed data
extern Array1<double> logr;  // natural log of the latest calculated response
extern Array1<double> loge;  // per-datum pattern term of the pattern-constrained mode
extern Array1<double> cd;    // data covariance, one entry per datum

// RMS misfit in log space of the calculated values resp against logd, each
// residual weighted by 1 / cd; with pci set the pattern term loge is added
// (pcisign != 0) or subtracted. Sets logr.
double cal_rms(const Array1<double>& resp, std::int32_t pci, std::int32_t pcisign);

// cd(i) = (err(i) / val(i))^2, the variance of log(val(i)); all ones for the
// pattern-constrained mode (pci != 0) and the difference time lapse
// (timelapse = 2).
void cal_data_covariance(const Array1<double>& val, const Array1<double>& err, std::int32_t pci,
                         std::int32_t timelapse);

}  // namespace occam
