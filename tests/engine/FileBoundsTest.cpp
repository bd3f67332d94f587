// The readers refuse positions beyond 1e7 m and values beyond 1e15, which no
// survey has, naming the file and the line; numbers at the bounds are read.

#include "engine/FormatTestSupport.hpp"
#include "orvel/ElectrodeGeometry.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::test_support;

namespace {

// The largest finite double, far past both bounds; the cases using it expect the bound's message,
// not a number-format refusal.
const std::string largest = "1.7976931348623157e308";

// A general-layout DAT file of one datum (the row after the electrode count),
// of resistances when `resistance`, with an optional topography block.
std::string dat(const std::string& row, bool resistance = false, const std::string& topography = "") {
    return std::string("T\n1\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n") +
           (resistance ? "1" : "0") + "\n1\n1\n0\n4 " + row + "\n" + topography;
}

// A Wenner KPR file of four electrodes and one datum C1 = 1, P1 = 2, P2 = 3, C2 = 4.
std::string kpr(const std::string& electrodes, const std::string& row = "100 1", const std::string& spacing = "1.0") {
    return "Survey Type: DCR2D\nProfile Name: T\nArray Type: wenner\nElectrode Spacing: " + spacing +
           "\nNumber of Data: 1\nNumber of Electrode: 4\nRHO Type: resistivity\nPosition Type: true horizon\n"
           "Data Pattern: EC1 EP1 EP2 EC2 RHO ERR\n\nElectrode Position\n" +
           electrodes + "\nList\n1 2 3 4 " + row + "\n";
}

// Four electrodes 1 m apart at z 0, all inside the bounds, so only the value or spacing a case
// changes can be refused.
const std::string line = "1 0 0\n2 1 0\n3 2 0\n4 3 0";

std::string model(const std::string& firstNode, const std::string& resistivity) {
    return "RMS: 1.0\n1 1\nHorizontal Grid:\n" + firstNode + "\n1\nVertical Grid:\n0\n1\nResistivity:\n" + resistivity +
           "\n";
}

// One file to write and read; what labels a failure, and the extension of name picks the reader.
struct Case {
    std::string what;
    std::string name;
    std::string text;
    std::string message;  // "" when the file is read
};

// Picks the reader by the file's ending. Both .dat and .kpr go to Survey::read, which tells them
// apart by extension, with 3 as its second argument.
void read(const std::string& file) {
    if (file.ends_with(".csv")) {
        DataTools::utm(file);
    } else if (file.ends_with(".trn")) {
        DataTools::terrain(file);
    } else if (file.ends_with(".m2d")) {
        ResistivityModel::read(file);
    } else {
        Survey::read(file, 3);
    }
}

}  // namespace

