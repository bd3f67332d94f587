// Electrode positions and the automatic grid through the library's entry, as
// the worker runs them, on the uniform earth: data of 100 ohm-m everywhere,
// started from 100 ohm-m, so the starting misfit is the modelling error alone.
// That error does not depend on the scale of the line (the grid is laid out in
// units of the spacing), so a line at 0.1 m must give what the same line at
// 1 m gives, and a surface offset far below the spacing must change nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "DataTestSupport.hpp"
#include "SolverRunSupport.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int electrodes = 48;

enum class Array { wenner = 1, dipole_dipole = 3, wenner_schlumberger = 7 };

// A conventional DAT line of 48 electrodes `a` apart from x = 0, written as an
// instrument writes it: spacing "0.100", rows "0.150 0.100 100.0" with three
// decimals, the x-location the centre of the array (type 1) or its first
// electrode (type 0). Positions are x + k a in floating point.
std::string conventional_line(Array array, double a, int xlocation) {
    std::vector<std::string> rows;
    const auto row = [&](double first, double width, double spacing, int n) {
        const double x = xlocation == 1 ? first + width / 2.0 : first;
        std::string r = fixed(x, 3) + " " + fixed(spacing, 3);
        if (n > 0) r += " " + std::to_string(n);
        rows.push_back(r + " 100.0");
    };
    if (array == Array::wenner) {
        for (int s = 1; s <= 5; ++s)
            for (int e = 0; e + 3 * s < electrodes; ++e) row(e * a, 3 * s * a, s * a, 0);
    } else {
        for (int n = 1; n <= 5; ++n) {
            const int span = array == Array::dipole_dipole ? n + 2 : 2 * n + 1;
            for (int e = 0; e + span < electrodes; ++e) row(e * a, span * a, a, n);
        }
    }
    std::string text = "line\n" + fixed(a, 3) + "\n" + std::to_string(static_cast<int>(array)) + "\n" +
                       std::to_string(rows.size()) + "\n" + std::to_string(xlocation) + "\n0\n";
    for (const std::string& r : rows) text += r + "\n";
    return text;
}

// A KPR Wenner line of 48 electrodes of uniform 100 ohm-m data with the given
// electrode rows (x and z) and position type.
std::string kpr_line(const std::vector<std::array<double, 2>>& positions, double spacing,
                     const std::string& position_type) {
    const int n = static_cast<int>(positions.size());
    std::vector<std::string> rows;
    for (int s = 1; s <= 5; ++s)
        for (int e = 1; e + 3 * s <= n; ++e)
            rows.push_back(std::to_string(e) + " " + std::to_string(e + s) + " " + std::to_string(e + 2 * s) + " " +
                           std::to_string(e + 3 * s) + " 100.0 1.0");
    std::string text =
        "Survey Type: DCR2D\nProfile Name: line\nArray Type: wenner\nElectrode Spacing: " + fixed(spacing, 3) +
        "\nNumber of Data: " + std::to_string(rows.size()) + "\nNumber of Electrode: " + std::to_string(n) +
        "\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\nPosition Type: " + position_type +
        "\nData Pattern: EC1 EP1 EP2 EC2 RHO ERR\n\nElectrode Position\n";
    for (int e = 0; e < n; ++e) {
        char line[128];
        std::snprintf(line, sizeof line, "%d %.17g %.17g\n", e + 1, positions[e][0], positions[e][1]);
        text += line;
    }
    text += "\nList\n";
    for (const std::string& r : rows) text += r + "\n";
    return text;
}

struct Start {
    solver_run::Result result;
    double misfit = NAN;
    orvel::ResistivityModel model;  // the starting model with its grid
};

// Runs the inversion up to its starting misfit (a target no model misses).
Start start(const fs::path& dir, const fs::path& data, const solver_run::Options& more = {}) {
    Start s;
    solver_run::Options options = {
        {"-d", data.string()}, {"-r", (dir / "inv").string()}, {"-np", "1"}, {"-target", "1000"}};
    options.insert(options.end(), more.begin(), more.end());
    s.result = solver_run::run(dir, 0, options);
    if (!s.result.calls.empty() && s.result.calls[0].progress.size() > 1) {
        s.misfit = s.result.calls[0].progress[1].value;
    }
    if (fs::exists(dir / "inv_000.m2d")) s.model = orvel::ResistivityModel::read(dir / "inv_000.m2d");
    return s;
}

Start start_of(const TestFolder& f, const std::string& name, const std::string& text) {
    const fs::path dir = f / name;
    fs::create_directories(dir);
    const fs::path data =
        dir / (name.substr(0, name.find('-')) + (text.rfind("Survey Type", 0) == 0 ? ".kpr" : ".dat"));
    std::ofstream(data) << text;
    return start(dir, data);
}

