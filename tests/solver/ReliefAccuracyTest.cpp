// The starting response of a uniform 100 ohm-m earth on ground with relief,
// through the library's entry as the worker runs it, against physics rather
// than against the solver's own answers for filled copies of the line:
//  - on a straight plane continued far beyond the line (topography points far
//    out on the same plane) the potential of a point source is that of the
//    half-space with distances along the plane, so every datum reads 100
//    ohm-m exactly;
//  - on any other ground (a hill, centimetres of peg noise, curved ground
//    with a gap, ground surveyed every 0.2 m) the answer at the default grid
//    must lie near the same ground solved much finer, and the finer answers
//    must close in on the finest one step by step.
// Wenner, dipole-dipole, pole-dipole and pole-pole data throughout.
// Beside them, what the reading keeps of densely surveyed ground: points
// far out further apart the further they lie, no two depths a hair apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "DataTestSupport.hpp"
#include "SolverRunSupport.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "orvel/ResistivityModel.hpp"

namespace fs = std::filesystem;

namespace {

using Ground = std::function<double(double)>;  // depth of the ground at x (m below a datum, as KPR rows give it)
using Quad = std::array<int, 4>;               // C1 C2 P1 P2, electrode numbers from 1

// A survey line: electrode positions along the line (m, from a chainage of
// 100 m), the ground they stand on, their rows, and the ground points of the
// topography block (none: the electrodes alone give the ground).
struct Line {
    std::vector<double> x;
    Ground ground;
    std::vector<Quad> rows;
    double spacing = 1.0;
    std::vector<double> block;
};

constexpr double chainage = 100.0;

// Wenner (a = 1..6) and dipole-dipole (dipoles of 1 and 2 spacings, n = 1..6)
// rows among the electrodes 1..n standing one spacing apart.
std::vector<Quad> wenner_and_dipoles(int n) {
    std::vector<Quad> rows;
    for (int s = 1; s <= 6; ++s)
        for (int e = 1; e + 3 * s <= n; ++e) rows.push_back({e, e + 3 * s, e + s, e + 2 * s});
    for (int a = 1; a <= 2; ++a)
        for (int k = 1; k <= 6; ++k)
            for (int e = 1; e + 2 * a + k * a <= n; ++e) rows.push_back({e, e + a, e + a + k * a, e + 2 * a + k * a});
    return rows;
}

// Pole-dipole rows (current from electrode e, its return at `remote`, n = 1..6
// of 1-spacing dipoles on either side) and pole-pole rows (current return at
// `remote`, potential reference at `far`) among the electrodes 1..n.
std::vector<Quad> poles(int n, int remote, int far) {
    std::vector<Quad> rows;
    for (int e = 1; e <= n; ++e)
        for (int k = 1; k <= 6; ++k) {
            if (e + k + 1 <= n) rows.push_back({e, remote, e + k, e + k + 1});
            if (e - k - 1 >= 1) rows.push_back({e, remote, e - k, e - k - 1});
        }
    for (int c = 1; c <= n; c += 2)
        for (int p = c + 1; p <= n && p <= c + 8; ++p) rows.push_back({c, remote, p, far});
    return rows;
}

// n electrodes one spacing apart with two remotes `out` metres beyond the
// ends, and every kind of datum among them.
Line every_array(int n, double spacing, double out, const Ground& ground) {
    Line line;
    line.spacing = spacing;
    line.ground = ground;
    for (int e = 0; e < n; ++e) line.x.push_back(e * spacing);
    line.x.push_back(-out);
    line.x.push_back((n - 1) * spacing + out);
    line.rows = wenner_and_dipoles(n);
    const std::vector<Quad> p = poles(n, n + 1, n + 2);
    line.rows.insert(line.rows.end(), p.begin(), p.end());
    return line;
}

// The line without its electrodes first..last (numbers from 1) and the rows
// that use them; the other rows keep their electrodes, renumbered.
Line without(const Line& full, int first, int last) {
    Line kept = full;
    kept.x.clear();
    std::vector<int> number(full.x.size() + 1, 0);
    for (std::size_t e = 1; e <= full.x.size(); ++e) {
        if (static_cast<int>(e) >= first && static_cast<int>(e) <= last) continue;
        kept.x.push_back(full.x[e - 1]);
        number[e] = static_cast<int>(kept.x.size());
    }
    kept.rows.clear();
    for (const Quad& r : full.rows) {
        Quad q{};
        bool stands = true;
        for (std::size_t i = 0; i < 4; ++i) stands = stands && (q[i] = number[static_cast<std::size_t>(r[i])]) != 0;
        if (stands) kept.rows.push_back(q);
    }
    return kept;
}

// The KPR file of the line: uniform 100 ohm-m data, horizontal positions and
// depths to a tenth of a millimetre, and the topography block when it has one.
std::string kpr(const Line& line) {
    std::string text = "Survey Type: DCR2D\nProfile Name: line\nArray Type: dipole-dipole\nElectrode Spacing: " +
                       fixed(line.spacing, 3) + "\nNumber of Data: " + std::to_string(line.rows.size()) +
                       "\nNumber of Electrode: " + std::to_string(line.x.size()) +
                       "\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\nPosition Type: true horizon"
                       "\nData Pattern: EC1 EC2 EP1 EP2 RHO ERR\n\nElectrode Position\n";
    for (std::size_t e = 0; e < line.x.size(); ++e)
        text += std::to_string(e + 1) + " " + fixed(chainage + line.x[e], 3) + " " + fixed(line.ground(line.x[e]), 4) +
                "\n";
    text += "\nList\n";
    for (const Quad& r : line.rows)
        text += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
                std::to_string(r[3]) + " 100.0 1.0\n";
    if (!line.block.empty()) {
        text += std::to_string(line.block.size()) + "\n";
        for (const double x : line.block) text += fixed(chainage + x, 3) + " " + fixed(line.ground(x), 4) + "\n";
    }
    return text;
}

// Apparent resistivities of a response file.
std::vector<double> response(const fs::path& file) {
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text) && text != "List") {}
    std::vector<double> rho;
    int c1 = 0, c2 = 0, p1 = 0, p2 = 0;
    double value = NAN;
    while (in >> c1 >> c2 >> p1 >> p2 >> value && std::getline(in, text)) rho.push_back(value);
    return rho;
}

