// The ground of a survey as field crews give it, through the library's entry
// as the worker runs it: topography blocks sparser than the electrodes, blocks
// that cover part of the line, run backwards, hold one point or a point twice,
// positions typed with all their digits, rows at z = 0 beside a block of
// elevations. Each file must start from the misfit of the same line given in
// the plain way (a block point at every electrode, or the elevations in the
// rows), the engine must show the electrodes where the solver puts them, and
// the engine's KPR and DAT saves must give the solver the same line.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "DataTestSupport.hpp"
#include "SolverRunSupport.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"
#include "support/Files.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int electrodes = 25;

// The shortest text that reads back as the number, as a script prints it:
// 0.30000000000000004, 0.6000000000000001.
std::string shortest(double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

using Text = std::function<std::string(double)>;
const Text centimetres = [](double v) { return fixed(v, 2); };

// Electrode k of a line `a` apart, as a script adds up the steps.
std::vector<double> positions(double a) {
    std::vector<double> x(1, 0.0);
    for (int e = 1; e < electrodes; ++e) x.push_back(x.back() + a);
    return x;
}

// A conventional Wenner line (first-electrode positions, a = 1 to 7 steps) of
// uniform 100 ohm-m data, positions written by `text`.
std::string conventional(double a, const Text& text = centimetres) {
    const std::vector<double> x = positions(a);
    std::vector<std::string> rows;
    for (int s = 1; s <= 7; ++s)
        for (int e = 0; e + 3 * s < electrodes; ++e) rows.push_back(text(x[e]) + " " + text(s * a) + " 100.0");
    std::string out = "line\n" + text(a) + "\n1\n" + std::to_string(rows.size()) + "\n0\n0\n";
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

// The same rows in the general layout, each electrode at the z that `z`
// gives for its number; x-location type `location` ("1" horizontal
// positions, "2" distances along the surface).
std::string general(double a, const std::function<std::string(int)>& z, const std::string& location = "1") {
    std::vector<std::string> rows;
    for (int s = 1; s <= 7; ++s)
        for (int e = 0; e + 3 * s < electrodes; ++e) {
            std::string r = "4";
            for (const int k : {e, e + 3 * s, e + s, e + 2 * s}) {
                r.append(" ").append(fixed(k * a, 2)).append(" ").append(z(k));
            }
            rows.push_back(r + " 100.0");
        }
    std::string out = "line\n" + fixed(a, 2) + "\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n0\n" +
                      std::to_string(rows.size()) + "\n" + location + "\n0\n";
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

// A KPR Wenner line of uniform 100 ohm-m data along the surface, electrode
// k at the depth that `z` gives; `errors` is the header's Error Include and
// `err` the ERR column of every datum, none when empty. A DAT file holds no
// errors, so the solver takes its 5 % for them: the ERR column of a line
// that is saved both ways holds 5 %. No datum uses electrode `unused` (none
// when 0).
std::string kpr(double a, const std::function<std::string(int)>& z, const std::string& errors = "Yes",
                const std::string& err = "5.0", int unused = 0) {
    const bool err_column = !err.empty();
    std::vector<std::string> rows;
    for (int s = 1; s <= 7; ++s)
        for (int e = 1; e + 3 * s <= electrodes; ++e) {
            if ((unused - e) % s == 0 && unused >= e && unused <= e + 3 * s) continue;
            rows.push_back(std::to_string(e) + " " + std::to_string(e + s) + " " + std::to_string(e + 2 * s) + " " +
                           std::to_string(e + 3 * s) + " 100.0" + (err_column ? " " + err : ""));
        }
    std::string out = "Survey Type: DCR2D\nProfile Name: line\nArray Type: wenner\nElectrode Spacing: " + fixed(a, 2) +
                      "\nNumber of Data: " + std::to_string(rows.size()) +
                      "\nNumber of Electrode: " + std::to_string(electrodes) +
                      "\nRHO Type: resistivity\nIP Include: no\nError Include: " + errors +
                      "\nPosition Type: along surface\nData Pattern: EC1 EP1 EP2 EC2 RHO" + (err_column ? " ERR" : "") +
                      "\n\nElectrode Position\n";
    for (int e = 0; e < electrodes; ++e) out += std::to_string(e + 1) + " " + fixed(e * a, 2) + " " + z(e) + "\n";
    out += "\nList\n";
    for (const std::string& r : rows) out += r + "\n";
    return out;
}

// A topography block of the points at the given electrode numbers of a line
// `a` apart, in the order given, positions written by `text`.
std::string block(double a, const std::vector<int>& at, const std::function<double(int)>& z,
                  const Text& text = centimetres) {
    const std::vector<double> x = positions(a);
    std::string out = std::to_string(at.size()) + "\n";
    for (const int k : at) out += text(x[k]) + " " + fixed(z(k), 2) + "\n";
    return out;
}

// A topography block of points at the given x (along the line, metres), in
// the order given, each at the height `z` gives for it.
std::string block_at(const std::vector<double>& x, const std::function<double(double)>& z) {
    std::string out = std::to_string(x.size()) + "\n";
    for (const double v : x) out += fixed(v, 2) + " " + fixed(z(v), 2) + "\n";
    return out;
}

// x from `from` to `to` in steps of `step` metres.
std::vector<double> span(double from, double to, double step = 1.0) {
    std::vector<double> x;
    for (int k = 0; from + k * step <= to + 1e-9; ++k) x.push_back(from + k * step);
    return x;
}

std::vector<int> every(int step, int from = 0, int to = electrodes - 1) {
    std::vector<int> at;
    for (int k = from; k <= to; k += step) at.push_back(k);
    if (at.back() != to) at.push_back(to);
    return at;
}

// A straight 20 % slope (along the surface) rising from 250 m above sea level.
double slope(int k, double a = 1.0) { return 250.0 + 0.2 * k * a; }
// A hill 3 m high on a line 1 m apart (0.9 m on a line 0.3 m apart), 250 m
// above sea level at its feet.
double hill(int k, double a = 1.0) { return 250.0 + 3.0 * a * std::sin(std::numbers::pi * k / (electrodes - 1)); }

// The text with every `from` replaced by `to`.
std::string every_one(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

struct Start {
    solver_run::Result result;
    double misfit = NAN;
};

// Runs the inversion up to its starting misfit (a target no model misses)
// with a 5 % error, the percentage the engine reads the files with.
Start start(const fs::path& dir, const fs::path& data, const solver_run::Options& more = {}) {
    Start s;
    solver_run::Options options = {
        {"-d", data.string()}, {"-r", (dir / "inv").string()}, {"-np", "1"}, {"-target", "1000"}, {"-e", "5"}};
    options.insert(options.end(), more.begin(), more.end());
    s.result = solver_run::run(dir, 0, options);
    if (!s.result.calls.empty() && s.result.calls[0].progress.size() > 1)
        s.misfit = s.result.calls[0].progress[1].value;
    return s;
}

// Writes the text as `name` into a folder of its own and runs it.
Start start_of(const fs::path& root, const std::string& folder, const std::string& name, const std::string& text) {
    const fs::path dir = root / folder;
    fs::create_directories(dir);
    std::ofstream(dir / name) << text;
    return start(dir, dir / name);
}

// What the solver models of a file: its electrodes and the surface it joins
// from the block and the electrodes standing on none of its points,
// horizontal x and depth of each, in x order.
struct Modelled {
    std::vector<orvel::Point> electrodes;
    std::vector<orvel::Point> surface;
};
Modelled modelled(const fs::path& file) {
    dataio_dcr2d::Main_data_dcr2d d;
    d.read(file.string());
    const Array2<double>& p = txrx_info_dcr2d::state().pelec_dcr2d;
    Modelled out;
    for (std::ptrdiff_t e = 1; e <= p.rows(); ++e) out.electrodes.emplace_back(p(e, 1), p(e, 2));
    for (std::int32_t i = 1; i <= d.ntopo; ++i) out.surface.emplace_back(d.topo(i, 1), d.topo(i, 2));
    return out;
}

void expect_same_places(const std::vector<orvel::Point>& a, const std::vector<orvel::Point>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t e = 0; e < a.size(); ++e) {
        EXPECT_NEAR(a[e].x, b[e].x, 1e-9) << "electrode " << e + 1;
        EXPECT_NEAR(a[e].z, b[e].z, 1e-9) << "electrode " << e + 1;
    }
}

// The engine's horizontal positions of the electrodes that data use, in x
// order, each place once: the electrodes the solver models.
std::vector<orvel::Point> used_places(const orvel::Survey& survey) {
    const std::vector<orvel::Point> horizontal = survey.horizontalElectrodes();
    std::vector<orvel::Point> used;
    for (const orvel::Measurement& m : survey.measurements)
        for (const int e : m.electrodes) used.push_back(horizontal[static_cast<std::size_t>(e)]);
    const auto before = [](const orvel::Point& a, const orvel::Point& b) {
        return a.x < b.x || (a.x == b.x && a.z < b.z);
    };
    std::sort(used.begin(), used.end(), before);
    used.erase(std::unique(used.begin(), used.end()), used.end());
    return used;
}

// Each save of the survey in the folder, and each save of a save in either
// form, gives the solver a line that starts from the reference misfit, and
// the electrodes of its data where the survey has them; a save of a save in
// its own form is the save itself, byte for byte.
void expect_saves_start_from(const fs::path& dir, const orvel::Survey& survey, double reference, double tolerance) {
    for (const std::string first : {".kpr", ".dat"}) {
        const fs::path saved = dir / ("saved" + first) / ("saved" + first);
        fs::create_directories(saved.parent_path());
        first == ".kpr" ? survey.writeKPR(saved) : survey.writeDAT(saved);
        const orvel::Survey back = orvel::Survey::read(saved, 5.0);
        expect_same_places(used_places(back), used_places(survey));
        for (const std::string second : {"", ".kpr", ".dat"}) {
            fs::path run = saved;
            if (!second.empty()) {
                run = dir / ("saved" + first + second) / ("again" + second);
                fs::create_directories(run.parent_path());
                second == ".kpr" ? back.writeKPR(run) : back.writeDAT(run);
                if (second == first) {
                    EXPECT_EQ(contents(run), contents(saved)) << run;
                    continue;
                }
            }
            const Start s = start(run.parent_path(), run);
            ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
            EXPECT_NEAR(s.misfit, reference, tolerance) << run;
        }
    }
}

}  // namespace

// Every file of a field crew's shape starts from the misfit of the same line
// given plainly, the engine shows the electrodes where the solver puts them
// and where it puts those of the plain line, and the engine's saves of the
// file start from that misfit too.
TEST(SurveyGroundRun, FieldBlocksGiveTheLineTheyDescribe) {
    const std::function<double(int)> slope1 = [](int k) { return slope(k); };
    const std::function<double(int)> hills = [](int k) { return hill(k); };
    const std::function<double(int)> small_hill = [](int k) { return hill(k, 0.3); };
    const auto depth = [](double z) { return [z](int k) { return fixed(0.2 * (electrodes - 1 - k) * z, 2); }; };
    const auto on_hill = [](int k) { return fixed(hill(k), 2); };
    const auto at_zero = [](int) { return std::string("0"); };
    // The hill with its heights measured down from 253 m: the lowest is 0.00.
    const auto hill_depth = [](int k) { return 253.0 - std::stod(fixed(hill(k), 2)); };
    std::vector<int> backwards = every(1);
    std::reverse(backwards.begin(), backwards.end());
    std::vector<int> doubled = every(1);
    doubled.insert(doubled.begin() + 9, 8);
    const auto beyond_ends = [](int k) { return std::stod(fixed(hill(std::clamp(k, 5, 14)), 2)); };
    // The hill at any x along the line; its top, 253 m at electrode 13, with
    // a point half a metre beyond it 0.3 m higher.
    const std::function<double(double)> hill_at = [](double x) {
        return 250.0 + 3.0 * std::sin(std::numbers::pi * x / (electrodes - 1));
    };
    std::vector<double> hilltop = span(0, electrodes - 1);
    hilltop.insert(hilltop.begin() + 13, 12.5);
    struct Case {
        std::string name;   // the file's name, its extension the format
        std::string text;   // as the crew gives it
        std::string plain;  // the same line given plainly; none when the file is its own reference
        // A DAT save gives horizontal positions to the micrometre, which on a
        // sloping line 0.3 m apart moves the misfit by a few millionths.
        double saved_tolerance = 1e-6;
    };
    const std::vector<Case> cases = {
        // A block sparser than the electrodes: every second one, the two ends.
        {"every-second.dat", conventional(1.0) + block(1.0, every(2), slope1),
         conventional(1.0) + block(1.0, every(1), slope1)},
        {"ends.dat", conventional(1.0) + block(1.0, {0, electrodes - 1}, slope1),
         conventional(1.0) + block(1.0, every(1), slope1)},
        {"half-metre.dat", conventional(0.5) + block(0.5, every(3), [](int k) { return slope(k, 0.5); }),
         conventional(0.5) + block(0.5, every(1), [](int k) { return slope(k, 0.5); })},
        {"kpr-every-second.kpr", kpr(1.0, at_zero) + block(1.0, every(2), [](int k) { return 0.2 * (24 - k); }),
         kpr(1.0, depth(1.0))},
        // A block over electrodes 6 to 15: the ground goes on at its ends' heights.
        {"partial.dat", conventional(1.0) + block(1.0, every(1, 5, 14), hills),
         conventional(1.0) + block(1.0, every(1), beyond_ends)},
        // Listed backwards, or with a line twice.
        {"descending.dat", conventional(1.0) + block(1.0, backwards, hills),
         conventional(1.0) + block(1.0, every(1), hills)},
        {"doubled.dat", conventional(1.0) + block(1.0, doubled, hills),
         conventional(1.0) + block(1.0, every(1), hills)},
        // One point: level ground.
        {"one-point.dat", general(1.0, at_zero) + "1\n10 104\n", general(1.0, at_zero)},
        // Positions as a script types them.
        {"script.dat", conventional(0.3, shortest) + block(0.3, every(1), small_hill, shortest),
         conventional(0.3) + block(0.3, every(1), small_hill), 1e-5},
        // Rows at z = 0 beside a block of elevations, or of depths from 0.00.
        {"rows-at-zero.dat", general(1.0, at_zero) + block(1.0, every(1), hills), general(1.0, on_hill)},
        {"rows-at-zero-sparse.dat", general(1.0, at_zero) + block(1.0, every(2), slope1),
         general(1.0, [](int k) { return fixed(slope(k), 2); })},
        {"depths-from-zero.dat", general(1.0, at_zero) + block(1.0, every(1), hill_depth),
         general(1.0, [&](int k) { return fixed(hill_depth(k), 2); })},
        // An ERR column under "Error Include: No" carries no errors.
        {"errors-no.kpr", kpr(1.0, depth(1.0), "No", "10.0"), kpr(1.0, depth(1.0), "No", "")},
        // Grounds whose highest point is no electrode, and blocks reaching
        // past the line: the file is its own reference.
        {"summit-between.dat",
         conventional(1.0) +
             block_at(span(-0.5, electrodes - 0.5),
                      [](double x) { return 250.0 + 3.0 * std::sin(std::numbers::pi * (x + 0.5) / 24); }),
         ""},
        {"hilltop-point.dat",
         conventional(1.0) + block_at(hilltop, [&](double x) { return x == 12.5 ? 253.3 : hill_at(x); }), ""},
        {"summit-beyond.dat",
         conventional(1.0) +
             block_at(span(0, 28), [](double x) { return 250.0 + 3.0 * std::sin(std::numbers::pi * x / 52); }),
         ""},
        {"level-below-hill.dat",
         conventional(1.0) + block_at({0, 24, 28}, [](double x) { return x > 24 ? 252.0 : 250.0; }), ""},
        {"before-line.dat", conventional(1.0) + block_at(span(-2, electrodes - 1), hill_at), ""},
        // Electrodes level at 250 m above a ditch between the block's points.
        {"ditch.dat",
         general(1.0, [](int) { return std::string("250.00"); }) +
             block_at({0, 11.5, 24}, [](double x) { return x == 11.5 ? 249.0 : 250.0; }),
         ""},
        // A title in Latin-1, as instruments of many countries write it.
        {"latin1-title.dat", "l\xEDnea" + conventional(1.0).substr(4) + block(1.0, every(1), hills),
         conventional(1.0) + block(1.0, every(1), hills)},
        // One datum on a slope given in elevations along the surface, and
        // one block point beyond its end, higher still.
        {"one-datum.dat",
         "line\n1.00\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n0\n1\n2\n0\n"
         "4 0.00 100.00 3.00 101.50 1.00 100.50 2.00 101.00 100.0\n1\n5.00 103.00\n",
         ""},
    };
    TestFolder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = f / c.name;
        const std::string ext = fs::path(c.name).extension().string();
        const Start file = start_of(dir, "file", c.name, c.text);
        ASSERT_EQ(file.result.exit_status, 0) << file.result.log;
        ASSERT_TRUE(std::isfinite(file.misfit)) << file.result.log;
        const orvel::Survey survey = orvel::Survey::read(dir / "file" / c.name, 5.0);
        // The engine shows the electrodes where the solver puts them.
        const Modelled solver = modelled(dir / "file" / c.name);
        expect_same_places(survey.horizontalElectrodes(), solver.electrodes);
        double reference = file.misfit;
        if (!c.plain.empty()) {
            const Start plain = start_of(dir, "plain", "plain" + ext, c.plain);
            ASSERT_TRUE(std::isfinite(plain.misfit)) << plain.result.log;
            EXPECT_NEAR(file.misfit, plain.misfit, 1e-6) << file.result.log;
            // ... and where it puts those of the plain line, on the surface
            // of the plain line: no electrode left at the top of the line, no
            // sawtooth.
            const orvel::Survey plain_survey = orvel::Survey::read(dir / "plain" / ("plain" + ext), 5.0);
            expect_same_places(survey.horizontalElectrodes(), plain_survey.horizontalElectrodes());
            expect_same_places(solver.surface, modelled(dir / "plain" / ("plain" + ext)).surface);
            reference = plain.misfit;
        }
        expect_saves_start_from(dir, survey, reference, c.saved_tolerance);
    }
}

// Steep ground given along the surface, as a crew tapes it: a field of
// furrows and ridges rising 0.6 to 0.9 per metre along the ground between
// electrodes on their flanks, banks rising 0.88 to 0.96 of their length
// (past 0.906 the slope is taken as 65 degrees, whatever the length), and an
// electrode no datum uses, whose place shapes the ground. The solver models
// the electrodes where the engine shows them, and the file, its KPR and DAT
// saves and the saves of those start from one misfit.
TEST(SurveyGroundRun, SteepGroundAndUnusedElectrodesSaveAsTheyRead) {
    struct Case {
        std::string name, text;
    };
    std::vector<Case> cases;
    // Furrows a quarter metre past electrodes from the 11th on, each with its
    // crest a quarter metre before the next electrode (half a metre along the
    // ground), level ground at 250 m beyond, and the electrodes between them
    // halfway up the flanks. Three furrows put the electrodes past crests of
    // the ground converted along its points at rises of 0.6 to 0.8; at 0.9
    // two do, and three leave no surface the solver can grid.
    const auto furrows = [](double rise, int count) {
        const auto ground = [=](double x) {
            return x > 10 && x < 10 + count && x - std::floor(x) > 0.5 ? 250.0 + 0.5 * rise : 250.0;
        };
        std::vector<double> x = {0};
        for (int k = 10; k < 10 + count; ++k) {
            x.push_back(k + 0.25);
            x.push_back(k + 0.75);
        }
        x.push_back(electrodes - 1);
        return block_at(x, ground);
    };
    const auto flanks = [](double rise, int count) {
        return [=](int k) { return fixed(k > 10 && k <= 10 + count ? 250.0 + 0.25 * rise : 250.0, 2); };
    };
    for (const auto& [rise, count] : {std::pair{0.6, 3}, {0.7, 3}, {0.8, 3}, {0.9, 2}}) {
        cases.push_back({"furrows-" + fixed(rise, 1) + ".kpr", kpr(1.0, flanks(rise, count)) + furrows(rise, count)});
    }
    // The same line in the general layout of a DAT file.
    cases.push_back({"furrows-0.8.dat", general(1.0, flanks(0.8, 3), "2") + furrows(0.8, 3)});
    // A bank between the points half a metre apart at 12 and 12.5 m along
    // the ground, between electrodes 13 and 14.
    for (const double rise : {0.88, 0.92, 0.96}) {
        const auto z = [rise](double x) { return x > 12.2 ? 250.0 + 0.5 * rise : 250.0; };
        cases.push_back({"bank-" + fixed(rise, 2) + ".kpr",
                         kpr(1.0, [&](int k) { return fixed(z(k), 2); }) + block_at(span(0, electrodes - 1, 0.5), z)});
    }
    // Electrode 12 of a hill, between points of a block every 6 m.
    cases.push_back({"unused.kpr", kpr(
                                       1.0, [](int k) { return fixed(hill(k), 2); }, "Yes", "5.0", 12) +
                                       block(1.0, every(6), [](int k) { return hill(k); })});
    TestFolder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = f / c.name;
        const Start file = start_of(dir, "file", c.name, c.text);
        ASSERT_EQ(file.result.exit_status, 0) << file.result.log;
        ASSERT_TRUE(std::isfinite(file.misfit)) << file.result.log;
        const orvel::Survey survey = orvel::Survey::read(dir / "file" / c.name, 5.0);
        expect_same_places(used_places(survey), modelled(dir / "file" / c.name).electrodes);
        expect_saves_start_from(dir, survey, file.misfit, 1e-6);
    }
}

