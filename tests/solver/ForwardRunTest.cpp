// Forward calculations end to end through the library's entry, as the worker
// runs them: a KPR survey and an m2d model written with the engine, the
// response read back with the engine and compared with analytic solutions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "DataTestSupport.hpp"
#include "ForwardTestSupport.hpp"
#include "SolverRunSupport.hpp"
#include "core/base/fixed_format_io.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

using namespace forward_test;
namespace fs = std::filesystem;

namespace {

// Resistivity at the centre (x, z) of a cell.
using Resistivity = std::function<double(double x, double z)>;

// A survey line written as a KPR file with the model it is to be computed on.
struct Line {
    int electrodes = 48;
    double spacing = 1.0;
    // Four nodes per electrode spacing and a first cell half as high as wide
    // keep the finite differences within about 1 % of a half-space.
    int per_spacing = 4;
    double first_cell = 0.5;                // height of the top cells over their width
    std::vector<Quad> quads;                // in electrode numbers from 0
    std::vector<double> layer_depths;       // extra depth nodes
    std::function<double(double)> surface;  // depth of the ground surface at x (flat when empty)
    std::vector<orvel::Point> topography;   // topography block (the electrodes when empty)
    double observed = 100.0;                // apparent resistivity written as observed data

    double x(int e) const { return e * spacing; }
    double depth(double xv) const { return surface ? surface(xv) : 0.0; }

    orvel::Survey survey() const {
        std::vector<orvel::Point> points;
        for (int e = 0; e < electrodes; ++e) points.push_back({x(e), depth(x(e))});
        orvel::Survey s("line", spacing, orvel::ArrayCode::wenner, points, topography.empty() ? points : topography,
                        {});
        for (const Quad& q : quads) {
            const std::vector<int> idx{q.c1, q.c2, q.p1, q.p2};
            const double k = s.factor(idx);
            s.measurements.emplace_back(idx, observed / k, std::fabs(0.01 * observed / k));
        }
        return s;
    }

    orvel::ResistivityModel model(const Resistivity& rho) const {
        const std::vector<double> xs = line_nodes(electrodes, spacing, per_spacing);
        const std::vector<double> zs =
            depth_nodes(first_cell * spacing / per_spacing, 20.0 * spacing, 12, 1.1, layer_depths);
        std::vector<double> r;
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            for (std::size_t k = 0; k + 1 < zs.size(); ++k) {
                const double xc = (xs[i] + xs[i + 1]) / 2.0;
                const double zc = (zs[k] + zs[k + 1]) / 2.0;
                r.push_back(zc < depth(xc) ? 1.0e6 : rho(xc, zc));
            }
        }
        // The solver reads the misfit line of every model it is given.
        return orvel::ResistivityModel(xs, zs, r, 0.0);
    }
};

struct Calculation {
    solver_run::Result result;
    orvel::Survey observed;
    orvel::Survey response;
    fs::path model_file;
    fs::path response_file;
};