// Runs the line from the 100 ohm-m earth to its starting response in a
// folder of its own, with the options given (finer grids for references).
std::vector<double> respond(const TestFolder& f, const std::string& name, const Line& line,
                            const solver_run::Options& more = {}) {
    const fs::path dir = f / name;
    fs::create_directories(dir);
    std::ofstream(dir / "line.kpr") << kpr(line);
    solver_run::Options options = {
        {"-d", (dir / "line.kpr").string()}, {"-r", (dir / "inv").string()}, {"-np", "1"}, {"-target", "1000"}};
    options.insert(options.end(), more.begin(), more.end());
    const solver_run::Result r = solver_run::run(dir, 0, options);
    EXPECT_EQ(r.exit_status, 0) << r.log;
    const std::vector<double> rho = response(dir / "inv_1_000.kpr");
    EXPECT_EQ(rho.size(), line.rows.size()) << r.log;
    return rho;
}

// Largest difference of a response from a reference, in per cent of the reference.
double worst(const std::vector<double>& rho, const std::vector<double>& reference) {
    double w = 0.0;
    for (std::size_t d = 0; d < rho.size() && d < reference.size(); ++d)
        w = std::max(w, std::fabs(rho[d] / reference[d] - 1.0) * 100.0);
    return rho.size() == reference.size() && !rho.empty() ? w : INFINITY;
}

// The grid of the model refined `factor` times: every cell between the
// line's first and last electrode and from the surface down to `deep` (m)
// split into `factor` equal columns and rows. A cell whose centre lies above
// the way the mesh takes through the refined grid (`way`: its surface nodes
// before they move onto the ground) holds the air's value, any other the
// earth's; the mesh then puts the surface nodes on the same ground as in
// the grid it refines.
orvel::ResistivityModel refined(
    const orvel::ResistivityModel& m, int factor, double left, double right, double deep,
    const std::function<std::vector<std::array<double, 2>>(const orvel::ResistivityModel&)>& way) {
    const auto split = [factor](const std::vector<double>& nodes, double from, double to) {
        std::vector<double> out;
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
            const bool inside = nodes[i] >= from - 1e-9 && nodes[i + 1] <= to + 1e-9;
            for (int k = 0; k < (inside ? factor : 1); ++k)
                out.push_back(nodes[i] + k * (nodes[i + 1] - nodes[i]) / factor);
        }
        out.push_back(nodes.back());
        return out;
    };
    const std::vector<double> x = split(m.x, left, right);
    const std::vector<double> z = split(m.z, -INFINITY, deep);
    const auto [earth, air] = std::minmax_element(m.rho.begin(), m.rho.end());
    const orvel::ResistivityModel bare(x, z, std::vector<double>((x.size() - 1) * (z.size() - 1), *earth),
                                       std::nullopt);
    const std::vector<std::array<double, 2>> ground = way(bare);
    const auto depth = [&](double at) {
        const auto right_of = std::upper_bound(ground.begin(), ground.end(), std::array<double, 2>{at, INFINITY});
        if (right_of == ground.begin()) return ground.front()[1];
        if (right_of == ground.end()) return ground.back()[1];
        const auto& [x1, z1] = *(right_of - 1);
        const auto& [x2, z2] = *right_of;
        return z1 + (at - x1) * (z2 - z1) / (x2 - x1);
    };
    std::vector<double> rho;
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        for (std::size_t k = 0; k + 1 < z.size(); ++k)
            rho.push_back(0.5 * (z[k] + z[k + 1]) < depth(0.5 * (x[i] + x[i + 1])) - 1e-5 ? *air : *earth);
    return orvel::ResistivityModel(x, z, rho, std::nullopt);
}

// The surface the solver models for a data file: its points (horizontal x,
// depth) in x order.
std::vector<std::array<double, 2>> surface(const fs::path& file) {
    dataio_dcr2d::Main_data_dcr2d d;
    d.read(file.string());
    std::vector<std::array<double, 2>> points;
    for (std::int32_t i = 1; i <= d.ntopo; ++i) points.push_back({d.topo(i, 1), d.topo(i, 2)});
    return points;
}

// The depth of the ground at x on which the mesh puts the surface nodes for
// a data file: between its surface points, along the ground it surveys.
std::function<double(double)> ground_of(const fs::path& file) {
    auto d = std::make_shared<dataio_dcr2d::Main_data_dcr2d>();
    d->read(file.string());
    return [d](double x) {
        const bool surveyed = d->ground.rows() >= 2 && d->ground.cols() >= 2;
        return dcr2dphy::ground_depth(d->topo, surveyed ? &d->ground : nullptr, x);
    };
}

