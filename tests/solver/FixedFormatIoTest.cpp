/*
 * Checks the fixed_format_io formatters and list readers against what a Fortran compiler writes
 * and reads. Edit-descriptor output is compared with fixture files of compiler output, while
 * list-directed output, single descriptors, format reversion and list input come from inline
 * tables. ListReader is checked across records: a read statement may continue onto later records
 * but never resumes what an earlier statement left of its record. The last test ties parse_real,
 * read_list and the data_text line readers to one shared token list, so all three accept and
 * refuse the same text.
 */
#include "core/base/fixed_format_io.hpp"
#include "core/base/data_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/NumberTokens.hpp"

using namespace fixed_format_io;

namespace {

// Formatter output is compared with its trailing blanks removed.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Lines "descriptor|value|expected|" printed by a Fortran compiler; the value is
// decimal for integers and the hexadecimal bit pattern for doubles.
struct Case {
    std::string descriptor, value, expected;
};

std::vector<Case> load(const std::string& name) {
    std::ifstream in(std::string(ORVEL_FIXTURES_DIR) + "/fixed_format_io/" + name);
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        // Fields are split at the first, second and last bar, so an expected text may itself
        // contain bars.
        const auto a = line.find('|');
        const auto b = line.find('|', a + 1);
        const auto c = line.rfind('|');
        cases.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1)});
    }
    return cases;
}

}  // namespace

TEST(FixedFormatIo, RealDescriptorsMatchCompilerOutput) {
    const auto cases = load("real_edit_descriptors.txt");
    // The size floor catches a missing or truncated fixture, which would otherwise pass with no
    // cases.
    ASSERT_GT(cases.size(), 500u);
    for (const Case& c : cases) {
        // The hexadecimal pattern is cast bit for bit, so the double is exactly the value the
        // compiler printed.
        const double v = std::bit_cast<double>(std::stoull(c.value, nullptr, 16));
        EXPECT_EQ(rtrim(format(c.descriptor, {v})), c.expected) << c.descriptor << " of " << c.value;
    }
}

TEST(FixedFormatIo, IntegerDescriptorsMatchCompilerOutput) {
    const auto cases = load("integer_edit_descriptors.txt");
    ASSERT_GT(cases.size(), 100u);
    for (const Case& c : cases) {
        const std::int32_t v = std::stoi(c.value);
        EXPECT_EQ(rtrim(format(c.descriptor, {v})), c.expected) << c.descriptor << " of " << c.value;
    }
}

TEST(FixedFormatIo, SingleDescriptorFunctions) {
    EXPECT_EQ(format_e(15.0, 20, 10), "    0.1500000000E+02");
    EXPECT_EQ(format_es(-1.5, 15, 5), "   -1.50000E+00");
    // A non-finite value is right-justified in the field width: 17 blanks plus "NaN" fill 20.
    EXPECT_EQ(format_f(std::nan(""), 20, 10), std::string(17, ' ') + "NaN");
    // 1e3 with two decimals needs 7 characters, more than the width of 5, so the field is filled
    // with asterisks.
    EXPECT_EQ(format_f(1e3, 5, 2), "*****");
    // The second 3 is a minimum digit count, so 7 is zero-padded to "007".
    EXPECT_EQ(format_i(7, 3, 3), "007");
    EXPECT_EQ(format_i(std::numeric_limits<std::int64_t>::min(), 0), "-9223372036854775808");
    // With the default exponent a three-digit exponent leaves no room for the letter, so "E" is
    // dropped; asking for three exponent digits restores it.
    EXPECT_EQ(format_e(1e100, 20, 10), "    0.1000000000+101");
    EXPECT_EQ(format_e(1e100, 20, 10, 3), "   0.1000000000E+101");
}

