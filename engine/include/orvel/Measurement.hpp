#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvel {

// One four-electrode reading.
struct Measurement {
    // Indices into the survey's electrodes, counted from 0, in the order C1, C2, P1, P2.
    std::vector<int> electrodes;
    // Transfer resistance, ohms; may be zero or negative as read.
    double resistance = 0.0;
    // Absolute error of the resistance, ohms.
    double error = 0.0;
    // Chargeability as read; absent when the file has none.
    std::optional<double> ip;
    // Set by corrections that know better than the electrode positions (for
    // example three-dimensional geometry); absent means "compute from positions".
    std::optional<double> geometricFactor;

    Measurement() = default;
    Measurement(std::vector<int> electrodes, double resistance, double error, std::optional<double> ip = std::nullopt)
        : electrodes(std::move(electrodes)), resistance(resistance), error(error), ip(ip) {}

    bool operator==(const Measurement&) const = default;
};

void to_json(nlohmann::json& j, const Measurement& measurement);
void from_json(const nlohmann::json& j, Measurement& measurement);

}  // namespace orvel
