/*
 * Computes the log-space RMS misfit and the per-datum data covariance on the shared occam vectors.
 * cal_data_covariance fills cd, which cal_rms then needs along with logd (and loge in pattern
 * mode); cal_rms rebuilds logr from each response before summing.
 */
#include "core/occam.hpp"

#include <cmath>
#include <string>

#include "core/fatal.hpp"

namespace occam {

using i32 = std::int32_t;

Array1<double> logd;
Array1<double> logr;
Array1<double> loge;
Array1<double> cd;

namespace {

void resize(Array1<double>& v, std::ptrdiff_t n) {
    // Reallocates only when the length differs, so repeated calls of the same size reuse storage.
    if (!v.allocated() || v.size() != n) v.allocate(n);
}

void check_length(const Array1<double>& v, std::ptrdiff_t n, const char* name) {
    if (!v.allocated() || v.size() != n) {
        runtime_stop(std::string("occam: ") + name + " has " + std::to_string(v.size()) + " entries, expected " +
                     std::to_string(n));
    }
}

}  // namespace

double cal_rms(const Array1<double>& resp, i32 pci, i32 pcisign) {
    const std::ptrdiff_t n = resp.size();
    resize(logr, n);
    check_length(logd, n, "logd");
    check_length(cd, n, "cd");
    if (pci != 0) check_length(loge, n, "loge");
    for (std::ptrdiff_t i = 1; i <= n; ++i) logr(i) = std::log(resp(i));
    double sum = 0.0;
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
        double e = logd(i) - logr(i);
        // Example: logd 2.0, logr 1.5 and loge 0.1 give 0.6 with pcisign set, 0.4 otherwise.
        if (pci != 0) e = pcisign != 0 ? e + loge(i) : e - loge(i);
        sum += e * e / cd(i);
    }
    return std::sqrt(sum / static_cast<double>(n));
}

void cal_data_covariance(const Array1<double>& val, const Array1<double>& err, i32 pci, i32 timelapse) {
    const std::ptrdiff_t n = val.size();
    check_length(err, n, "err");
    resize(cd, n);
    // Unit covariance here makes cal_rms a plain unweighted log RMS.
    if (pci != 0 || timelapse == 2) {
        cd.fill(1.0);
        return;
    }
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
        const double r = err(i) / val(i);
        cd(i) = r * r;
    }
}

}  // namespace occam