TEST(FixedFormatIo, FormatGroupsRepeatsLiteralsAndReversion) {
    EXPECT_EQ(format("(2I5)", {3, -7}), "    3   -7");
    EXPECT_EQ(format("(I4,1x,I4)", {3, -7}), "   3   -7");
    EXPECT_EQ(format("(A,I6,' end')", {"n=", 42}), "n=    42 end");
    // A5 right-justifies the short "ab" after three blanks; A2 keeps only the leftmost two
    // characters of "xyz".
    EXPECT_EQ(format("(A5,A2)", {"ab", "xyz"}), "   abxy");
    // Items left at the end of the format start a new record at the last group.
    EXPECT_EQ(format("(I2,(1x,I2))", {1, 2, 3, 4}), " 1  2\n  3\n  4");
    EXPECT_EQ(format("(2F5.1)", {1.0, 2.0, 3.0}), "  1.0  2.0\n  3.0");
    // Output stops at the first data descriptor without an item.
    EXPECT_EQ(format("(I3,'|',I3)", {5}), "  5|");
    // The third repetition stops at its I1 with no item left, so only two commas are written.
    EXPECT_EQ(format("(3(I1,','))", {1, 2}), "1,2,");
    EXPECT_EQ(format("(I1/I1)", {1, 2}), "1\n2");
    // A doubled quote inside a literal writes one quote, and L2 right-justifies T in two columns.
    EXPECT_EQ(format("('It''s',L2)", {true}), "It's T");
    EXPECT_EQ(format("(e15.6)", {0.5}), "   0.500000E+00");
    EXPECT_EQ(format("(f10.4)", {-2.25}), "   -2.2500");
}

TEST(FixedFormatIo, ListDirectedRecordsMatchCompilerOutput) {
    // Default integers take 12 columns, and the 64-bit one below takes 21.
    EXPECT_EQ(list_directed({5}), "           5");
    EXPECT_EQ(list_directed({5, -6}), "           5          -6");
    EXPECT_EQ(list_directed({"Grid in x", 3}), " Grid in x           3");
    EXPECT_EQ(list_directed({"Number of grid ", 3, " x ", 4}), " Number of grid            3  x            4");
    EXPECT_EQ(list_directed({1, 2.5}), "           1   2.5000000000000000     ");
    // Adjacent strings get no blank between them, only the one that opens the record.
    EXPECT_EQ(list_directed({"a", "b"}), " ab");
    EXPECT_EQ(list_directed({"x", 2.5, "y"}), " x   2.5000000000000000      y");
    EXPECT_EQ(list_directed({true, false}), " T F");
    EXPECT_EQ(list_directed({std::int64_t{7}}), "                    7");
    // Reals take 26 columns with 17 significant digits; 0.1 through 1e16 print in F form, while
    // 0.001, 1e-5 and 1e100 switch to E form with a three-digit exponent.
    const std::vector<std::pair<double, std::string>> reals = {
        {0.0, "   0.0000000000000000     "},           {-1.5, "  -1.5000000000000000     "},
        {1e10, "   10000000000.000000     "},          {1e100, "   1.0000000000000000E+100"},
        {0.1, "  0.10000000000000001     "},           {2.0 / 3.0, "  0.66666666666666663     "},
        {123456789.123, "   123456789.12300000     "}, {1e-5, "   1.0000000000000001E-005"},
        {1e16, "   10000000000000000.     "},          {1e15, "   1000000000000000.0     "},
        {0.001, "   1.0000000000000000E-003"},         {-1e-300, "  -1.0000000000000000E-300"},
    };
    for (const auto& [v, expected] : reals) EXPECT_EQ(list_directed({v}), expected) << v;
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(list_directed({std::nan(""), inf, -inf}),
              "                       NaN                  Infinity                 -Infinity");
}