// The Wenner rows of conventional_line at 1 m in the general layout, along
// the surface, each electrode at the z that `z` gives for its x.
std::string general_wenner_line(const std::function<std::string(int)>& z) {
    std::vector<std::string> rows;
    for (int s = 1; s <= 5; ++s)
        for (int e = 0; e + 3 * s < electrodes; ++e) {
            std::string r = "4";
            for (const int x : {e, e + 3 * s, e + s, e + 2 * s}) r += " " + fixed(x, 3) + " " + z(x);
            rows.push_back(r + " 100.0");
        }
    std::string text = "line\n1.000\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n0\n" +
                       std::to_string(rows.size()) + "\n2\n0\n";
    for (const std::string& r : rows) text += r + "\n";
    return text;
}

// A topography block of one point at every electrode of a 1 m line.
std::string block(const std::function<std::string(int)>& z) {
    std::string text = std::to_string(electrodes) + "\n";
    for (int e = 0; e < electrodes; ++e) text += fixed(e, 3) + " " + z(e) + "\n";
    return text;
}

// A hill of 0.5 m on the 47 m line, its foot at `base`.
std::string hill(double base, int x) { return fixed(base + 0.5 * std::sin(std::numbers::pi * x / 47.0), 3); }

dataio_dcr2d::Main_data_dcr2d read(const fs::path& file) {
    dataio_dcr2d::Main_data_dcr2d d;
    d.read(file.string());
    return d;
}

// Smallest distance between neighbouring nodes of a node list.
double thinnest(const std::vector<double>& nodes) {
    double t = INFINITY;
    for (std::size_t i = 1; i < nodes.size(); ++i) t = std::min(t, nodes[i] - nodes[i - 1]);
    return t;
}

}  // namespace

// Conventional lines at 0.1, 0.05 and 0.2 m spacing, whose positions x + k a
// carry binary noise: every electrode is one electrode, and the line models
// exactly as the same line at 1 m does.
TEST(SurveyGeometryRun, ConventionalLinesAtAnySpacingModelAsAtOneMetre) {
    struct Case {
        const char* what;
        Array array;
    };
    const Case arrays[] = {{"wenner", Array::wenner},
                           {"dipole-dipole", Array::dipole_dipole},
                           {"wenner-schlumberger", Array::wenner_schlumberger}};
    TestFolder f;
    for (const Case& c : arrays) {
        for (const int xlocation : {0, 1}) {
            const std::string name = std::string(c.what) + "-x" + std::to_string(xlocation);
            const Start reference = start_of(f, name + "-1m", conventional_line(c.array, 1.0, xlocation));
            ASSERT_TRUE(std::isfinite(reference.misfit)) << reference.result.log;
            for (const double a : {0.1, 0.05, 0.2}) {
                SCOPED_TRACE(name + " at " + fixed(a, 2) + " m");
                const std::string text = conventional_line(c.array, a, xlocation);
                const fs::path file = f.write(name + "-" + fixed(a, 2) + ".dat", text);
                const dataio_dcr2d::Main_data_dcr2d d = read(file);
                EXPECT_EQ(txrx_info_dcr2d::state().pelec_dcr2d.rows(), electrodes);
                EXPECT_EQ(d.nelectrode, electrodes);

                const Start s = start_of(f, name + "-" + fixed(a, 2), text);
                ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
                EXPECT_NEAR(s.misfit, reference.misfit, 1e-3 * reference.misfit) << s.result.log;
                // No cell narrower than a thousandth of the spacing.
                ASSERT_GT(s.model.nx(), 0);
                EXPECT_GE(thinnest(s.model.x), 1e-3 * a);
                EXPECT_GE(thinnest(s.model.z), 1e-3 * a);
            }
        }
    }
}

// A line along a constant 14 degree slope given along the surface: each step
// of a along the ground is a cos 14 across, and the line is modelled at its
// true length, so the three scales give one starting misfit.
TEST(SurveyGeometryRun, AlongSurfaceSlopeKeepsItsTrueLengthAtEveryScale) {
    const double slope = 14.0 * std::numbers::pi / 180.0;
    TestFolder f;
    double first = NAN;
    for (const double a : {0.25, 1.0, 5.0}) {
        SCOPED_TRACE(a);
        std::vector<std::array<double, 2>> positions;
        for (int e = 0; e < electrodes; ++e) positions.push_back({e * a, e * a * std::sin(slope)});
        const std::string text = kpr_line(positions, a, "along surface");
        const dataio_dcr2d::Main_data_dcr2d d = read(f.write("slope-" + fixed(a, 2) + ".kpr", text));
        const Array2<double>& p = txrx_info_dcr2d::state().pelec_dcr2d;
        ASSERT_EQ(p.rows(), electrodes);
        for (int e = 1; e <= electrodes; ++e) EXPECT_NEAR(p(e, 1), (e - 1) * a * std::cos(slope), 1e-9 * a) << e;
        EXPECT_NEAR(p(electrodes, 1) - p(1, 1), 47 * a * std::cos(slope), 1e-9 * a);

        const Start s = start_of(f, "slope-" + fixed(a, 2), text);
        ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
        ASSERT_TRUE(std::isfinite(s.misfit)) << s.result.log;
        if (std::isnan(first)) first = s.misfit;
        EXPECT_NEAR(s.misfit, first, 0.02 * first);
    }
}

