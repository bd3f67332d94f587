/*
 * Tests SectionLine::read on LIN text files, where each block of key-value lines (name, color,
 * xpos, zpos, pos) becomes one SectionLine and blocks are returned in file order. Every case
 * writes its text to a TestFolder file and reads it back, so line ends and trailing bytes are
 * exactly as written. Refusals are checked two ways: refusedAt checks the message, file name and
 * 1-based line, and expectFailures compares the full message including the detail after the line
 * number.
 */
#include "orvel/SectionLine.hpp"

#include "orvel/EngineError.hpp"

#include "engine/FailingFiles.hpp"
#include "engine/FormatTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::test_support;
using ::testing::MatchesRegex;

TEST(SectionLine, ReadsBlocksInFileOrder) {
    TestFolder folder;
    const auto path = folder.write("lines.lin",
                                   "\n \t\n"
                                   "name: Water table\n"
                                   "color : blue\n"
                                   "xpos: distance\n"
                                   "zpos:depth\n"
                                   "pos: [0, 100, 0, 20]\n"
                                   "comment: ignored\n"
                                   "color: red\n"  // the last value of a key counts
                                   "\n\n\n"
                                   "::name: a:b\n"  // leading colons skipped, later ones kept
                                   "color:black\n"
                                   "xpos:x\n"
                                   "zpos:elevation\n"
                                   "pos:5 6,7\t8e0");  // the end of the file ends the block
    // The expectations show that a space after the colon is dropped ("name: Water table" gives
    // "Water table") and that the unknown comment key does not stop the read; pos accepts
    // brackets, commas, spaces, tabs and exponent notation ("8e0" gives 8).
    const std::vector<SectionLine> lines = SectionLine::read(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, "Water table");
    EXPECT_EQ(lines[0].color, "red");
    EXPECT_EQ(lines[0].xMode, "distance");
    EXPECT_EQ(lines[0].zMode, "depth");
    EXPECT_EQ(lines[0].positions, (std::vector<double>{0, 100, 0, 20}));
    EXPECT_EQ(lines[1].name, "a:b");
    EXPECT_EQ(lines[1].color, "black");
    EXPECT_EQ(lines[1].xMode, "x");
    EXPECT_EQ(lines[1].zMode, "elevation");
    EXPECT_EQ(lines[1].positions, (std::vector<double>{5, 6, 7, 8}));
    // id() must match an uppercase 8-4-4-4-12 hex UUID with version digit 4, and each block gets
    // its own id.
    const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
    EXPECT_THAT(lines[0].id(), MatchesRegex(uuid));
    EXPECT_NE(lines[0].id(), lines[1].id());
}

// Each line ends in CR LF; the "\r\n" line alone must still separate the blocks, and no value may
// keep its CR ("a", not "a\r").
TEST(SectionLine, WindowsLineEndsKeepTheBlocks) {
    TestFolder folder;
    const auto path = folder.write("crlf.lin",
                                   "name:a\r\ncolor:c\r\nxpos:x\r\nzpos:z\r\npos:1,2,3,4\r\n\r\n"
                                   "name:b\r\ncolor:d\r\nxpos:x\r\nzpos:z\r\npos:5,6,7,8\r\n");
    const std::vector<SectionLine> lines = SectionLine::read(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].name, "a");
    EXPECT_EQ(lines[0].positions, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(lines[1].color, "d");
    EXPECT_EQ(lines[1].positions, (std::vector<double>{5, 6, 7, 8}));
}

// A value of only spaces trims to an empty name, whereas "name:" with nothing at all after the
// colon is refused as an invalid record in the refusal cases.
TEST(SectionLine, BlankValueGivesAnEmptyField) {
    TestFolder folder;
    const auto path = folder.write("blank.lin", "name:   \ncolor:c\nxpos:x\nzpos:z\npos:1,2,3,4\n");
    const std::vector<SectionLine> lines = SectionLine::read(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].name, "");
}

// Neither an empty file nor a whitespace-only file is an error; both give an empty vector.
TEST(SectionLine, FilesWithoutBlocksGiveNoLines) {
    TestFolder folder;
    EXPECT_TRUE(SectionLine::read(folder.write("empty.lin", "")).empty());
    EXPECT_TRUE(SectionLine::read(folder.write("blank.lin", "\n  \n\t\n\n")).empty());
}

TEST(SectionLine, RefusalsNameTheFileAndLine) {
    TestFolder folder;
    const std::string good = "name:a\ncolor:c\nxpos:x\nzpos:z\npos:1,2,3,4\n\n";
    const struct {
        std::string text;
        std::string message;
        std::size_t line;
    } cases[] = {
        {"name:\ncolor:c\nxpos:x\nzpos:z\npos:1,2,3,4\n", "Invalid LIN record", 1},
        {good + "name x\n", "Invalid LIN record", 7},
        {":::\n", "Invalid LIN record", 1},
        // The block's first line; keys are case-sensitive.
        {good + "Name:a\ncolor:c\nxpos:x\nzpos:z\npos:1,2,3,4\n", "Invalid LIN block", 7},
        {"name:a\ncolor:c\nxpos:x\nzpos:z\n", "Invalid LIN block", 1},
        // The line of "pos".
        {good + "pos:[0, 100, 0]\nname:a\ncolor:c\nxpos:x\nzpos:z\n", "LIN requires x start/end and z start/end", 7},
        {"name:a\ncolor:c\nxpos:x\nzpos:z\npos:1 2 3 4 5\n", "LIN requires x start/end and z start/end", 5},
    };
    // The same bad.lin is overwritten for every case, so each read sees only that case's text.
    for (const auto& c : cases) {
        const auto path = folder.write("bad.lin", c.text);
        EXPECT_TRUE(refusedAt(engineMessage([&] { SectionLine::read(path); }), c.message, "bad.lin", c.line)) << c.text;
    }
    expectFailures(
        folder, "bad.lin",
        {
            {"name:a\ncolor:c\nxpos:x\nzpos:z\npos:(1 2 3 4)\n", "Invalid number: (1 (bad.lin, line 5)"},
            {good + "name:a\npos:1 2 3 nan\ncolor:c\nxpos:x\nzpos:z\n", "Invalid number: nan (bad.lin, line 8)"},
            {"name:a\ncolor:c\nxpos:x\nzpos:z\npos:1 2\n",
             "LIN requires x start/end and z start/end (bad.lin, line 5: pos \"1 2\" holds 2 numbers, 4 expected)"},
            {"Name:a\ncolor:c\nxpos:x\nzpos:z\npos:1,2,3,4\n",
             "Invalid LIN block (bad.lin, line 1: the block from here has no name (keys are case-sensitive))"},
        },
        [](const auto& path) { SectionLine::read(path); });
    // A missing file is expected to surface as std::filesystem::filesystem_error, not as
    // EngineError.
    EXPECT_THROW(SectionLine::read(folder.path() / "missing.lin"), std::filesystem::filesystem_error);
}