// The nodes of the grid's surface: from each surface point to the next on
// sloping ground, the way the mesh takes through the cells (one column and
// one row further, or one column along a row); straight between two points
// at one depth.
std::vector<std::array<double, 2>> staircase(const orvel::ResistivityModel& grid,
                                             const std::vector<std::array<double, 2>>& points,
                                             const std::function<double(double)>& ground) {
    const auto index = [](const std::vector<double>& nodes, double v) {
        const auto it = std::min_element(nodes.begin(), nodes.end(),
                                         [v](double p, double q) { return std::fabs(p - v) < std::fabs(q - v); });
        return static_cast<std::int32_t>(it - nodes.begin());
    };
    const Array1<double> xs{std::vector<double>(grid.x)}, zs{std::vector<double>(grid.z)};
    // The walk takes at each column the row nearer the ground there.
    std::vector<double> depths{0.0};
    for (const double x : grid.x) depths.push_back(ground(x));
    std::vector<std::array<double, 2>> out{
        {grid.x[static_cast<std::size_t>(index(grid.x, points.front()[0]))],
         grid.z[static_cast<std::size_t>(dcr2dphy::nearest_row(zs, points.front()[1]) - 1)]}};
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto [x1, z1] = points[i];
        const auto [x2, z2] = points[i + 1];
        const std::int32_t ix1 = index(grid.x, x1), ix2 = index(grid.x, x2);
        // A point between two rows stands on the nearer one, as in the mesh.
        const std::int32_t iz1 = dcr2dphy::nearest_row(zs, z1) - 1, iz2 = dcr2dphy::nearest_row(zs, z2) - 1;
        std::int32_t iz = iz1;
        const std::vector<std::int32_t> moves =
            iz1 == iz2 ? std::vector<std::int32_t>{}
                       : dcr2dphy::surface_moves(xs, zs, ix1 + 1, iz1 + 1, ix2 + 1, iz2 + 1, &depths);
        for (std::int32_t k = 1; k < ix2 - ix1 && k <= static_cast<std::int32_t>(moves.size()); ++k) {
            iz += moves[static_cast<std::size_t>(k - 1)];
            out.push_back({grid.x[static_cast<std::size_t>(ix1 + k)], grid.z[static_cast<std::size_t>(iz)]});
        }
        out.push_back({grid.x[static_cast<std::size_t>(ix2)], grid.z[static_cast<std::size_t>(iz2)]});
    }
    return out;
}

// Runs the forward calculation of the model for the line in a folder of its
// own and returns its apparent resistivities.
std::vector<double> forward(const TestFolder& f, const std::string& name, const Line& line,
                            const orvel::ResistivityModel& model) {
    const fs::path dir = f / name;
    fs::create_directories(dir);
    std::ofstream(dir / "line.kpr") << kpr(line);
    model.write(dir / "model.m2d");
    const solver_run::Result r = solver_run::run(dir, 1,
                                                 {{"-d", (dir / "line.kpr").string()},
                                                  {"-m", (dir / "model.m2d").string()},
                                                  {"-r", (dir / "fwd").string()},
                                                  {"-np", "1"}});
    EXPECT_EQ(r.exit_status, 0) << r.log;
    const std::vector<double> rho = response(dir / "fwd_1.kpr");
    EXPECT_EQ(rho.size(), line.rows.size()) << r.log;
    return rho;
}

// A hill `height` metres high over the electrodes 0..span, on level ground
// 10 m below the datum around it.
Ground hill(double height, double span) {
    return [=](double x) {
        return x <= 0.0 || x >= span ? 10.0 : 10.0 - height * std::pow(std::sin(std::numbers::pi * x / span), 2);
    };
}

struct Case {
    std::string name;
    Line line;
    double tolerance;  // per cent
};

// The line's apparent resistivities at the default grid, then with that grid
// refined twice and three times over the same ground.
std::vector<std::vector<double>> refinements(const TestFolder& f, const Case& c) {
    const std::vector<double> start = respond(f, c.name, c.line);
    const orvel::ResistivityModel grid = orvel::ResistivityModel::read(fs::path(f / c.name) / "inv_000.m2d");
    const auto [left, right] = std::minmax_element(c.line.x.begin(), c.line.x.end());
    // The rows are refined down to 4 m below the lowest electrode.
    double top = INFINITY, bottom = -INFINITY;
    for (const double x : c.line.x) top = std::min(top, c.line.ground(x)), bottom = std::max(bottom, c.line.ground(x));
    std::vector<std::vector<double>> rho{start};
    // The way the mesh takes through each refined grid from surface point to
    // surface point.
    const std::vector<std::array<double, 2>> points = surface(fs::path(f / c.name) / "line.kpr");
    const std::function<double(double)> ground = ground_of(fs::path(f / c.name) / "line.kpr");
    const auto way = [&](const orvel::ResistivityModel& g) { return staircase(g, points, ground); };
    for (const int factor : {2, 3})
        rho.push_back(forward(f, c.name + "-x" + std::to_string(factor), c.line,
                              refined(grid, factor, chainage + *left, chainage + *right, bottom - top + 4.0, way)));
    return rho;
}

// Each line at the default grid lies within its tolerance of the same grid
// refined three times, and the grid refined twice nearer to that than the
// default.
void expect_converges(const std::vector<Case>& cases) {
    TestFolder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<double>> rho = refinements(f, c);
        std::printf("%-12s default %.2f %%, refined twice %.2f %% from the grid refined three times\n", c.name.c_str(),
                    worst(rho[0], rho[2]), worst(rho[1], rho[2]));
        EXPECT_LT(worst(rho[0], rho[2]), c.tolerance);
        EXPECT_LT(worst(rho[1], rho[2]), worst(rho[0], rho[2]));
    }
}

}  // namespace

