#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ascii_dcr2d_dat_datafile.hpp"
#include "core/ascii_dcr2d_kpr_datafile.hpp"

// Geometric factors of the data and the sign rule that combines electrode
// potentials into one datum.
namespace data_factor_dcr2d {

// +1 or -1: the first current and first potential electrode count positive,
// the second of each negative (s(i) s(j), s odd = +1, s even = -1).
double compute_sign(std::int32_t i, std::int32_t j);

// pi / the sum over current position j and potential position k of
// sign(j, k) / r(j, k), summed with j outer and k inner.
double factor_of(const std::vector<std::array<double, 2>>& current,
                 const std::vector<std::array<double, 2>>& potential);

// Why a datum's electrode positions cannot be measured, or nothing when they
// can: "Coincident current/potential electrodes" when a current electrode
// stands at a potential electrode, "Coincident current electrodes" or
// "Coincident potential electrodes" when the two of a kind stand at one place,
// "Zero geometric factor" when the potentials cancel (the factor is then
// infinite or not a number).
std::optional<std::string> geometry_fault(const std::vector<std::array<double, 2>>& current,
                                          const std::vector<std::array<double, 2>>& potential);

// geo_k(d) = pi / sum over current j and potential k of sign(j, k) / r(j, k),
// with distances in the file's coordinates taken from the dictionaries
// through tx_index and rx_index. No guard: coincident electrodes or a zero sum
// give infinite factors.
void cal_geo_k_kpr_dcr2d(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d);
void cal_geo_k_dat_dcr2d(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d);

}  // namespace data_factor_dcr2d
