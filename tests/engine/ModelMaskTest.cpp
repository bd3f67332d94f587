/*
 * Tests for ModelMask::read, which parses a solver mask file: a header with the horizontal and
 * vertical cell counts, then titled sections of horizontal nodes, vertical nodes and cell values.
 * Each test writes text into a TestFolder, reads it back and compares x(), z() and values(). The
 * refusal test derives each bad file from smallMask with replaced() and checks the EngineError's
 * message, file name and line. Other tests cover Fortran-style exponents, sections in any order,
 * CRLF line ends and a missing file.
 */
#include "orvel/ModelMask.hpp"

#include "orvel/EngineError.hpp"

#include "engine/FailingFiles.hpp"
#include "engine/FormatTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::test_support;

namespace {

// A 2 x 1 mask in the solver's layout, with one masked cell.
const char* const smallMask =
    "    2    1\n"
    "Horizontal Grid:\n"
    "    0.0000000000E+00\n"
    "    0.1000000000E+01\n"
    "    0.2000000000E+01\n"
    "Vertical Grid:\n"
    "    0.0000000000E+00\n"
    "    0.1500000000E+01\n"
    "Jk:\n"
    "    0.2500000000E-01\n"
    "                 NaN\n";

// Only the first occurrence is replaced. If from is absent the text comes back unchanged, so a
// mistyped pattern would leave a case testing the valid mask.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(ModelMask, ReadsTheSolverLayoutWithMaskedCellsAsZero) {
    TestFolder folder;
    // The 2 x 1 header gives 2 + 1 = 3 horizontal nodes, 1 + 1 = 2 vertical nodes and 2 * 1 = 2
    // cell values, and the NaN cell is expected to read as 0.0.
    const ModelMask mask = ModelMask::read(folder.write("Jk_Homo.mask", smallMask));
    EXPECT_EQ(mask.x(), (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_EQ(mask.z(), (std::vector<double>{0.0, 1.5}));
    EXPECT_EQ(mask.values(), (std::vector<double>{0.025, 0.0}));
}

TEST(ModelMask, ReadsLetterlessThreeDigitExponentsAndDExponents) {
    TestFolder folder;
    // An exponent without a letter carries its sign directly: 0.1000000000-100 is 0.1e-100, that
    // is 1e-101, and -0.1234567890+101 is -0.123456789e101. D stands where E would.
    std::string text = replaced(smallMask, "    0.2500000000E-01", "    0.1000000000-100");
    text = replaced(text, "                 NaN", "   -0.1234567890+101");
    text = replaced(text, "    0.1500000000E+01", "    0.1500000000D+01");
    // 0.1e-120 = 1e-121 still lies between 0.0 and 2.0, so the nodes keep increasing.
    text = replaced(text, "    0.1000000000E+01", "    0.1000000000-120");
    const ModelMask mask = ModelMask::read(folder.write("tiny.mask", text));
    EXPECT_EQ(mask.x(), (std::vector<double>{0.0, 1e-121, 2.0}));
    EXPECT_EQ(mask.z(), (std::vector<double>{0.0, 1.5}));
    EXPECT_EQ(mask.values(), (std::vector<double>{1e-101, -0.123456789e101}));
}

// The sections may come in any order with unrelated lines between them, and numbers need not fill
// the fixed-width fields that smallMask uses.
TEST(ModelMask, SectionsAreFoundByTheirTitlesAnywhere) {
    TestFolder folder;
    // Sections out of order, with other lines between them.
    const std::string text =
        "2 1\n"
        "Jk:\n1\n2\n"
        "note\n"
        "Vertical Grid:\n0\n5\n"
        "Horizontal Grid:\n0\n10\n20\n";
    const ModelMask mask = ModelMask::read(folder.write("any.mask", text));
    EXPECT_EQ(mask.x(), (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(mask.z(), (std::vector<double>{0, 5}));
    EXPECT_EQ(mask.values(), (std::vector<double>{1, 2}));
}

// A line of 0 marks a refusal of the whole file. Otherwise the expected line is the header (1),
// the title of the faulty section (2 for Horizontal Grid, 9 for Jk), or the node that fails to
// increase (5, 8). Titles must match exactly: a trailing space or a different case loses the
// section.
TEST(ModelMask, RefusalsNameTheFileAndLine) {
    TestFolder folder;
    const std::string mask = smallMask;
    const struct {
        std::string text;
        std::string message;
        std::size_t line;  // 0: the whole file
    } cases[] = {
        {"", "Invalid mask dimensions", 0},
        {replaced(mask, "    2    1", "    2    1    1"), "Invalid mask dimensions", 1},
        {replaced(mask, "    2    1", "  2.5    1"), "Invalid mask dimensions", 1},
        {replaced(mask, "    2    1", "    0    1"), "Invalid mask dimensions", 1},
        {replaced(mask, "    2    1", "    2   -1"), "Invalid mask dimensions", 1},
        // Counts of 10000 and more run together in the five-character fields.
        {replaced(mask, "    2    1", "1000010000"), "Invalid mask dimensions", 1},
        {replaced(mask, "Jk:", "Jk: "), "Incomplete mask", 0},
        {replaced(mask, "Vertical Grid:", "vertical grid:"), "Incomplete mask", 0},
        {replaced(mask, "                 NaN\n", ""), "Incomplete mask", 9},
        // The title of the section with too many or too few values.
        {replaced(mask, "    0.1000000000E+01", "    0.1 0.2"), "Invalid mask values", 2},
        {replaced(mask, "    0.1000000000E+01", ""), "Invalid mask values", 2},
        // Cells of zero or negative size: the node that does not increase.
        {replaced(mask, "    0.1000000000E+01", "    0.3000000000E+01"), "Mask x nodes do not increase", 5},
        {replaced(mask, "    0.1500000000E+01", "    0.0000000000E+00"), "Mask depths do not increase", 8},
    };
    for (const auto& c : cases) {
        const auto path = folder.write("bad.mask", c.text);
        // Every case reuses the name bad.mask, so the text is printed on failure to tell the cases
        // apart.
        EXPECT_TRUE(refusedAt(engineMessage([&] { ModelMask::read(path); }), c.message, "bad.mask", c.line)) << c.text;
    }
    // These compare whole messages. NaN passes only as a cell value, not as a grid node, and Inf
    // is refused in either spelling. The last case shows how the offending node and the previous
    // one are printed.
    expectFailures(
        folder, "bad.mask",
        {
            {replaced(mask, "    2    1", "    2    x"), "Invalid number: x (bad.mask, line 1)"},
            {replaced(mask, "                 NaN", "                 Inf"), "Invalid number: Inf (bad.mask, line 11)"},
            {replaced(mask, "                 NaN", "           -Infinity"),
             "Invalid number: -Infinity (bad.mask, line 11)"},
            {replaced(mask, "    0.1000000000E+01", "                 NaN"), "Invalid number: NaN (bad.mask, line 4)"},
            {replaced(mask, "    0.2500000000E-01", "    0.25000000xE-01"),
             "Invalid number: 0.25000000xE-01 (bad.mask, line 10)"},
            {replaced(mask, "    0.1500000000E+01", "    0.0000000000E+00"),
             "Mask depths do not increase (bad.mask, line 8: 0.0 follows 0.0)"},
        },
        [](const auto& path) { ModelMask::read(path); });
}

TEST(ModelMask, WindowsLineEndsReadAlike) {
    TestFolder folder;
    std::string crlf;
    // A carriage return goes before each line feed, so both files hold the same numbers.
    for (const char c : std::string(smallMask)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const ModelMask mask = ModelMask::read(folder.write("crlf.mask", crlf));
    const ModelMask plain = ModelMask::read(folder.write("plain.mask", smallMask));
    EXPECT_EQ(mask.x(), plain.x());
    EXPECT_EQ(mask.z(), plain.z());
    EXPECT_EQ(mask.values(), plain.values());
}

TEST(ModelMask, MissingFilePassesThePlatformError) {
    TestFolder folder;
    // A missing file reaches the caller as std::filesystem::filesystem_error rather than as an
    // EngineError.
    EXPECT_THROW(ModelMask::read(folder.path() / "none.mask"), std::filesystem::filesystem_error);
}
