#pragma once

// Synthetic surveys and models for figure tests and benchmarks: a Wenner line
// over a smooth section with a conductive and a resistive body.

#include <cmath>
#include <vector>

#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

namespace orvel::figure::fixtures {

// Resistivity of the synthetic ground at (x, depth).
inline double groundResistivity(double x, double z, double length) {
    const double a = std::hypot((x - 0.3 * length) / 4, (z - 4) / 2.5);
    const double b = std::hypot((x - 0.7 * length) / 5, (z - 7) / 3);
    return 100 * std::exp(-1.6 * std::exp(-a * a)) * std::exp(2.0 * std::exp(-b * b));
}

// n electrodes `spacing` apart from x = 0; `relief` metres of gentle
// topography (z is depth-like: negative lies higher). Wenner readings whose
// apparent resistivity follows the ground below their centre.
inline Survey sectionSurvey(int n, double spacing, double relief = 0) {
    std::vector<Point> electrodes;
    for (int k = 0; k < n; ++k) {
        const double x = k * spacing;
        electrodes.emplace_back(x, -relief * std::sin(3.14159265358979 * k / std::max(n - 1, 1)));
    }
    Survey survey("synthetic", spacing, 1, electrodes, electrodes, {});
    const double length = (n - 1) * spacing;
    for (int a = 1; 3 * a < n; ++a) {
        for (int i = 0; i + 3 * a < n; ++i) {
            Measurement m({i, i + 3 * a, i + a, i + 2 * a}, 0, 0);
            const double centre = (i + 1.5 * a) * spacing;
            const double rhoa = groundResistivity(centre, 0.5 * a * spacing, length);
            m.resistance = rhoa / survey.factor(m.electrodes);
            m.error = 0.03 * std::abs(m.resistance);
            survey.measurements.push_back(m);
        }
    }
    return survey;
}

// A model under the line: columns of half the spacing, `rows` rows down to
// `depth` metres growing by a tenth, the ground resistivity in each cell.
inline ResistivityModel groundModel(int n, double spacing, int rows, double depth, double scale = 1) {
    std::vector<double> x;
    for (int k = 0; k <= 2 * (n - 1); ++k) x.push_back(k * spacing / 2);
    std::vector<double> z = {0};
    double total = 0;
    for (int j = 0; j < rows; ++j) total += std::pow(1.1, j);
    for (int j = 0; j < rows; ++j) z.push_back(z.back() + depth * std::pow(1.1, j) / total);
    z.back() = depth;
    std::vector<double> rho;
    const double length = (n - 1) * spacing;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        for (std::size_t j = 0; j + 1 < z.size(); ++j) {
            rho.push_back(scale * groundResistivity((x[i] + x[i + 1]) / 2, (z[j] + z[j + 1]) / 2, length));
        }
    }
    return ResistivityModel(x, z, rho);
}

}  // namespace orvel::figure::fixtures
