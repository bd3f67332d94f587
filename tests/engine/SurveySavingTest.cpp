// Every survey the formats allow opens and saves as a file that reads back as
// the same survey: the same horizontal positions and the same apparent
// resistivity for every datum. Only what no file can hold is refused, and a
// refused save leaves the file that was there as it was.

#include "engine/FormatTestSupport.hpp"
#include "orvel/ElectrodeGeometry.hpp"
#include "orvel/Survey.hpp"
#include "support/Surveys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::test_support;

namespace {

const std::string hugeResistance = "Datum 1 has a resistance beyond 1e15 and cannot be saved";

// A Wenner KPR file of four electrodes (rows "number x z") and one datum of
// the value on C1 = 1, P1 = 2, P2 = 3, C2 = 4.
std::string kpr(const std::string& electrodes, const std::string& position = "true horizon",
                const std::string& rho = "resistivity", const std::string& value = "100") {
    return "Survey Type: DCR2D\nProfile Name: T\nArray Type: wenner\nElectrode Spacing: 1.0\nNumber of Data: 1\n"
           "Number of Electrode: 4\nRHO Type: " +
           rho + "\nIP Include: no\nError Include: Yes\nPosition Type: " + position +
           "\nData Pattern: EC1 EP1 EP2 EC2 RHO ERR\n\nElectrode Position\n" + electrodes + "\nList\n1 2 3 4 " + value +
           " 1\n";
}

// A general-layout DAT file of one datum (C1, C2, P1, P2 as x z pairs) of
// 100 ohm-m; x-location type 2 for along-surface positions.
std::string dat(const std::string& row, const std::string& locationType = "1") {
    return "T\n1\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n0\n1\n" + locationType + "\n0\n4 " +
           row + " 100\n";
}

std::string utm(const std::vector<std::string>& eastings) {
    std::string text = "Easting,Northing,Elevation\n";
    for (const auto& e : eastings) text += e + ",4000000,100\n";
    return text;
}

// An along-surface Wenner line of electrodes half a metre apart with a
// near-vertical step between electrodes 11 and 12: 0.498 m along the surface
// for a rise of 0.497 m, which centimetres would turn into 0.49 m for a rise
// of 0.50 m, a line the reader could not convert.
std::string steepStepKpr() {
    const std::vector<std::pair<double, double>> points = {
        {0, 0}, {0.5, 0}, {1, 0},     {1.5, 0},       {2, 0},         {2.5, 0},       {3, 0},         {3.5, 0},
        {4, 0}, {4.5, 0}, {5.006, 0}, {5.504, 0.497}, {6.004, 0.497}, {6.504, 0.497}, {7.004, 0.497}, {7.504, 0.497}};
    std::string electrodes;
    for (std::size_t i = 0; i < points.size(); ++i) {
        electrodes += std::to_string(i + 1) + " " + text::shortest(points[i].first) + " " +
                      text::shortest(points[i].second) + "\n";
    }
    std::string rows;
    for (std::size_t k = 0; k + 3 < points.size(); ++k) {
        rows += std::to_string(k + 1) + " " + std::to_string(k + 2) + " " + std::to_string(k + 3) + " " +
                std::to_string(k + 4) + " 100\n";
    }
    return "Survey Type: DCR2D\nProfile Name: Step\nArray Type: wenner\nElectrode Spacing: 0.5\nNumber of Data: " +
           std::to_string(points.size() - 3) + "\nNumber of Electrode: " + std::to_string(points.size()) +
           "\nRHO Type: resistivity\nPosition Type: along surface\nData Pattern: EC1 EP1 EP2 EC2 RHO\n\n"
           "Electrode Position\n" +
           electrodes + "\nList\n" + rows;
}

struct Case {
    std::string what;
    std::string name;  // the survey file, or the terrain or UTM file applied to a plain line
    std::string text;
    std::string datRefusal;  // "" when the survey saves as DAT
};

// Reads the case: the survey file itself, or a plain four-electrode line with
// the terrain or UTM file applied.
Survey readCase(const TestFolder& folder, const Case& c) {
    const std::string file = folder.write(c.name, c.text);
    if (c.name.ends_with(".kpr") || c.name.ends_with(".dat")) return Survey::read(file, 3);
    const Survey line = Survey::read(folder.write("line.kpr", kpr("1 0 0\n2 1 0\n3 2 0\n4 3 0\n")), 3);
    if (c.name.ends_with(".trn")) return DataTools::applyTerrain(line, file);
    return DataTools::applyUTM(line, file);
}

// The read-back survey has the same data, each on electrodes at the
// positions it had (`backAt` and `savedAt` give an electrode's position in
// either survey) and with the apparent resistivity it had (KPR files of
// apparent resistivities keep four decimals).
template <class BackAt, class SavedAt>
void expectSameData(const Survey& back, const Survey& s, BackAt backAt, SavedAt savedAt, const std::string& what) {
    ASSERT_EQ(back.measurements.size(), s.measurements.size()) << what;
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(backAt(back.measurements[i].electrodes[k]), savedAt(s.measurements[i].electrodes[k]))
                << what << " datum " << i;
        }
        const double a = s.apparent(s.measurements[i]);
        EXPECT_NEAR(back.apparent(back.measurements[i]), a, 5e-5 + 1e-12 * std::fabs(a)) << what << " datum " << i;
    }
}

