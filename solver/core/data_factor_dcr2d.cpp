/*
 * Computes each datum's geometric factor from its electrode positions with the alternating sign
 * rule; one template serves the kpr and dat records alike.
 */
#include "core/data_factor_dcr2d.hpp"

#include <array>
#include <cmath>

#include "core/rxtypes_dcr2d.hpp"
#include "core/txtypes_dcr2d.hpp"

namespace data_factor_dcr2d {

namespace {

constexpr double pi = 3.141592653589793;

template <class Record>
void cal_geo_k(Record& d) {
    const std::ptrdiff_t c = d.tx_index.rows(), p = d.rx_index.rows();
    std::array<double, 2> cp{}, pp{};
    for (std::int32_t i = 1; i <= d.ndata; ++i) {
        double sum = 0.0;
        for (std::ptrdiff_t j = 1; j <= c; ++j) {
            txtypes_dcr2d::tx_id_to_position_dcr2d(cp, d.tx_index(j, i), 2);
            for (std::ptrdiff_t k = 1; k <= p; ++k) {
                rxtypes_dcr2d::rx_id_to_position_dcr2d(pp, d.rx_index(k, i), 2);
                const double dx = cp[0] - pp[0], dz = cp[1] - pp[1];
                const double r = std::sqrt(dx * dx + dz * dz);
                // Column i of tx_index and rx_index lists the datum's current and potential
                // electrodes. With two of each, the sum is 1/r(1,1) - 1/r(1,2) - 1/r(2,1) +
                // 1/r(2,2).
                sum += compute_sign(static_cast<std::int32_t>(j), static_cast<std::int32_t>(k)) / r;
            }
        }
        d.geo_k(i) = pi / sum;
    }
}

}  // namespace

double compute_sign(std::int32_t i, std::int32_t j) {
    const double si = i % 2 != 0 ? 1.0 : -1.0;
    const double sj = j % 2 != 0 ? 1.0 : -1.0;
    return si * sj;
}

void cal_geo_k_kpr_dcr2d(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d) { cal_geo_k(d); }

void cal_geo_k_dat_dcr2d(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d) { cal_geo_k(d); }

}  // namespace data_factor_dcr2d