// Writes the survey (as a KPR file, or a DAT file when `format` says so) and
// the model into the folder and runs a forward calculation.
Calculation forward(const TestFolder& folder, const std::string& name, const Line& line, const Resistivity& rho,
                    solver_run::Options extra = {}, int calls = 1, const std::string& format = "kpr") {
    const fs::path dir = folder.path() / name;
    fs::create_directories(dir);
    Calculation run;
    run.observed = line.survey();
    const fs::path survey_file = dir / ("line." + format);
    if (format == "dat") {
        run.observed.writeDAT(survey_file);
    } else {
        run.observed.writeKPR(survey_file);
    }
    run.model_file = dir / "model.m2d";
    line.model(rho).write(run.model_file);
    solver_run::Options options{
        {"-d", survey_file.string()}, {"-r", (dir / "fwd").string()}, {"-m", run.model_file.string()}};
    options.insert(options.end(), extra.begin(), extra.end());
    run.result = solver_run::run(dir, 1, options, calls);
    run.response_file = dir / ("fwd_1." + format);
    if (run.result.exit_status == 0 && fs::exists(run.response_file)) {
        run.response = orvel::Survey::read(run.response_file, 1.0);
    }
    return run;
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The run ended normally with one finished forward calculation.
void expect_finished(const Calculation& run) {
    ASSERT_EQ(run.result.exit_status, 0) << run.result.log;
    ASSERT_GE(run.result.calls.size(), 1u) << run.result.log;
    EXPECT_EQ(run.result.calls[0].code, 0);
    EXPECT_EQ(run.result.calls[0].status, 0);
    ASSERT_EQ(run.response.measurements.size(), run.observed.measurements.size());
}

std::vector<Quad> wenner_and_dipole_dipole(int electrodes) {
    std::vector<Quad> q;
    for (int a = 1; 3 * a < electrodes; ++a) q.push_back(wenner(0, a));
    for (int a = 1; a <= 5; ++a) q.push_back(wenner(electrodes / 3, a));
    for (int n = 1; n <= 6; ++n) q.push_back(dipole_dipole(0, n));
    for (int n = 1; n <= 6; ++n) q.push_back(dipole_dipole(electrodes / 2, n));
    return q;
}

TEST(ForwardRun, HomogeneousHalfSpaceGivesItsResistivity) {
    TestFolder folder;
    Line line;
    line.electrodes = 48;
    line.spacing = 2.0;
    line.quads = wenner_and_dipole_dipole(line.electrodes);
    const Calculation run = forward(
        folder, "half", line, [](double, double) { return 100.0; }, {}, 2);
    expect_finished(run);

    double worst = 0.0;
    for (std::size_t i = 0; i < run.response.measurements.size(); ++i) {
        const double rho = run.response.apparent(run.response.measurements[i]);
        const Quad& q = line.quads[i];
        EXPECT_NEAR(rho, 100.0, 2.0) << "electrodes " << q.c1 << " " << q.c2 << " " << q.p1 << " " << q.p2;
        worst = std::max(worst, std::fabs(rho - 100.0));
    }
    std::cout << "worst half-space deviation: " << worst << " %\n";
    RecordProperty("worst_half_space_percent", std::to_string(worst));

    // Progress: start and end only; the end carries the misfit that the model
    // file now holds.
    const solver_run::Call& call = run.result.calls[0];
    ASSERT_EQ(call.progress.size(), 2u);
    EXPECT_EQ(call.progress[0].stage, 0);
    EXPECT_EQ(call.progress[0].iteration, -1);
    EXPECT_EQ(call.progress[0].value, 0.0);
    EXPECT_EQ(call.progress[1].stage, 3);
    EXPECT_EQ(call.progress[1].iteration, 0);
    const orvel::ResistivityModel written = orvel::ResistivityModel::read(run.model_file);
    ASSERT_TRUE(written.rms.has_value());
    EXPECT_NEAR(*written.rms, call.progress[1].value, 5e-6);
    EXPECT_GT(call.progress[1].value, 0.0);
    EXPECT_EQ(file_text(run.model_file).rfind("RMS Misfit: ", 0), 0u);
    EXPECT_EQ(written.rho.front(), 100.0);

    // The response keeps the observed relative error of every datum.
    for (std::size_t i = 0; i < run.response.measurements.size(); ++i) {
        const auto& m = run.response.measurements[i];
        EXPECT_NEAR(m.error / m.resistance, 0.01, 1e-5);
    }

    // One calculation per process: the second call is refused.
    ASSERT_EQ(run.result.calls.size(), 2u);
    EXPECT_EQ(run.result.calls[1].code, 4);
    EXPECT_EQ(run.result.calls[1].status, -1);
    EXPECT_TRUE(run.result.calls[1].progress.empty());
}

TEST(ForwardRun, DatSurveyGetsADatResponse) {
    TestFolder folder;
    Line line;
    line.electrodes = 24;
    for (int a = 1; 3 * a < line.electrodes; ++a) line.quads.push_back(wenner(0, a));
    const Calculation run = forward(
        folder, "dat", line, [](double, double) { return 100.0; }, {}, 1, "dat");
    expect_finished(run);
    for (std::size_t i = 0; i < run.response.measurements.size(); ++i) {
        EXPECT_NEAR(run.response.apparent(run.response.measurements[i]), 100.0, 2.0) << "a = " << i + 1;
    }
}

// A survey file without errors still gets its response; the model is written
// without a misfit instead of with a non-finite one.
TEST(ForwardRun, SurveyWithoutErrorsWritesAModelWithoutMisfit) {
    TestFolder folder;
    Line line;
    line.electrodes = 24;
    for (int a = 1; 3 * a < line.electrodes; ++a) line.quads.push_back(wenner(0, a));
    orvel::Survey survey = line.survey();
    survey.sourceIncludesError = false;
    for (auto& m : survey.measurements) m.error = 0.0;
    const fs::path dir = folder.path() / "noerr";
    fs::create_directories(dir);
    survey.writeKPR(dir / "line.kpr");
    ASSERT_EQ(file_text(dir / "line.kpr").find("Error Include: Yes"), std::string::npos);
    line.model([](double, double) { return 100.0; }).write(dir / "model.m2d");
    const solver_run::Result result = solver_run::run(
        dir, 1,
        {{"-d", (dir / "line.kpr").string()}, {"-r", (dir / "fwd").string()}, {"-m", (dir / "model.m2d").string()}});
    ASSERT_EQ(result.exit_status, 0) << result.log;
    ASSERT_EQ(result.calls.size(), 1u);
    EXPECT_EQ(result.calls[0].code, 0);
    const orvel::Survey response = orvel::Survey::read(dir / "fwd_1.kpr", 1.0);
    for (const auto& m : response.measurements) EXPECT_NEAR(response.apparent(m), 100.0, 2.0);
    const std::string model = file_text(dir / "model.m2d");
    EXPECT_EQ(model.find("NaN"), std::string::npos);
    EXPECT_EQ(model.find("Inf"), std::string::npos);
    const orvel::ResistivityModel written = orvel::ResistivityModel::read(dir / "model.m2d");
    EXPECT_TRUE(!written.rms.has_value() || *written.rms == 0.0);
}

TEST(ForwardRun, TwoLayerModelFollowsTheImageSeries) {
    TestFolder folder;
    Line line;
    line.electrodes = 40;
    line.spacing = 1.0;
    line.quads = wenner_and_dipole_dipole(line.electrodes);
    const double thickness = 2.0;
    line.layer_depths = {thickness};
    for (const double rho2 : {10.0, 1000.0}) {
        const Calculation run = forward(folder, "layer" + std::to_string(int(rho2)), line,
                                        [&](double, double z) { return z < thickness ? 100.0 : rho2; });
        expect_finished(run);
        for (std::size_t i = 0; i < run.response.measurements.size(); ++i) {
            const Quad& q = line.quads[i];
            const double expected = two_layer_apparent(100.0, rho2, thickness, q.c1, q.c2, q.p1, q.p2);
            const double rho = run.response.apparent(run.response.measurements[i]);
            EXPECT_NEAR(rho / expected, 1.0, 0.03)
                << "rho2 " << rho2 << ", electrodes " << q.c1 << " " << q.c2 << " " << q.p1 << " " << q.p2;
        }
    }
}

TEST(ForwardRun, ReciprocalLinearAndIndependentOfTheThreadCount) {
    TestFolder folder;
    Line line;
    line.electrodes = 24;
    // Each array and its reciprocal (current and potential pairs swapped).
    for (const Quad& q : {wenner(2, 3), dipole_dipole(4, 3), Quad{1, 9, 14, 20}, Quad{20, 3, 7, 11}}) {
        line.quads.push_back(q);
        line.quads.push_back({q.p1, q.p2, q.c1, q.c2});
    }
    // A conductive block and a resistive layer make the model asymmetric.
    const auto rho = [](double x, double z) {
        if (x > 6.0 && x < 10.0 && z > 1.0 && z < 3.0) return 10.0;
        return z > 4.0 ? 500.0 : 80.0;
    };
    const Calculation one = forward(folder, "np1", line, rho, {{"-np", "1"}});
    const Calculation four = forward(folder, "np4", line, rho, {{"-np", "4"}});
    const Calculation doubled =
        forward(folder, "double", line, [&](double x, double z) { return 2.0 * rho(x, z); }, {{"-np", "4"}});
    expect_finished(one);
    expect_finished(four);
    expect_finished(doubled);

    EXPECT_EQ(file_text(one.response_file), file_text(four.response_file));
    for (std::size_t i = 0; i < line.quads.size(); i += 2) {
        const double r = one.response.measurements[i].resistance;
        const double reciprocal = one.response.measurements[i + 1].resistance;
        EXPECT_NEAR(reciprocal / r, 1.0, 1e-5) << "datum " << i;
    }
    for (std::size_t i = 0; i < line.quads.size(); ++i) {
        EXPECT_NEAR(doubled.response.measurements[i].resistance / one.response.measurements[i].resistance, 2.0, 2e-5)
            << "datum " << i;
    }
}

TEST(ForwardRun, ModelWithTopographyRunsTheHybridSolve) {
    TestFolder folder;
    Line line;
    line.electrodes = 24;
    line.per_spacing = 2;
    line.first_cell = 1.0;
    // The ground steps up by 1 m between x = 8 and x = 9 (a 45 degree slope
    // over two cells of the half-metre grid).
    line.surface = [](double x) { return x <= 8.0 ? 1.0 : x >= 9.0 ? 0.0 : 1.0 - (x - 8.0); };
    line.layer_depths = {1.0};
    line.topography = {{0.0, 1.0}, {8.0, 1.0}, {9.0, 0.0}, {23.0, 0.0}};
    for (int first = 0; first + 3 * 2 < line.electrodes; ++first) line.quads.push_back(wenner(first, 2));
    const Calculation run = forward(folder, "topo", line, [](double, double) { return 100.0; });
    expect_finished(run);
    EXPECT_EQ(run.result.log.find("Under development"), std::string::npos);
    for (std::size_t i = 0; i < line.quads.size(); ++i) {
        const Quad& q = line.quads[i];
        const double rho = run.response.apparent(run.response.measurements[i]);
        EXPECT_TRUE(std::isfinite(rho) && rho > 0.0) << i;
        // Arrays on the upper level, well away from the step, see a half-space.
        if (std::min(q.c1, q.c2) >= 12) {
            EXPECT_NEAR(rho, 100.0, 5.0) << "first electrode " << q.c1;
        }
    }
}

}  // namespace