// Files the engine or the solver cannot take are refused with the file and
// the line at fault, and where both read the file, both refuse it.
TEST(SurveyGroundRun, RefusalsNameTheFileAndTheLine) {
    const std::function<double(int)> hills = [](int k) { return hill(k); };
    const std::string line = conventional(1.0);
    const auto at_zero = [](int) { return std::string("0"); };
    const auto line_count = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    const std::string at = std::to_string(line_count(line) + 1);  // the block's count line
    const auto after = [&](int rows) { return std::to_string(line_count(line) + 1 + rows); };
    std::string rows_with_nul = general(1.0, at_zero);
    rows_with_nul.insert(rows_with_nul.find('\n', rows_with_nul.find("100.0\n")), std::string(1, '\0'));
    const std::string field_kpr = kpr(1.0, at_zero);
    const std::string kpr_after = std::to_string(line_count(field_kpr) + 1);  // the line after its data rows
    // The first datum puts P2 (x = 2 m) half a metre up; the second datum
    // puts that electrode at z = 0.
    std::string two_heights = general(1.0, at_zero);
    two_heights.replace(two_heights.find("2.00 0 100.0"), 12, "2.00 0.5 100.0");
    const std::string negative = every_one(line, " 100.0\n", " -100.0\n");
    // A key no header has in place of "Number of Data".
    std::string unknown_key = field_kpr;
    unknown_key.replace(unknown_key.find("Number of Data"), 14, "Operator");
    // "Array Type" on lines 3 and 4 with two values.
    std::string repeated_key = field_kpr;
    repeated_key.insert(repeated_key.find("Electrode Spacing"), "Array Type: dipole-dipole\n");
    // The KPR line in UTF-16, as a spreadsheet saves "Unicode text".
    std::string utf16 = "\xFF\xFE";
    for (const char c : field_kpr) utf16 += std::string{c, '\0'};
    // The first data row of the KPR line, whose C2 is its C1.
    const std::string first_kpr_row = std::to_string(line_count(field_kpr.substr(0, field_kpr.find("List\n") + 5)) + 1);
    std::string same_currents = field_kpr;
    same_currents.replace(same_currents.find("List\n1 2 3 4 "), 13, "List\n1 2 3 1 ");
    // The first general row with its P1 at its C1, the first conventional row
    // with no spacing.
    std::string current_at_potential = general(1.0, at_zero);
    current_at_potential.replace(current_at_potential.find("4 0.00 0 3.00 0 1.00 0"), 22, "4 0.00 0 3.00 0 0.00 0");
    std::string no_spacing = line;
    no_spacing.replace(no_spacing.find("0.00 1.00 100.0\n"), 15, "0.00 0.00 100.0");
    const std::string control = "Not a text file";
    const std::string picture =
        ", line 2: 25 % of its bytes are control characters (the first, \\x1A, on this line), as "
        "in a program or a picture rather than text";
    struct Case {
        std::string name;
        std::string text;
        std::string engine;  // the engine's refusal; empty when it reads the file
        std::string solver;  // the solver's refusal; empty when not checked
    };
    const std::string more = "More data rows than announced";
    // A first step of the block that is no slope, as each refuses it: the
    // engine with the depths of its first two points.
    const std::string rises_more = "rise more than the distance between them along the surface";
    const auto steep = [&](const std::string& name, const std::string& text, const std::string& z1,
                           const std::string& z2, const std::string& fault) {
        const std::string message = "Invalid along-surface electrode coordinates";
        const std::string points = "topography points 1 and 2 (lines " + after(1) + " and " + after(2) + "), ";
        return Case{name, text,
                    message + " (" + name + ", line " + after(2) + ": " + points + "x 0.0 m " + z1 + " and x 1.0 m " +
                        z2 + ", " + fault + ")",
                    message + " in FILE at line " + after(2) + ": " + points + "x 0 m and x 1 m, " + fault};
    };
    const std::string utf16_refusal = "Unsupported text encoding";
    const std::string save_utf8 = "the file is UTF-16 text; save it as UTF-8 or plain text";
    const std::vector<Case> cases = {
        {"two-heights.dat", line + "4\n0 250\n2 251\n2 252\n24 250\n",
         "Two heights at one topography position (two-heights.dat, line " + after(3) + ": points 2 and 3 (lines " +
             after(2) + " and " + after(3) + ") at x 2.0 m give z 251.0 m and 252.0 m)",
         "Topography points 2 and 3 lie at one position with two depths in FILE at line " + after(3) +
             ": the points of lines " + after(2) + " and " + after(3) + " stand at x = 2.00 m"},
        // A key given twice with two values: which one the file means is not
        // for a reader to guess.
        {"repeated-key.kpr", repeated_key,
         "Repeated KPR header key (repeated-key.kpr, line 4: \"Array Type\" stands on lines 3 and 4 with two values, "
         "\"wenner\" and \"dipole-dipole\")",
         "Repeated KPR header key in FILE at line 4: \"Array Type\" stands on lines 3 and 4 with two values, "
         "\"wenner\" and \"dipole-dipole\""},
        // Text in UTF-16 and the bytes of a picture, in words.
        {"utf16.kpr", utf16, utf16_refusal + " (utf16.kpr: " + save_utf8 + ")",
         utf16_refusal + " in FILE: " + save_utf8},
        {"picture.dat", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), control + " (picture.dat" + picture + ")",
         control + " in FILE at line 2: " + picture.substr(10)},
        // Data whose electrodes measure nothing, at their lines.
        {"same-currents.kpr", same_currents,
         "Zero geometric factor (same-currents.kpr, line " + first_kpr_row +
             ": C1 and C2 at one position, x 0.0 m, z 0.0 m)",
         "Coincident current electrodes at datum 1 in FILE at line " + first_kpr_row +
             ": C1 and C2 at one position, x 0 m, z 0 m"},
        {"current-at-potential.dat", current_at_potential,
         "Coincident current/potential electrodes (current-at-potential.dat, line 10: C1 and P1 at one position, x "
         "0.0 m, z 0.0 m)",
         "Coincident current/potential electrodes at datum 1 in FILE at line 10: C1 and P1 at one position, x 0 m, z "
         "0 m"},
        {"no-spacing.dat", no_spacing,
         "Invalid conventional DAT spacing (no-spacing.dat, line 7: spacing a = 0.0 m is not greater than 0)",
         "Invalid conventional DAT spacing at datum 1 in FILE at line 7: spacing a = 0 m is not greater than 0"},
        steep("steep.dat", line + "3\n0 250\n1 252\n24 252\n", "z 2.0 m", "z 0.0 m", rises_more),
        // A 2 m rise on every metre along the ground, all along the line.
        steep("cliff.dat", line + block(1.0, every(1), [](int k) { return 250.0 + 2.0 * k; }), "z 48.0 m", "z 46.0 m",
              rises_more),
        // 1 m up and down at every electrode 1 m apart along the ground: walls.
        steep("zigzag.dat", line + block(1.0, every(1), [](int k) { return 250.0 + k % 2; }), "z 1.0 m", "z 0.0 m",
              "rise as much as the distance between them along the surface, a vertical wall"),
        // One data row more than the count: the last row and the block are
        // not dropped silently.
        {"extra-row.dat", line + "0.00 1.00 100.0\n" + block(1.0, every(1), hills),
         more + " (extra-row.dat, line " + at + ": line 4 announces 91 data rows; line " + at +
             " after them holds another)",
         more + " in FILE at line " + at + ": line 4 announces 91 data rows; line " + at + " after them holds another"},
        {"extra-row.kpr", field_kpr + "1 2 3 4 100.0 5.0\n" + block(1.0, every(1), hills),
         more + " (extra-row.kpr, line " + kpr_after + ": line 5 announces 91 data rows; line " + kpr_after +
             " after them holds another)",
         more + " in FILE at line " + kpr_after + ": line 5 announces 91 data rows; line " + kpr_after +
             " after them holds another"},
        {"two-heights.dat", two_heights,
         "Two heights at one electrode position (two-heights.dat, line 11: electrodes at x 2.0 m on lines 10 and 11 "
         "stand at z 0.5 m and 0.0 m, and no topography point there gives the ground)",
         "Two heights at one electrode position in FILE at line 11: electrodes at x 2 m on lines 10 and 11 stand at "
         "two heights, and no topography point there gives the ground"},
        {"dcr3d.kpr", "Survey Type: DCR3D" + field_kpr.substr(field_kpr.find('\n')),
         "Incorrect survey type (dcr3d.kpr, line 1: \"DCR3D\" is not DCR2D)",
         "Incorrect survey type in FILE at line 1: \"DCR3D\" is not DCR2D"},
        // A key no header has may stand in place of a missing one: both name it.
        {"unknown-key.kpr", unknown_key,
         "Incomplete KPR header (unknown-key.kpr, line 5: \"Operator: 91\" has no key of the header, and no \"Number "
         "of Data\" among the first 11 lines)",
         "Incomplete KPR header in FILE at line 5: \"Operator: 91\" has no key of the header, and the header (lines 1 "
         "to 11) has no \"Number of Data\" line"},
        {"negative.dat", negative,
         "No positive apparent resistivity (negative.dat: none of the 91 data on lines 7 to 97 is positive)",
         "No positive data value in FILE: none of the 91 data on lines 7 to 97 is positive"},
        {"type-line.dat", line + "2\n25\n" + block(1.0, every(1), hills).substr(3),
         "Invalid topography (type-line.dat, line " + after(1) + ": line " + at + " (2) is read as the number of " +
             "topography points, and line " + after(1) + " (25) as its first point; a type line before the count " +
             "is not read)",
         "Invalid topography in FILE at line " + after(1) + ": line " + at + " (2) is read as the number of " +
             "topography points, and line " + after(1) + " (25) as its first point; a type line before the count " +
             "is not read"},
        {"nul.dat", rows_with_nul, "Invalid number: 100.0\\x00 (nul.dat, line 10)",
         "Invalid number: 100.0\\x00 in FILE at line 10"},
        {"negative-depth.dat", general(1.0, at_zero), "",
         "Invalid model file MODEL (line 8): depths must not be negative"},
    };
    TestFolder f;
    const fs::path model = f.write("negative.m2d",
                                   "RMS: 1.0\n2 3\nHorizontal Grid:\n0\n12\n24\nVertical Grid:\n-1\n1\n2\n3\n"
                                   "Resistivity:\n100\n100\n100\n100\n100\n100\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = f / c.name;
        fs::create_directories(dir);
        const fs::path file = dir / c.name;
        std::ofstream(file, std::ios::binary) << c.text;
        std::string engine;
        try {
            orvel::Survey::read(file, 5.0);
        } catch (const orvel::EngineError& e) {
            engine = e.message();
        }
        EXPECT_EQ(engine, c.engine);
        if (c.solver.empty()) continue;
        // FILE and MODEL stand for the paths the solver names.
        std::string solver = c.solver;
        const bool with_model = solver.find("MODEL") != std::string::npos;
        for (const auto& [name, path] : {std::pair<std::string, fs::path>{"FILE", file}, {"MODEL", model}}) {
            if (const std::size_t p = solver.find(name); p != std::string::npos) solver.replace(p, name.size(), path);
        }
        const Start s =
            start(dir, file, with_model ? solver_run::Options{{"-mi", model.string()}} : solver_run::Options{});
        EXPECT_NE(s.result.exit_status, 0) << s.result.log;
        EXPECT_NE(s.result.log.find(solver), std::string::npos) << solver << "\n" << s.result.log;
    }
}