// Saved as KPR, the survey reads back with every position as it was, the same
// data, and saves again to the same file.
void expectKprReadsBack(const TestFolder& folder, const Survey& s, const std::string& what) {
    const Survey back = Survey::read(folder / "saved.kpr", 3);
    EXPECT_EQ(back.electrodes, s.electrodes) << what;
    EXPECT_EQ(back.horizontalElectrodes(), s.horizontalElectrodes()) << what;
    const auto at = [](const Survey& v) { return [&v](int e) { return v.electrodes[static_cast<std::size_t>(e)]; }; };
    expectSameData(back, s, at(back), at(s), what);
    back.writeKPR(folder / "again.kpr");
    EXPECT_EQ(text::readFile(folder / "again.kpr"), text::readFile(folder / "saved.kpr")) << what;
}

// Saved as DAT, the survey reads back at its horizontal positions, numbered
// in x order, with the same data (elevations may come back as depths, which
// keeps every distance).
void expectDatReadsBack(const TestFolder& folder, const Survey& s, const std::string& what) {
    const Survey back = Survey::read(folder / "saved.dat", 3);
    const std::vector<Point> horizontal = s.horizontalElectrodes();
    std::vector<double> x;
    for (const Point& p : horizontal) x.push_back(p.x);
    std::sort(x.begin(), x.end());
    ASSERT_EQ(back.electrodes.size(), x.size()) << what;
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(back.electrodes[i].x, x[i]) << what;
    expectSameData(
        back, s, [&](int e) { return back.electrodes[static_cast<std::size_t>(e)].x; },
        [&](int e) { return horizontal[static_cast<std::size_t>(e)].x; }, what);
}

// Saves over an existing file: either the save succeeds and the file reads
// back, or it is refused with the message and the old file stays byte for byte.
void expectSaved(const TestFolder& folder, const Survey& s, const Case& c, bool asKpr) {
    const std::string file = folder.write(asKpr ? "saved.kpr" : "saved.dat", "the user's earlier file\n");
    const std::string refusal = asKpr ? "" : c.datRefusal;
    const std::string message = engineMessage([&] { asKpr ? s.writeKPR(file) : s.writeDAT(file); });
    EXPECT_EQ(message, refusal) << c.what << (asKpr ? " as KPR" : " as DAT");
    if (!refusal.empty()) {
        EXPECT_EQ(text::readFile(file), "the user's earlier file\n") << c.what;
    } else if (asKpr) {
        expectKprReadsBack(folder, s, c.what);
    } else {
        expectDatReadsBack(folder, s, c.what);
    }
}

}  // namespace

