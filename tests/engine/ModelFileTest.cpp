/*
 * Tests that the 2D resistivity model file written by ResistivityModel::write reads back equal,
 * and that ResistivityModel::read parses several layouts of that file. The layouts cover
 * solver-style padded columns, several values on one line, CRLF line ends and titles in any order.
 * Each malformed file must be refused with a fixed message that names the file and the line. Every
 * file goes into a fresh TestFolder and is named m.m2d, so that name appears in the expected
 * messages. The tests also cover combinePCI, which averages log10 resistivity with weights, and
 * its refusals.
 */
#include "engine/FormatTestSupport.hpp"
#include "orvel/ResistivityModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvel;
using namespace orvel::test_support;

namespace {

// Writes the text and calls read while the folder still exists, returning the string engineMessage
// yields for the thrown error.
std::string readFailure(const std::string& text) {
    TestFolder folder;
    const auto path = folder.write("m.m2d", text);
    return engineMessage([&] { ResistivityModel::read(path); });
}

// Reads inside the folder's lifetime and returns the model by value, so nothing outlives the
// files.
ResistivityModel readText(const std::string& text) {
    TestFolder folder;
    return ResistivityModel::read(folder.write("m.m2d", text));
}

// The blocks of a 2 x 1 model after the first two lines.
const std::string blocks = "Horizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1\nResistivity:\n10\n20\n";

}  // namespace

// The count line is derived from the nodes: 3 x nodes give 2 columns and 2 depths give 1 row,
// hence "2 1" and 2 resistivities.
TEST(ModelFile, WritesCountsAndBlocksAndReadsThemBack) {
    TestFolder folder;
    const ResistivityModel m({0, 1, 2}, {0, 1}, {10, 20}, 0.5);
    m.write(folder / "m.m2d");
    EXPECT_EQ(contents(folder / "m.m2d"),
              "RMS: 0.5\n2 1\nHorizontal Grid:\n0.0\n1.0\n2.0\nVertical Grid:\n0.0\n1.0\nResistivity:\n10.0\n20.0\n");
    EXPECT_EQ(ResistivityModel::read(folder / "m.m2d"), m);

    // The expected text pins the number format: whole values keep ".0", 1/3 prints all 16 digits,
    // and the subnormal 5e-324 survives, so reading back gives bit-equal doubles and a None RMS.
    const ResistivityModel exact({-0.1, 1e-05, 1.0 / 3.0}, {0, 0.25}, {1e14, 5e-324}, std::nullopt);
    exact.write(folder / "exact.m2d");
    EXPECT_EQ(contents(folder / "exact.m2d"),
              "RMS: None\n2 1\nHorizontal Grid:\n-0.1\n1e-05\n0.3333333333333333\nVertical Grid:\n0.0\n0.25\n"
              "Resistivity:\n100000000000000.0\n5e-324\n");
    EXPECT_EQ(ResistivityModel::read(folder / "exact.m2d"), exact);
}

// The value is the trimmed text after the last colon, and an empty line or "None" gives no RMS.
TEST(ModelFile, RmsLine) {
    EXPECT_EQ(readText("RMS Misfit:    1.23456\n2 1\n" + blocks).rms, 1.23456);
    EXPECT_EQ(readText("RMS: None\n2 1\n" + blocks).rms, std::nullopt);
    EXPECT_EQ(readText("\n2 1\n" + blocks).rms, std::nullopt);
    EXPECT_EQ(readText("0.75\n2 1\n" + blocks).rms, 0.75);       // no colon: the whole line
    EXPECT_EQ(readText("a: b: 2.5 \n2 1\n" + blocks).rms, 2.5);  // the last colon counts
}