// A current electrode on the edge of a wedge of ground (its faces meeting at
// an angle alpha, no current through them) gives exactly V = I rho / (2 alpha r):
// the field is radial, along both faces. A line that starts at the foot or the
// top of a 12 % plane with the ground level behind it (the edge of the wedge
// at its first electrode, its remote 1 km out on the plane) reads its pole
// dipoles from that electrode at rho pi / alpha. The end of the line got cells
// of half a spacing, doubling: those data read 3.5 % low, and lower the finer
// the line's own cells.
TEST(ReliefAccuracy, APoleOnTheEdgeOfAPlaneReadsTheWedge) {
    for (const double sense : {1.0, -1.0}) {
        const double slope = 0.12;
        const Ground ground = [=](double x) { return 200.0 + (x > 0.0 ? sense * slope * x : 0.0); };
        Line line;
        line.ground = ground;
        for (int e = 0; e < 24; ++e) line.x.push_back(e);
        line.x.push_back(1000.0);
        for (int m = 2; m <= 4; ++m) line.rows.push_back({1, 25, m, m + 1});
        TestFolder f;
        const std::vector<double> rho = respond(f, sense > 0 ? "top" : "foot", line);
        // Depth grows away from the edge on the top of the plane: the ground's
        // angle there is less than a half plane.
        const double alpha = std::numbers::pi - sense * std::atan(slope);
        const double exact = 100.0 * std::numbers::pi / alpha;
        ASSERT_EQ(rho.size(), 3u);
        for (std::size_t d = 0; d < rho.size(); ++d)
            EXPECT_NEAR(rho[d], exact, 0.02 * exact) << (sense > 0 ? "top" : "foot") << " datum " << d + 1;
    }
}

// The same exact answer at the corners of a wall 10 m high at 65 degrees: a
// pole at its foot (ground of 245 degrees about it) reads rho pi / alpha =
// 73.5 ohm-m on the level ground before it and up the wall, one at its top
// (115 degrees) 156.5 ohm-m down the wall and on the level ground beyond;
// dipoles of 0.25 m from 0.25 m to 1 m out. The field is singular at the
// foot, and the data there read furthest off, up to 3.1 % (an independent
// finite-element solution on a mesh that follows the ground reads a wall
// like it 4.3 % off at 8 cells a spacing, 1.4 % at 16); at the top within
// 0.6 %.
TEST(ReliefAccuracy, PolesAtTheFootAndTopOfASteepWallReadTheWedge) {
    const double rise = std::tan(65.0 * std::numbers::pi / 180.0), top = 4.663, height = top * rise;
    Line wall;
    wall.spacing = 0.25;
    wall.ground = [=](double x) { return 20.0 + (x <= 0.0 ? height : x >= top ? 0.0 : height - x * rise); };
    for (const double x : {-1.0, -0.75, -0.5, -0.25, 0.0, 0.1, 0.2, 0.3, 0.4}) wall.x.push_back(x);
    for (const double x : {-0.4, -0.3, -0.2, -0.1, 0.0, 0.25, 0.5, 0.75, 1.0}) wall.x.push_back(top + x);
    wall.x.push_back(-300.0);
    wall.block = {-2.0, 0.0, top, top + 3.0};
    const int remote = 19, foot = 5, corner = 14;
    for (const auto& [m, n] : std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {3, 4}, {6, 7}, {7, 8}, {8, 9}})
        wall.rows.push_back({foot, remote, m, n});
    for (const auto& [m, n] :
         std::vector<std::pair<int, int>>{{10, 11}, {11, 12}, {12, 13}, {15, 16}, {16, 17}, {17, 18}})
        wall.rows.push_back({corner, remote, m, n});
    TestFolder f;
    const std::vector<double> rho = respond(f, "wall", wall);
    ASSERT_EQ(rho.size(), 12u);
    for (std::size_t d = 0; d < rho.size(); ++d) {
        const bool at_foot = d < 6;
        const double alpha = (at_foot ? 245.0 : 115.0) * std::numbers::pi / 180.0;
        const double exact = 100.0 * std::numbers::pi / alpha;
        EXPECT_NEAR(rho[d], exact, (at_foot ? 0.035 : 0.015) * exact)
            << (at_foot ? "foot" : "top") << " datum " << d + 1;
    }
}

// On a straight plane continued far beyond the line every datum reads the
// 100 ohm-m of the earth: gentle and steep planes, a gap of ten missing
// electrodes, close electrodes beside wide ones, remotes far out on the plane.
TEST(ReliefAccuracy, StraightPlanesReadTheEarthExactly) {
    const auto plane = [](double s) { return [s](double x) { return 10.0 - s * x; }; };
    std::vector<Case> cases;
    for (const double s : {0.02, 0.1, 0.3})
        cases.push_back({"plane" + fixed(100 * s, 0), every_array(24, 1.0, 60.0, plane(s)), 2.0});
    // Ten electrodes missing from 34 on a 10 % plane.
    cases.push_back({"gap10-plane10", without(every_array(34, 1.0, 60.0, plane(0.1)), 13, 22), 2.0});
    {
        // Twelve electrodes 5 m apart, then twelve 0.25 m apart, on a falling plane.
        Line mixed;
        mixed.spacing = 0.25;
        mixed.ground = plane(-0.196);
        for (int e = 0; e < 24; ++e) mixed.x.push_back(e < 12 ? 5.0 * e : 55.0 + 0.25 * (e - 11));
        mixed.rows = wenner_and_dipoles(24);
        cases.push_back({"mixed-plane-19.6", mixed, 2.0});
    }
    // Remotes 2 km out on a 0.5 % plane.
    cases.push_back({"plane0.5-remotes2km", every_array(24, 1.0, 2000.0, plane(0.005)), 2.0});
    {
        // A 12 % plane surveyed every metre out to remotes 200 m beyond the line.
        Line surveyed = every_array(24, 1.0, 200.0, plane(0.12));
        for (int k = -200; k <= 223; ++k) surveyed.block.push_back(k);
        cases.push_back({"plane12-surveyed-to-remotes", surveyed, 2.0});
    }
    TestFolder f;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plane goes on far beyond the line and its remotes.
        const double far = 10.0 * (c.line.x.back() - c.line.x.front()) + 1000.0;
        c.line.block.insert(c.line.block.end(), {c.line.x.front() - far, c.line.x.back() + far});
        for (const double x : c.line.x) c.line.block.push_back(x);
        std::sort(c.line.block.begin(), c.line.block.end());
        c.line.block.erase(std::unique(c.line.block.begin(), c.line.block.end()), c.line.block.end());
        const std::vector<double> rho = respond(f, c.name, c.line);
        const double w = worst(rho, std::vector<double>(rho.size(), 100.0));
        std::printf("%-22s worst %.2f %%\n", c.name.c_str(), w);
        EXPECT_LT(w, c.tolerance);
    }
}