TEST(SurveySaving, SurveysOpenAndSaveFaithfullyOrAreRefusedWhenSaved) {
    const std::vector<Case> cases = {
        {"centimetre spacing", "a.kpr", kpr("1 0 0\n2 0.01 0\n3 0.02 0\n4 0.03 0\n"), ""},
        {"off-grid positions", "b.dat", dat("0.123456 0 3.3333333 0 1.0987654 0 2.2222222 0"), ""},
        {"sloping along-surface line", "c.kpr", kpr("1 0 0\n2 1 0.5\n3 2 0.7\n4 3 1.5\n", "along surface"), ""},
        {"along-surface riser, steeper than 65 degrees", "riser.kpr",
         kpr("1 0 0\n2 1 0\n3 2 0.95\n4 3 0.95\n", "along surface"), ""},
        {"along-surface step nearly as high as long", "step.kpr", steepStepKpr(), ""},
        {"terrain", "d.trn", "T\n0,100\n1.004,100.3\n2.01,100.8\n3,99.6\n", ""},
        {"UTM", "e.csv", utm({"500000", "500001.002", "500002.0001", "500003"}), ""},
        // Electrodes closer than a centimetre: lab tanks and close pairs keep
        // their place in either file.
        {"lab tank, 48 electrodes 5 mm apart", "tank.kpr", support::labTankKpr(), ""},
        {"lab tank, 24 electrodes 12 mm apart, resistances", "tank12.kpr", support::labTankKpr(24, 0.012, 1, 50, true),
         ""},
        {"KPR, millimetre spacing", "g.kpr", kpr("1 0 0\n2 0.001 0\n3 0.002 0\n4 0.003 0\n"), ""},
        {"KPR, potential electrodes 4 mm apart", "h.kpr", kpr("1 0 0\n2 1 0\n3 1.004 0\n4 3 0\n"), ""},
        {"KPR, potential electrodes 0.2 mm apart, resistance", "h2.kpr",
         kpr("1 0 0\n2 1 0\n3 1.0002 0\n4 3 0\n", "true horizon", "resistance", "0.001"), ""},
        {"KPR, along-surface electrodes 4 mm apart", "i.kpr",
         kpr("1 0 0\n2 0.004 0\n3 1 0.5\n4 2 0.5\n", "along surface"), ""},
        {"KPR, a factor near zero, resistance", "j.kpr",
         kpr("1 -0.007 -0.016\n2 0.994 0.002\n3 1.989 -0.023\n4 -0.005 -0.029\n", "true horizon", "resistance", "-100"),
         ""},
        {"DAT, conventional line of 1 mm spacing", "l.dat", "T\n0.001\n1\n1\n1\n0\n0.0015 0.001 100\n0\n0\n0\n", ""},
        {"DAT, along-surface electrodes 4 cm apart", "m.dat", dat("0 0 2 0.5 0.04 0 1 0.5", "2"), ""},
        {"terrain, millimetre spacing", "n.trn", "T\n0,100\n0.001,100\n0.002,100\n0.003,100\n", ""},
        {"UTM, micrometre steps", "o.csv", utm({"500000", "500000.000001", "500000.000002", "500000.000003"}), ""},
        // Coordinates of 1e-300 m: the positions save, but in a DAT file of
        // resistances no instrument reads such a resistance.
        {"KPR, tiny coordinates", "f.kpr", kpr("1 0 0\n2 1e-300 0\n3 2e-300 0\n4 3e-300 0\n"), hugeResistance},
        {"DAT, tiny coordinates", "k.dat", dat("0 0 3e-300 0 1e-300 0 2e-300 0"), hugeResistance},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        Survey s;
        ASSERT_NO_THROW(s = readCase(folder, c)) << c.what;
        expectSaved(folder, s, c, true);
        expectSaved(folder, s, c, false);
    }
}

