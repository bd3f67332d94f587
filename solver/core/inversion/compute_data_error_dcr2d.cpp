/*
 * Raises the error of each target datum to a floor taken from the observed values of d. All four
 * rules share one size check and one raise step, and differ only in how each datum's percentage or
 * ratio is chosen. Because raise only lifts an error, the result is the largest of the original
 * error and every applied floor, whatever order the rules run in.
 */
#include "core/inversion/compute_data_error_dcr2d.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/fatal.hpp"

namespace compute_data_error_dcr2d {

using i32 = std::int32_t;

namespace {

// Number of data of the target, checked against the arrays both records hold.
i32 data_count(const Main_data_dcr2d& d, const Main_data_dcr2d& target) {
    // A negative ndata counts as zero, so no array is checked and the loops of every rule do
    // nothing.
    const i32 n = std::max<i32>(target.ndata, 0);
    if (n > 0 && (d.val.size() < n || target.err.size() < n)) {
        runtime_stop("compute_data_error_dcr2d: " + std::to_string(n) + " data but " + std::to_string(d.val.size()) +
                     " observed values and " + std::to_string(target.err.size()) + " errors");
    }
    return n;
}

// An error already at or above the floor is kept, so errors only grow.
void raise(Main_data_dcr2d& target, i32 i, double floor) {
    if (target.err(i) < floor) target.err(i) = floor;
}

}  // namespace

void cal_error_perror_uniform_dcr2d(const Main_data_dcr2d& d, Main_data_dcr2d& target, double p) {
    const i32 n = data_count(d, target);
    for (i32 i = 1; i <= n; ++i) raise(target, i, d.val(i) * p / 100.0);
}

void cal_error_perror_level_dcr2d(const Main_data_dcr2d& d, Main_data_dcr2d& target, const Array2<double>& perror) {
    const i32 n = data_count(d, target);
    // Only this rule reads levels, so only it requires them sized.
    if (n > 0 && target.level.size() < n) runtime_stop("compute_data_error_dcr2d: levels missing");
    for (i32 j = 1; j <= perror.rows(); ++j) {
        for (i32 i = 1; i <= n; ++i) {
            // Levels are compared as doubles by exact equality. A datum matching several rows ends
            // with the largest floor: with rows (3, 5) and (3, 2) and d.val = 100, a level-3 datum
            // is raised to 5.
            if (static_cast<double>(target.level(i)) == perror(j, 1)) raise(target, i, d.val(i) * perror(j, 2) / 100.0);
        }
    }
}

void cal_error_perror_data_dcr2d(const Main_data_dcr2d& d, Main_data_dcr2d& target, const Array2<double>& perror) {
    // Rows beyond the data are ignored and data beyond the rows keep their errors: 10 data and 8
    // rows raise data 1 to 8 only.
    const i32 n = std::min<i32>(data_count(d, target), static_cast<i32>(perror.rows()));
    for (i32 i = 1; i <= n; ++i) raise(target, i, d.val(i) * perror(i, 2) / 100.0);
}

void cal_error_grid_dcr2d(const Main_data_dcr2d& d, Main_data_dcr2d& target, double r) {
    const i32 n = data_count(d, target);
    for (i32 i = 1; i <= n; ++i) {
        double v = target.val(i);
        if (target.positive_geo_k != 0) v *= target.geo_k(i);
        // With r = 1, v = 1.2 and d.val = 50, the floor is 50 * 0.2 / 1 = 10.
        raise(target, i, d.val(i) * std::abs(v - r) / r);
    }
}

}  // namespace compute_data_error_dcr2d