namespace {

// Apparent resistivity of a surface array across a vertical contact at x = c
// between rho1 (x < c) and rho2 (x > c): one image source mirrored in the
// contact with the reflection coefficient of the side the source is on.
double vertical_contact_apparent(double rho1, double rho2, double c, const Quad& q) {
    const double kappa = (rho2 - rho1) / (rho2 + rho1);
    auto potential = [&](double s, double p) {
        const double r = std::fabs(p - s);
        const bool source_left = s < c;
        const bool point_left = p < c;
        const double rho = source_left ? rho1 : rho2;
        const double k = source_left ? kappa : -kappa;
        if (source_left == point_left) return rho * (1.0 / r + k / std::fabs(p - (2.0 * c - s)));
        return rho * (1.0 + k) / r;
    };
    return electrode_sum(potential, q.c1, q.c2, q.p1, q.p2) / inverse_distance_sum(q.c1, q.c2, q.p1, q.p2);
}

TEST(ForwardRun, VerticalContactFollowsTheImageSolution) {
    TestFolder folder;
    Line line;
    line.electrodes = 40;
    line.spacing = 1.0;
    const double contact = 19.5;  // half-way between electrodes 19 and 20, on a node
    for (int first = 8; first + 9 <= 31; ++first) line.quads.push_back(wenner(first, 3));
    for (int first = 10; first + 8 <= 30; ++first) line.quads.push_back(dipole_dipole(first, 4));
    for (const double rho2 : {10.0, 1000.0}) {
        const Calculation run = forward(folder, "contact" + std::to_string(int(rho2)), line,
                                        [&](double x, double) { return x < contact ? 100.0 : rho2; });
        expect_finished(run);
        double worst = 0.0;
        for (std::size_t i = 0; i < run.response.measurements.size(); ++i) {
            const Quad& q = line.quads[i];
            const double expected = vertical_contact_apparent(100.0, rho2, contact, q);
            const double rho = run.response.apparent(run.response.measurements[i]);
            EXPECT_NEAR(rho / expected, 1.0, 0.01) << "rho2 " << rho2 << ", electrodes " << q.c1 << " " << q.c2 << " "
                                                   << q.p1 << " " << q.p2 << ": " << rho << " vs " << expected;
            worst = std::max(worst, std::fabs(rho / expected - 1.0));
        }
        std::cout << "vertical contact 100/" << rho2 << ": worst relative deviation " << worst << "\n";
    }
}

}  // namespace

