/*
 * Checks reading and writing of KPR survey files through Survey. Texts built here go to
 * Survey::readKPR as split lines under the fixed path /data/line.kpr, so refusals name line.kpr
 * and a file without a profile name falls back to that name. Whole files in a TestFolder go
 * through Survey::read, which picks its reader by extension. Writes go through writeKPR and are
 * checked both as text and by reading them back. engineMessage turns a thrown EngineError into its
 * message, and refusedAt checks the "text (file, line N: ...)" shape at the line each case
 * expects. For the four electrodes 1 m apart used throughout, the numbers show a factor of π: a
 * resistance of 2 is written as the resistivity 6.283185307179586.
 */
#include "engine/FormatTestSupport.hpp"
#include "orvel/DataTools.hpp"
#include "orvel/Survey.hpp"
#include "support/KprHeaderCases.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace orvel;
using namespace orvel::test_support;

namespace {

// Eleven header lines, as many as the reader searches for "Number of Data" (HeaderFailures refuses
// a twelfth-line count). The ERR column and "Error Include: Yes" make the row's last value the
// error.
const std::string exampleHeader =
    "Survey Type: DCR2D\n"
    "Profile Name: Line1\n"
    "Array Type: wenner\n"
    "Electrode Spacing: 1.0\n"
    "Number of Data: 1\n"
    "Number of Electrode: 4\n"
    "RHO Type: resistivity\n"
    "IP Include: no\n"
    "Error Include: Yes\n"
    "Position Type: true horizon\n"
    "Data Pattern: EC1 EP1 EP2 EC2 RHO ERR\n";

// After the header come a blank line, the electrode marker and positions, the List marker, and one
// datum C1 P1 P2 C2 = 1 2 3 4. A four-point topography block then repeats the electrode positions.
const std::string exampleBody =
    "\n"
    "Electrode Position\n"
    "1 0.00 0.00\n"
    "2 1.00 0.00\n"
    "3 2.00 0.00\n"
    "4 3.00 0.00\n"
    "\n"
    "List\n"
    "1 2 3 4 6.2832 0.3142\n"
    "4\n"
    "0.00 0.00\n"
    "1.00 0.00\n"
    "2.00 0.00\n"
    "3.00 0.00\n";

// The writer must reproduce this text byte for byte from the survey it reads, so any change to the
// writer's header or number format shows here.
const std::string example = exampleHeader + exampleBody;

// A KPR text with the given header lines, four electrodes at x = 0..3 and the data rows.
std::string kpr(const std::string& header, const std::string& rows, int count = 1) {
    return header + "Number of Data: " + std::to_string(count) +
           "\nNumber of Electrode: 4\n\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n\nList\n" + rows;
}

const std::string wennerHeader = "Array Type: wenner\nElectrode Spacing: 1\n";

// The fixed path gives every message the file name line.kpr, whatever text is read.
Survey readText(const std::string& text, double errorPercent = 0.0) {
    return Survey::readKPR(text::splitLines(text), "/data/line.kpr", errorPercent);
}

// Gives "" when the text is read, so a comparison with a message fails for a file that is
// accepted.
std::string readFailure(const std::string& text, double errorPercent = 0.0) {
    return engineMessage([&] { readText(text, errorPercent); });
}

// The electrodes serve as topography too. The one datum is stored as {C1, C2, P1, P2} = {0, 3, 1,
// 2} and is written as the 1-based row "1 2 3 4" in EC1 EP1 EP2 EC2 order; resistance 2 and error
// 0.1.
Survey flatSurvey() {
    const std::vector<Point> e = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    return Survey("Line1", 1.0, ArrayCode::wenner, e, e, {Measurement({0, 3, 1, 2}, 2.0, 0.1)});
}

}  // namespace

TEST(KprFile, WritesTheExampleByteForByte) {
    TestFolder folder;
    // The example's values, which the four decimals of the field give back.
    Survey s = flatSurvey();
    // Dividing by π makes the factor π give back exactly 6.2832 and 0.3142, which the four-decimal
    // field writes unchanged.
    s.measurements[0] = Measurement({0, 3, 1, 2}, 6.2832 / std::numbers::pi, 0.3142 / std::numbers::pi);
    s.writeKPR(folder / "line.kpr");
    EXPECT_EQ(contents(folder / "line.kpr"), example);
}