// Files that engine and solver both read are read alike: the engine takes the
// same electrodes and data from a file as from the same line written plainly,
// and the solver starts from the plain line's misfit.
TEST(SurveyGroundRun, BothReadEveryValueAlike) {
    const std::function<double(int)> hills = [](int k) { return hill(k); };
    const std::string line = conventional(1.0);
    // A vertical tab and a form feed between the numbers of a row are blanks.
    std::string spaced = line;
    spaced.replace(spaced.find("0.00 1.00 100.0\n"), 16, "0.00\v1.00\f100.0\n");
    // A point listed twice, its heights a nanometre apart, is one point.
    std::string near_twice = std::to_string(electrodes + 1) + "\n";
    for (int k = 0; k < electrodes; ++k) {
        near_twice += fixed(k, 2) + " " + fixed(hill(k), 2) + "\n";
        if (k == 2) near_twice += fixed(k, 2) + " " + shortest(std::stod(fixed(hill(k), 2)) + 1e-9) + "\n";
    }
    // A pattern that names RHO twice: the first RHO column is the datum.
    const std::string field = kpr(1.0, [](int k) { return fixed(0.2 * (electrodes - 1 - k), 2); });
    std::string repeated = every_one(field, " 100.0 5.0\n", " 100.0 5.0 999.0\n");
    repeated.replace(repeated.find("RHO ERR"), 7, "RHO ERR RHO");
    // "as", the short form of "along surface".
    std::string short_form = field;
    short_form.replace(short_form.find("along surface"), 13, "as");
    // A key given twice alike, which makes the header twelve lines long.
    std::string repeated_alike = field;
    repeated_alike.insert(repeated_alike.find("Array Type"), "Profile Name: line\n");
    // A key no KPR header has, which makes the header twelve lines long.
    std::string unknown_key = field;
    unknown_key.insert(unknown_key.find("Array Type"), "Operator: JS\n");
    // A label and a type line before the topography count.
    const std::string ground = block(1.0, every(1), hills) + "0\n0\n0\n0\n";
    // Titles in Latin-1.
    std::string latin_kpr = field;
    latin_kpr.replace(latin_kpr.find("Profile Name: line"), 18, "Profile Name: l\xEDnea");
    // Six header lines and three rows, without a topography line.
    const std::string short_dat = "line\n1.00\n1\n3\n0\n0\n0.00 1.00 100.0\n1.00 1.00 110.0\n2.00 1.00 120.0\n";
    struct Case {
        std::string name, text, plain;
    };
    const std::vector<Case> cases = {
        {"spaced.dat", spaced, line},
        {"near-twice.dat", line + near_twice, line + block(1.0, every(1), hills)},
        {"repeated.kpr", repeated, field},
        {"short-form.kpr", short_form, field},
        {"repeated-alike.kpr", repeated_alike, field},
        {"unknown-key.kpr", unknown_key, field},
        {"label.dat", line + "Topography in separate list\n2\n" + ground, line + ground},
        {"latin1.kpr", latin_kpr, field},
        {"latin1.dat", "l\xEDnea" + line.substr(4), line},
        {"short.dat", short_dat, short_dat + "0\n"},
    };
    TestFolder f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = f / c.name;
        const std::string ext = fs::path(c.name).extension().string();
        const Start plain = start_of(dir, "plain", "plain" + ext, c.plain);
        const Start file = start_of(dir, "file", c.name, c.text);
        ASSERT_EQ(file.result.exit_status, 0) << file.result.log;
        ASSERT_TRUE(std::isfinite(plain.misfit)) << plain.result.log;
        EXPECT_NEAR(file.misfit, plain.misfit, 1e-9) << file.result.log;
        const orvel::Survey survey = orvel::Survey::read(dir / "file" / c.name, 5.0);
        const orvel::Survey reference = orvel::Survey::read(dir / "plain" / ("plain" + ext), 5.0);
        EXPECT_EQ(survey.electrodes, reference.electrodes);
        EXPECT_EQ(survey.topography, reference.topography);
        ASSERT_EQ(survey.measurements.size(), reference.measurements.size());
        for (std::size_t i = 0; i < survey.measurements.size(); ++i) {
            EXPECT_EQ(survey.measurements[i].electrodes, reference.measurements[i].electrodes) << i;
            EXPECT_EQ(survey.measurements[i].resistance, reference.measurements[i].resistance) << i;
        }
    }
}

