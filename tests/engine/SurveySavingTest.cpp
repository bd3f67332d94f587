// A survey the engine accepts can be saved and read back: positions the files
// cannot keep apart are refused when the survey is first read.

#include "engine/FormatTestSupport.hpp"
#include "orvel/ElectrodeGeometry.hpp"
#include "orvel/Survey.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::test_support;

namespace {

const std::string tooClose = "Electrodes too close together to be saved";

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

struct Case {
    std::string what;
    std::string name;  // the survey file, or the terrain or UTM file applied to a plain line
    std::string text;
    std::string message;  // "" when the survey is accepted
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

double storedAsKpr(double v) { return std::stod(text::fixed(v, 2)); }

// Saved as KPR, the survey reads back with the positions to 0.01 m, the same
// electrodes and data, and saves again to the same file; saved as DAT, it
// reads back with the same data.
void expectSavedAndReadBack(const TestFolder& folder, const Survey& s, const std::string& what) {
    s.writeKPR(folder / "saved.kpr");
    const Survey kprBack = Survey::read(folder / "saved.kpr", 3);
    ASSERT_EQ(kprBack.electrodes.size(), s.electrodes.size()) << what;
    for (std::size_t i = 0; i < s.electrodes.size(); ++i) {
        EXPECT_EQ(kprBack.electrodes[i], Point(storedAsKpr(s.electrodes[i].x), storedAsKpr(s.electrodes[i].z))) << what;
    }
    ASSERT_EQ(kprBack.measurements.size(), s.measurements.size()) << what;
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        EXPECT_EQ(kprBack.measurements[i].electrodes, s.measurements[i].electrodes) << what;
        EXPECT_NEAR(kprBack.apparent(kprBack.measurements[i]), s.apparent(s.measurements[i]), 1e-4) << what;
    }
    kprBack.writeKPR(folder / "again.kpr");
    EXPECT_EQ(text::readFile(folder / "again.kpr"), text::readFile(folder / "saved.kpr")) << what;

    s.writeDAT(folder / "saved.dat");
    const Survey datBack = Survey::read(folder / "saved.dat", 3);
    ASSERT_EQ(datBack.measurements.size(), s.measurements.size()) << what;
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        const double a = s.apparent(s.measurements[i]);
        EXPECT_NEAR(datBack.apparent(datBack.measurements[i]), a, 1e-12 * a) << what;
    }
}

}  // namespace

TEST(SurveySaving, AcceptedSurveysSaveAndReadBackOthersAreRefusedWhenFirstRead) {
    const std::vector<Case> cases = {
        // Accepted: positions the files keep apart, however close or off any grid.
        {"centimetre spacing", "a.kpr", kpr("1 0 0\n2 0.01 0\n3 0.02 0\n4 0.03 0\n"), ""},
        {"off-grid positions", "b.dat", dat("0.123456 0 3.3333333 0 1.0987654 0 2.2222222 0"), ""},
        {"sloping along-surface line", "c.kpr", kpr("1 0 0\n2 1 0.5\n3 2 0.7\n4 3 1.5\n", "along surface"), ""},
        {"terrain", "d.trn", "T\n0,100\n1.004,100.3\n2.01,100.8\n3,99.6\n", ""},
        {"UTM", "e.csv", utm({"500000", "500001.002", "500002.0001", "500003"}), ""},
        // Coordinates that meet once the file rounds them.
        {"KPR, tiny coordinates", "f.kpr", kpr("1 0 0\n2 1e-300 0\n3 2e-300 0\n4 3e-300 0\n"), tooClose},
        {"KPR, millimetre spacing", "g.kpr", kpr("1 0 0\n2 0.001 0\n3 0.002 0\n4 0.003 0\n"), tooClose},
        {"KPR, potential electrodes 4 mm apart", "h.kpr", kpr("1 0 0\n2 1 0\n3 1.004 0\n4 3 0\n"), tooClose},
        {"KPR, along-surface electrodes 4 mm apart", "i.kpr",
         kpr("1 0 0\n2 0.004 0\n3 1 0.5\n4 2 0.5\n", "along surface"), tooClose},
        // Rounding turns the geometric factor over: the resistance read back
        // would give a negative apparent resistivity and be dropped.
        {"KPR, factor of the other sign once rounded", "j.kpr",
         kpr("1 -0.007 -0.016\n2 0.994 0.002\n3 1.989 -0.023\n4 -0.005 -0.029\n", "true horizon", "resistance", "-100"),
         tooClose},
        {"DAT, tiny coordinates", "k.dat", dat("0 0 3e-300 0 1e-300 0 2e-300 0"), tooClose},
        {"DAT, conventional line of 1 mm spacing", "l.dat", "T\n0.001\n1\n1\n1\n0\n0.0015 0.001 100\n0\n0\n0\n",
         tooClose},
        // The DAT writer levels along-surface positions to 0.1 m.
        {"DAT, along-surface electrodes 4 cm apart", "m.dat", dat("0 0 2 0.5 0.04 0 1 0.5", "2"), tooClose},
        {"terrain, millimetre spacing", "n.trn", "T\n0,100\n0.001,100\n0.002,100\n0.003,100\n", tooClose},
        {"UTM, micrometre steps", "o.csv", utm({"500000", "500000.000001", "500000.000002", "500000.000003"}),
         tooClose},
        // Sub-normal distances leave no geometric factor even as read.
        {"KPR, sub-normal coordinates", "p.kpr", kpr("1 0 0\n2 0 4.9e-324\n3 0 1e-323\n4 0 1.5e-323\n"),
         "Zero geometric factor"},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        if (!c.message.empty()) {
            EXPECT_EQ(engineMessage([&] { readCase(folder, c); }), c.message) << c.what;
            continue;
        }
        Survey s;
        ASSERT_NO_THROW(s = readCase(folder, c)) << c.what;
        expectSavedAndReadBack(folder, s, c.what);
    }
}