TEST(FixedFormatIo, ReadsIntegersRealsAndWordsLikeListDirectedInput) {
    struct R {
        const char* text;
        ReadStatus is;
        // A -99 entry, like a "#" word, means the read must leave the target as it was.
        std::int32_t i;  // -99: unchanged
        ReadStatus rs;
        double r;          // -99: unchanged
        const char* word;  // "#": unchanged
    };
    const auto ok = ReadStatus::ok, bad = ReadStatus::bad_value, eof = ReadStatus::end_of_file;
    // Integer reads refuse any real syntax and values beyond int32, such as 2147483648, which a
    // real read accepts; a repeat count like 3*2 gives 2, 2* gives null values and 0*5 is refused.
    const std::vector<R> table = {
        {"4", ok, 4, ok, 4.0, "4"},
        {"  4 more", ok, 4, ok, 4.0, "4"},
        {"4,5", ok, 4, ok, 4.0, "4"},
        {",5", ok, -99, ok, -99, "#"},
        {"/", ok, -99, ok, -99, "#"},
        {"1.5", bad, -99, ok, 1.5, "1.5"},
        {"-3", ok, -3, ok, -3.0, "-3"},
        {"+7", ok, 7, ok, 7.0, "+7"},
        {"abc", bad, -99, bad, -99, "abc"},
        {"", eof, -99, eof, -99, "#"},
        {"   ", eof, -99, eof, -99, "#"},
        {"2147483648", bad, -99, ok, 2147483648.0, "2147483648"},
        {"-2147483648", ok, -2147483647 - 1, ok, -2147483648.0, "-2147483648"},
        {"1e3", bad, -99, ok, 1e3, "1e3"},
        {"1.5D2", bad, -99, ok, 150.0, "1.5D2"},
        {"1.5d-2", bad, -99, ok, 1.5e-2, "1.5d-2"},
        {".5", bad, -99, ok, 0.5, ".5"},
        {"5.", bad, -99, ok, 5.0, "5."},
        // Only finite decimal numbers, as the engine reads them.
        {"1.0+3", bad, -99, bad, -99, "1.0+3"},
        {"1.5q2", bad, -99, bad, -99, "1.5q2"},
        {"inf", bad, -99, bad, -99, "inf"},
        {"  -Infinity", bad, -99, bad, -99, "-Infinity"},
        {"nan", bad, -99, bad, -99, "nan"},
        {"3*2", ok, 2, ok, 2.0, "2"},
        {"2*", ok, -99, ok, -99, "#"},
        {"0*5", bad, -99, bad, -99, "#"},
        {"4abc", bad, -99, bad, -99, "4abc"},
        {"'word one' x", bad, -99, bad, -99, "word one"},
        {"fd,x", bad, -99, bad, -99, "fd"},
        {"\"q\"\"r\"", bad, -99, bad, -99, "q\"r"},
        {"2/3", ok, 2, ok, 2.0, "2"},
        {"1 .5", ok, 1, ok, 1.0, "1"},
        {"1e400", bad, -99, bad, -99, "1e400"},
        {"1e-400", bad, -99, ok, 0.0, "1e-400"},
        {"1.5e", bad, -99, bad, -99, "1.5e"},
        {"1.5E+", bad, -99, bad, -99, "1.5E+"},
        {"e5", bad, -99, bad, -99, "e5"},
        {".", bad, -99, bad, -99, "."},
        {"-", bad, -99, bad, -99, "-"},
        {"\t7", ok, 7, ok, 7.0, "7"},
        {"7\r", ok, 7, ok, 7.0, "7"},
    };
    for (const R& c : table) {
        // Fresh sentinels for each row let the unchanged cases show that a null, empty or refused
        // read wrote nothing.
        std::int32_t i = -99;
        double r = -99;
        std::string w = "#";
        EXPECT_EQ(read_list(c.text, {i}), c.is) << c.text;
        EXPECT_EQ(i, c.i) << c.text;
        EXPECT_EQ(read_list(c.text, {r}), c.rs) << c.text;
        EXPECT_EQ(r, c.r) << c.text;
        // Only the word's value is checked; a quoted word keeps its blanks and turns a doubled
        // quote into one.
        read_list(c.text, {w});
        EXPECT_EQ(w, c.word) << c.text;
    }
}