// One electrode of a level 24-electrode line set off by far less than a
// millimetre is the level line; set off by a few millimetres it is topography.
TEST(SurveyGeometryRun, SubMillimetreBumpIsTheLevelLine) {
    const auto line = [](double bump) {
        std::vector<std::array<double, 2>> positions;
        for (int e = 0; e < 24; ++e) positions.push_back({double(e), e == 11 ? bump : 0.0});
        return kpr_line(positions, 1.0, "true horizon");
    };
    TestFolder f;
    const Start level = start_of(f, "level", line(0.0));
    ASSERT_TRUE(std::isfinite(level.misfit)) << level.result.log;
    for (const double bump : {1e-15, 1e-6, 1e-5}) {
        SCOPED_TRACE(bump);
        const Start s = start_of(f, "bump-" + std::to_string(bump), line(bump));
        ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
        EXPECT_NEAR(s.misfit, level.misfit, 0.1);
        EXPECT_EQ(s.model.x, level.model.x);
        EXPECT_EQ(s.model.z, level.model.z);
    }
    // The 3 mm bump is relief (its columns are those of ground with relief)
    // that keeps the level line's rows: its node moves onto it.
    const Start hill = start_of(f, "bump-3mm", line(0.003));
    ASSERT_EQ(hill.result.exit_status, 0) << hill.result.log;
    EXPECT_NE(hill.model.x, level.model.x);
    EXPECT_EQ(hill.model.z, level.model.z);
}

// A conventional line followed by its topography ("x z" rows): the electrodes
// stand on the ground the file gives, and the line inverts.
TEST(SurveyGeometryRun, ConventionalLineStandsOnItsTopography) {
    const std::function<double(double)> ground = [](double x) { return 2.0 * std::sin(std::numbers::pi * x / 47.0); };
    std::string text = conventional_line(Array::wenner, 1.0, 1) + std::to_string(electrodes) + "\n";
    for (int e = 0; e < electrodes; ++e) text += fixed(e, 2) + " " + fixed(ground(e), 2) + "\n";
    TestFolder f;
    const fs::path file = f.write("hill.dat", text);
    const dataio_dcr2d::Main_data_dcr2d d = read(file);
    const Array2<double>& p = txrx_info_dcr2d::state().pelec_dcr2d;
    ASSERT_EQ(p.rows(), electrodes);
    ASSERT_EQ(d.ntopo, electrodes);
    for (int e = 1; e <= electrodes; ++e) {
        EXPECT_EQ(p(e, 2), std::stod(fixed(ground(e - 1), 2))) << e;
        EXPECT_EQ(p(e, 1), d.topo(e, 1)) << e;
        EXPECT_EQ(p(e, 2), d.topo(e, 2)) << e;
    }
    const Start s = start_of(f, "hill", text);
    ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
    EXPECT_TRUE(std::isfinite(s.misfit)) << s.result.log;
}

// A topography block that gives one position two depths cannot be gridded;
// the refusal names the file's own points.
TEST(SurveyGeometryRun, TwoDepthsAtOnePositionNameTheFilesPoints) {
    std::string text = conventional_line(Array::wenner, 1.0, 1) + "5\n0 0\n10 0\n20 1\n20 2\n47 0\n";
    TestFolder f;
    const fs::path dir = f / "cliff";
    fs::create_directories(dir);
    const fs::path file = dir / "cliff.dat";
    std::ofstream(file) << text;
    const Start s = start(dir, file);
    EXPECT_EQ(s.result.exit_status, 1) << s.result.log;
    EXPECT_NE(s.result.log.find("Topography points 3 and 4 lie at one position with two depths in " + file.string() +
                                " at line "),
              std::string::npos)
        << s.result.log;
}