TEST(SurveySaving, PositionsThatLeaveNoGeometricFactorAreRefusedWhenRead) {
    TestFolder folder;
    const std::string file = folder.write("p.kpr", kpr("1 0 0\n2 0 4.9e-324\n3 0 1e-323\n4 0 1.5e-323\n"));
    EXPECT_TRUE(refusedAt(engineMessage([&] { Survey::read(file, 3); }), "Zero geometric factor", "p.kpr", 20));
    // Taped up a 3-4-5 slope, down it and back along the level: read in order
    // along the surface, the ground rises 3 m over the last 3 m, a wall no
    // horizontal line can hold.
    const std::string back = folder.write("back.kpr", kpr("1 0 0\n2 5 3\n3 10 0\n4 2 0\n", "along surface"));
    EXPECT_TRUE(refusedAt(engineMessage([&] { Survey::read(back, 3); }), "Invalid along-surface electrode coordinates",
                          "back.kpr", 15));
}

TEST(SurveySaving, AlongSurfaceElectrodesThatDoNotLevelAreNotSavedAsKpr) {
    // The electrodes rise 2 m over 1 m and could not be read back as a
    // profile.
    TestFolder folder;
    Survey s("T", 1.0, ArrayCode::wenner, {{0, 0}, {1, 2}, {2, 2}, {3, 2}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
             {Measurement({0, 3, 1, 2}, 1.0, 0.1)});
    s.alongSurface = true;
    const std::string file = folder.write("saved.kpr", "old");
    EXPECT_EQ(engineMessage([&] { s.writeKPR(file); }),
              "Electrodes 1 and 2 rise more than the distance between them along the surface (an along-surface "
              "file of them cannot be read back)");
    EXPECT_EQ(text::readFile(file), "old");
}

TEST(SurveySaving, OrdinarySurveysKeepTheFixedPositionFieldOfKprFiles) {
    // Positions on whole centimetres are written in the "%.2f" field, as they
    // always were; a file whose positions carry more digits (a centre x-location
    // to the micrometre) keeps them, so its electrodes read back where they are.
    const struct {
        std::filesystem::path file;
        bool shared;
        bool centimetres;
    } files[] = {
        {fixture("../../examples/synthetic/synthetic-line.kpr"), false, true},
        {fixture("dat/general_tabs_topo.dat"), false, true},
        {fixture("dat/wenner_crlf_commas.dat"), false, true},
        {shared_data_file("resipy_wenner_blocks.dat"), true, true},
        {shared_data_file("resipy_general_multigradient.dat"), true, true},
        {shared_data_file("resipy_general_ws_topoz.dat"), true, true},
        {shared_data_file("chiapas_nah2_dd_waterborne.dat"), true, false},
    };
    const auto isFixedField = [](const std::string& piece) {
        const std::size_t point = piece.find('.');
        return point != std::string::npos && point + 3 == piece.size() &&
               piece.find_first_not_of("-0123456789.") == std::string::npos;
    };
    SharedFiles shared;
    for (const auto& f : files) {
        if (f.shared && !shared.has(f.file)) continue;
        TestFolder folder;
        const Survey s = Survey::read(f.file, 3);
        s.writeKPR(folder / "saved.kpr");
        const std::vector<std::string> lines = text::splitLines(text::readFile(folder / "saved.kpr"));
        const auto electrodeBlock = std::find(lines.begin(), lines.end(), "Electrode Position");
        ASSERT_NE(electrodeBlock, lines.end());
        bool allFixed = true;
        for (std::size_t i = 1; i <= s.electrodes.size(); ++i) {
            std::istringstream row(*(electrodeBlock + static_cast<std::ptrdiff_t>(i)));
            std::vector<std::string> pieces(3);
            row >> pieces[0] >> pieces[1] >> pieces[2];
            allFixed = allFixed && isFixedField(pieces[1]) && isFixedField(pieces[2]);
            if (f.centimetres) {
                EXPECT_EQ(pieces[1], text::fixed(s.electrodes[i - 1].x, 2)) << f.file;
                EXPECT_EQ(pieces[2], text::fixed(s.electrodes[i - 1].z, 2)) << f.file;
            }
        }
        EXPECT_EQ(allFixed, f.centimetres) << f.file;
        EXPECT_EQ(Survey::read(folder / "saved.kpr", 3).electrodes, s.electrodes) << f.file;
    }
    if (shared.incomplete()) GTEST_SKIP() << shared.missing();
}

namespace {

// A conventional Wenner line of eight electrodes 1 m apart (first-electrode
// positions, a = 1 and 2) of 100 ohm-m, followed by `block`.
std::string hillside(const std::string& block) {
    return "line\n1.0\n1\n7\n0\n0\n0 1 100\n1 1 100\n2 1 100\n3 1 100\n4 1 100\n0 2 100\n1 2 100\n" + block;
}

// A topography block of (x, elevation) points.
std::string points(const std::vector<std::pair<double, double>>& p) {
    std::string out = std::to_string(p.size()) + "\n";
    for (const auto& [x, z] : p) out += text::fixed(x, 2) + " " + text::fixed(z, 2) + "\n";
    return out;
}

}  // namespace

// Saved in either form, a survey reads back on the ground it was saved from,
// whatever the ground's highest point: its electrodes at the same horizontal
// positions and depths, its topography point for point, every datum with its
// apparent resistivity; a save of the save is the save.
TEST(SurveySaving, SavesKeepTheGroundWhateverItsHighestPoint) {
    const std::string general = "line\n1.0\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n0\n1\n1\n0\n";
    const struct {
        std::string what;
        std::string text;
        bool summitIsElectrode;  // the DAT file then gives depths, else elevations
    } cases[] = {
        {"summit between electrodes",
         hillside(points({{-0.5, 250.1},
                          {0.5, 250.6},
                          {1.5, 251.2},
                          {2.5, 251.9},
                          {3.5, 251.5},
                          {4.5, 251.0},
                          {5.5, 250.4},
                          {6.5, 250.2},
                          {7.5, 250.0}})),
         false},
        {"summit beyond the line's end", hillside(points({{0, 250}, {4, 251.5}, {8, 252.4}, {10, 252.9}})), false},
        {"level line below a hill beyond its end", hillside(points({{0, 250}, {7, 250}, {9, 251.5}})), false},
        {"hilltop block point", hillside(points({{0, 250}, {3, 251}, {3.5, 251.3}, {4, 251}, {7, 250}})), false},
        {"summit on an electrode", hillside(points({{0, 250}, {3, 251.5}, {7, 250.2}})), true},
        {"level line", hillside(""), true},
        {"rows of depths, a block above them", general + "4 0 0.5 3 0 1 0.2 2 0.1 100\n2\n-1 0\n1.5 -0.3\n", false},
        {"level rows above a ditch between block points",
         general + "4 0 250 3 250 1 250 2 250 100\n3\n0 250\n1.5 249\n3 250\n", false},
    };
    for (const auto& c : cases) {
        for (const std::string ext : {".dat", ".kpr"}) {
            const std::string what = c.what + " as " + ext;
            TestFolder folder;
            const Survey s = Survey::read(folder.write("line.dat", c.text), 3);
            const auto save = [&ext](const Survey& survey, const std::filesystem::path& file) {
                ext == ".kpr" ? survey.writeKPR(file) : survey.writeDAT(file);
            };
            save(s, folder / ("saved" + ext));
            const Survey back = Survey::read(folder / ("saved" + ext), 3);
            const std::vector<Point> horizontal = s.horizontalElectrodes(),
                                     backHorizontal = back.horizontalElectrodes();
            ASSERT_EQ(backHorizontal.size(), horizontal.size()) << what;
            for (std::size_t i = 0; i < horizontal.size(); ++i) {
                EXPECT_NEAR(backHorizontal[i].x, horizontal[i].x, 1e-9) << what << " electrode " << i + 1;
                EXPECT_NEAR(backHorizontal[i].z, horizontal[i].z, 1e-9) << what << " electrode " << i + 1;
            }
            ASSERT_EQ(back.topography.size(), s.topography.size()) << what;
            for (std::size_t i = 0; i < s.topography.size(); ++i) {
                EXPECT_NEAR(back.topography[i].x, s.topography[i].x, 1e-9) << what << " point " << i + 1;
                EXPECT_NEAR(back.topography[i].z, s.topography[i].z, 1e-9) << what << " point " << i + 1;
            }
            for (std::size_t i = 0; i < s.measurements.size(); ++i) {
                EXPECT_NEAR(back.apparent(back.measurements[i]), s.apparent(s.measurements[i]), 1e-4) << what;
            }
            save(back, folder / ("again" + ext));
            EXPECT_EQ(text::readFile(folder / ("again" + ext)), text::readFile(folder / ("saved" + ext))) << what;
            if (ext == ".kpr") continue;

            // Depths below the highest electrode where that electrode is the
            // summit; else elevations, every one above 0.
            const std::vector<std::string> lines = text::splitLines(text::readFile(folder / "saved.dat"));
            double lowest = INFINITY;
            for (std::size_t i = 9; i < 9 + s.measurements.size(); ++i) {
                const std::vector<double> v = Survey::nums(lines[i]);
                for (std::size_t k = 2; k <= 8; k += 2) lowest = std::min(lowest, v[k]);
            }
            EXPECT_EQ(lowest == 0.0, c.summitIsElectrode) << what;
            if (!c.summitIsElectrode) {
                EXPECT_GE(lowest, 100.0) << what;
            }
        }
    }
}

// A DAT file holds only the electrodes of its data: where the highest
// electrode has no datum left (the user filtered it out), the ground still
// reads back, the unused electrode's place kept by the topography.
TEST(SurveySaving, ADatSaveWithoutTheHighestElectrodeKeepsTheGround) {
    TestFolder folder;
    const Survey s = Survey::read(
        folder.write("line.kpr",
                     "Survey Type: DCR2D\nProfile Name: T\nArray Type: wenner\nElectrode Spacing: 1.0\n"
                     "Number of Data: 1\nNumber of Electrode: 5\nRHO Type: resistivity\nIP Include: no\n"
                     "Error Include: No\nPosition Type: true horizon\nData Pattern: EC1 EP1 EP2 EC2 RHO\n\n"
                     "Electrode Position\n1 -1 0\n2 0 0.5\n3 1 0.7\n4 2 0.9\n5 3 1.1\n\nList\n2 3 4 5 100\n"),
        3);
    s.writeDAT(folder / "saved.dat");
    const Survey back = Survey::read(folder / "saved.dat", 3);
    EXPECT_EQ(back.electrodes, (std::vector<Point>{{0, 0.5}, {1, 0.7}, {2, 0.9}, {3, 1.1}}));
    EXPECT_EQ(back.topography, s.topography);
    EXPECT_NEAR(back.apparent(back.measurements[0]), 100, 1e-9);
}

// A bank whose rise is past 0.906 of its length along the ground is taken at
// 65 degrees, whatever its length: the electrodes beyond it stand where that
// rule puts the points of the block they stand on, and a KPR save gives the
// block as the file gave it, which no conversion back would.
TEST(SurveySaving, AKprSaveGivesTheGroundAlongTheSurfaceAsItsFileGaveIt) {
    const std::string block = "5\n0.00 0.00\n1.00 0.00\n1.50 0.46\n2.00 0.46\n3.00 0.46\n";
    TestFolder folder;
    const Survey s =
        Survey::read(folder.write("bank.kpr", kpr("1 0 0\n2 1 0\n3 2 0.46\n4 3 0.46\n", "along surface") + block), 3);
    const double bank = 0.46 / std::tan(65.0 * std::acos(-1.0) / 180.0);
    const std::vector<Point> horizontal = s.horizontalElectrodes();
    EXPECT_NEAR(horizontal[2].x, 1.0 + bank + 0.5, 1e-12);
    EXPECT_NEAR(horizontal[3].x, 2.0 + bank + 0.5, 1e-12);
    s.writeKPR(folder / "saved.kpr");
    const std::string saved = text::readFile(folder / "saved.kpr");
    EXPECT_TRUE(saved.ends_with("\n" + block)) << saved;
}

// A DAT file holds only the electrodes of its data. An electrode no datum
// uses that stands between the topography points keeps its place in the
// saved ground as a point of the block. Where the line is given along the
// surface with its electrodes out of order among the points (steep furrows
// between them), only a file of distances along the surface gives that
// ground, and it cannot give such an electrode: the save is refused.
TEST(SurveySaving, ADatSaveKeepsTheGroundOfAnElectrodeNoDatumUses) {
    const auto line = [](const std::string& position, const std::string& electrodes, const std::string& data,
                         const std::string& block) {
        return "Survey Type: DCR2D\nProfile Name: T\nArray Type: wenner\nElectrode Spacing: 1.0\nNumber of Data: " +
               std::to_string(std::count(data.begin(), data.end(), '\n')) +
               "\nNumber of Electrode: " + std::to_string(std::count(electrodes.begin(), electrodes.end(), '\n')) +
               "\nRHO Type: resistivity\nIP Include: no\nError Include: No\nPosition Type: " + position +
               "\nData Pattern: EC1 EP1 EP2 EC2 RHO\n\nElectrode Position\n" + electrodes + "\nList\n" + data + block;
    };
    TestFolder folder;
    const Survey hill =
        Survey::read(folder.write("hill.kpr", line("true horizon", "1 0 0\n2 1 0.2\n3 2 0.6\n4 3 0.2\n5 4 0\n",
                                                   "1 2 4 5 100\n", "2\n0 0\n4 0\n")),
                     3);
    hill.writeDAT(folder / "hill.dat");
    const Survey back = Survey::read(folder / "hill.dat", 3);
    EXPECT_EQ(back.electrodes, (std::vector<Point>{{0, 0}, {1, 0.2}, {3, 0.2}, {4, 0}}));
    EXPECT_EQ(back.topography, (std::vector<Point>{{0, 0}, {2, 0.6}, {4, 0}}));

    // Furrows rising 0.8 per metre along the ground between the electrodes.
    std::string furrows = "10\n0 0\n";
    for (int k = 0; k < 4; ++k) furrows += std::to_string(k) + ".25 0\n" + std::to_string(k) + ".75 0.4\n";
    furrows += "5 0\n";
    const Survey field = Survey::read(
        folder.write("field.kpr", line("along surface", "1 0 0\n2 1 0.2\n3 2 0.2\n4 3 0.2\n5 4 0.2\n6 5 0\n",
                                       "1 2 3 4 100\n2 3 4 6 100\n", furrows)),
        3);
    const std::string file = folder.write("field.dat", "the user's earlier file\n");
    EXPECT_EQ(engineMessage([&] { field.writeDAT(file); }),
              "Electrode 5 shapes the ground of this survey, but no datum uses it: a DAT file cannot give that ground "
              "(its electrodes, converted to horizontal positions along their own steps, stand out of order among its "
              "topography points, converted along theirs); save it as KPR");
    EXPECT_EQ(text::readFile(file), "the user's earlier file\n");
}

// Saved in its own form, a field file's save saves again byte for byte: the
// KPR save keeps the title without the trailing tabs its reader would trim.
TEST(SurveySaving, SavesOfRealFilesSaveAgainByteForByte) {
    SharedFiles shared;
    for (const char* name : {"resipy_general_ws_topoz.dat", "resipy_wenner_blocks.dat",
                             "resipy_general_multigradient.dat", "chiapas_nah2_dd_waterborne.dat"}) {
        const std::filesystem::path file = shared_data_file(name);
        if (!shared.has(file)) continue;
        const Survey s = Survey::read(file, 3);
        for (const std::string ext : {".kpr", ".dat"}) {
            TestFolder folder;
            ext == ".kpr" ? s.writeKPR(folder / ("saved" + ext)) : s.writeDAT(folder / ("saved" + ext));
            const Survey back = Survey::read(folder / ("saved" + ext), 3);
            ext == ".kpr" ? back.writeKPR(folder / ("again" + ext)) : back.writeDAT(folder / ("again" + ext));
            EXPECT_EQ(text::readFile(folder / ("again" + ext)), text::readFile(folder / ("saved" + ext)))
                << name << " " << ext;
            if (ext == ".kpr") {
                EXPECT_EQ(back.name, text::trim(s.name)) << name;
            }
        }
    }
    if (shared.incomplete()) GTEST_SKIP() << shared.missing();
}