// The surface (horizontal x, depth) the solver keeps of a line's ground, read
// from the line's file written in a folder of its own.
std::vector<std::array<double, 2>> surface_of(const TestFolder& f, const std::string& name, const Line& line) {
    const fs::path dir = f / name;
    fs::create_directories(dir);
    std::ofstream(dir / "line.kpr") << kpr(line);
    return surface(dir / "line.kpr");
}

// Ground surveyed far beyond the electrodes keeps its points further apart
// the further out they lie: at least a quarter of their distance from the
// nearer electrode, where that is more than the spacing. A 12 % plane
// surveyed every metre out to remotes 200 m beyond a line of 24 electrodes
// keeps a few dozen of its 200 points on each side; one every spacing gave
// the model a column and a row for each of them, and every sloping step
// crossed all the rows.
TEST(ReliefAccuracy, FarGroundKeepsPointsFurtherApartTheFurtherOut) {
    Line line = every_array(24, 1.0, 200.0, [](double x) { return 10.0 - 0.12 * x; });
    for (int k = -200; k <= 223; ++k) line.block.push_back(k);
    TestFolder f;
    const std::vector<std::array<double, 2>> points = surface_of(f, "plane", line);
    std::vector<double> electrodes;
    for (const double x : line.x) electrodes.push_back(chainage + x);
    const auto from_electrodes = [&](double x) {
        double d = INFINITY;
        for (const double e : electrodes) d = std::min(d, std::fabs(x - e));
        return d;
    };
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double x = points[i][0], out = from_electrodes(x);
        if (out <= 4.0) continue;
        EXPECT_GE(x - points[i - 1][0], 0.25 * out - 1e-6) << "surface point at x = " << x;
    }
    // The 24 electrodes, the two remotes, and a few dozen points on each side.
    EXPECT_LE(points.size(), 26u + 2u * 40u);
}

// The points the surface keeps between two electrodes (halfway between
// them, where the ground turns back between the electrodes) lie on the
// surveyed ground, at depths of no other point. Two depths of the surface
// closer than a thousandth of the spacing would give the model a row as thin
// as their difference: here a crest at 2.5 m reaches 9.95 m, and the ground
// halfway between 5 and 6 m lies 0.1 mm below it.
TEST(ReliefAccuracy, SurfacePointsBetweenTheElectrodesKeepTheirDepthsApart) {
    Line line;
    line.ground = [](double x) {
        if (std::fabs(x - 2.5) < 1e-9) return 9.95;
        if (std::fabs(x - 5.4) < 1e-9) return 9.948;
        if (std::fabs(x - 5.6) < 1e-9) return 9.9522;
        return 10.0;
    };
    for (int e = 0; e < 12; ++e) line.x.push_back(e);
    line.rows = wenner_and_dipoles(12);
    line.block = line.x;
    line.block.insert(line.block.end(), {2.5, 5.4, 5.6});
    std::sort(line.block.begin(), line.block.end());
    TestFolder f;
    const std::vector<std::array<double, 2>> points = surface_of(f, "crests", line);
    for (const double x : {2.5, 5.5})
        EXPECT_TRUE(std::any_of(points.begin(), points.end(),
                                [&](const auto& p) { return std::fabs(p[0] - (chainage + x)) < 1e-9; }))
            << "no surface point at " << x << " m";
    for (const std::size_t c : {0u, 1u}) {
        std::vector<double> values;
        for (const auto& p : points) values.push_back(p[c]);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        for (std::size_t i = 1; i < values.size(); ++i)
            EXPECT_GE(values[i] - values[i - 1], 1e-3) << (c == 0 ? "positions " : "depths ") << values[i - 1]
                                                       << " and " << values[i];
    }
}