// A sloping line and its copies 5 km, 100 km and 400 km along: the grid is
// laid out in units of the spacing, so every copy is the same line and starts
// from the same misfit. A KPR line given in depths, a general DAT line given
// in elevations above sea level, and an along-surface line over a 0.47 m
// step and a plateau whose ground lies halfway between two node rows, its
// copies also 100 m higher (a tie between two rows, or a step at the steepest
// angle the grid draws, must not be decided by how the positions round).
TEST(SurveyGeometryRun, LineFarFromZeroModelsAsNearZero) {
    const int n = 12;
    const double a = 0.5;
    const std::vector<double> depth = {0, 0.1, 0.2, 0.35, 0.5, 0.6, 0.7, 0.75, 0.8, 0.9, 1.05, 1.2};
    const auto x_of = [&](double chainage, int e) { return chainage + 12.5 + e * a; };
    const auto kpr = [&](double chainage) {
        std::vector<std::array<double, 2>> positions;
        for (int e = 0; e < n; ++e) positions.push_back({x_of(chainage, e), depth[e]});
        return kpr_line(positions, a, "true horizon");
    };
    const auto dat = [&](double chainage) {
        std::string rows;
        int count = 0;
        const auto point = [&](int e) { return " " + fixed(x_of(chainage, e), 2) + " " + fixed(251.3 - depth[e], 2); };
        for (int s = 1; 3 * s < n; ++s) {
            for (int e = 0; e + 3 * s < n; ++e, ++count)
                rows += "4" + point(e) + point(e + 3 * s) + point(e + s) + point(e + 2 * s) + " 100.0\n";
        }
        return "slope\n" + fixed(a, 2) + "\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n0\n" +
               std::to_string(count) + "\n1\n0\n" + rows + "0\n0\n0\n0\n";
    };
    const auto step = [&](double chainage) {
        const double up = chainage == 0.0 ? 0.0 : 100.0;
        std::vector<std::array<double, 2>> positions;
        for (int e = 0; e < 24; ++e) positions.push_back({chainage + e, 0.0});
        std::string text = kpr_line(positions, 1.0, "along surface") + "47\n";
        for (int i = 0; i <= 46; ++i) {
            const double x = 0.5 * i;
            const double z = x <= 11.0 ? 0.47 : x >= 16.0 && x <= 19.0 ? 0.125 : 0.0;
            text += fixed(chainage + x, 3) + " " + fixed(up + z, 3) + "\n";
        }
        return text;
    };
    struct Case {
        const char* what;
        std::function<std::string(double)> text;
    };
    const Case cases[] = {{"kpr", kpr}, {"dat", dat}, {"step", step}};
    TestFolder f;
    for (const Case& c : cases) {
        const Start near = start_of(f, std::string(c.what) + "-0", c.text(0.0));
        ASSERT_EQ(near.result.exit_status, 0) << near.result.log;
        ASSERT_TRUE(std::isfinite(near.misfit)) << near.result.log;
        for (const double chainage : {5000.0, 1e5, 4e5}) {
            SCOPED_TRACE(std::string(c.what) + " at " + fixed(chainage, 0) + " m");
            const Start far = start_of(f, std::string(c.what) + "-" + fixed(chainage, 0), c.text(chainage));
            ASSERT_EQ(far.result.exit_status, 0) << far.result.log;
            EXPECT_NEAR(far.misfit, near.misfit, 1e-6) << far.result.log;
            // The same nodes, shifted.
            ASSERT_EQ(far.model.x.size(), near.model.x.size());
            ASSERT_EQ(far.model.z.size(), near.model.z.size());
            for (std::size_t i = 0; i < near.model.x.size(); ++i)
                EXPECT_NEAR(far.model.x[i] - chainage, near.model.x[i], 1e-6 * a) << i;
            for (std::size_t k = 0; k < near.model.z.size(); ++k)
                EXPECT_NEAR(far.model.z[k], near.model.z[k], 1e-6 * a);
        }
    }
}