TEST(FixedFormatIo, ReadStatementsContinueOntoFollowingRecords) {
    std::istringstream in("1\n\n  2 3 ignored\n4,5,,7\n8 / 9\n'quoted\nword' 10\nx\n");
    ListReader r(in);
    std::int32_t a = 0, b = 0;
    double c = 0;
    ASSERT_EQ(r.read({a, b}), ReadStatus::ok);  // blank line skipped, continues on line 3
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(r.record_number(), 3u);
    std::int32_t p = 0, q = 0, s = -1, t = 0;
    ASSERT_EQ(r.read({p, q, s, t}), ReadStatus::ok);  // a new statement never resumes line 3
    EXPECT_EQ(p, 4);
    EXPECT_EQ(q, 5);
    EXPECT_EQ(s, -1);  // empty value between commas
    EXPECT_EQ(t, 7);
    EXPECT_EQ(r.unread(), 3u);
    std::int32_t u = 0, v = -1;
    ASSERT_EQ(r.read({u, v}), ReadStatus::ok);  // a slash ends the statement
    EXPECT_EQ(u, 8);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(r.unread(), 2u);
    std::string w;
    std::int32_t n = 0;
    ASSERT_EQ(r.read({w, n}), ReadStatus::ok);
    // A quoted string ended by a record end runs on into the next record with nothing between the
    // parts.
    EXPECT_EQ(w, "quotedword");
    EXPECT_EQ(n, 10);
    EXPECT_EQ(r.unread(), 0u);
    ASSERT_EQ(r.read({c}), ReadStatus::bad_value);
    // The item number and the offending text appear in the message; the following read reaches the
    // end of the input.
    EXPECT_EQ(r.message(), "Bad real number in item 1 of list input: \"x\" is not a finite number");
    EXPECT_EQ(r.read({c}), ReadStatus::end_of_file);
}

// A value ended by the end of its record has no separator yet: a comma that
// opens a following record is that separator, not an empty value. After a
// comma (or at the very start of the statement) a comma is an empty value.
// Expected results as a Fortran compiler reads these files.
TEST(FixedFormatIo, CommaAfterARecordEndSeparatesInsteadOfBeingEmpty) {
    struct Case {
        const char* text;
        double x, y, z;
    };
    // In "4\n,,5" the first comma only separates the 4 ended by its record and the second leaves y
    // null; in "2*,\n,\n9\n8" the 2* nulls x and y, its comma separates, and the comma opening the
    // next record is empty, so z stays -1 too.
    const Case cases[] = {
        {"4\n,5\n6\n", 4, 5, 6},
        {"4\n\n,5\n6\n", 4, 5, 6},
        {"4 \n , 5\n6\n", 4, 5, 6},
        {"4\n,\n5\n6\n", 4, 5, 6},
        {"4\n,,5\n6\n", 4, -1, 5},
        {"4,\n,5\n6\n", 4, -1, 5},
        {"4 ,\n ,5\n6\n", 4, -1, 5},
        {",4\n5\n", -1, 4, 5},
        {"\n,4\n5\n6\n", 4, 5, 6},
        // Commas alone on their records after a record end all belong to it.
        {"4\n,\n,\n9\n8\n", 4, 9, 8},
        {"4\n\n ,\n,\n9\n8\n", 4, 9, 8},
        {"2*\n ,\n,\n9\n", -1, -1, 9},
        {"2*,\n,\n9\n8\n", -1, -1, -1},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        ListReader r(in);
        double x = -1, y = -1, z = -1;
        ASSERT_EQ(r.read({x, y, z}), ReadStatus::ok) << c.text;
        EXPECT_EQ(x, c.x) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
        EXPECT_EQ(z, c.z) << c.text;
    }
}