// A hill, a level line whose pegs scatter by up to 2 cm, curved ground with a
// gap and a level line whose remotes stand lower than it: the default grid
// lies within 3 % of the same ground solved much finer, and each refinement
// lies nearer the finest than the one before.
TEST(ReliefAccuracy, RelievedGroundConvergesUnderRefinement) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the fine reference solves take too long under the sanitizers";
#endif
    const Ground pegs = [](double x) { return 10.0 + 0.02 * std::sin(2.3 * x + 0.4) * std::cos(0.7 * x); };
    // Slopes up to 48 %, level beyond the line.
    const Ground curved = [](double x) {
        return 10.0 - 5.0 * std::sin(std::numbers::pi * std::clamp(x, 0.0, 33.0) / 33.0);
    };
    // A level line with one remote 82 m out on ground 2 mm lower, the other on
    // ground 3.3 m lower.
    const Ground below = [](double x) { return x < 0.0 ? 10.002 : x > 23.0 ? 13.3 : 10.0; };
    expect_converges({
        {"hill2m", every_array(24, 1.0, 30.0, hill(2.0, 23.0)), 3.0},
        {"pegs2cm", every_array(24, 1.0, 30.0, pegs), 3.0},
        {"curved-gap", without(every_array(34, 1.0, 30.0, curved), 15, 20), 3.0},
        {"remotes-below", every_array(24, 1.0, 82.0, below), 3.0},
    });
}

// A rippled hill surveyed every 0.2 m between electrodes 1 m apart: the
// ground between the electrodes shapes the surface (halfway between them).
// The line reads within 3 % of the same ground solved on its grid refined
// three times, the grid refined twice nearer still, and the line given at
// its electrodes alone, straight between them, reads the hill at least
// three times further off.
TEST(ReliefAccuracy, DenseGroundShapesTheSurface) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the fine reference solves take too long under the sanitizers";
#endif
    const Ground rippled = [](double x) { return hill(2.0, 23.0)(x) + 0.04 * std::sin(2.9 * x); };
    const Line alone = every_array(24, 1.0, 30.0, rippled);
    Line dense = alone;
    for (int k = 0; k <= 115; ++k) dense.block.push_back(0.2 * k);
    TestFolder f;
    const std::vector<std::vector<double>> rho = refinements(f, {"dense", dense, 3.0});
    const double shaped = worst(rho[0], rho[2]);
    const double straight = worst(respond(f, "electrodes", alone), rho[2]);
    std::printf(
        "dense ground %.2f %%, refined twice %.2f %%, electrodes alone %.2f %% from the grid refined three times\n",
        shaped, worst(rho[1], rho[2]), straight);
    EXPECT_LT(shaped, 3.0);
    EXPECT_LT(worst(rho[1], rho[2]), shaped);
    EXPECT_LT(shaped, straight / 3.0);
}

// A hill 2 m high surveyed every 0.1, 0.2 and 0.25 m between electrodes 1 m
// apart: the ground rises and falls all the way between the electrodes, and
// the mesh moves the surface nodes between them onto the surveyed ground
// (the straight line between the electrodes lies up to 9 mm off it). Each
// line reads within 3 % of its ground solved on its grid refined three
// times, and the grid refined twice nearer still.
TEST(ReliefAccuracy, DenseGroundOfAHillIsFollowedBetweenTheElectrodes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the fine reference solves take too long under the sanitizers";
#endif
    const Ground ground = hill(2.0, 23.0);
    TestFolder f;
    for (const double step : {0.1, 0.2, 0.25}) {
        const std::string name = "hill-every-" + fixed(step, 2);
        SCOPED_TRACE(name);
        Line dense = every_array(24, 1.0, 30.0, ground);
        for (int k = 0; k * step <= 23.0 + 1e-9; ++k) dense.block.push_back(k * step);
        const std::vector<std::vector<double>> rho = refinements(f, {name, dense, 3.0});
        std::printf("%s: default %.2f %%, refined twice %.2f %% from the grid refined three times\n", name.c_str(),
                    worst(rho[0], rho[2]), worst(rho[1], rho[2]));
        EXPECT_LT(worst(rho[0], rho[2]), 3.0);
        EXPECT_LT(worst(rho[1], rho[2]), worst(rho[0], rho[2]));
    }
}

// Reference values of an independent finite-element solution, one per row
// of the line.
using Reference = std::vector<std::pair<Quad, double>>;

// Runs the line with the reference's rows in folder `name` and expects every
// datum within `share` of its reference value (the first within
// `first_share` when that is given).
void expect_near_reference(const TestFolder& f, const std::string& name, Line line, const Reference& reference,
                           double share, double first_share = NAN) {
    line.rows.clear();
    for (const auto& [quad, rho] : reference) line.rows.push_back(quad);
    const std::vector<double> rho = respond(f, name, line);
    ASSERT_EQ(rho.size(), reference.size());
    for (std::size_t d = 0; d < rho.size(); ++d)
        EXPECT_NEAR(rho[d] / reference[d].second, 1.0, d == 0 && !std::isnan(first_share) ? first_share : share)
            << "datum " << d + 1;
}

// n electrodes `spacing` apart on level ground 10 m deep with a ripple of
// the given amplitude, wavelength and phase, surveyed every 0.2 m from the
// first electrode to the last.
Line rippled(int n, double spacing, double amplitude, double wavelength, double phase) {
    Line line;
    line.spacing = spacing;
    line.ground = [=](double x) {
        return 10.0 + amplitude * std::sin(2.0 * std::numbers::pi * x / wavelength + phase);
    };
    for (int e = 0; e < n; ++e) line.x.push_back(spacing * e);
    const int points = static_cast<int>(std::floor((n - 1) * spacing / 0.2 + 1e-9));
    for (int k = 0; k <= points; ++k) line.block.push_back(0.2 * k);
    return line;
}

