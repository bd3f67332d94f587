#pragma once

// The survey builders of the tests: lines of electrodes and Wenner readings
// over a half-space.

#include <cmath>
#include <string>
#include <vector>

#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"

namespace orvel::support {

// A line of n electrodes at x = k * spacing, z = 0, with no measurements.
inline Survey flatLine(int n, double spacing = 1.0, int array = ArrayCode::wenner) {
    std::vector<Point> electrodes;
    for (int k = 0; k < n; ++k) electrodes.emplace_back(k * spacing, 0.0);
    return Survey("Line", spacing, array, electrodes, electrodes, {});
}

// A reading of the given electrodes whose apparent resistivity is rho, with an
// error of relativeError times its resistance.
inline Measurement reading(const Survey& survey, std::vector<int> electrodes, double rho, double relativeError = 0.02) {
    const double r = rho / survey.factor(electrodes);
    return Measurement(std::move(electrodes), r, std::abs(r) * relativeError);
}

// Electrodes C1, C2, P1, P2 of the Wenner reading starting at electrode k with
// dipole length n electrodes.
inline std::vector<int> wenner(int k, int n) { return {k, k + 3 * n, k + n, k + 2 * n}; }

// Every Wenner reading of a line up to maxLevel over a half-space of resistivity rho.
inline std::vector<Measurement> wennerReadings(const Survey& survey, int maxLevel, double rho) {
    std::vector<Measurement> readings;
    const int n = static_cast<int>(survey.electrodes.size());
    for (int level = 1; level <= maxLevel; ++level) {
        for (int k = 0; k + 3 * level < n; ++k) readings.push_back(reading(survey, wenner(k, level), rho));
    }
    return readings;
}

// A Wenner line of n electrodes over a half-space of rho ohm-metres, three
// levels deep, each reading with an error of 2 %.
inline Survey wennerSurvey(int n = 12, double rho = 100, double spacing = 5, const std::string& name = "Line") {
    Survey survey = flatLine(n, spacing);
    survey.name = name;
    survey.measurements = wennerReadings(survey, 3, rho);
    return survey;
}

// A Wenner line of `electrodes` electrodes every `spacing` metres over a
// half-space of `rho` ohm-m: every reading of every level, each with an error
// of 1 % of its resistance.
inline Survey wennerLine(const std::string& name, int electrodes = 8, double spacing = 2.0, double rho = 100.0) {
    Survey s = flatLine(electrodes, spacing);
    s.name = name;
    for (int a = 1; 3 * a < electrodes; ++a) {
        for (int k = 0; k + 3 * a < electrodes; ++k) {
            const std::vector<int> idx = wenner(k, a);
            s.measurements.emplace_back(idx, rho / s.factor(idx), 0.01 * rho / s.factor(idx));
        }
    }
    return s;
}

// KPR text of a lab-tank line: n electrodes every `spacing` metres (5 mm is
// finer than a centimetre) with the dipole-dipole readings of dipoles 1 to
// `longest` spacings long at separations 1 to 6 over a half-space of rho
// ohm-m, as apparent resistivities or, when asked, as resistances.
inline std::string labTankKpr(int n = 48, double spacing = 0.005, int longest = 3, double rho = 100,
                              bool resistances = false) {
    const Survey line = flatLine(n, spacing);
    std::string electrodes;
    for (int k = 0; k < n; ++k) electrodes += std::to_string(k + 1) + " " + text::shortest(k * spacing) + " 0\n";
    std::string rows;
    int count = 0;
    for (int a = 1; a <= longest; ++a) {
        for (int sep = 1; sep <= 6; ++sep) {
            // C2, C1, P1, P2 from the left, as a dipole-dipole row places them.
            for (int k = 0; k + (sep + 2) * a < n; ++k) {
                const std::vector<int> e = {k + a, k, k + (sep + 1) * a, k + (sep + 2) * a};
                rows += std::to_string(e[0] + 1) + " " + std::to_string(e[1] + 1) + " " + std::to_string(e[2] + 1) +
                        " " + std::to_string(e[3] + 1) + " " +
                        (resistances ? text::shortest(rho / line.factor(e)) : text::shortest(rho)) + "\n";
                ++count;
            }
        }
    }
    return "Survey Type: DCR2D\nProfile Name: Tank\nArray Type: dipole-dipole\nElectrode Spacing: " +
           text::shortest(spacing) + "\nNumber of Data: " + std::to_string(count) +
           "\nNumber of Electrode: " + std::to_string(n) +
           "\nRHO Type: " + (resistances ? "resistance" : "resistivity") +
           "\nIP Include: no\nError Include: No\nPosition Type: true horizon\n"
           "Data Pattern: EC1 EC2 EP1 EP2 RHO\n\nElectrode Position\n" +
           electrodes + "\nList\n" + rows;
}

}  // namespace orvel::support