TEST(KprFile, ReadsTheExampleBackAndWritesItUnchanged) {
    TestFolder folder;
    const auto path = folder.write("Line1.kpr", example);
    // The 5 percent is passed, but the expected error is the ERR column's 0.3142 over π, because
    // the header includes errors.
    const Survey s = Survey::read(path, 5.0);
    EXPECT_EQ(s.name, "Line1");
    EXPECT_EQ(s.spacing, 1.0);
    EXPECT_EQ(s.array, ArrayCode::wenner);
    EXPECT_EQ(s.electrodes, (std::vector<Point>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    // The four-point block at the end of the example matches the electrodes point for point.
    EXPECT_EQ(s.topography, s.electrodes);
    ASSERT_EQ(s.measurements.size(), 1u);
    const Measurement& m = s.measurements[0];
    EXPECT_EQ(m.electrodes, (std::vector<int>{0, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(m.resistance, 6.2832 / std::numbers::pi);
    EXPECT_DOUBLE_EQ(m.error, 0.3142 / std::numbers::pi);
    EXPECT_FALSE(m.ip.has_value());
    EXPECT_EQ(s.source, path);
    EXPECT_EQ(s.originalSource, path);
    EXPECT_FALSE(s.alongSurface);
    EXPECT_EQ(s.sourceUsesResistance, false);
    EXPECT_EQ(s.sourcePattern, (std::vector<std::string>{"EC1", "EP1", "EP2", "EC2", "RHO", "ERR"}));
    EXPECT_EQ(s.sourceIncludesError, true);

    // A survey read from the example writes the same bytes again, header fields such as the kept
    // pattern included.
    s.writeKPR(folder / "again.kpr");
    EXPECT_EQ(contents(folder / "again.kpr"), example);
}

TEST(KprFile, ReadDispatchesOnTheExtensionInAnyCase) {
    TestFolder folder;
    // An upper-case extension still reaches the KPR reader.
    EXPECT_EQ(Survey::read(folder.write("a.KPR", example), 0).measurements.size(), 1u);
    // Anything but "kpr" goes to the DAT reader, which rejects a KPR text.
    EXPECT_TRUE(refusedAt(engineMessage([&] { Survey::read(folder.write("a.txt", example), 0); }), "Invalid DAT header",
                          "a.txt", 2));
    // A missing file surfaces as the filesystem's own exception, not as an EngineError.
    EXPECT_THROW(Survey::read(folder / "missing.kpr", 0), std::filesystem::filesystem_error);
}

TEST(KprFile, HeaderKeysAnyCaseBlanksAndDuplicates) {
    // Keys are matched regardless of case and surrounding blanks, "Wenner-Alpha" reads as wenner,
    // and the spacing may repeat with the same value. Even a key preceded by "::" is recognised.
    // The pattern has no ERR column, so the source is recorded as carrying no errors.
    const Survey s = readText(
        "  array TYPE :  Wenner-Alpha \n electrode spacing:1\nElectrode Spacing: 1 \nPROFILE NAME: Süd\n"
        "::Position Type: ALONG SURFACE\n" +
        std::string("Data Pattern: ec1 ep1 ep2 ec2 rho\n") +
        "Number of Data: 1\nNumber of Electrode: 4\n\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n\nList\n"
        "1 2 3 4 5\n");
    EXPECT_EQ(s.array, ArrayCode::wenner);
    EXPECT_EQ(s.spacing, 1.0);  // given twice alike
    EXPECT_EQ(s.name, "Süd");
    EXPECT_TRUE(s.alongSurface);
    EXPECT_EQ(s.sourceIncludesError, false);
}

// A key given twice with two values is refused at its second line, naming
// both: which value the file means is not for the reader to guess. Given
// twice alike it is read, and a header it makes longer than eleven lines is
// read to its end, as the solver reads it: the pattern on line 12 holds EC1.
TEST(KprFile, AKeyGivenTwiceWithTwoValuesIsRefusedNamingBothLines) {
    const std::string full = "Survey Type: DCR2D\nProfile Name: L\n" + wennerHeader +
                             "Number of Data: 1\nNumber of Electrode: 4\nRHO Type: resistance\nIP Include: no\n"
                             "Error Include: No\nPosition Type: true horizon\n";
    const std::string body = "\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n\nList\n1 2 3 4 5\n";
    const std::string pattern = "Data Pattern: EC1 EP1 EP2 EC2 RHO\n";
    const Survey twice = readText(full + "Profile Name: L\n" + pattern + body);
    EXPECT_EQ(twice.measurements.at(0).electrodes, (std::vector<int>{0, 3, 1, 2}));
    EXPECT_EQ(readFailure(full + "Array Type: dipole-dipole\n" + pattern + body),
              "Repeated KPR header key (line.kpr, line 11: \"Array Type\" stands on lines 3 and 11 with two values, "
              "\"wenner\" and \"dipole-dipole\")");
    EXPECT_EQ(readFailure(full + pattern + "data pattern: EC1 EP1 EP2 EC2 RHO ERR\n" + body),
              "Repeated KPR header key (line.kpr, line 12: \"data pattern\" stands on lines 11 and 12 with two "
              "values, \"EC1 EP1 EP2 EC2 RHO\" and \"EC1 EP1 EP2 EC2 RHO ERR\")");
}

// A key no KPR header has is passed over, wherever it stands in the header; a
// missing key is named at such a line, and an empty Data Pattern at its own.
TEST(KprFile, UnknownKeysAndAnEmptyDataPattern) {
    // Each shared case either names a refusal and its line, or is a readable file of one datum
    // with apparent resistivity 100 and error 5.
    for (const KprHeaderCase& c : kprHeaderCases) {
        SCOPED_TRACE(c.what);
        if (c.refusal != nullptr) {
            EXPECT_TRUE(refusedAt(readFailure(c.text), c.refusal, "line.kpr", c.line));
            continue;
        }
        const Survey s = readText(c.text);
        ASSERT_EQ(s.measurements.size(), 1u);
        EXPECT_EQ(s.measurements[0].electrodes, (std::vector<int>{0, 3, 1, 2}));
        EXPECT_NEAR(s.apparent(s.measurements[0]), 100.0, 1e-12);
        // The stored error is in resistance form; multiplied by the factor it gives the 5 the file
        // held in resistivity form.
        EXPECT_NEAR(s.measurements[0].error * s.factor(s.measurements[0].electrodes), 5.0, 1e-12);
        EXPECT_EQ(s.name, "L");
    }
}

TEST(KprFile, AnErrColumnCarriesErrorsUnlessTheHeaderSaysNo) {
    // Resistances of 5 ohms with an ERR column of 1 ohm: the header decides
    // whether the column holds the errors (as the solver reads the file), and
    // a save keeps the header's word, so the solver reads it back alike.
    const std::string pattern = "RHO Type: resistance\nData Pattern: EC1 EP1 EP2 EC2 RHO ERR\n";
    // A missing "Error Include" key counts as Yes, so the column's 1 is kept. With No, the error
    // is 10 percent of 5, that is 0.5.
    for (const auto& [include, error] :
         {std::pair{"Error Include: Yes\n", 1.0}, std::pair{"", 1.0}, std::pair{"Error Include: No\n", 0.5},
          std::pair{"error include:  NO \n", 0.5}}) {
        const Survey s = readText(kpr(wennerHeader + include + pattern, "1 2 3 4 5 1\n"), 10.0);
        EXPECT_DOUBLE_EQ(s.measurements[0].error, error) << include;
        TestFolder folder;
        s.writeKPR(folder / "saved.kpr");
        const Survey back = Survey::read(folder / "saved.kpr", 10.0);
        EXPECT_DOUBLE_EQ(back.measurements[0].error, error) << include;
        // An error of 1.0 came from the column, so the save writes Yes; 0.5 came from the
        // percentage, so it writes No and the read-back recomputes 0.5.
        EXPECT_NE(contents(folder / "saved.kpr").find(error == 1.0 ? "Error Include: Yes\n" : "Error Include: No\n"),
                  std::string::npos);
    }
}

TEST(KprFile, NameFallsBackToTheFileName) {
    // No name line, an empty name, a name of blanks only.
    for (const char* name : {"", "Profile Name:\n", "Profile Name: \t \n"}) {
        // A missing name line, an empty name and a blank-only name all give the file's name.
        EXPECT_EQ(readText(kpr(name + wennerHeader + "Data Pattern: EC1 EP1 EP2 EC2 RHO\n", "1 2 3 4 5\n")).name,
                  "line.kpr")
            << name;
    }
}

TEST(KprFile, HeaderFailures) {
    const std::string rows = "1 2 3 4 5\n";
    const std::string pattern = "Data Pattern: EC1 EP1 EP2 EC2 RHO\n";
    // The only "Number of Data" line is the twelfth line: not seen.
    const std::string late = "Array Type: wenner\nElectrode Spacing: 1\nNumber of Electrode: 4\n" + pattern +
                             "a\nb\nc\nd\ne\nf\ng\nNumber of Data: 1\n\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n"
                             "4 3 0\n\nList\n" +
                             rows;
    // Markers are case-sensitive.
    std::string lower = kpr(wennerHeader + pattern, rows);
    lower.replace(lower.find("List"), 4, "list");
    const struct {
        std::string text;
        std::string message;
        std::size_t line;  // 0: the whole file
    } cases[] = {
        {late, "Incomplete KPR header", 0},
        {"", "Incomplete KPR header", 0},
        {"Array Type: wenner\nElectrode Spacing: 1\nNumber of Data: 3.0\nNumber of Electrode: 4\n",
         "Incomplete KPR header", 3},
        {kpr("Array Type: wenner\nElectrode Spacing: 0\n" + pattern, rows), "Incomplete KPR header", 2},
        {kpr("Array Type: wenner\nElectrode Spacing: inf\n" + pattern, rows), "Incomplete KPR header", 2},
        // A complete header whose spacing is no finite number.
        {kpr("Array Type: wenner\nElectrode Spacing: 1e400\n" + pattern, rows), "Incomplete KPR header", 2},
        {kpr("Array Type: wenner\n" + pattern, rows), "Incomplete KPR header", 0},
        {kpr(wennerHeader + pattern, ""), "Incomplete KPR header", 13},       // data block past the end
        {kpr(wennerHeader + pattern, rows, 2), "Incomplete KPR header", 13},  // one row short
        {kpr(wennerHeader + pattern, rows, 0), "Incomplete KPR header", 4},
        {lower, "Incomplete KPR header", 0},
        {kpr("Array Type: pole-pole\nElectrode Spacing: 1\n" + pattern, rows), "Unsupported KPR array", 1},
        {kpr("Electrode Spacing: 1\n" + pattern, rows), "Unsupported KPR array", 0},
    };
    for (const auto& c : cases) EXPECT_TRUE(refusedAt(readFailure(c.text), c.message, "line.kpr", c.line)) << c.text;
    // 1e400 overflows a double, so it is reported as no finite number.
    EXPECT_EQ(readFailure(kpr("Array Type: wenner\nElectrode Spacing: 1e400\n" + pattern, rows)),
              "Incomplete KPR header (line.kpr, line 2: Electrode Spacing \"1e400\" is not a finite number greater "
              "than 0)");
    EXPECT_EQ(readFailure(late), "Incomplete KPR header (line.kpr: no \"Number of Data\" among the first 11 lines)");
}

TEST(KprFile, WithoutRhoTypeValuesAreResistances) {
    // Without "RHO Type" the values are taken as resistances, yet the survey records a resistivity
    // source, so the save below writes resistivities.
    const Survey s = readText(kpr(wennerHeader + "Data Pattern: EC1 EP1 EP2 EC2 RHO ERR\n", "1 2 3 4 2 0.1\n"));
    EXPECT_EQ(s.measurements[0].resistance, 2.0);
    EXPECT_EQ(s.measurements[0].error, 0.1);
    EXPECT_EQ(s.sourceUsesResistance, false);
    TestFolder folder;
    s.writeKPR(folder / "out.kpr");
    const std::string written = contents(folder / "out.kpr");
    EXPECT_NE(written.find("RHO Type: resistivity\n"), std::string::npos);
    // Resistance 2 and error 0.1 times the factor π, written in full: 6.283185307179586 and
    // 0.3141592653589793.
    EXPECT_NE(written.find("List\n1 2 3 4 6.283185307179586 0.3141592653589793\n"), std::string::npos) << written;
}

TEST(KprFile, ReadsTheSolversLetterlessExponents) {
    // "9.89102-301" has no e; the reader takes the trailing sign and digits as the exponent,
    // giving 9.89102e-301.
    const Survey s = readText(kpr(wennerHeader + "RHO Type: resistance\nData Pattern: EC1 EP1 EP2 EC2 RHO ERR\n",
                                  "1 2 3 4 9.89102-301 0.10000-301\n"));
    EXPECT_EQ(s.measurements[0].resistance, 9.89102e-301);
    EXPECT_EQ(s.measurements[0].error, 0.1e-301);
}

TEST(KprFile, ErrorFromPercentageBeforeConversion) {
    const std::string pattern = "Data Pattern: EC1 EP1 EP2 EC2 RHO\n";
    // Three percent of the resistance 200 gives 6.
    EXPECT_EQ(
        readText(kpr(wennerHeader + "RHO Type: resistance\n" + pattern, "1 2 3 4 200\n"), 3).measurements[0].error,
        6.0);
}

TEST(KprFile, ErrorFromPercentageInResistivityForm) {
    const Survey s =
        readText(kpr(wennerHeader + "RHO Type: Resistivity\nData Pattern: EC1 EP1 EP2 EC2 RHO\n", "1 2 3 4 200\n"), 3);
    EXPECT_DOUBLE_EQ(s.measurements[0].error, 6.0 / std::numbers::pi);
    EXPECT_DOUBLE_EQ(s.measurements[0].resistance, 200.0 / std::numbers::pi);
}

TEST(KprFile, MissingColumns) {
    const std::string six = "Data Pattern: EC1 EP1 EP2 EC2 RHO ERR\n";
    EXPECT_TRUE(refusedAt(readFailure(kpr(wennerHeader + six, "1 2 3 4 200\n")), "Missing KPR err", "line.kpr", 14));
    // Without an ERR column, the error is 10 percent of 200, that is 20.
    const Survey s = readText(kpr(wennerHeader + "Data Pattern: EC1 EP1 EP2 EC2 RHO\n", "1 2 3 4 200\n"), 10);
    EXPECT_EQ(s.measurements[0].error, 20.0);
    // A pattern lacking EC2 is refused at the row it cannot fill.
    EXPECT_TRUE(refusedAt(readFailure(kpr(wennerHeader + "Data Pattern: EC1 EP1 EP2 RHO\n", "1 2 3 200\n")),
                          "Missing KPR ec2", "line.kpr", 14));
    // No pattern at all.
    EXPECT_TRUE(refusedAt(readFailure(kpr(wennerHeader, "1 2 3 4 200\n")), "Missing KPR ec1", "line.kpr", 13));
    // IP named in the pattern with no value for it in the row.
    EXPECT_TRUE(refusedAt(readFailure(kpr(wennerHeader + "Data Pattern: EC1 EP1 EP2 EC2 RHO IP\n", "1 2 3 4 200\n")),
                          "Missing KPR ip", "line.kpr", 14));
}

TEST(KprFile, ColumnsFollowThePatternOrderAndTheFirstOccurrence) {
    // Columns follow the pattern: EC2 is 4, EC1 is 1, EP1 is 2 and EP2 is 3. RHO appears twice and
    // its first value, 7, wins over 9.
    const Survey s = readText(kpr(wennerHeader + "RHO Type: resistance\nData Pattern: RHO IP EC2 EC1 EP1 EP2 ERR RHO\n",
                                  "7 0.5 4 1 2 3 0.2 9\n"));
    const Measurement& m = s.measurements[0];
    EXPECT_EQ(m.electrodes, (std::vector<int>{0, 3, 1, 2}));
    EXPECT_EQ(m.resistance, 7.0);
    EXPECT_EQ(m.error, 0.2);
    EXPECT_EQ(m.ip, 0.5);
}

TEST(KprFile, InvalidElectrodes) {
    const std::string pattern = "Data Pattern: EC1 EP1 EP2 EC2 RHO\n";
    for (const char* row : {"2.5 2 3 4 5\n", "0 2 3 4 5\n", "1 2 3 5 5\n", "-1 2 3 4 5\n"}) {
        EXPECT_TRUE(refusedAt(readFailure(kpr(wennerHeader + pattern, row)), "Invalid electrode", "line.kpr", 14))
            << row;
    }
    std::string shortRow = kpr(wennerHeader + pattern, "1 2 3 4 5\n");
    // Electrode 3's position loses its z, so the refusal names its line, 10.
    shortRow.replace(shortRow.find("3 2 0"), 5, "3 2");
    EXPECT_TRUE(refusedAt(readFailure(shortRow), "Invalid electrode", "line.kpr", 10));
    // A token that is no number is quoted with its line.
    EXPECT_EQ(readFailure(kpr(wennerHeader + pattern, "1 2 3 x4 5\n")), "Invalid number: x4 (line.kpr, line 14)");
    // Electrodes 3 m apart and a spacing of 1e-300: levels beyond any count.
    EXPECT_EQ(readFailure(kpr("Array Type: wenner\nElectrode Spacing: 1e-300\n" + pattern, "1 2 3 4 5\n")),
              "line.kpr, line 2: electrode spacing 1e-300 m is too small for electrodes 3.0 m apart (more than "
              "2147483647 spacings)");
}

TEST(KprFile, TopographyBlock) {
    // A valid file of one datum; the tests append a topography block after its row.
    const std::string base = kpr(wennerHeader + "Data Pattern: EC1 EP1 EP2 EC2 RHO\n", "1 2 3 4 5\n");
    // The file's electrodes, all at z = 0, leave the ground to the block: the
    // end electrodes stand on its points, the others on the straight line
    // between them (to the micrometre); depths count from the highest point.
    EXPECT_EQ(readText(base + "2\n0 1.5\n3 -0.5\n").topography, (std::vector<Point>{{0, 2}, {3, 0}}));
    EXPECT_EQ(readText(base + "2\n0 1.5\n3 -0.5\n").electrodes,
              (std::vector<Point>{{0, 2}, {1, 1.333333}, {2, 0.666667}, {3, 0}}));
    // Leading and trailing blanks on the count, a comma as separator and an extra value after a
    // point all read as the plain block.
    EXPECT_EQ(readText(base + " 2\t\n0,1.5\n3\t-0.5 9\n").topography, readText(base + "2\n0 1.5\n3 -0.5\n").topography);
    // None of these tails forms a block: no count, a count of 0, "2,", a count of 3 with two
    // points, "x" and "1.0". Each is passed over, and the ground is the electrodes.
    for (const char* tail : {"", "0\n", "2,\n0 0\n1 0\n", "3\n0 0\n1 0\n", "x\n0 0\n", "1.0\n0 0\n"}) {
        const Survey s = readText(base + tail);
        EXPECT_EQ(s.topography, s.electrodes) << tail;
    }
    EXPECT_TRUE(refusedAt(readFailure(base + "2\n0 0\n3\n"), "Invalid topography", "line.kpr", 17));
}

TEST(KprFile, AlongSurfaceTopographyIsMadeHorizontal) {
    const std::string header = wennerHeader + "Position Type: along surface\nData Pattern: EC1 EP1 EP2 EC2 RHO\n";
    // The ground rises 3 over a 5 m surface segment, so each segment is 4 m across, and the points
    // land at x 0, 4 and 8.
    const Survey s = readText(kpr(header, "1 2 3 4 5\n") + "3\n0 0\n5 3\n10 0\n");
    EXPECT_TRUE(s.alongSurface);
    // Electrodes keep their along-surface x and stand on the ground there.
    EXPECT_EQ(s.electrodes[3], Point(3, 1.8));
    EXPECT_EQ(s.topography, (std::vector<Point>{{0, 0}, {4, 3}, {8, 0}}));
    EXPECT_EQ(readFailure(kpr(header, "1 2 3 4 5\n") + "2\n0 0\n1 2\n"),
              "Invalid along-surface electrode coordinates (line.kpr, line 18: topography points 1 and 2 (lines 17 "
              "and 18), x 0.0 m z 0.0 m and x 1.0 m z 2.0 m, rise more than the distance between them along the "
              "surface)");

    // The written topography block is the ground as the file gave it, along
    // the surface, which the reader converts again.
    TestFolder folder;
    s.writeKPR(folder / "a.kpr");
    const std::string written = contents(folder / "a.kpr");
    EXPECT_NE(written.find("Position Type: along surface\n"), std::string::npos);
    // The block is written back with the along-surface x the file gave, at two decimals.
    EXPECT_TRUE(written.ends_with("\n3\n0.00 0.00\n5.00 3.00\n10.00 0.00\n")) << written;
    EXPECT_EQ(readText(written).topography, s.topography);
}

TEST(KprFile, AnAlongSurfaceLineOnASlopeShowsItsTrueLength) {
    // 48 electrodes taped along a 14 degree slope, elevations to the
    // millimetre: the horizontal line is 47 ds cos(14 deg) long, whatever the
    // spacing (11.4, 45.6 and 228.0 m).
    const double slope = 14 * std::numbers::pi / 180;
    for (const double ds : {0.25, 1.0, 5.0}) {
        std::string electrodes;
        std::string rows;
        for (int k = 0; k < 48; ++k) {
            // Electrode k is k ds along the surface, with its elevation rounded to the millimetre.
            electrodes += std::to_string(k + 1) + " " + text::shortest(k * ds) + " " +
                          text::fixed(k * ds * std::sin(slope), 3) + "\n";
        }
        // 45 Wenner rows, one on each run of four neighbouring electrodes.
        for (int k = 0; k + 3 < 48; ++k) {
            rows += std::to_string(k + 1) + " " + std::to_string(k + 2) + " " + std::to_string(k + 3) + " " +
                    std::to_string(k + 4) + " 100\n";
        }
        const Survey s = readText(
            "Array Type: wenner\nElectrode Spacing: " + text::shortest(ds) +
            "\nNumber of Data: 45\nNumber of Electrode: 48\nRHO Type: resistivity\nPosition Type: along surface\n"
            "Data Pattern: EC1 EP1 EP2 EC2 RHO\n\nElectrode Position\n" +
            electrodes + "\nList\n" + rows);
        // For ds = 1, 47 × cos 14° ≈ 45.6 m; the millimetre rounding of elevations stays inside
        // the 1e-3 tolerance.
        const double length = 47 * ds * std::cos(slope);
        const std::vector<Point> horizontal = s.horizontalElectrodes();
        EXPECT_NEAR(horizontal.back().x - horizontal.front().x, length, 1e-3) << ds;
        EXPECT_NEAR(s.topography.back().x - s.topography.front().x, length, 1e-3) << ds;
        for (std::size_t k = 1; k < 48; ++k) {
            EXPECT_NEAR(horizontal[k].x - horizontal[k - 1].x, ds * std::cos(slope), 1e-3) << ds;
        }
    }
}

TEST(KprFile, DepthsAreMeasuredFromTheHighestPoint) {
    // Depths from a datum below the line: the highest electrode or topography
    // point is depth 0, as the solver models the line.
    const Survey s = readText(exampleHeader +
                              "\nElectrode Position\n1 0 -3\n2 1 -2.5\n3 2 -3.5\n4 3 -3\n\nList\n"
                              "1 2 3 4 6.2832 0.3142\n1\n1.5 -4\n");
    // Every z is shifted by the lowest value, the topography's -4: the -3 becomes 1, the -2.5
    // becomes 1.5, and the point itself becomes 0.
    EXPECT_EQ(s.electrodes, (std::vector<Point>{{0, 1}, {1, 1.5}, {2, 0.5}, {3, 1}}));
    EXPECT_EQ(s.topography, (std::vector<Point>{{1.5, 0}}));
}

TEST(KprFile, AnElectrodeStandsOnTheTopographyPointAtItsX) {
    // Electrode 2 at z = 0 where the file's ground lies 0.5 m down; the
    // electrodes beyond the block stand at its end's depth.
    const Survey s = readText(exampleHeader +
                              "\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n\nList\n"
                              "1 2 3 4 6.2832 0.3142\n2\n0 0\n1 0.5\n");
    // The two block points set electrode 2 at 0.5. Electrodes 3 and 4 lie past the block's end and
    // take its last value, 0.5.
    EXPECT_EQ(s.electrodes, (std::vector<Point>{{0, 0}, {1, 0.5}, {2, 0.5}, {3, 0.5}}));
    // The reader still gives back the file's resistivity 6.2832 for this datum.
    EXPECT_NEAR(s.apparent(s.measurements[0]), 6.2832, 1e-12);
}

TEST(KprFile, PositionsTheFixedFieldWouldChangeAreWrittenInFull) {
    // "%.2f" where it reads back as the same number, else the shortest text
    // that does: a lab tank's millimetres, a centre x-location's micrometres
    // and a computed position's last bit all come back.
    const struct {
        double x;
        std::string text;
    } cases[] = {
        {1.0, "1.00"},
        {-0.0, "-0.00"},
        {12.34, "12.34"},
        {0.005, "0.005"},
        {1.0002, "1.0002"},
        {-0.001, "-0.001"},
        {112.384108, "112.384108"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-300, "1e-300"},
        {-1234567.25, "-1234567.25"},
    };
    TestFolder folder;
    for (const auto& c : cases) {
        // Depths below the highest point: z is the size of x.
        const std::string z = c.text[0] == '-' ? c.text.substr(1) : c.text;
        // Three electrodes at z 0 and a fourth that is also the only topography point, so both the
        // position line and the block carry the same text.
        Survey s("P", 1.0, ArrayCode::wenner, {{-3, 0}, {-2, 0}, {-1, 0}, {c.x, std::fabs(c.x)}},
                 {{c.x, std::fabs(c.x)}}, {Measurement({0, 3, 1, 2}, 1.0, 0.1)});
        s.writeKPR(folder / "p.kpr");
        const std::string written = contents(folder / "p.kpr");
        // Electrode 4's line and the one-point block must both hold the exact text; 0.005 would
        // round to 0.01 in "%.2f", so it is written in full.
        EXPECT_NE(written.find("\n4 " + c.text + " " + z + "\n"), std::string::npos) << written;
        EXPECT_NE(written.find("\n1\n" + c.text + " " + z + "\n"), std::string::npos) << written;
        // Reading back must give the same doubles, not just close ones.
        const Survey back = Survey::read(folder / "p.kpr", 3);
        EXPECT_EQ(back.electrodes, s.electrodes) << c.text;
        EXPECT_EQ(back.topography, s.topography) << c.text;
    }
}

TEST(KprFile, AFactorOfItsOwnComesBackFromAFileOfResistances) {
    // A file of resistances cannot hold a datum's own factor (a 3-D one from
    // UTM positions): the resistance written gives its apparent resistivity
    // back with the factor of the positions.
    Survey s("F", 1.0, ArrayCode::wenner, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}, {Measurement({0, 3, 1, 2}, 2.0, 0.1)});
    // The datum's own factor of 7 makes its apparent resistivity 14 where the positions' factor is
    // π.
    s.measurements[0].geometricFactor = 7.0;
    s.sourceUsesResistance = true;
    TestFolder folder;
    s.writeKPR(folder / "f.kpr");
    const Survey back = Survey::read(folder / "f.kpr", 3);
    // The written resistance is 14 over π, so the positions' factor gives the datum's 14 back, and
    // the error 0.1 × 7 gives 0.7.
    EXPECT_NEAR(back.apparent(back.measurements[0]), 14.0, 1e-12);
    EXPECT_NEAR(back.measurements[0].error * back.factor({0, 3, 1, 2}), 0.7, 1e-12);
}

TEST(KprFile, NegativeApparentResistivitiesAreDropped) {
    const std::string header = wennerHeader + "RHO Type: resistivity\nData Pattern: EC1 EP1 EP2 EC2 RHO\n";
    // A negative resistance on a negative factor is a positive resistivity and stays.
    const Survey s = readText(kpr(wennerHeader + "RHO Type: resistance\nData Pattern: EC1 EP1 EP2 EC2 RHO\n",
                                  "1 2 3 4 -5\n1 2 3 4 5\n1 3 2 4 -5\n", 3));
    ASSERT_EQ(s.measurements.size(), 2u);
    EXPECT_EQ(s.measurements[0].electrodes, (std::vector<int>{0, 3, 1, 2}));
    EXPECT_EQ(s.measurements[1].electrodes, (std::vector<int>{0, 3, 2, 1}));
    EXPECT_GT(s.apparent(s.measurements[1]), 0.0);
    EXPECT_EQ(readFailure(kpr(header, "1 2 3 4 -5\n1 2 3 4 0\n", 2)),
              "No positive apparent resistivity (line.kpr: none of the 2 data on lines 15 to 16 is positive)");
    // A datum whose factor cannot be computed fails the read.
    EXPECT_TRUE(refusedAt(readFailure(kpr(header, "1 2 3 4 5\n1 2 1 4 5\n", 2)),
                          "Coincident current/potential electrodes", "line.kpr", 16));
}

TEST(KprFile, GeometryRefusalsNameTheDatumLine) {
    // Electrodes 0.1 m apart at a chainage far from zero; 4 and 5 share a place.
    const std::string body =
        "Number of Electrode: 5\n\nElectrode Position\n1 5000.1 0\n2 5000.2 0\n3 5000.3 0\n"
        "4 5000.4 0\n5 5000.4 0\n\nList\n";
    const std::string pattern = "Data Pattern: EC1 EC2 EP1 EP2 RHO\n";
    const struct {
        std::string rhoType, row, message, detail;
    } cases[] = {
        {"resistivity", "1 5 2 4 5\n", "Coincident current/potential electrodes",
         "C2 and P2 at one position, x 5000.4 m, z 0.0 m"},
        {"resistance", "1 5 2 4 5\n", "Coincident current/potential electrodes", "C2 and P2"},
        {"resistivity", "1 2 4 5 5\n", "Zero geometric factor", "P1 and P2 at one position"},
        {"resistance", "4 5 1 2 5\n", "Zero geometric factor", "C1 and C2 at one position"},
    };
    for (const auto& c : cases) {
        const std::string text = wennerHeader + "RHO Type: " + c.rhoType + "\n" + pattern + "Number of Data: 2\n" +
                                 body + "1 4 2 3 5\n" + c.row;
        const std::string message = readFailure(text);
        EXPECT_TRUE(refusedAt(message, c.message, "line.kpr", 17)) << text;
        // In resistivity form the message gives the shared position; in resistance form only the
        // pair is checked.
        EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    }
}

TEST(KprFile, NegativeErrorIsReadAsItsSize) {
    const Survey s = readText(
        kpr(wennerHeader + "RHO Type: resistance\nData Pattern: EC1 EP1 EP2 EC2 RHO ERR\n", "1 2 3 4 2 -0.25\n"));
    // The -0.25 is stored as 0.25, so the writer, which refuses negative errors, can save it.
    EXPECT_EQ(s.measurements[0].error, 0.25);
    TestFolder folder;
    EXPECT_NO_THROW(s.writeKPR(folder / "back.kpr"));
    EXPECT_EQ(Survey::read(folder / "back.kpr", 0).measurements[0].error, 0.25);
}

TEST(KprFile, ResistanceFormValuesReadBackExactly) {
    Survey s = flatSurvey();
    s.sourceUsesResistance = true;
    s.measurements[0].resistance = 1.0 / 3.0;
    s.measurements[0].error = 1e-17;
    TestFolder folder;
    s.writeKPR(folder / "r.kpr");
    const std::string written = contents(folder / "r.kpr");
    EXPECT_NE(written.find("RHO Type: resistance\n"), std::string::npos);
    // The resistance form is written in shortest round-trip text, so 1/3 and 1e-17 read back
    // exactly.
    EXPECT_NE(written.find("\n1 2 3 4 0.3333333333333333 1e-17\n"), std::string::npos) << written;
    const Survey back = Survey::read(folder / "r.kpr", 0);
    EXPECT_EQ(back.sourceUsesResistance, true);
    EXPECT_EQ(back.measurements[0].resistance, 1.0 / 3.0);
    EXPECT_EQ(back.measurements[0].error, 1e-17);
}

TEST(KprFile, TinyValuesAreWrittenInExponentForm) {
    Survey s = flatSurvey();
    // A factor of 1 makes the apparent resistivity 2, written at four decimals as 2.0000.
    s.measurements[0].geometricFactor = 1.0;
    s.measurements[0].error = 1e-7;
    TestFolder folder;
    s.writeKPR(folder / "e.kpr");
    // At four decimals 1e-7 would read back as 0, so it is written in exponent form.
    EXPECT_NE(contents(folder / "e.kpr").find("\n1 2 3 4 2.0000 1e-07\n"), std::string::npos);
    s.measurements[0].error = 0.0;
    s.measurements[0].resistance = -1e-9;
    s.writeKPR(folder / "e.kpr");
    // Likewise -1e-9, while an error of 0 fits the field as 0.0000.
    EXPECT_NE(contents(folder / "e.kpr").find("\n1 2 3 4 -1e-09 0.0000\n"), std::string::npos);
}

TEST(KprFile, ValuesTheFixedFieldWouldChangeAreWrittenInFull) {
    // Four decimals where the reader takes them back to the same datum, else
    // the shortest text that reads back exactly.
    const struct {
        double rho;
        std::string text;
    } cases[] = {{100.0, "100.0000"}, {12.5, "12.5000"}, {0.0123456, "0.0123456"}, {1234.56789, "1234.56789"}};
    TestFolder folder;
    for (const auto& c : cases) {
        Survey s = flatSurvey();
        const double k = s.factor({0, 3, 1, 2});
        // Resistance and error are set from the wanted resistivity, so the written value is c.rho;
        // the error is 5 percent of it.
        s.measurements[0] = Measurement({0, 3, 1, 2}, c.rho / k, c.rho / k / 20.0);
        s.writeKPR(folder / "v.kpr");
        const std::string written = contents(folder / "v.kpr");
        EXPECT_NE(written.find("\n1 2 3 4 " + c.text + " "), std::string::npos) << written;
        const Survey back = Survey::read(folder / "v.kpr", 0);
        EXPECT_DOUBLE_EQ(back.measurements[0].resistance, s.measurements[0].resistance) << c.text;
        EXPECT_DOUBLE_EQ(back.measurements[0].error, s.measurements[0].error) << c.text;
    }
}

TEST(KprFile, KeptPatternWritesOnlyKnownColumns) {
    Survey s = flatSurvey();
    // A kept pattern is written with its spelling, but ip_err gets no column.
    s.sourcePattern = std::vector<std::string>{"ec1", "ep1", "ep2", "ec2", "rho", "ip_err"};
    s.sourceIncludesError = false;
    TestFolder folder;
    s.writeKPR(folder / "p.kpr");
    const std::string written = contents(folder / "p.kpr");
    EXPECT_NE(
        written.find("Error Include: No\nPosition Type: true horizon\nData Pattern: ec1 ep1 ep2 ec2 rho ip_err\n"),
        std::string::npos);
    // The row holds only the resistivity: 2π, written in full because 6.2832 would not read back
    // as 2.
    EXPECT_NE(written.find("List\n1 2 3 4 6.283185307179586\n"), std::string::npos) << written;
}

TEST(KprFile, DefaultPatternFollowsErrorAndIp) {
    Survey s = flatSurvey();
    s.sourceIncludesError = false;
    // Only the second datum has an IP, yet the header and pattern gain IP for all rows.
    s.measurements.push_back(Measurement({0, 3, 1, 2}, 1.0, 0.1, 12.345));
    TestFolder folder;
    s.writeKPR(folder / "ip.kpr");
    const std::string written = contents(folder / "ip.kpr");
    EXPECT_NE(written.find("IP Include: yes\nError Include: No\n"), std::string::npos);
    EXPECT_NE(written.find("Data Pattern: EC1 EP1 EP2 EC2 RHO IP\n"), std::string::npos);
    // The first datum, without IP, writes 0.00; 12.345 is written at two decimals as 12.35, which
    // is what reads back.
    EXPECT_NE(written.find("List\n1 2 3 4 6.283185307179586 0.00\n1 2 3 4 3.141592653589793 12.35\n"),
              std::string::npos)
        << written;
    const Survey back = Survey::read(folder / "ip.kpr", 0);
    EXPECT_EQ(back.measurements[1].ip, 12.35);
}

TEST(KprFile, WriteFailuresLeaveTheTargetUnchanged) {
    TestFolder folder;
    const auto target = folder.write("keep.kpr", "old");
    // Each refusal must leave the pre-written "old" in place.
    const auto failure = [&](const Survey& s) {
        const std::string message = engineMessage([&] { s.writeKPR(target); });
        EXPECT_EQ(contents(target), "old");
        return message;
    };
    Survey s = flatSurvey();
    s.array = 11;
    EXPECT_EQ(failure(s), "Unsupported electrode array 11");
    s = flatSurvey();
    s.measurements[0].resistance = std::nan("");
    EXPECT_EQ(failure(s), "Non-finite measurement or error");
    s = flatSurvey();
    // The writer refuses a negative error, though the reader takes one as its size.
    s.measurements[0].error = -0.1;
    EXPECT_EQ(failure(s), "Non-finite measurement or error");
    s = flatSurvey();
    // 1e308 times the factor 10 overflows, so the apparent resistivity is not finite.
    s.measurements[0].resistance = 1e308;
    s.measurements[0].geometricFactor = 10.0;
    EXPECT_EQ(failure(s), "Non-finite apparent resistivity or error");
    s = flatSurvey();
    // C1 and P1 are both electrode 0.
    s.measurements[0].electrodes = {0, 3, 0, 1};
    EXPECT_EQ(failure(s), "Coincident current/potential electrodes");
    // A measurement with its own factor still needs electrodes that exist.
    s = flatSurvey();
    s.measurements[0].geometricFactor = 3.0;
    // Index 9 is beyond the four electrodes, and the next case has only three indices, even with a
    // factor of the datum's own.
    s.measurements[0].electrodes = {0, 3, 1, 9};
    EXPECT_EQ(failure(s), "Invalid electrode index");
    s.measurements[0].electrodes = {0, 3, 1};
    EXPECT_EQ(failure(s), "Invalid electrode index");
    // A missing directory raises std::system_error, not an EngineError.
    EXPECT_THROW(flatSurvey().writeKPR(folder.path() / "no" / "such.kpr"), std::system_error);
}

TEST(KprFile, LinesEndedByCrLfAreRead) {
    std::string crlf;
    // Every line of the example is ended by CR LF instead of LF.
    for (char c : example) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    TestFolder folder;
    const Survey s = Survey::read(folder.write("crlf.kpr", crlf), 0);
    EXPECT_EQ(s.name, "Line1");
    EXPECT_EQ(s.measurements.size(), 1u);
    // The four-point topography block is read despite the CRs.
    EXPECT_EQ(s.topography.size(), 4u);
}