namespace {

// A ground surface that falls at 45 degrees across the whole model bounds a
// half-space as much as a level one does: the potential of a surface source
// is still rho / (2 pi r) with r the straight distance, so the apparent
// resistivity from the electrodes' true positions is the ground's own. This
// runs the hybrid solve over a surface with a cut cell in every column.
TEST(ForwardRun, HalfSpaceUnderAUniformSlopeGivesItsResistivity) {
    TestFolder folder;
    const fs::path dir = folder.path() / "slope";
    fs::create_directories(dir);
    const int electrodes = 24;
    // Square quarter-metre cells along the line, padding of whole quarter
    // metres, so that the surface follows the cell diagonals everywhere.
    const std::vector<double> pad{0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0};
    std::vector<double> xs;
    double x = 0.0;
    for (const double w : pad) x -= w;
    const double left = x;
    xs.push_back(x);
    for (auto w = pad.rbegin(); w != pad.rend(); ++w) xs.push_back(x += *w);
    for (int i = 1; i <= 4 * (electrodes - 1); ++i) xs.push_back(x += 0.25);
    for (const double w : pad) xs.push_back(x += w);
    const auto surface = [&](double xv) { return xv - left; };
    std::vector<double> zs;
    for (const double xv : xs) zs.push_back(surface(xv));
    double z = zs.back();
    for (const double w : {20.0, 30.0, 45.0, 70.0, 100.0, 150.0, 220.0, 330.0}) zs.push_back(z += w);

    std::vector<double> rho;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t k = 0; k + 1 < zs.size(); ++k) {
            const double xc = (xs[i] + xs[i + 1]) / 2.0;
            const double zc = (zs[k] + zs[k + 1]) / 2.0;
            rho.push_back(zc < surface(xc) ? 1.0e6 : 100.0);
        }
    }
    const fs::path model_file = dir / "model.m2d";
    orvel::ResistivityModel(xs, zs, rho, 0.0).write(model_file);

    std::vector<orvel::Point> points;
    for (int e = 0; e < electrodes; ++e) points.push_back({double(e), surface(double(e))});
    std::vector<orvel::Point> topography{{xs.front(), 0.0}};
    topography.insert(topography.end(), points.begin(), points.end());
    topography.push_back({xs.back(), surface(xs.back())});
    orvel::Survey observed("slope", 1.0, orvel::ArrayCode::wenner, points, topography, {});
    std::vector<Quad> quads;
    for (int a = 1; a <= 5; ++a) quads.push_back(wenner(4, a));
    for (int n = 1; n <= 5; ++n) quads.push_back(dipole_dipole(6, n));
    for (const Quad& q : quads) {
        const std::vector<int> idx{q.c1, q.c2, q.p1, q.p2};
        const double k = observed.factor(idx);
        observed.measurements.emplace_back(idx, 100.0 / k, std::fabs(1.0 / k));
    }
    const fs::path survey_file = dir / "line.kpr";
    observed.writeKPR(survey_file);

    // The hybrid solve cuts the air away; the finite-element solve keeps the
    // air cells and splits every cell along the slope's own diagonal.
    for (const std::string approx : {"hy", "fe"}) {
        const fs::path model_copy = dir / (approx + ".m2d");
        fs::copy_file(model_file, model_copy);
        const std::string prefix = (dir / ("fwd" + approx)).string();
        const solver_run::Result result = solver_run::run(
            dir, 1, {{"-d", survey_file.string()}, {"-r", prefix}, {"-m", model_copy.string()}, {"-approx", approx}});
        ASSERT_EQ(result.exit_status, 0) << result.log;
        ASSERT_EQ(result.calls.size(), 1u) << result.log;
        ASSERT_EQ(result.calls[0].code, 0) << result.log;
        const orvel::Survey response = orvel::Survey::read(prefix + "_1.kpr", 1.0);
        ASSERT_EQ(response.measurements.size(), quads.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < quads.size(); ++i) {
            const double apparent = response.apparent(response.measurements[i]);
            const Quad& q = quads[i];
            EXPECT_NEAR(apparent, 100.0, 3.0)
                << approx << ", electrodes " << q.c1 << " " << q.c2 << " " << q.p1 << " " << q.p2;
            worst = std::max(worst, std::fabs(apparent - 100.0));
        }
        std::cout << "half-space under a 45 degree slope (" << approx << "): worst deviation " << worst << " %\n";
    }
}