// Field files and the engine's saves of them start from one misfit, and a
// save of a save in its own form is the save, byte for byte.
TEST(SurveyGroundRun, FieldFilesAndTheirSavesStartFromOneMisfit) {
    TestFolder f;
    SharedFiles shared;
    for (const char* name : {"resipy_general_ws_topoz.dat", "resipy_wenner_blocks.dat"}) {
        SCOPED_TRACE(name);
        const fs::path file = shared_data_file(name);
        if (!shared.has(file)) continue;
        const fs::path dir = f / name;
        fs::create_directories(dir / "file");
        const Start own = start(dir / "file", file);
        ASSERT_TRUE(std::isfinite(own.misfit)) << own.result.log;
        const orvel::Survey survey = orvel::Survey::read(file, 5.0);
        for (const std::string ext : {".kpr", ".dat"}) {
            const fs::path saved = dir / ext.substr(1) / ("saved" + ext);
            fs::create_directories(saved.parent_path());
            ext == ".kpr" ? survey.writeKPR(saved) : survey.writeDAT(saved);
            const orvel::Survey back = orvel::Survey::read(saved, 5.0);
            const fs::path again = saved.parent_path() / ("again" + ext);
            ext == ".kpr" ? back.writeKPR(again) : back.writeDAT(again);
            EXPECT_EQ(orvel::text::readFile(again), orvel::text::readFile(saved)) << ext;
            const Start s = start(saved.parent_path(), saved);
            ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
            EXPECT_NEAR(s.misfit, own.misfit, 1e-6) << ext;
        }
    }
    if (shared.incomplete()) GTEST_SKIP() << shared.missing();
}