namespace {

// A KPR line of uniform 100 ohm-m data on the given electrodes (x from a
// chainage of 100 m, level ground); rows are C1 C2 P1 P2 electrode numbers.
std::string kpr_rows(const std::vector<double>& x, double spacing, const std::vector<std::array<int, 4>>& rows,
                     const std::vector<double>& z = {}) {
    std::string text =
        "Survey Type: DCR2D\nProfile Name: line\nArray Type: dipole-dipole\nElectrode Spacing: " + fixed(spacing, 3) +
        "\nNumber of Data: " + std::to_string(rows.size()) + "\nNumber of Electrode: " + std::to_string(x.size()) +
        "\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\nPosition Type: true horizon"
        "\nData Pattern: EC1 EC2 EP1 EP2 RHO ERR\n\nElectrode Position\n";
    for (std::size_t e = 0; e < x.size(); ++e) {
        text += std::to_string(e + 1) + " " + fixed(100.0 + x[e], 2) + " " + (z.empty() ? "0" : fixed(z[e], 3)) + "\n";
    }
    text += "\nList\n";
    for (const auto& r : rows) {
        text += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
                std::to_string(r[3]) + " 100.0 1.0\n";
    }
    return text;
}

// Wenner (a = 1..7) and dipole-dipole (dipoles of 1 and 2, n = 1..6) rows of
// a line of n electrodes, by electrode number.
std::vector<std::array<int, 4>> wenner_and_dipoles(int n) {
    std::vector<std::array<int, 4>> rows;
    for (int s = 1; s <= 7; ++s)
        for (int e = 1; e + 3 * s <= n; ++e) rows.push_back({e, e + 3 * s, e + s, e + 2 * s});
    for (int a = 1; a <= 2; ++a)
        for (int k = 1; k <= 6; ++k)
            for (int e = 1; e + 2 * a + k * a <= n; ++e) rows.push_back({e, e + a, e + a + k * a, e + 2 * a + k * a});
    return rows;
}

// The rows of an even 1 m line of `full` electrodes whose electrodes all
// stand when those that `missing` names are taken out, numbered along the rest.
std::string line_with_missing(int full, const std::function<bool(int)>& missing) {
    std::vector<double> x;
    std::vector<int> number(static_cast<std::size_t>(full) + 1, 0);
    for (int e = 1; e <= full; ++e) {
        if (missing(e)) continue;
        x.push_back(e - 1.0);
        number[static_cast<std::size_t>(e)] = static_cast<int>(x.size());
    }
    std::vector<std::array<int, 4>> rows;
    for (const auto& r : wenner_and_dipoles(full)) {
        std::array<int, 4> kept{};
        bool stands = true;
        for (int i = 0; i < 4; ++i) {
            kept[static_cast<std::size_t>(i)] = number[static_cast<std::size_t>(r[static_cast<std::size_t>(i)])];
            stands = stands && kept[static_cast<std::size_t>(i)] != 0;
        }
        if (stands) rows.push_back(kept);
    }
    return kpr_rows(x, 1.0, rows);
}

// Pole-pole data of a 24-electrode 1 m line: C2 stands `remote` metres
// before its first electrode, P2 as far beyond its last.
std::string pole_pole(double remote) {
    std::vector<double> x;
    for (int e = 0; e < 24; ++e) x.push_back(e);
    x.push_back(-remote);
    x.push_back(23.0 + remote);
    std::vector<std::array<int, 4>> rows;
    for (int c = 1; c <= 24; ++c)
        for (int p = c + 1; p <= 24; ++p) rows.push_back({c, 25, p, 26});
    return kpr_rows(x, 1.0, rows);
}

// Eight electrodes `close` apart, then 1 m steps, 24 in all, under a header spacing.
std::string uneven_line(double close, double spacing) {
    std::vector<double> x;
    for (int e = 0; e < 24; ++e) x.push_back(e < 8 ? e * close : 7 * close + (e - 7));
    return kpr_rows(x, spacing, wenner_and_dipoles(24));
}

// Apparent resistivities of the starting response of a run.
std::vector<double> start_response(const fs::path& dir) {
    std::ifstream in(dir / "inv_1_000.kpr");
    std::string line;
    while (std::getline(in, line) && line != "List") {}
    std::vector<double> rho;
    int c1 = 0, c2 = 0, p1 = 0, p2 = 0;
    double value = NAN;
    while (in >> c1 >> c2 >> p1 >> p2 >> value && std::getline(in, line)) rho.push_back(value);
    return rho;
}

// Runs the line to its starting response and expects every datum within
// `tolerance` per cent of the 100 ohm-m earth it was measured on.
Start expect_uniform_earth(const TestFolder& f, const std::string& name, const std::string& text, double tolerance) {
    const Start s = start_of(f, name, text);
    EXPECT_EQ(s.result.exit_status, 0) << s.result.log;
    const std::vector<double> rho = start_response(f / name);
    EXPECT_FALSE(rho.empty());
    for (std::size_t d = 0; d < rho.size(); ++d) EXPECT_NEAR(rho[d], 100.0, tolerance) << "datum " << d + 1;
    return s;
}

}  // namespace

// Remote electrodes, gaps of missing electrodes and lines whose electrodes
// stand closer than the header says respond as the uniform 100 ohm-m earth
// they were measured on, as an even line does; a remote far out costs only a
// few dozen grid columns more than the line, with end extensions as far
// beyond it as its widest data reach.
TEST(SurveyGeometryRun, RemoteElectrodesGapsAndUnevenLinesRespondAsTheUniformEarth) {
    struct Case {
        std::string name;
        std::string text;
        double tolerance;  // per cent
    };
    std::vector<double> even_03;
    for (int e = 0; e < 24; ++e) even_03.push_back(0.3 * e);
    const std::vector<Case> cases = {
        {"even", line_with_missing(24, [](int) { return false; }), 3.0},
        {"remote24", pole_pole(24.0), 3.0},
        {"remote96", pole_pole(96.0), 3.0},
        {"remote500", pole_pole(500.0), 3.0},
        {"remote5000", pole_pole(5000.0), 3.0},
        {"gap10", line_with_missing(34, [](int e) { return e >= 13 && e <= 22; }), 3.0},
        {"missing1", line_with_missing(24, [](int e) { return e == 13; }), 3.0},
        {"even03-header1", kpr_rows(even_03, 1.0, wenner_and_dipoles(24)), 3.0},
        {"uneven-header03", uneven_line(0.3, 0.3), 3.0},
        {"uneven-header1", uneven_line(0.3, 1.0), 3.0},
    };
    TestFolder f;
    int even_columns = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Start s = expect_uniform_earth(f, c.name, c.text, c.tolerance);
        if (c.name == "even") even_columns = s.model.nx();
        if (c.name == "remote5000") {
            EXPECT_LE(s.model.nx(), even_columns + 64);
        }
    }
}