// A step between two electrodes a metre apart: level ground, then a rise of
// 0.47 m within 0.22 m, then level again to the next electrode, surveyed
// every 0.5 m. The ground rises all the way between the electrodes, so no
// halfway point shaped it, and taken straight from electrode to electrode it
// put the top of the step 0.5 m away: the data across it read 30 % off. The
// surface keeps the step's top, and the data around it lie within 10 % of an
// independent finite-element solution of the same ground (a mesh that
// follows it, 16 times refined: fixed below; the rest of the gap is the
// step's corner, 8.7 % on the shortest dipole across it).
TEST(ReliefAccuracy, AStepBetweenTwoElectrodesKeepsItsTop) {
    const double top = 11.219165, off = 0.719165;
    Line step;
    step.ground = [=](double x) { return x <= 11.0 ? 0.47 : x >= top ? 0.0 : 0.47 * (top - x) / (top - 11.0); };
    for (int e = 0; e < 24; ++e) step.x.push_back(e < 12 ? e : e - 1 + off);
    for (int k = 0; k <= 22; ++k) step.block.push_back(0.5 * k);
    for (int k = 0; k <= 23; ++k) step.block.push_back(top + 0.5 * k);
    const Reference reference = {
        {{9, 12, 10, 11}, 90.02},   {{10, 13, 11, 12}, 129.07}, {{11, 14, 12, 13}, 85.15},  {{12, 15, 13, 14}, 112.10},
        {{13, 16, 14, 15}, 103.17}, {{9, 10, 11, 12}, 106.53},  {{10, 11, 12, 13}, 70.66},  {{11, 12, 13, 14}, 147.84},
        {{12, 13, 14, 15}, 98.62},  {{13, 14, 15, 16}, 97.54},  {{9, 15, 11, 13}, 108.76},  {{10, 16, 12, 14}, 85.30},
        {{9, 10, 12, 13}, 73.90},   {{10, 11, 13, 14}, 81.53},  {{11, 12, 14, 15}, 144.06}, {{12, 13, 15, 16}, 97.31},
        {{9, 10, 13, 14}, 77.19},   {{10, 11, 14, 15}, 98.91},  {{11, 12, 15, 16}, 141.96}, {{9, 10, 14, 15}, 93.01},
        {{10, 11, 15, 16}, 104.49}, {{9, 10, 15, 16}, 98.71},   {{9, 11, 13, 15}, 85.19},   {{10, 12, 14, 16}, 130.98}};
    TestFolder f;
    expect_near_reference(f, "step", step, reference, 0.10);
    const std::vector<std::array<double, 2>> points = surface(fs::path(f / "step") / "line.kpr");
    EXPECT_TRUE(std::any_of(points.begin(), points.end(), [&](const auto& p) {
        return std::fabs(p[0] - (chainage + top)) < 1e-3;
    })) << "the top of the step is no point of the surface";
}

// A wall 0.77 m high at 66 degrees under electrodes 0.5 m apart, the ninth
// 4 cm beyond its top corner, against an independent finite-element solution
// of the same ground (a mesh that follows it, 64 times refined: fixed below;
// 32 times lies within 0.5 % of it). The electrode's columns and rows must be
// even and fine about it: a narrow cell towards the corner beside a wide one
// away from it reads the shortest dipole across the wall (the first row
// below) well beyond 4 % off. Every datum lies within 3 % of the reference,
// that dipole within 4 %, what remains of it being the scheme's own at the
// corner (the solver's grid refined much further moves it by less than
// 0.5 %).
TEST(ReliefAccuracy, AnElectrodeNearTheTopOfASteepWallGetsEvenCellsAboutIt) {
    const double top = 3.96, foot = top - 0.77 / std::tan(66.0 * std::numbers::pi / 180.0);
    Line wall;
    wall.spacing = 0.5;
    wall.ground = [=](double x) {
        return x <= foot ? 10.77 : x >= top ? 10.0 : 10.77 - 0.77 * (x - foot) / (top - foot);
    };
    for (int e = 0; e < 16; ++e) wall.x.push_back(0.5 * e);
    wall.block = {foot - 1.0, foot, top, top + 1.0};
    const Reference reference = {
        {{7, 8, 9, 10}, 121.77}, {{6, 7, 8, 9}, 93.25},    {{8, 9, 10, 11}, 152.23}, {{5, 6, 8, 9}, 98.53},
        {{6, 7, 9, 10}, 47.44},  {{7, 8, 10, 11}, 136.57}, {{8, 9, 11, 12}, 163.78}, {{5, 6, 9, 10}, 37.06},
        {{6, 7, 10, 11}, 82.52}, {{7, 8, 11, 12}, 141.66}, {{4, 5, 9, 10}, 34.09},   {{5, 6, 10, 11}, 69.42},
        {{6, 7, 11, 12}, 98.66}, {{6, 9, 7, 8}, 111.89},   {{7, 10, 8, 9}, 127.93},  {{8, 11, 9, 10}, 79.29},
        {{9, 12, 10, 11}, 118.56}, {{5, 11, 7, 9}, 137.38}, {{6, 12, 8, 10}, 100.72}, {{7, 13, 9, 11}, 71.41}};
    TestFolder f;
    expect_near_reference(f, "wall", wall, reference, 0.03, 0.04);
}

