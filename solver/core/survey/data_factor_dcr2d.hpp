#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/array1.hpp"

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

// Why a datum's electrode positions cannot be measured: the fault, and where
// in the datum it lies.
struct Geometry_fault {
    // "Coincident current/potential electrodes" when a current electrode
    // stands at a potential electrode, "Coincident current electrodes" or
    // "Coincident potential electrodes" when the two of a kind stand at one
    // place, "Zero geometric factor" when the potentials cancel (the factor is
    // then infinite or not a number), and a factor beyond
    // constants::max_data_value when they almost do.
    std::string message;
    // "C1 and P1 at one position, x 2 m, z 0 m", or why the potentials cancel.
    std::string detail;
};

// The fault of a datum's electrode positions (current ones C1, C2, potential
// ones P1, P2), or nothing when they can be measured.
std::optional<Geometry_fault> geometry_fault(const std::vector<std::array<double, 2>>& current,
                                             const std::vector<std::array<double, 2>>& potential);

// The geometric factors of a raw record of either file type from its
// electrode numbers: geo_k(d) = factor_of the model positions (horizontal x,
// z) of the current electrodes tx_index(1.., d) and the potential electrodes
// rx_index(1.., d), looked up in the dictionaries, for d = 1..ndata. No guard:
// coincident electrodes or a zero sum give infinite factors. The distances
// are those between the electrodes where they are modelled: an along-surface
// x taken with the rise would make every step on a slope longer than the
// ground it spans.
void cal_geo_k_dcr2d(const Array2<std::int32_t>& tx_index, const Array2<std::int32_t>& rx_index, std::int32_t ndata,
                     Array1<double>& geo_k);

}  // namespace data_factor_dcr2d