namespace {

// A 1 m line of `full` electrodes on the ground `depth` gives, without the
// electrodes that `missing` names (filled: with all of them standing, the
// missing ones unused), Wenner and dipole-dipole rows numbered along the rest.
std::string line_on_ground(int full, const std::function<bool(int)>& missing,
                           const std::function<double(double)>& depth, bool filled) {
    std::vector<double> x;
    std::vector<double> z;
    std::vector<int> number(static_cast<std::size_t>(full) + 1, 0);
    for (int e = 1; e <= full; ++e) {
        if (missing(e) && !filled) continue;
        x.push_back(e - 1.0);
        z.push_back(depth(e - 1.0));
        number[static_cast<std::size_t>(e)] = static_cast<int>(x.size());
    }
    std::vector<std::array<int, 4>> rows;
    for (const auto& r : wenner_and_dipoles(full)) {
        if (std::any_of(r.begin(), r.end(), missing)) continue;
        rows.push_back({number[static_cast<std::size_t>(r[0])], number[static_cast<std::size_t>(r[1])],
                        number[static_cast<std::size_t>(r[2])], number[static_cast<std::size_t>(r[3])]});
    }
    return kpr_rows(x, 1.0, rows, z);
}

// Pole-pole rows of a 24-electrode 1 m line on the ground `depth`, its
// remotes `remote` metres beyond its ends `lower` metres below the ground
// there; filled: with unused electrodes every metre out to the remotes.
std::string pole_pole_on_ground(double remote, double lower, const std::function<double(double)>& depth,
                                bool filled = false) {
    std::vector<double> x;
    for (int e = 0; e < 24; ++e) x.push_back(e);
    x.push_back(-remote);
    x.push_back(23.0 + remote);
    for (int k = 1; filled && k < remote; ++k) {
        x.push_back(-k);
        x.push_back(23.0 + k);
    }
    std::vector<double> z;
    for (const double v : x) z.push_back(depth(v));
    z[24] += lower;
    z[25] += lower;
    std::vector<std::array<int, 4>> rows;
    for (int c = 1; c <= 24; ++c)
        for (int p = c + 1; p <= 24; ++p) rows.push_back({c, 25, p, 26});
    return kpr_rows(x, 1.0, rows, z);
}

double worst_difference(const std::vector<double>& rho, const std::vector<double>& reference) {
    double worst = 0.0;
    for (std::size_t d = 0; d < rho.size() && d < reference.size(); ++d)
        worst = std::max(worst, std::fabs(rho[d] / reference[d] - 1.0) * 100.0);
    return worst;
}

}  // namespace

// Gaps on sloping ground, a gap whose far side stands a centimetre higher, a
// missing electrode on a gentle slope, a hill line whose remote electrodes
// stand 5 m below its ends and remotes on a 10 % plane respond as the same
// ground with the gap filled by unused electrodes: the grid grades a long
// segment whatever its rise.
TEST(SurveyGeometryRun, GapsOnSlopingGroundRespondAsTheFilledLine) {
    struct Case {
        std::string name;
        std::string text;
        std::string filled;
    };
    const auto slope = [](double s) { return [s](double x) { return 250.0 + s * x; }; };
    const auto gap = [](int g, const std::function<double(double)>& depth, bool filled) {
        return line_on_ground(
            24 + g, [g](int e) { return e >= 13 && e < 13 + g; }, depth, filled);
    };
    const auto hill = [](double x) {
        return x < 0.0    ? 250.0 - 5.0 * x / 24.0
               : x > 23.0 ? 250.0 + 5.0 * (x - 23.0) / 24.0
                          : 250.0 - 2.0 * std::sin(std::numbers::pi * x / 23.0);
    };
    std::vector<Case> cases;
    for (const auto& [name, g, depth] : std::vector<std::tuple<std::string, int, std::function<double(double)>>>{
             {"gap3-slope10", 3, slope(0.1)},
             {"gap10-slope5", 10, slope(0.05)},
             {"gap10-slope30", 10, slope(0.3)},
             {"gap20-slope20", 20, slope(0.2)},
             {"gap10-step1cm", 10, [](double x) { return x > 11.5 ? 249.99 : 250.0; }},
             {"missing1-slope2", 1, slope(0.02)},
         }) {
        cases.push_back({name, gap(g, depth, false), gap(g, depth, true)});
    }
    cases.push_back(
        {"hill-remotes-5m-below", pole_pole_on_ground(24.0, 0.0, hill), pole_pole_on_ground(24.0, 0.0, hill, true)});
    cases.push_back({"plane10-remotes", pole_pole_on_ground(24.0, 0.0, slope(0.1)),
                     pole_pole_on_ground(24.0, 0.0, slope(0.1), true)});
    TestFolder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Start alone = start_of(f, c.name, c.text);
        const Start filled = start_of(f, c.name + "-filled", c.filled);
        ASSERT_EQ(alone.result.exit_status, 0) << alone.result.log;
        ASSERT_EQ(filled.result.exit_status, 0) << filled.result.log;
        EXPECT_LT(worst_difference(start_response(f / c.name), start_response(f / (c.name + "-filled"))), 3.0);
    }
}