// Counts arrive padded with blanks and values in E notation: 40 x 20 cells need 41 x nodes, 21
// depths and 800 resistivities, and 0.1000000001E+02 becomes 10.00000001.
TEST(ModelFile, SolverWidthsAndExponentForms) {
    std::string text = "RMS Misfit:    0.00000\n  40   20\nHorizontal Grid:\n";
    for (int i = 0; i <= 40; ++i) text += "    0." + std::to_string(1000000000 + i) + "E+02\n";
    text += "Vertical Grid:\n";
    for (int i = 0; i <= 20; ++i) text += "    0." + std::to_string(1000000000 + i) + "E+01\n";
    text += "Resistivity:\n";
    for (int i = 0; i < 800; ++i) text += "    0.1234567890E+03\n";
    const ResistivityModel m = readText(text);
    EXPECT_EQ(m.nx(), 40);
    EXPECT_EQ(m.nz(), 20);
    EXPECT_EQ(m.rms, 0.0);
    EXPECT_DOUBLE_EQ(m.x[1], 10.00000001);
    EXPECT_EQ(m.rho.back(), 123.456789);
}

// Values are counted per block, not per line, and blank lines are skipped: a 2 x 2 model takes 0 1
// 2 from one line and 4 cells from three lines.
TEST(ModelFile, SeveralValuesOnOneLineCountTogether) {
    const ResistivityModel m = readText(
        "RMS: 1\n2 2\nHorizontal Grid:\n0 1 2\n\n\nVertical Grid:\n0\n1\n2\n"
        "Resistivity:\n1 2\n3\n\n4\n");
    EXPECT_EQ(m.x, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(m.rho, (std::vector<double>{1, 2, 3, 4}));
}

// Counts must be exactly two positive integers within a limit, titles match case by case
// ("Horizontal grid:" is missing), and a block with too many or too few values fails. Zero,
// negative and NaN resistivities are refused.
TEST(ModelFile, Failures) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n", "Incomplete model"},
        {"RMS: 1\n40.5 1\n" + blocks, "Invalid grid"},
        {"RMS: 1\n100000 1\n" + blocks, "Invalid grid"},
        {"RMS: 1\n0 1\n" + blocks, "Invalid grid"},
        {"RMS: 1\n2 1 1\n" + blocks, "Invalid grid"},
        {"RMS: 1\n2\n" + blocks, "Invalid grid"},
        {"RMS: 1\n2 x\n" + blocks, "Invalid number: x"},
        // Nodes that do not increase, or ground above the surface.
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n2\n1\nVertical Grid:\n0\n1\nResistivity:\n10\n20\n",
         "Model x nodes do not increase"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n1\nVertical Grid:\n0\n1\nResistivity:\n10\n20\n",
         "Model x nodes do not increase"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n1\n0\nResistivity:\n10\n20\n",
         "Model depths do not increase"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n-1\n1\nResistivity:\n10\n20\n",
         "Negative model depth"},
        {"RMS: 1\n2 1\nHorizontal grid:\n0\n1\n2\nVertical Grid:\n0\n1\nResistivity:\n10\n20\n",
         "Missing Horizontal Grid:"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nResistivity:\n10\n20\n", "Missing Vertical Grid:"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1\nResistivity:\n10\n", "Missing Resistivity:"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0 0.5\n1\nResistivity:\n10\n20\n",
         "Invalid model values"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n\nVertical Grid:\n0\n1\nResistivity:\n10\n20\n", "Invalid model values"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1\nResistivity:\n10\n0\n", "Invalid model values"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1\nResistivity:\n10\n-5\n",
         "Invalid model values"},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1\nResistivity:\n10\nNaN\n",
         "Invalid number: NaN"},
    };
    // The message begins with the fixed text; where the file has the fault
    // follows it (the test below).
    for (const auto& c : cases) EXPECT_EQ(readFailure(c.text).rfind(c.message, 0), 0u) << readFailure(c.text);
    // An absent file throws filesystem_error rather than an engine message.
    TestFolder folder;
    EXPECT_THROW(ResistivityModel::read(folder / "missing.m2d"), std::filesystem::filesystem_error);
}

