#pragma once

// Synthetic surveys and models for figure tests and benchmarks: a Wenner line
// over a smooth section with a conductive and a resistive body.

#include <algorithm>
#include <cmath>
#include <vector>

#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"
#include "orvel/app/AppModel.hpp"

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

// A model under the survey's line whose values sweep the data's colour range,
// so that the model's bar carries labels of the same widths.
inline ResistivityModel modelUnder(const app::AppModel& app, const Survey& survey) {
    const std::vector<Point> electrodes = survey.horizontalElectrodes();
    const double x0 = electrodes.front().x;
    const double x1 = std::max(electrodes.back().x, x0 + 1);
    const double depth = std::max(app.modelPlot().maxDepth, 1.0);
    std::vector<double> x, z;
    for (int i = 0; i <= 60; ++i) x.push_back(x0 + (x1 - x0) * i / 60);
    for (int j = 0; j <= 15; ++j) z.push_back(depth * j / 15);
    const double lo = std::max(app.dataPlot().minValue, 0.01);
    const double hi = std::max(app.dataPlot().maxValue, lo * 2);
    std::vector<double> rho;
    for (int i = 0; i < 60; ++i) {
        for (int j = 0; j < 15; ++j) {
            const double t = 0.5 + 0.5 * std::sin(i * 0.3) * std::cos(j * 0.7);
            rho.push_back(lo * std::pow(hi / lo, t));
        }
    }
    return ResistivityModel(x, z, rho);
}

// Opens the survey as observed data with a response and a model, as after an
// inversion, in the Plotting workspace.
inline void showInverted(app::AppModel& app, const Survey& survey) {
    app.workspace.set(app::Workspace::Plotting);
    app.surveys.set({survey});
    app.selected.set(survey.id);
    app.configureDataPlot(survey);
    Survey response = survey;
    response.id = Survey().id;
    app.response.set(response);
    const ResistivityModel model = modelUnder(app, survey);
    app.model.set(model);
    // The automatic model colour range, as the "auto" of its fields gives it.
    app.resetModelRhoMinimum();
    app.resetModelRhoMaximum();
    app.setPlotType(app::PlotType::All);
}

}  // namespace orvel::figure::fixtures