// Remote electrodes at their own elevation, uneven pegs and a line that mixes
// close and wide electrodes respond as the uniform earth they stand on.
TEST(SurveyGeometryRun, RemotesUnevenPegsAndMixedSpacingsOnRealGroundRespondAsTheUniformEarth) {
    struct Case {
        std::string name;
        std::string text;
        double tolerance;  // per cent
    };
    const auto level = [](double) { return 250.0; };
    std::vector<double> off_peg;
    for (int e = 0; e < 24; ++e) off_peg.push_back(e == 11 ? 11.2 : e);
    std::vector<double> scattered;
    for (int e = 0; e < 24; ++e) scattered.push_back(e + 0.28 * std::sin(2.7 * e));
    std::vector<double> mixed;
    for (int e = 0; e < 40; ++e) mixed.push_back(e < 12 ? 0.25 * e : 2.75 + 5.0 * (e - 11));
    const std::vector<Case> cases = {
        {"remote24-1cm-higher", pole_pole_on_ground(24.0, -0.01, level), 3.0},
        {"remote500-1cm-higher", pole_pole_on_ground(500.0, -0.01, level), 3.0},
        {"remote5000-1cm-higher", pole_pole_on_ground(5000.0, -0.01, level), 3.0},
        {"remote500-1m-lower", pole_pole_on_ground(500.0, 1.0, level), 3.0},
        {"remote5000-1m-lower", pole_pole_on_ground(5000.0, 1.0, level), 3.0},
        {"remote500-plane10", pole_pole_on_ground(500.0, 0.0, [](double x) { return 250.0 + 0.1 * x; }), 3.0},
        {"off-peg", kpr_rows(off_peg, 1.0, wenner_and_dipoles(24)), 3.0},
        {"scattered", kpr_rows(scattered, 1.0, wenner_and_dipoles(24)), 3.0},
        {"mixed", kpr_rows(mixed, 0.25, wenner_and_dipoles(40)), 3.0},
    };
    TestFolder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_uniform_earth(f, c.name, c.text, c.tolerance);
    }
}

// Ground surveyed far more densely than the electrodes stand shapes the line
// without a column at every point: the surface follows it between the
// electrodes. The hill given every 0.25 m or 0.1 m starts with fewer than
// four times the columns of the hill given at its electrodes, and from
// another misfit than that straight-lined hill (the ground each block gives
// is checked against an independent solution in the accuracy tests).
TEST(SurveyGeometryRun, DenseTopographyShapesTheLineBetweenTheElectrodes) {
    // Half the usual line: 24 electrodes carry every check at a twentieth of
    // the cost of 48 (the sanitizer build runs it too).
    constexpr int count = 24;
    constexpr double span = count - 1.0;
    const auto ground = [](double x) {
        return 250.0 + 2.0 * std::sin(std::numbers::pi * x / span) + 0.3 * std::sin(3.1 * x);
    };
    const auto line = [&](double step) {
        std::vector<std::array<double, 2>> positions;
        for (int e = 0; e < count; ++e) positions.push_back({double(e), ground(e)});
        const int points = static_cast<int>(std::lround(span / step)) + 1;
        std::string text = kpr_line(positions, 1.0, "true horizon") + std::to_string(points) + "\n";
        for (int k = 0; k < points; ++k) text += fixed(k * step, 3) + " " + fixed(ground(k * step), 4) + "\n";
        return text;
    };
    TestFolder f;
    const Start straight = start_of(f, "every1m", line(1.0));
    ASSERT_TRUE(std::isfinite(straight.misfit)) << straight.result.log;
    const Start every025 = start_of(f, "every0.25", line(0.25));
    const Start every01 = start_of(f, "every0.1", line(0.1));
    ASSERT_EQ(every025.result.exit_status, 0) << every025.result.log;
    ASSERT_EQ(every01.result.exit_status, 0) << every01.result.log;
    // The surface nodes lie on the ground each block gives (the 0.25 m block
    // lies up to 2 cm off the 0.3 m ripple the 0.1 m block follows), with a
    // column where that ground bends away between two columns.
    for (const Start* s : {&every025, &every01}) {
        EXPECT_LT(s->model.nx(), 4 * straight.model.nx());
        EXPECT_GT(std::fabs(s->misfit - straight.misfit), 0.03 * straight.misfit);
    }
}

// A topography block in metres above a datum follows the rows' convention:
// elevations become depths below the highest point, so the same hill at 10,
// 100, 250 or 1000 m is one line, and so is a general file whose rows carry
// the same elevations.
TEST(SurveyGeometryRun, TopographyBlockInElevationsIsTheGround) {
    TestFolder f;
    double first = NAN;
    for (const double base : {10.0, 100.0, 250.0, 1000.0}) {
        SCOPED_TRACE(base);
        const auto z = [base](int x) { return hill(base, x); };
        const std::string name = fixed(base, 0);
        const Start conventional =
            start_of(f, "conventional-" + name, conventional_line(Array::wenner, 1.0, 1) + block(z));
        ASSERT_EQ(conventional.result.exit_status, 0) << conventional.result.log;
        const Start general = start_of(f, "general-" + name, general_wenner_line(z));
        ASSERT_EQ(general.result.exit_status, 0) << general.result.log;
        if (std::isnan(first)) first = conventional.misfit;
        ASSERT_TRUE(std::isfinite(first)) << conventional.result.log;
        EXPECT_NEAR(conventional.misfit, first, 1e-6);
        EXPECT_NEAR(general.misfit, first, 1e-6);
        EXPECT_EQ(conventional.model.z, general.model.z);
    }
}