TEST(FixedFormatIo, ReadRecordDropsCarriageReturn) {
    std::istringstream in("nsgrid: 3\r\nnext\n");
    ListReader r(in);
    std::string line;
    // read_record returns whole lines with the carriage return of a CRLF ending removed, and false
    // once the input is used up.
    ASSERT_TRUE(r.read_record(line));
    EXPECT_EQ(line, "nsgrid: 3");
    ASSERT_TRUE(r.read_record(line));
    EXPECT_EQ(line, "next");
    EXPECT_FALSE(r.read_record(line));
}

TEST(FixedFormatIo, ParsersRejectPartialTokens) {
    std::int64_t i = 0;
    double d = 0;
    // Integer parsing covers the full 64-bit range: one past the maximum fails, while the minimum
    // parses exactly.
    EXPECT_TRUE(parse_integer("9223372036854775807", i));
    EXPECT_FALSE(parse_integer("9223372036854775808", i));
    EXPECT_TRUE(parse_integer("-9223372036854775808", i));
    EXPECT_EQ(i, std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(parse_integer("+", i));
    // The smallest subnormal parses to denorm_min exactly, and -0.0 keeps its sign bit.
    EXPECT_TRUE(parse_real("4.9406564584124654e-324", d));
    EXPECT_EQ(d, std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(parse_real("-0.0", d));
    EXPECT_TRUE(std::signbit(d));
    // The whole text must be the number, so even a trailing blank makes it fail.
    EXPECT_FALSE(parse_real("1.5 ", d));
}

// The survey files pass through the engine's readers first: the solver takes
// exactly the numbers and separators the engine takes, and names what it refuses.
TEST(FixedFormatIo, ReadsNumbersAndSeparatorsAsTheEngineDoes) {
    for (const number_tokens::Token& t : number_tokens::tokens()) {
        double v = -99;
        EXPECT_EQ(parse_real(t.text, v), t.value.has_value()) << t.text;
        std::vector<double> line;
        // The token sits between 1 and 2 so the line reader must split it from its neighbours; it
        // gives back the first piece it refuses, nothing when all are taken.
        const auto bad = data_text::line_numbers("1 " + t.text + " 2", line);
        std::string message;
        const ReadStatus read = read_list(t.text, {v}, &message);
        if (t.value) {
            EXPECT_EQ(v, *t.value) << t.text;
            EXPECT_FALSE(bad) << t.text;
            EXPECT_EQ(line, (std::vector<double>{1, *t.value, 2})) << t.text;
            EXPECT_EQ(read, ReadStatus::ok) << t.text;
        } else {
            // A refused token is reported by its own text, which is the piece the line reader
            // returns.
            EXPECT_EQ(bad, t.text);
            EXPECT_EQ(read, ReadStatus::bad_value) << t.text;
            EXPECT_NE(message.find("\"" + t.text + "\" is not a finite number"), std::string::npos) << message;
        }
    }
    // Each of these lines spells 1, 2, 3 with different separators, and every reader must find the
    // same three numbers.
    for (const std::string& text : number_tokens::separated_lines()) {
        std::vector<double> line;
        EXPECT_FALSE(data_text::line_numbers(text, line)) << text;
        EXPECT_EQ(line, (std::vector<double>{1, 2, 3})) << text;
        double a = 0, b = 0, c = 0;
        EXPECT_EQ(read_list(text, {a, b, c}), ReadStatus::ok) << text;
        EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{1, 2, 3})) << text;
        EXPECT_EQ(data_text::first_real(text), 1.0) << text;
    }
    // For lines with a bad piece, the line reader must name exactly that piece.
    for (const number_tokens::BadLine& b : number_tokens::bad_lines()) {
        std::vector<double> line;
        EXPECT_EQ(data_text::line_numbers(b.line, line), b.piece) << b.line;
    }
}