TEST(FileBounds, MagnitudesNoSurveyHasAreRefusedWithFileAndLine) {
    const std::vector<Case> cases = {
        {"DAT apparent resistivity of 1e308", "w.dat", dat("0 0 3 0 1 0 2 0 1e308"),
         "w.dat, line 10: apparent resistivity beyond 1e15"},
        {"DAT resistance of the largest double", "r.dat", dat("0 0 3 0 1 0 2 0 " + largest, true),
         "r.dat, line 10: resistance beyond 1e15"},
        {"DAT electrode x of the largest double", "x.dat", dat(largest + " 0 3 0 1 0 2 0 100"),
         "x.dat, line 10: electrode position beyond 1e7 m"},
        {"DAT electrode x of the largest double, with elevations and topography", "t.dat",
         dat(largest + " 101 3 100 1 102 2 100 100", false, "2\n0 101\n3 100\n"),
         "t.dat, line 10: electrode position beyond 1e7 m"},
        {"DAT topography point beyond 1e7 m", "p.dat", dat("0 0 3 0 1 0 2 0 100", false, "2\n0 0\n2e7 0\n"),
         "p.dat, line 13: topography position beyond 1e7 m"},
        {"DAT chargeability of 1e300", "c.dat", dat("0 0 3 0 1 0 2 0 100 1e300"),
         "c.dat, line 10: chargeability beyond 1e15"},
        {"DAT spacing of 1e300", "s.dat", "T\n1e300\n1\n1\n0\n0\n0 1 100\n0\n0\n0\n",
         "s.dat, line 2: electrode spacing beyond 1e7 m"},
        {"conventional DAT whose separation puts electrodes beyond 1e7 m", "n.dat",
         "T\n1\n3\n1\n0\n0\n0 1 1e300 100\n0\n0\n0\n", "n.dat, line 7: electrode position beyond 1e7 m"},
        {"KPR electrode z of -1e8", "z.kpr", kpr("1 0 0\n2 1 0\n3 2 -1e8\n4 3 0"),
         "z.kpr, line 14: electrode position beyond 1e7 m"},
        {"KPR apparent resistivity of the largest double", "v.kpr", kpr(line, largest + " 1"),
         "v.kpr, line 17: apparent resistivity beyond 1e15"},
        {"KPR error of 1e20", "e.kpr", kpr(line, "100 1e20"), "e.kpr, line 17: error beyond 1e15"},
        {"KPR spacing of 1e8", "g.kpr", kpr(line, "100 1", "1e8"), "g.kpr, line 4: electrode spacing beyond 1e7 m"},
        {"UTM elevation of 1e308", "u.csv", "Easting,Northing,Elevation\n500000,4000000,100\n500001,4000000,1e308\n",
         "u.csv, line 3: elevation beyond 1e7 m"},
        {"UTM easting beyond 1e7 m after a blank line", "b.csv",
         "Easting,Northing,Elevation\r\n\r\n1e9,0,1\r\n0,0,1\r\n", "b.csv, line 3: easting beyond 1e7 m"},
        {"terrain elevation of 1e308", "h.trn", "T\n0,100\n1,1e308\n", "h.trn, line 3: elevation beyond 1e7 m"},
        {"terrain position of -1e300", "q.trn", "T\n-1e300,100\n1,100\n",
         "q.trn, line 2: terrain position beyond 1e7 m"},
        {"model node of 1e308", "a.m2d", model("-1e308", "10"), "a.m2d, line 4: model node beyond 1e7 m"},
        {"model resistivity of 1e300", "b.m2d", model("0", "1e300"), "b.m2d, line 10: resistivity beyond 1e15"},
        // The bounds themselves: the largest northing and such values are read.
        {"UTM northing of 10,000 km", "ok.csv", "Easting,Northing,Elevation\n500000,10000000,-1e7\n500001,1e7,1e7\n",
         ""},
        {"DAT values and positions at the bounds", "ok.dat", dat("-1e7 0 1e7 0 0 0 1 0 1e15 -1e15", true), ""},
        {"model at the bounds", "ok.m2d", model("-1e7", "1e15"), ""},
    };
    // Each case gets a fresh folder. engineMessage gives "" when nothing is thrown, so the last
    // three cases pass only if their files are read.
    for (const Case& c : cases) {
        TestFolder folder;
        const std::string file = folder.write(c.name, c.text);
        EXPECT_EQ(engineMessage([&] { read(file); }), c.message) << c.what;
    }
}

TEST(FileBounds, WritersRefuseWhatTheReadersWouldRefuse) {
    // Elevations of 1e7 and -5e6 m are read; the depth of 1.5e7 m they give
    // the lowest electrode is beyond what a file may hold, so neither form
    // saves it.
    TestFolder folder;
    // The electrode at x 3 has -5e6 against the others' 1e7. It is the fourth by x among 0, 1, 2
    // and 3, the one the message names.
    const Survey s = Survey::read(folder.write("deep.dat", dat("0 1e7 3 -5e6 1 1e7 2 1e7 100")), 3);
    for (const std::string name : {"saved.kpr", "saved.dat"}) {
        // The target first holds "old", so a refused save can be seen to have left it as it was.
        const std::string file = folder.write(name, "old");
        // The same survey goes to writeKPR or writeDAT by the name's extension, and both refuse
        // with one message.
        EXPECT_EQ(engineMessage([&] { name.ends_with(".kpr") ? s.writeKPR(file) : s.writeDAT(file); }),
                  "Electrode 4 lies beyond 1e7 m and cannot be saved")
            << name;
        EXPECT_EQ(text::readFile(file), "old") << name;
    }
}