// A line at map coordinates, 0.5 m apart on a gentle slope, and the starting
// model its inversion publishes: a Forward run on that model (as Forward, Time
// Lapse and Pattern-Constrained runs take it) finds every electrode on its
// node and answers as the inversion did. The same model written to ten digits
// moves its nodes half a millimetre off the electrodes; the refusal names the
// model file and the electrode's position as the file gives it.
TEST(ForwardRun, PublishedModelOfALineAtMapCoordinatesHoldsItsElectrodes) {
    TestFolder folder;
    const fs::path dir = folder.path() / "utm";
    fs::create_directories(dir);
    const int electrodes = 24;
    const double x0 = 1234567.8915;
    const double a = 0.5;
    std::vector<orvel::Point> points;
    for (int e = 0; e < electrodes; ++e) points.push_back({x0 + e * a, 0.05 * e});
    orvel::Survey observed("utm", a, orvel::ArrayCode::wenner, points, points, {});
    for (int s = 1; s <= 5; ++s) {
        for (int e = 0; e + 3 * s < electrodes; ++e) {
            const Quad q = wenner(e, s);
            const std::vector<int> idx{q.c1, q.c2, q.p1, q.p2};
            const double k = observed.factor(idx);
            observed.measurements.emplace_back(idx, 100.0 / k, std::fabs(1.0 / k));
        }
    }
    const fs::path survey_file = dir / "line.kpr";
    observed.writeKPR(survey_file);

    const solver_run::Result inversion = solver_run::run(
        dir, 0, {{"-d", survey_file.string()}, {"-r", (dir / "inv").string()}, {"-target", "1000"}});
    ASSERT_EQ(inversion.exit_status, 0) << inversion.log;
    ASSERT_EQ(inversion.calls.size(), 1u) << inversion.log;
    ASSERT_GE(inversion.calls[0].progress.size(), 2u) << inversion.log;
    const double start = inversion.calls[0].progress[1].value;
    const fs::path published = dir / "inv_000.m2d";
    const orvel::ResistivityModel model = orvel::ResistivityModel::read(published);
    for (const orvel::Point& p : points) EXPECT_NE(std::find(model.x.begin(), model.x.end(), p.x), model.x.end()) << p.x;

    const solver_run::Result fwd = solver_run::run(
        dir, 1, {{"-d", survey_file.string()}, {"-r", (dir / "fwd").string()}, {"-m", published.string()}});
    ASSERT_EQ(fwd.exit_status, 0) << fwd.log;
    ASSERT_EQ(fwd.calls.size(), 1u) << fwd.log;
    ASSERT_EQ(fwd.calls[0].code, 0) << fwd.log;
    ASSERT_EQ(fwd.calls[0].progress.size(), 2u) << fwd.log;
    EXPECT_NEAR(fwd.calls[0].progress[1].value, start, 0.01 * start);
    const orvel::Survey response = orvel::Survey::read(dir / "fwd_1.kpr", 1.0);
    ASSERT_EQ(response.measurements.size(), observed.measurements.size());
    for (const orvel::Measurement& m : response.measurements) EXPECT_NEAR(response.apparent(m), 100.0, 5.0);

    orvel::ResistivityModel ten_digits = model;
    for (double& x : ten_digits.x) x = std::stod(fixed_format_io::format_e(x, 20, 10));
    const fs::path old = dir / "ten digits.m2d";
    ten_digits.write(old);
    const solver_run::Result refused =
        solver_run::run(dir, 1, {{"-d", survey_file.string()}, {"-r", (dir / "old").string()}, {"-m", old.string()}});
    ASSERT_EQ(refused.calls.size(), 1u) << refused.log;
    EXPECT_EQ(refused.calls[0].code, 1) << refused.log;
    EXPECT_NE(refused.log.find("x = 1234567.8915"), std::string::npos) << refused.log;
    EXPECT_NE(refused.log.find("(model file " + old.string()), std::string::npos) << refused.log;
}

}  // namespace