// Depths are measured from the line's highest point: a line is the same line
// at any depth, and a level line at any depth is flat ground (the grid of the
// level line at depth 0, no air above it).
TEST(SurveyGeometryRun, DepthsAreMeasuredFromTheHighestPoint) {
    const auto line = [](double depth, double relief) {
        std::vector<std::array<double, 2>> positions;
        for (int e = 0; e < electrodes; ++e)
            positions.push_back({double(e), depth + relief * std::sin(std::numbers::pi * e / 47.0)});
        return kpr_line(positions, 1.0, "true horizon");
    };
    const struct {
        const char* what;
        double relief, depth, reference;
    } cases[] = {{"hill above its datum", -1.0, -3.0, 3.0}, {"level line", 0.0, 0.3, 0.0}};
    TestFolder f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Start reference = start_of(f, std::string("reference-") + c.what, line(c.reference, c.relief));
        const Start s = start_of(f, std::string("shifted-") + c.what, line(c.depth, c.relief));
        ASSERT_TRUE(std::isfinite(reference.misfit)) << reference.result.log;
        ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
        EXPECT_NEAR(s.misfit, reference.misfit, 1e-6);
        EXPECT_EQ(s.model.z, reference.model.z);
    }
}

// An electrode at the x of a topography point stands on that point: the file
// whose electrode 12 lies at z = 0 under a ground 0.5 m down there is the file
// with the electrode on the ground, in the engine and the solver alike.
TEST(SurveyGeometryRun, AnElectrodeStandsOnItsTopographyPoint) {
    const auto z = [](int x) { return hill(0.0, x); };
    const auto line = [&](bool onItsPoint) {
        std::vector<std::array<double, 2>> positions;
        for (int e = 0; e < electrodes; ++e) positions.push_back({double(e), std::stod(z(e))});
        if (!onItsPoint) positions[11][1] = 0.0;
        return kpr_line(positions, 1.0, "true horizon") + block(z);
    };
    TestFolder f;
    const Start on = start_of(f, "on", line(true));
    const Start off = start_of(f, "off", line(false));
    ASSERT_TRUE(std::isfinite(on.misfit)) << on.result.log;
    ASSERT_EQ(off.result.exit_status, 0) << off.result.log;
    EXPECT_NEAR(off.misfit, on.misfit, 1e-6);
    const orvel::Survey shown = orvel::Survey::read(f.write("off.kpr", line(false)), 5.0);
    const orvel::Survey ground = orvel::Survey::read(f.write("on.kpr", line(true)), 5.0);
    EXPECT_EQ(shown.electrodes, ground.electrodes);
    EXPECT_EQ(shown.electrodes[11].z, std::stod(z(11)));
    for (std::size_t i = 0; i < shown.measurements.size(); ++i)
        EXPECT_DOUBLE_EQ(shown.measurements[i].resistance, ground.measurements[i].resistance) << i;
}

// Every save of the engine gives the solver the line it read: the starting
// misfit of the file, its KPR save and its DAT save agree.
TEST(SurveyGeometryRun, EngineSavesGiveTheSolverTheSameLine) {
    std::vector<std::array<double, 2>> slope14;
    for (int e = 0; e < electrodes; ++e) slope14.push_back({e * 1.0, e * std::sin(14.0 * std::numbers::pi / 180.0)});
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"slope.dat", conventional_line(Array::wenner, 1.0, 1) + block([](int x) { return fixed(0.5 * x, 3); })},
        {"hill.dat", conventional_line(Array::wenner, 1.0, 1) + block([](int x) { return hill(100.0, x); })},
        {"general.dat", general_wenner_line([](int x) { return hill(100.0, x); })},
        {"along.kpr", kpr_line(slope14, 1.0, "along surface")},
    };
    const solver_run::Options percent = {{"-e", "5"}};
    TestFolder f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = f / c.name;
        fs::create_directories(dir / "file");
        fs::create_directories(dir / "kpr");
        fs::create_directories(dir / "dat");
        const fs::path file = dir / "file" / c.name;
        std::ofstream(file) << c.text;
        const orvel::Survey survey = orvel::Survey::read(file, 5.0);
        survey.writeKPR(dir / "kpr" / "saved.kpr");
        survey.writeDAT(dir / "dat" / "saved.dat");
        const Start original = start(dir / "file", file, percent);
        ASSERT_TRUE(std::isfinite(original.misfit)) << original.result.log;
        for (const fs::path& saved : {dir / "kpr" / "saved.kpr", dir / "dat" / "saved.dat"}) {
            const Start s = start(saved.parent_path(), saved, percent);
            ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
            EXPECT_NEAR(s.misfit, original.misfit, 1e-6) << saved;
        }
    }
}