// A 16-electrode Wenner line along the surface whose topography block, every
// 0.5 m, dips 0.3 m at 5.5 m and rises back. The ground's depths converted
// from the steps along the surface lie a hair apart on the two flanks, and
// the points the surface keeps between electrodes gave the model rows a
// millionth of a metre thick: the uniform earth read -184 ohm-m. Each datum
// now lies within 3 % of an independent finite-element solution of the same
// ground (a mesh that follows it, 16 times refined: fixed below).
TEST(SurveyGroundRun, ADipSurveyedEveryHalfMetreReadsTheGround) {
    const std::vector<double> reference = {101.13, 101.38, 97.47,  98.42,  104.17, 98.42,  97.45,  101.38, 101.13,
                                           100.27, 100.05, 100.02, 100.01, 91.86,  95.75,  110.17, 110.17, 95.76,
                                           91.85,  99.27,  102.63, 101.39, 100.39, 106.57, 111.42, 106.58, 96.50,
                                           91.71,  95.17,  100.92, 107.59, 104.24, 97.50,  93.93,  103.18};
    const std::vector<double> dip = {0, 0, 0, 0, 0.001, 0.005, 0.019, 0.051, 0.110, 0.192, 0.268, 0.300};
    std::vector<double> depth = dip;
    depth.insert(depth.end(), dip.rbegin() + 1, dip.rend());
    depth.resize(31, 0.0);
    constexpr int n = 16;
    std::string rows;
    int count = 0;
    for (int s = 1; 3 * s < n; ++s)
        for (int e = 1; e + 3 * s <= n; ++e, ++count)
            rows += std::to_string(e) + " " + std::to_string(e + s) + " " + std::to_string(e + 2 * s) + " " +
                    std::to_string(e + 3 * s) + " 100.0 5.0\n";
    std::string text =
        "Survey Type: DCR2D\nProfile Name: dip\nArray Type: wenner\nElectrode Spacing: 1.00\n"
        "Number of Data: " +
        std::to_string(count) + "\nNumber of Electrode: " + std::to_string(n) +
        "\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\nPosition Type: along surface\n"
        "Data Pattern: EC1 EP1 EP2 EC2 RHO ERR\n\nElectrode Position\n";
    for (int e = 0; e < n; ++e) text += std::to_string(e + 1) + " " + fixed(e, 2) + " " + fixed(depth[2 * e], 3) + "\n";
    text += "\nList\n" + rows + "31\n";
    for (int k = 0; k < 31; ++k) text += fixed(0.5 * k, 2) + " " + fixed(depth[k], 3) + "\n";
    TestFolder f;
    const Start s = start_of(f.path(), "dip", "dip.kpr", text);
    ASSERT_EQ(s.result.exit_status, 0) << s.result.log;
    std::ifstream in(f.path() / "dip" / "inv_1_000.kpr");
    std::string line;
    while (std::getline(in, line) && line != "List") {}
    std::vector<double> rho;
    for (int c1, c2, p1, p2; in >> c1 >> c2 >> p1 >> p2;) {
        double value = NAN;
        in >> value;
        rho.push_back(value);
        std::getline(in, line);
    }
    ASSERT_EQ(rho.size(), reference.size());
    for (std::size_t d = 0; d < rho.size(); ++d) EXPECT_NEAR(rho[d] / reference[d], 1.0, 0.03) << "datum " << d + 1;
}