// A model file holds one value per line: a decimal comma is no separator but
// a fault, named with its file and line, as the solver names it.
TEST(ModelFile, FaultsNameTheFileAndTheLine) {
    const std::string head = "RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n2\nVertical Grid:\n0\n1\nResistivity:\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {head + "10\n1,5\n", "Invalid number: 1,5 (m.m2d, line 12)"},
        {head + "10\n1\u00A05\n",
         "Invalid model values: the 2 lines after \"Resistivity:\" (m.m2d, line 11 on) hold 3 "
         "values, 2 expected"},
        {head + "10\n-5\n", "Invalid model values: resistivity -5.0 (m.m2d, line 12) is not greater than 0"},
        {head + "10\ninf\n", "Invalid number: inf (m.m2d, line 12)"},
        {"RMS: 1\n2 1q\n" + head.substr(head.find("Horizontal")) + "10\n20\n", "Invalid number: 1q (m.m2d, line 2)"},
        {"RMS: 1\n2 1.5\n" + head.substr(head.find("Horizontal")) + "10\n20\n", "Invalid grid (m.m2d, line 2)"},
    };
    // Whole messages are compared here. The no-break space splits 1 and 5, giving 3 values where 2
    // were expected.
    for (const auto& c : cases) EXPECT_EQ(readFailure(c.text), c.message);
}

TEST(ModelFile, RefusalsNameTheFileAndLine) {
    const std::string x = "Horizontal Grid:\n0\n1\n2\n";
    const struct {
        std::string text;
        std::string message;
        std::size_t line;  // 0: the whole file
    } cases[] = {
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n1\n", "Incomplete model", 0},
        {"RMS: 1\n2 1\nHorizontal Grid:\n0\n2\n1\nVertical Grid:\n0\n1\nResistivity:\n10\n20\n",
         "Model x nodes do not increase", 6},
        {"RMS: 1\n2 1\n" + x + "Vertical Grid:\n1\n0\nResistivity:\n10\n20\n", "Model depths do not increase", 9},
        {"RMS: 1\n2 1\n" + x + "Vertical Grid:\n-1\n1\nResistivity:\n10\n20\n", "Negative model depth", 8},
        {"RMS: 1\n2 1\n" + x + "Resistivity:\n10\n20\n", "Missing Vertical Grid:", 0},
        {"RMS: 1\n2 1\n" + x + "Vertical Grid:\n0\n1\nResistivity:\n10\n", "Missing Resistivity:", 10},
    };
    for (const auto& c : cases) EXPECT_TRUE(refusedAt(readFailure(c.text), c.message, "m.m2d", c.line)) << c.text;
}

// Putting a carriage return before each newline must change neither the model nor the RMS.
TEST(ModelFile, WindowsLineEndsReadAlike) {
    const std::string text = "RMS: 1\n2 1\n" + blocks;
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(readText(crlf), readText(text));
    EXPECT_EQ(readText(crlf).rms, 1.0);
}

