#pragma once

#include "core/base/array1.hpp"
#include "core/survey/dataio_dcr2d.hpp"

// Error floors of the inversion data. Every rule raises the errors of the
// target record (the response record, whose errors start as the observed ones)
// to a floor taken from the observed values of `d`; an error is never lowered,
// so applying several rules keeps the largest floor of each datum.
namespace compute_data_error_dcr2d {

using dataio_dcr2d::Main_data_dcr2d;

// floor(i) = d.val(i) * p / 100 for every datum.
void cal_error_perror_uniform_dcr2d(const Main_data_dcr2d& d, Main_data_dcr2d& target, double p);
// For every row j of perror and every datum of level perror(j, 1):
// floor = d.val(i) * perror(j, 2) / 100.
void cal_error_perror_level_dcr2d(const Main_data_dcr2d& d, Main_data_dcr2d& target, const Array2<double>& perror);
// floor(i) = d.val(i) * perror(i, 2) / 100 for i = 1 .. min(data, rows).
void cal_error_perror_data_dcr2d(const Main_data_dcr2d& d, Main_data_dcr2d& target, const Array2<double>& perror);
// floor(i) = d.val(i) * |v(i) - r| / r with v the target's value (times the
// geometric factor when the target holds transfer resistances).
void cal_error_grid_dcr2d(const Main_data_dcr2d& d, Main_data_dcr2d& target, double r);

}  // namespace compute_data_error_dcr2d
