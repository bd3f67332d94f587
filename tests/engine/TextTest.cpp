#include "orvel/Text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/TestFolder.hpp"

namespace fs = std::filesystem;
using namespace orvel::text;

TEST(Text, SplitLinesEndsLinesAtLfCrAndCrLfOnly) {
    EXPECT_EQ(splitLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(splitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    // The other breaks are white space within a line.
    EXPECT_EQ(splitLines("x\xE2\x80\xA8y\xC2\x85z\v1\f2"), (std::vector<std::string>{"x\xE2\x80\xA8y\xC2\x85z\v1\f2"}));
    EXPECT_TRUE(splitLines("").empty());
}

TEST(Text, SplitAtLineBreaksTakesEveryBreakOnItsOwn) {
    EXPECT_EQ(splitAtLineBreaks("a\r\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(splitAtLineBreaks("a\vb\fc"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Text, ShortestAlwaysHasPointOrExponentAndRoundTrips) {
    EXPECT_EQ(shortest(1.0), "1.0");
    EXPECT_EQ(shortest(5.0), "5.0");
    EXPECT_EQ(shortest(2.5), "2.5");
    EXPECT_EQ(shortest(0.5), "0.5");
    EXPECT_EQ(shortest(1e-05), "1e-05");
    EXPECT_EQ(shortest(0.1), "0.1");
    EXPECT_EQ(shortest(100000.0), "100000.0");
    EXPECT_EQ(shortest(-0.0), "-0.0");
    for (double v : {0.1 + 0.2, 1.0 / 3.0, 6.02214076e23, 4.9e-324, -123.456, 1e16}) {
        EXPECT_EQ(std::strtod(shortest(v).c_str(), nullptr), v) << shortest(v);
    }
}

TEST(Text, TrimRemovesBlanksAndBreaks) {
    EXPECT_EQ(trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim("   "), "");
}

TEST(Text, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    const TestFolder folder;
    const fs::path& dir = folder.path();
    const fs::path file = dir / "out.txt";
    writeFileAtomically(file, "first\n");
    writeFileAtomically(file, "second\n");
    EXPECT_EQ(readFile(file), "second\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // A write into a missing folder fails with a system error and creates nothing.
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "x.txt", "x"), std::system_error);
}

TEST(Text, ReadFileRejectsMissingFilesAndInvalidUtf8) {
    const TestFolder folder;
    const fs::path& dir = folder.path();
    EXPECT_THROW(readFile(dir / "none.txt"), fs::filesystem_error);
    std::ofstream(dir / "bad.txt", std::ios::binary) << "ok\xFF\xFE";
    EXPECT_THROW(readFile(dir / "bad.txt"), std::system_error);
    std::ofstream(dir / "good.txt", std::ios::binary) << "\xEF\xBB\xBFProfil \xC3\xA9t\xC3\xA9";
    EXPECT_EQ(readFile(dir / "good.txt"), "Profil \xC3\xA9t\xC3\xA9");
}

// Each byte that begins no well-formed sequence becomes U+FFFD; well-formed
// sequences pass unchanged, so the result is always UTF-8.
TEST(Text, LossyUtf8ReplacesEachBadByte) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string bytes, shown;
    } cases[] = {{"plain.kpr", "plain.kpr"},
                 {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
                 {"caf\xE9.kpr", "caf" + r + ".kpr"},
                 {"end\xC3", "end" + r},
                 {"\xC0\xAF", r + r},          // overlong "/"
                 {"\xED\xA0\x80", r + r + r},  // a surrogate
                 {"\xE2\x82", r + r},
                 {"\xFF\x80"
                  "a",
                  r + r + "a"}};
    for (const auto& c : cases) {
        EXPECT_EQ(orvel::text::lossyUtf8(c.bytes), c.shown) << c.shown;
        EXPECT_TRUE(orvel::text::isValidUtf8(orvel::text::lossyUtf8(c.bytes))) << c.shown;
    }
}

TEST(Text, FileUrlsRoundTripAndUuidsAreVersion4) {
    const fs::path p = "/tmp/a b/é.kpr";
    EXPECT_EQ(fileURL(p), "file:///tmp/a%20b/%C3%A9.kpr");
    EXPECT_EQ(pathFromFileURL(fileURL(p)), p);
    const std::string id = makeUUID();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(id, makeUUID());
    for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
}

TEST(Text, FixedAndScientificMatchPrintfInTheCLocale) {
    for (double v : {0.0, -0.0, 1.0, -0.001, 0.005, 0.015, 2.675, 6.283185307179586, 1e-7, -1e-9, 123456.789, 1e300}) {
        for (int decimals : {2, 4, 15}) {
            char expected[512];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
            EXPECT_EQ(fixed(v, decimals), expected) << v;
        }
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.16e", v);
        EXPECT_EQ(scientific(v, 16), expected) << v;
    }
}

TEST(Text, ParseNumberTakesOnlyTheWholeTypedNumber) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const std::vector<Case> cases = {
        {"12.5", 12.5},  {"-3", -3},      {"+4", 4},    {"1e2", 100}, {".5", 0.5}, {"5.", 5},
        {"1E-3", 1e-3},  {" 1", {}},      {"1 ", {}},   {"1,5", {}},  {"", {}},    {"+-1", {}},
        {"inf", {}},     {"nan", {}},     {"0x10", {}}, {"1e", {}},   {".", {}},   {"1e999", HUGE_VAL},
        {"1e-999", 0.0}, {"12.5abc", {}}, {"1d2", {}},  {"1D2", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseNumber(c.text), c.value) << c.text;
}