// A ripple of 10 cm and 1.2 m wavelength on level ground, surveyed every
// 0.2 m under electrodes 1.6 m apart: every electrode stands on a survey
// point, and a hollow or a crest lies between each two. The surface walked
// only ever towards the next electrode's row, so it ran straight over the
// hollows and under the crests and the data read up to 10.6 % off. It now
// follows the ground down and back up, and every datum lies within 3.5 % of
// an independent finite-element solution of the same ground (a mesh that
// follows it, 16 times refined: fixed below; 32 times moves it by at most
// 0.6 %). The shortest dipoles, 3.1 % off, are the furthest.
TEST(ReliefAccuracy, ARippleBetweenTheElectrodesIsFollowedDownAndUp) {
    const Line ripple = rippled(16, 1.6, 0.1, 1.2, 0.0);
    const Reference reference = {
        {{1, 4, 2, 3}, 100.88},    {{2, 5, 3, 4}, 90.11},     {{3, 6, 4, 5}, 107.82},    {{4, 7, 5, 6}, 99.34},
        {{5, 8, 6, 7}, 90.28},     {{6, 9, 7, 8}, 107.79},    {{7, 10, 8, 9}, 99.35},    {{8, 11, 9, 10}, 90.29},
        {{9, 12, 10, 11}, 107.74}, {{10, 13, 11, 12}, 99.38}, {{11, 14, 12, 13}, 90.29}, {{12, 15, 13, 14}, 107.65},
        {{13, 16, 14, 15}, 97.12}, {{1, 2, 3, 4}, 97.41},     {{2, 3, 4, 5}, 113.91},    {{3, 4, 5, 6}, 84.56},
        {{4, 5, 6, 7}, 98.56},     {{5, 6, 7, 8}, 113.78},    {{6, 7, 8, 9}, 84.59},     {{7, 8, 9, 10}, 98.51},
        {{8, 9, 10, 11}, 113.77},  {{9, 10, 11, 12}, 84.65},  {{10, 11, 12, 13}, 98.44}, {{11, 12, 13, 14}, 113.76},
        {{12, 13, 14, 15}, 84.76}, {{13, 14, 15, 16}, 99.72}};
    TestFolder f;
    expect_near_reference(f, "ripple", ripple, reference, 0.035);
}

// A ripple of 4 cm and 1.28 m wavelength on level ground, surveyed every
// 0.2 m under electrodes 1.5 m apart, most of them between two survey
// points. The points the surface keeps halfway between the electrodes had
// their depths merged with others within a thousandth of the spacing, which
// left them 1.3 mm off the surveyed ground; the mesh then took the ground
// from them to the electrodes as straight, the ripple was gone there and the
// data read up to 5.7 % off. Every datum now lies within 3 % of an
// independent finite-element solution of the same ground (16 times refined,
// fixed below; 8 times refined lies within 0.5 % of it).
TEST(ReliefAccuracy, ACentimetreRippleBetweenTheElectrodesKeepsItsShape) {
    const Line ripple = rippled(20, 1.5, 0.04, 1.28, 0.7);
    const Reference reference = {
        {{1, 4, 2, 3}, 100.89},     {{2, 5, 3, 4}, 99.86},     {{3, 6, 4, 5}, 99.73},      {{4, 7, 5, 6}, 99.72},
        {{5, 8, 6, 7}, 99.78},      {{6, 9, 7, 8}, 99.63},     {{7, 10, 8, 9}, 99.65},     {{8, 11, 9, 10}, 99.83},
        {{9, 12, 10, 11}, 99.73},   {{10, 13, 11, 12}, 99.71}, {{11, 14, 12, 13}, 99.76},  {{12, 15, 13, 14}, 99.64},
        {{13, 16, 14, 15}, 99.67},  {{14, 17, 15, 16}, 99.81}, {{15, 18, 16, 17}, 99.76},  {{16, 19, 17, 18}, 99.75},
        {{17, 20, 18, 19}, 100.97}, {{1, 2, 3, 4}, 97.53},     {{2, 3, 4, 5}, 99.96},      {{3, 4, 5, 6}, 101.70},
        {{4, 5, 6, 7}, 101.06},     {{5, 6, 7, 8}, 98.77},     {{6, 7, 8, 9}, 97.71},      {{7, 8, 9, 10}, 98.55},
        {{8, 9, 10, 11}, 100.38},   {{9, 10, 11, 12}, 101.75}, {{10, 11, 12, 13}, 100.74}, {{11, 12, 13, 14}, 98.44},
        {{12, 13, 14, 15}, 97.67},  {{13, 14, 15, 16}, 98.88}, {{14, 15, 16, 17}, 100.77}, {{15, 16, 17, 18}, 101.68},
        {{16, 17, 18, 19}, 100.33}, {{17, 18, 19, 20}, 97.45}};
    TestFolder f;
    expect_near_reference(f, "ripple", ripple, reference, 0.03);
}

// A level line whose remotes stand 82 m out, one on ground 3.3 m lower, run
// with a vertical grid of its own: layers every 0.1 m down to 5.9 m. One of
// its depths, read as 3.6999999999999997, lay a rounding off the grid's 3.7
// and gave the model a row of no thickness; the pole-pole data read 29-93
// ohm-m. Every datum now lies within 3 % of the line solved on its default
// grid refined three times.
TEST(ReliefAccuracy, AVerticalGridOfThinLayersReadsTheGround) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the fine reference solves take too long under the sanitizers";
#endif
    const Ground below = [](double x) { return x < 0.0 ? 10.002 : x > 23.0 ? 13.3 : 10.0; };
    const Case c{"remotes-below", every_array(24, 1.0, 82.0, below), 3.0};
    TestFolder f;
    const std::vector<std::vector<double>> rho = refinements(f, c);
    std::string layers = "Depths: 60\n";
    for (int k = 0; k < 60; ++k) layers += fixed(0.1 * k, 1) + "\n";
    const fs::path grid = f / "layers.txt";
    std::ofstream(grid) << layers;
    const std::vector<double> thin = respond(f, "thin-layers", c.line, {{"-sgrid", grid.string()}});
    std::printf("thin layers %.2f %% from the grid refined three times\n", worst(thin, rho[2]));
    EXPECT_LT(worst(thin, rho[2]), 3.0);
}