// Titles are found after trimming blanks and tabs, and blocks may come in any order.
TEST(ModelFile, TitlesMayCarryBlanksAndStandAnywhere) {
    const ResistivityModel m =
        readText("RMS: 1\n2 1\n\tResistivity:  \n10\n20\n Vertical Grid:\n0\n1\nHorizontal Grid:\t\n0\n1\n2\n");
    EXPECT_EQ(m.x, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(m.rho, (std::vector<double>{10, 20}));
}

// Each model weighs 1 - rms, so equal RMS 0.5 gives the plain mean of logs: (1 + 3) / 2 = 2, which
// is 100, and (0 + 2) / 2 = 1, which is 10.
TEST(ModelFile, CombinePCIAveragesLogResistivityByOneMinusRms) {
    const ResistivityModel a({0, 1, 2}, {0, 1}, {10, 1}, 0.5);
    const ResistivityModel b({0, 1, 2}, {0, 1}, {1000, 100}, 0.5);
    const ResistivityModel c = ResistivityModel::combinePCI(a, b);
    EXPECT_EQ(c.x, a.x);
    EXPECT_EQ(c.z, a.z);
    EXPECT_EQ(c.rms, 0.5);
    ASSERT_EQ(c.rho.size(), 2u);
    EXPECT_NEAR(c.rho[0], 100, 1e-12);
    EXPECT_NEAR(c.rho[1], 10, 1e-12);

    // Weights 0.8 and 0.2: log10 rho = 0.8 * 1 + 0.2 * 3.
    const ResistivityModel weighted = ResistivityModel::combinePCI(ResistivityModel({0, 1}, {0, 1}, {10}, 0.2),
                                                                   ResistivityModel({0, 1}, {0, 1}, {1000}, 0.8));
    EXPECT_NEAR(weighted.rho[0], std::pow(10.0, 0.8 * 1 + 0.2 * 3), 1e-9);

    // The cell lists pair up over the shorter one.
    const ResistivityModel shorter({0, 1, 2}, {0, 1}, {10}, 0.5);
    EXPECT_EQ(ResistivityModel::combinePCI(shorter, b).rho.size(), 1u);
}

// Weights are divided by their sum. 6 * 300 + (-0.5) * (-300) = 1950, and 1950 / 5.5 is about
// 354.5, which overflows a double.
TEST(ModelFile, CombinePCIFailures) {
    const ResistivityModel a({0, 1, 2}, {0, 1}, {10, 1}, 0.5);
    const auto failure = [](const ResistivityModel& x, const ResistivityModel& y) {
        return engineMessage([&] { ResistivityModel::combinePCI(x, y); });
    };
    const std::string incompatible = "PCI models have incompatible grids or weights";
    // RMS 1.0 twice gives weights 0 and 0, a zero sum.
    EXPECT_EQ(failure(ResistivityModel({0, 1}, {0, 1}, {10}, 1.0), ResistivityModel({0, 1}, {0, 1}, {10}, 1.0)),
              incompatible);
    // Weights 0.5 and -0.5 also sum to zero.
    EXPECT_EQ(failure(ResistivityModel({0, 1}, {0, 1}, {10}, 0.5), ResistivityModel({0, 1}, {0, 1}, {10}, 1.5)),
              incompatible);
    // Any x or z node that differs, or an RMS missing on either side, makes the grids
    // incompatible.
    EXPECT_EQ(failure(a, ResistivityModel({0, 1, 2.5}, {0, 1}, {10, 1}, 0.5)), incompatible);
    EXPECT_EQ(failure(a, ResistivityModel({0, 1, 2}, {0, 1.5}, {10, 1}, 0.5)), incompatible);
    EXPECT_EQ(failure(a, ResistivityModel({0, 1, 2}, {0, 1}, {10, 1}, std::nullopt)), incompatible);
    EXPECT_EQ(failure(ResistivityModel({0, 1, 2}, {0, 1}, {10, 1}, std::nullopt), a), incompatible);
    // Zero or negative resistivity has no log10, so the combination is refused.
    EXPECT_EQ(failure(a, ResistivityModel({0, 1, 2}, {0, 1}, {10, -1}, 0.5)), "Invalid combined PCI model");
    EXPECT_EQ(failure(a, ResistivityModel({0, 1, 2}, {0, 1}, {10, 0}, 0.5)), "Invalid combined PCI model");
    // Weights 6 and -0.5 push log10 rho to about 354: no double holds that.
    EXPECT_EQ(failure(ResistivityModel({0, 1}, {0, 1}, {1e300}, -5.0), ResistivityModel({0, 1}, {0, 1}, {1e-300}, 1.5)),
              "Invalid combined PCI model");
}

// Writing under a folder that does not exist throws system_error, and the folder must not be
// created.
TEST(ModelFile, WriteFailureLeavesNoFile) {
    TestFolder folder;
    EXPECT_THROW(ResistivityModel({0, 1}, {0, 1}, {1}).write(folder.path() / "none" / "m.m2d"), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(folder / "none"));
}
