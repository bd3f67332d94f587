/*
 * Computes geometric factors for 2D DC resistivity data and checks whether a datum's electrode
 * positions can be measured. factor_of sums signed inverse distances between every current and
 * potential position and returns pi over that sum. geometry_fault tests for coincident electrodes
 * first, then for a zero or oversized factor. cal_geo_k_dcr2d looks up each datum's positions from
 * its electrode numbers and stores factor_of for it.
 */
#include "core/survey/data_factor_dcr2d.hpp"

#include <array>
#include <cmath>
#include <tuple>
#include <vector>

#include "core/base/constants.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace data_factor_dcr2d {

namespace {

constexpr double pi = 3.141592653589793;

}  // namespace

// Odd positions (1, 3) give +1 and even ones give -1, so (1,1) and (2,2) are +1 while (1,2) and
// (2,1) are -1.
double compute_sign(std::int32_t i, std::int32_t j) {
    const double si = i % 2 != 0 ? 1.0 : -1.0;
    const double sj = j % 2 != 0 ? 1.0 : -1.0;
    return si * sj;
}

double factor_of(const std::vector<std::array<double, 2>>& current,
                 const std::vector<std::array<double, 2>>& potential) {
    // Example: current at x 0 and 3, potential at x 1 and 2, all at z 0, gives 1/1 - 1/2 - 1/2 +
    // 1/1 = 1, so the factor is pi.
    double sum = 0.0;
    for (std::size_t j = 0; j < current.size(); ++j)
        for (std::size_t k = 0; k < potential.size(); ++k) {
            const double dx = current[j][0] - potential[k][0], dz = current[j][1] - potential[k][1];
            const double r = std::sqrt(dx * dx + dz * dz);
            // A coincident pair makes r zero, so the sum and the factor stop being finite.
            sum += compute_sign(static_cast<std::int32_t>(j + 1), static_cast<std::int32_t>(k + 1)) / r;
        }
    return pi / sum;
}

std::optional<Geometry_fault> geometry_fault(const std::vector<std::array<double, 2>>& current,
                                             const std::vector<std::array<double, 2>>& potential) {
    // Two electrodes of the datum at one place, the current ones first.
    const auto at_one_place = [](const std::string& a, const std::string& b, const std::array<double, 2>& e) {
        return a + " and " + b + " at one position, x " + fixed_format_io::shortest(e[0]) + " m, z " +
               fixed_format_io::shortest(e[1]) + " m";
    };
    const auto name = [](char kind, std::size_t k) { return kind + std::to_string(k + 1); };
    // Coincidence is tested before the factor, so these cases get a named fault instead of ending
    // up as an infinite factor.
    for (std::size_t j = 0; j < current.size(); ++j)
        for (std::size_t k = 0; k < potential.size(); ++k)
            if (current[j] == potential[k])
                return Geometry_fault{"Coincident current/potential electrodes",
                                      at_one_place(name('C', j), name('P', k), current[j])};
    // Runs the same pair test over the current electrodes, then over the potential ones.
    for (const auto& [e, kind, message] : {std::tuple{&current, 'C', "Coincident current electrodes"},
                                           std::tuple{&potential, 'P', "Coincident potential electrodes"}})
        for (std::size_t j = 0; j < e->size(); ++j)
            for (std::size_t k = j + 1; k < e->size(); ++k)
                if ((*e)[j] == (*e)[k])
                    return Geometry_fault{message, at_one_place(name(kind, j), name(kind, k), (*e)[j])};
    const std::string cancel =
        "the distances of the potential electrodes from the current electrodes cancel, so they lie at one potential";
    const double k = factor_of(current, potential);
    // A zero sum gives an infinite factor, and a non-finite one can come from cancelling infinite
    // terms; both are reported as the same fault.
    if (!std::isfinite(k) || k == 0.0) return Geometry_fault{"Zero geometric factor", cancel};
    // Potential electrodes almost equally far from both current electrodes.
    if (auto far = constants::data_value_fault(k, "Geometric factor"))
        return Geometry_fault{*far,
                              "the distances of the potential electrodes from the current electrodes almost "
                              "cancel, so they lie almost at one potential"};
    return std::nullopt;
}

void cal_geo_k_dcr2d(const Array2<std::int32_t>& tx_index, const Array2<std::int32_t>& rx_index, std::int32_t ndata,
                     Array1<double>& geo_k) {
    // The row counts of the index tables give the number of current and potential electrodes per
    // datum. The position buffers are reused for every datum.
    const std::ptrdiff_t c = tx_index.rows(), p = rx_index.rows();
    std::vector<std::array<double, 2>> cp(static_cast<std::size_t>(c)), pp(static_cast<std::size_t>(p));
    // Data and electrodes are numbered from 1 in the index tables.
    for (std::int32_t i = 1; i <= ndata; ++i) {
        for (std::ptrdiff_t j = 1; j <= c; ++j)
            txtypes_dcr2d::tx_id_to_position_dcr2d(cp[static_cast<std::size_t>(j - 1)], tx_index(j, i), 1);
        for (std::ptrdiff_t k = 1; k <= p; ++k)
            rxtypes_dcr2d::rx_id_to_position_dcr2d(pp[static_cast<std::size_t>(k - 1)], rx_index(k, i), 1);
        geo_k(i) = factor_of(cp, pp);
    }
}

}  // namespace data_factor_dcr2d
