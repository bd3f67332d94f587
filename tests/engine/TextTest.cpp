#include "orvel/Text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "orvel/EngineError.hpp"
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

// A file's text is UTF-8, or any other bytes in the code page of Latin-1
// letters and a few more, each byte one character; it is written back as it
// came. Text in UTF-16 or UTF-32 and the bytes of a picture are refused in
// words.
TEST(Text, FilesAreReadInTheirEncodingOrRefusedInWords) {
    using namespace std::string_literals;
    const TestFolder folder;
    EXPECT_THROW(readFile(folder / "none.txt"), fs::filesystem_error);
    const std::string wide = "Unsupported text encoding (f.txt: the file is ";
    const std::string save = " text; save it as UTF-8 or plain text)";
    const struct {
        std::string bytes;
        std::string text;      // as read, in UTF-8
        std::string encoding;  // of the bytes; empty when refused
        std::string refusal;
    } cases[] = {
        {"\xEF\xBB\xBFProfil \xC3\xA9t\xC3\xA9", "Profil \xC3\xA9t\xC3\xA9", "UTF-8", ""},
        {"Profil \xE9t\xE9\n", "Profil \xC3\xA9t\xC3\xA9\n", "windows-1252", ""},
        // Quotation marks and the euro sign of the code page, and one of the
        // five bytes it leaves free.
        {"\x93Line\x94 \x80\x81\xFF", "\xE2\x80\x9CLine\xE2\x80\x9D \xE2\x82\xAC\xC2\x81\xC3\xBF", "windows-1252", ""},
        // A stray NUL among many characters is text: the reader names its line.
        {"1 2\0 3\n"s + std::string(200, 'a'), "1 2\0 3\n"s + std::string(200, 'a'), "UTF-8", ""},
        {"\xFF\xFES\0u\0r\0"s, "", "", wide + "UTF-16" + save},
        {"\xFE\xFF\0S\0u\0r"s, "", "", wide + "UTF-16" + save},
        {"S\0u\0r\0v\0e\0y\0"s, "", "", wide + "UTF-16" + save},
        {"\xFF\xFE\0\0S\0\0\0"s, "", "", wide + "UTF-32" + save},
        // The start of a picture: 4 of its 16 bytes are control characters.
        {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "", "",
         "Not a text file (f.txt, line 2: 25 % of its bytes are control characters (the first, \\x1A, on this "
         "line), as in a program or a picture rather than text)"},
    };
    for (const auto& c : cases) {
        const fs::path file = folder.write("f.txt", c.bytes);
        if (!c.refusal.empty()) {
            try {
                readText(file);
                ADD_FAILURE() << c.refusal;
            } catch (const orvel::EngineError& e) {
                EXPECT_EQ(e.message(), c.refusal);
            }
            continue;
        }
        const FileText read = readText(file);
        EXPECT_EQ(read.text, c.text) << c.text;
        EXPECT_EQ(read.encoding, c.encoding) << c.text;
        // Written back in its encoding, the text is the file's bytes.
        const std::string bytes = c.bytes.starts_with("\xEF\xBB\xBF") ? c.bytes.substr(3) : c.bytes;
        EXPECT_EQ(encoded(read.text, read.encoding), bytes) << c.text;
    }
    // No byte of the code page holds a CJK character or a ligature it lacks.
    EXPECT_EQ(encoded("Line \xE6\x97\xA5", windows1252), std::nullopt);
    EXPECT_EQ(encoded("\xEF\xAC\x81", windows1252), std::nullopt);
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
