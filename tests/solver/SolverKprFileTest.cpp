/*
 * Tests the solver's reader and writer for DCR2D KPR data files, using files written by the orvel
 * engine and hand-built text. Each test writes text into a TestFolder and loads it with read(),
 * then checks the fields of the returned record; turning header text into codes is a separate,
 * later extraction call. The death tests damage one good file by replacing a single substring and
 * match the fatal message as a regular expression, which includes the file name and a line counted
 * from 1. The writer tests fill val and err from the rows they read, write the record, and read
 * the result back with the solver's reader or the engine's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "DataTestSupport.hpp"
#include "core/survey/ascii_dcr2d_kpr_datafile.hpp"
#include "orvel/Survey.hpp"
#include "support/KprHeaderCases.hpp"

namespace {

using ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d;

// The engine's own example: a Wenner datum of 2 ohms on electrodes 0..3 m.
orvel::Survey line1() {
    // The same four points serve as electrodes and as topography, so the test below expects a
    // topography block of these four points. Electrodes {0, 3, 1, 2}, taken as zero-based
    // current-current-potential-potential, become 1 4 2 3; written in the engine's pattern order
    // ec1 ep1 ep2 ec2, they become the row 1 2 3 4 that the test expects.
    std::vector<orvel::Point> e = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    // Apparent resistivity 6.2832 and error 0.3142 (factor pi), which the
    // engine writes in the four decimals of the field.
    return orvel::Survey("Line1", 1.0, 1, e, e,
                         {orvel::Measurement({0, 3, 1, 2}, 6.2832 / std::numbers::pi, 0.3142 / std::numbers::pi)});
}

// The reader takes its path from the file_name member and has no argument, so file_name must be
// set before the call. Each call starts from a fresh record, so nothing carries over from an
// earlier read.
Kpr_file_rawdata_dcr2d read(const std::string& path) {
    Kpr_file_rawdata_dcr2d d;
    d.file_name = path;
    d.read_dcr2d_kpr_datafile();
    return d;
}

const char* const kHeader =
    "Survey Type: DCR2D\n"
    "Profile Name: L\n"
    "Array Type: wenner\n"
    "Electrode Spacing: 1.0\n"
    "Number of Data: 1\n"
    "Number of Electrode: 4\n"
    "RHO Type: resistivity\n"
    "IP Include: no\n"
    "Error Include: Yes\n"
    "Position Type: true horizon\n";
const char* const kBlocks = "\nElectrode Position\n1 0.00 0.00\n2 1.00 0.00\n3 2.00 0.00\n4 3.00 0.00\n\nList\n";

// Writes line1 through the engine and checks every field the reader fills. Text values come back
// lower-cased (DCR2D becomes dcr2d, Line1 becomes line1, Yes becomes yes). Each electrode row
// keeps its one-based number in column 1. The engine's topography comes back as four x,z pairs.
TEST(SolverKprFile, ReadsAnEngineWrittenFile) {
    TestFolder f;
    const std::string path = f / "line1.kpr";
    line1().writeKPR(path);
    Kpr_file_rawdata_dcr2d d = read(path);

    EXPECT_EQ(d.survey_type, "dcr2d");
    EXPECT_EQ(d.profile_name, "line1");
    EXPECT_EQ(d.array_type, "wenner");
    EXPECT_EQ(d.rho_type, "resistivity");
    EXPECT_EQ(d.ip_include, "no");
    EXPECT_EQ(d.error_include, "yes");
    EXPECT_EQ(d.position_type, "true horizon");
    EXPECT_EQ(d.data_pattern, "ec1 ep1 ep2 ec2 rho err");
    EXPECT_EQ(d.electrode_spacing, 1.0);
    EXPECT_EQ(d.ndata, 1);
    EXPECT_EQ(d.nelectrode, 4);
    EXPECT_EQ(d.electrode_position, (Array2<double>::from_rows({{1, 0, 0}, {2, 1, 0}, {3, 2, 0}, {4, 3, 0}})));
    EXPECT_EQ(d.ncolumn, 6);
    EXPECT_EQ(d.rawdata, (Array2<double>::from_rows({{1, 2, 3, 4, 6.2832, 0.3142}})));
    EXPECT_EQ(d.ntopo, 4);
    EXPECT_EQ(d.topo, (Array2<double>::from_rows({{0, 0}, {1, 0}, {2, 0}, {3, 0}})));

    // The header codes are decoded by the extraction step, not by the reader.
    EXPECT_EQ(d.array_code, 999);
    // After extraction, wenner is expected as array_code 1, resistivity as measure_index 0 and
    // true horizon as position_type_index 1. Before extraction, array_code still holds 999.
    d.extract_dcr2d_kpr_datafile();
    EXPECT_EQ(d.array_code, 1);
    EXPECT_EQ(d.measure_index, 0);
    EXPECT_EQ(d.position_type_index, 1);
}

// Calls only the pattern scan. Every known word gets its one-based column, and an absent column
// keeps index 0 and a 0 flag. The scan stops at the first word it does not know, so ncolumn counts
// only the words before that word.
TEST(SolverKprFile, PatternColumnsAreFoundUpToTheFirstUnknownWord) {
    struct Case {
        const char* pattern;
        int ncolumn, iec1, iec2, iep1, iep2, irho, ierr, iip, iip_err;
    };
    // Worked case: in "ec1 ec2 ep1 ep2 volts rho", the unknown word volts ends the scan at word 5,
    // so ncolumn is 4 and irho stays 0 even though rho follows. In the second case, the two spaces
    // after ec1 still count as one separator, so ec2 is column 2.
    const Case cases[] = {
        {"ec1 ep1 ep2 ec2 rho err ip", 7, 1, 4, 2, 3, 5, 6, 7, 0},
        {"ec1  ec2 ep1 ep2 rho ip_err", 6, 1, 2, 3, 4, 5, 0, 0, 6},
        {"ec1 ec2 ep1 ep2 volts rho", 4, 1, 2, 3, 4, 0, 0, 0, 0},
        {"ec1 ec2 ep1 ep2 rhoa", 4, 1, 2, 3, 4, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Kpr_file_rawdata_dcr2d d;
        d.data_pattern = c.pattern;
        ascii_dcr2d_kpr_datafile::identify_order_kpr_pattern_dcr2d(d);
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(d.ncolumn, c.ncolumn);
        EXPECT_EQ((std::array{d.iec1, d.iec2, d.iep1, d.iep2, d.irho, d.ierr, d.iip, d.iip_err}),
                  (std::array{c.iec1, c.iec2, c.iep1, c.iep2, c.irho, c.ierr, c.iip, c.iip_err}));
        // Each f-prefixed flag is expected to be 1 exactly when its index is above 0, and 0
        // otherwise.
        EXPECT_EQ((std::array{d.fec1, d.fec2, d.fep1, d.fep2, d.frho, d.ferr, d.fip, d.fip_err}),
                  (std::array<int, 8>{c.iec1 > 0, c.iec2 > 0, c.iep1 > 0, c.iep2 > 0, c.irho > 0, c.ierr > 0, c.iip > 0,
                                      c.iip_err > 0}));
    }
}

// Writes the text with plain newlines and then turns each one into CR LF after the leading marker
// bytes. One file therefore tests CR LF line endings, the marker, comma and tab separators, and a
// header that runs straight into the electrode block.
TEST(SolverKprFile, ReadsCrLfFilesWithMarkCommasAndAHeaderWithoutSeparatorLine) {
    TestFolder f;
    // No blank line between the header and the electrode block; tabs and
    // commas between numbers; a trailing blank line and topography.
    std::string text = std::string(kHeader) + "Data Pattern: EC1 EC2 EP1 EP2 RHO\n" +
                       "Electrode Position\n1,0,0\n2\t1\t0\n3 2 0\n4 3 0\n\nList\n1 4 2 3 150.5\n2\n0 0\n3 1.5\n\n";
    std::string crlf = "\xEF\xBB\xBF";  // with a byte-order mark
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Kpr_file_rawdata_dcr2d d = read(f.write("a.kpr", crlf));
    // Electrode row 2 uses tabs between its numbers. In the one-based array, its x is row 2,
    // column 2, and must read as 1.
    EXPECT_EQ(d.electrode_position(2, 2), 1.0);
    EXPECT_EQ(d.rawdata, (Array2<double>::from_rows({{1, 4, 2, 3, 150.5}})));
    // The line "2" after the only data row starts a topography block of two pairs, and the
    // trailing blank line adds nothing.
    EXPECT_EQ(d.topo, (Array2<double>::from_rows({{0, 0}, {3, 1.5}})));
}

// Each tail is expected to leave ntopo at 0 and topo unallocated without stopping the read: no
// tail, a count of 0, a count of 3 with only two pairs, or a word. By contrast, the death test
// below expects a pair line holding one number to stop the read.
TEST(SolverKprFile, TopographyIsNoneWithoutACompleteBlock) {
    TestFolder f;
    const std::string base = std::string(kHeader) + "Data Pattern: EC1 EC2 EP1 EP2 RHO\n" + kBlocks + "1 4 2 3 10\n";
    for (const std::string& tail :
         {std::string(), std::string("0\n1 1\n"), std::string("3\n0 0\n1 0\n"), std::string("text\n")}) {
        const Kpr_file_rawdata_dcr2d d = read(f.write("t.kpr", base + tail));
        EXPECT_EQ(d.ntopo, 0) << tail;
        EXPECT_FALSE(d.topo.allocated());
    }
}

// Each case damages the good file and expects the read to stop with a message naming the kind of
// fault, the file, the line and the text found. The messages are regular expressions, so
// parentheses are escaped and .* stands for the folder. A short message such as "Missing KPR rho
// in" checks only the start of the text.
TEST(SolverKprFileDeathTest, InputThatCannotBeReadStopsWithAMessage) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    const std::string pattern = "Data Pattern: EC1 EC2 EP1 EP2 RHO ERR\n";
    const std::string good = std::string(kHeader) + pattern + kBlocks + "1 4 2 3 10 1\n";
    // Copies the good file and replaces the first occurrence of from, so every from used below
    // must occur in it.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        // The header's text first, then the file, the line and what it should say.
        {replaced("DCR2D", "DCR3D"), " Incorrect survey type in .*bad.kpr at line 1: \"DCR3D\" is not DCR2D\n"},
        {replaced("RHO Type: resistivity", "RHO Type: volts"),
         " Incorrect rho type in .*bad.kpr at line 7: \"volts\" is not resistivity or resistance\n"},
        {replaced("RHO Type: resistivity\n", ""),
         " Incorrect rho type in .*bad.kpr at line 11: the header \\(lines 1 to 10\\) ends without a \"RHO Type\" "
         "line\n"},
        // A key the header does not know may stand in place of a missing one: that line is named.
        {replaced("RHO Type: resistivity", "Operator: JS"),
         " Incorrect rho type in .*bad.kpr at line 7: \"Operator: JS\" has no key of the header, and the header "
         "\\(lines 1 to 11\\) has no \"RHO Type\" line\n"},
        {replaced("true horizon", "slope"),
         " Incorrect position type in .*bad.kpr at line 10: \"slope\" is not along surface, true horizon, as or th\n"},
        {replaced("Number of Data: 1\n", ""),
         " Incomplete KPR header in .*bad.kpr at line 11: the header \\(lines 1 to 10\\) ends without a \"Number of "
         "Data\" line\n"},
        {replaced("Number of Data: 1", "Number of Data: 1.0"),
         "Incomplete KPR header in .*bad.kpr at line 5: Number of Data \"1.0\" is not a whole number of at least 1"},
        {replaced("Electrode Spacing: 1.0", "Electrode Spacing: 0"),
         "Incomplete KPR header in .*bad.kpr at line 4: Electrode Spacing \"0\" is not a finite number greater than 0"},
        {replaced("Array Type: wenner", "Array Type: pole-pole"),
         "Unsupported KPR array in .*bad.kpr at line 3: Array Type \"pole-pole\" is none of the arrays the solver "
         "reads"},
        {replaced(pattern, "Data Pattern: EC1 EC2 EP1 RHO ERR\n"),
         "Missing KPR ep2 in .*bad.kpr at line 11: the Data Pattern has no EP2 column"},
        {replaced(pattern, "Data Pattern: EC1 EC2 EP1 EP2 ERR\n"), "Missing KPR rho in"},
        {replaced("1 4 2 3 10 1", "1 4 2 3 10"),
         "Missing KPR err in .*bad.kpr at line 20: ERR is column 6 of the Data Pattern, found 5 numbers"},
        {replaced("1 4 2 3 10 1", "1 4 2.5 3 10 1"),
         "Invalid electrode in .*bad.kpr at line 20: EP1 2.5 is not an electrode number from 1 to 4"},
        {replaced("1 4 2 3 10 1", "0 4 2 3 10 1"), "Invalid electrode in"},
        {replaced("1 4 2 3 10 1", "1 5 2 3 10 1"), "Invalid electrode in"},
        {replaced("1 4 2 3 10 1", "1 4 2 3 ten 1"), "Invalid number: ten in"},
        {replaced("1 4 2 3 10 1", "1 4 2 3 nan 1"), "Invalid number: nan in"},
        {replaced("3 2.00 0.00", "3 2.00"),
         "Invalid electrode in .*bad.kpr at line 16: expected the electrode's number, x and z, found 2 numbers"},
        {replaced("List\n1 4 2 3 10 1\n", ""), "Incomplete KPR header in .*bad.kpr: no line \"List\""},
        {replaced("\nList\n1 4 2 3 10 1\n", "\nList\n"),
         "Incomplete KPR header in .*bad.kpr at line 19: the 1 data rows after \"List\" run past the end of the file "
         "at line 19"},
        // A row more than the header announces is no topography count.
        {good + "2 3 1 4 10 1\n2\n0 0\n3 1\n",
         "More data rows than announced in .*bad.kpr at line 21: line 5 announces 1 data row; line 21 after them "
         "holds another"},
        {good + "2\n0 0\n1\n", "Invalid topography in"},
    };
    // Every case rewrites the same bad.kpr, so all messages can name that file. On a mismatch, the
    // case's text is printed to show which case failed.
    for (const Case& c : cases) {
        const std::string path = f.write("bad.kpr", c.text);
        ORVEL_EXPECT_FATAL(read(path), c.message) << c.text;
    }
    // A path with no file stops when the file is opened, so this message has no line number.
    ORVEL_EXPECT_FATAL(read(f / "missing.kpr"), "Cannot open data file: .*missing.kpr");
}

// Checks the magnitude limits. Positions and topography up to 1e7 m in size, and values up to
// 1e15, are read as they are. Anything larger stops the read with the line and the limit. The last
// two cases stop on a quantity derived from several fields rather than on a single field.
TEST(SolverKprFileDeathTest, MagnitudesNoSurveyHasStopNamingTheLine) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    const std::string pattern = "Data Pattern: EC1 EC2 EP1 EP2 RHO ERR\n";
    const std::string good = std::string(kHeader) + pattern + kBlocks + "1 4 2 3 10 1\n";
    // Takes the text by value, so two replacements can be chained, as in the resistance case,
    // without changing good.
    const auto swapped = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    const auto replaced = [&](const std::string& from, const std::string& to) { return swapped(good, from, to); };
    // The largest magnitudes a survey may have are read as they are.
    const std::string edge_blocks = "\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n4 1e7 -1e7\n\nList\n";
    // The file puts electrode 4 at x 1e7 and z -1e7, a rho of 1e15, an error of -1e15 and a
    // topography point at -1e7. Each sits exactly at its limit and must be accepted; the negative
    // values show that the limits apply to the magnitude.
    const Kpr_file_rawdata_dcr2d edge =
        read(f.write("edge.kpr", kHeader + pattern + edge_blocks + "1 4 2 3 1e15 -1e15\n1\n-1e7 1e7\n"));
    // Indices are one-based: row 4, column 2 is electrode 4's x; row 1, column 5 is the only
    // datum's rho; topo row 1, column 1 is the first point's x.
    EXPECT_EQ(edge.electrode_position(4, 2), 1e7);
    EXPECT_EQ(edge.rawdata(1, 5), 1e15);
    EXPECT_EQ(edge.topo(1, 1), -1e7);

    struct Case {
        std::string text, message;
    };
    // Worked numbers for the last case: A is at 0, B at 2e6, M at 1e6 and N at 1e6 + 0.001 m. The
    // terms 1/AM and 1/BM cancel, and 1/BN - 1/AN is about 2e-15 per metre. Dividing by so small a
    // sum gives the factor of about 1.57e15 that the message expects, above the 1e15 limit.
    const Case cases[] = {
        {replaced("Electrode Spacing: 1.0", "Electrode Spacing: 2e7"),
         "Value out of range at line 4 of .*bad.kpr: electrode spacing 2e\\+07 lies beyond 1e\\+07 m"},
        {replaced("2 1.00 0.00", "2 1.7976931348623157e308 0.00"), "at line 15 of .*: electrode x 1.79769e\\+308 lies"},
        {replaced("3 2.00 0.00", "3 2.00 -1e8"), "at line 16 of .*: electrode z -1e\\+08 lies"},
        {replaced("10 1\n", "1e308 1\n"), "at line 20 of .*: apparent resistivity 1e\\+308 exceeds 1e\\+15"},
        {swapped(replaced("RHO Type: resistivity", "RHO Type: resistance"), "10 1\n", "1e16 1\n"),
         "at line 20 of .*: resistance 1e\\+16"},
        {replaced("10 1\n", "10 -2e15\n"), "at line 20 of .*: error -2e\\+15 exceeds"},
        {good + "1\n0 2e7\n", "at line 22 of .*: topography z 2e\\+07 lies"},
        // Electrodes 3 m apart more than 2^31 - 1 spacings apart: no datum's
        // level fits its count.
        {replaced("Electrode Spacing: 1.0", "Electrode Spacing: 1e-300"),
         "Value out of range at line 4 of .*bad.kpr: electrode spacing 1e-300 m is too small for electrodes 3 m "
         "apart \\(more than 2147483647 spacings\\)"},
        // Potential electrodes almost midway between far current electrodes.
        {replaced("1 0.00 0.00\n2 1.00 0.00\n3 2.00 0.00\n4 3.00 0.00",
                  "1 0 0\n2 1000000 0\n3 1000000.001 0\n4 2000000 0"),
         "Geometric factor 1.57[0-9]*e\\+15 exceeds 1e\\+15 in magnitude, .* at datum 1 in .*bad.kpr"},
    };
    for (const Case& c : cases) {
        const std::string path = f.write("bad.kpr", c.text);
        ORVEL_EXPECT_FATAL(read(path), c.message) << c.text;
    }
}

// An unknown key between known ones is skipped, and reading of the header carries on. The Data
// Pattern after it is taken and lower-cased, and the data row is read with five columns.
TEST(SolverKprFile, AHeaderLineWithAnUnknownKeyIsPassedOver) {
    TestFolder f;
    // "Data Pattern" after the unknown key is read.
    const std::string text =
        std::string(kHeader) + "Operator: someone\nData Pattern: EC1 EC2 EP1 EP2 RHO\n" + kBlocks + "1 4 2 3 10\n";
    const Kpr_file_rawdata_dcr2d d = read(f.write("u.kpr", text));
    EXPECT_EQ(d.data_pattern, "ec1 ec2 ep1 ep2 rho");
    EXPECT_EQ(d.rawdata, (Array2<double>::from_rows({{1, 4, 2, 3, 10}})));
}

// A key no KPR header has is passed over, wherever it stands in the header; a
// missing key is named at such a line, and an empty Data Pattern at its own.
TEST(SolverKprFileDeathTest, UnknownKeysAndAnEmptyDataPattern) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    // Each case from kprHeaderCases either names a refusal and the line it must cite, or must read
    // to the same one-row, six-column record.
    for (const KprHeaderCase& c : kprHeaderCases) {
        SCOPED_TRACE(c.what);
        const std::string path = f.write("line.kpr", c.text);
        if (c.refusal != nullptr) {
            // The expected text ends at the line number and its colon, so only the kind of refusal
            // and where it happened are matched.
            ORVEL_EXPECT_FATAL(read(path),
                               std::string(c.refusal) + " in .*line.kpr at line " + std::to_string(c.line) + ":");
            continue;
        }
        const Kpr_file_rawdata_dcr2d d = read(path);
        EXPECT_EQ(d.survey_type, "dcr2d");
        EXPECT_EQ(d.position_type, "true horizon");
        EXPECT_EQ(d.ncolumn, 6);
        EXPECT_EQ(d.rawdata, (Array2<double>::from_rows({{1, 4, 2, 3, 100, 5}})));
    }
}

// Reads the engine's file and writes it again with the solver's writer. The expected text has
// fixed-width fields: spacing with two decimals, right-aligned counts, electrode rows of a number
// and two positions, and data rows of electrode indices followed by values in E notation with five
// decimals. The topography count and pairs come last.
TEST(SolverKprFile, WritesTheFixedLayout) {
    TestFolder f;
    const std::string in = f / "line1.kpr";
    line1().writeKPR(in);
    Kpr_file_rawdata_dcr2d d = read(in);
    // val and err are filled from columns 5 and 6 of the single row before writing, one entry per
    // datum.
    d.val = Array1<double>{d.rawdata(1, 5)};
    d.err = Array1<double>{d.rawdata(1, 6)};
    const std::string out = f / "out.kpr";
    d.write_dcr2d_kpr_datafile(out);
    EXPECT_EQ(contents(out),
              "Survey Type: dcr2d\n"
              "Profile Name: line1\n"
              "Array Type: wenner\n"
              "Electrode Spacing:       1.00\n"
              "Number of Data:      1\n"
              "Number of Electrode:    4\n"
              "Rho Type: resistivity\n"
              "IP Include: no\n"
              "Error Include: yes\n"
              "Position Type: true horizon\n"
              "Data Pattern: ec1 ep1 ep2 ec2 rho err\n"
              "\n"
              "Electrode Position\n"
              "   1      0.00      0.00\n"
              "   2      1.00      0.00\n"
              "   3      2.00      0.00\n"
              "   4      3.00      0.00\n"
              "\n"
              "List\n"
              "    1    2    3    4     6.28320E+00     3.14200E-01\n"
              "   4\n"
              "      0.00      0.00\n"
              "      1.00      0.00\n"
              "      2.00      0.00\n"
              "      3.00      0.00\n");

    // Without topography nothing follows the data rows; the written file
    // reads back to the same record.
    d.ntopo = 0;
    d.write_dcr2d_kpr_datafile(out);
    const Kpr_file_rawdata_dcr2d back = read(out);
    EXPECT_EQ(back.rawdata, (Array2<double>::from_rows({{1, 2, 3, 4, 6.2832, 0.3142}})));
    EXPECT_EQ(back.ntopo, 0);
    // The last 12 characters are the row's err field, the 11 characters of 3.14200E-01, followed
    // by its newline.
    EXPECT_EQ(contents(out).substr(contents(out).size() - 12), "3.14200E-01\n");
}

// A survey with eight electrodes 2 m apart, each 0.25 m higher than the last, array code 7 and two
// data. It goes from the engine's writer to the solver's reader and writer, then to the engine's
// reader. Electrode indices must come back exactly.
TEST(SolverKprFile, TheEngineReadsWhatTheSolverWrites) {
    TestFolder f;
    std::vector<orvel::Point> e;
    for (int i = 0; i < 8; ++i) e.emplace_back(2.0 * i, 0.25 * i);
    std::vector<orvel::Measurement> m = {{{0, 3, 1, 2}, 4.0, 0.2}, {{1, 7, 3, 5}, 0.5, 0.01}};
    orvel::Survey s("Slope", 2.0, 7, e, e, m);
    const std::string in = f / "slope.kpr";
    s.writeKPR(in);
    Kpr_file_rawdata_dcr2d d = read(in);
    // val and err take columns 5 and 6 of both rows, in file order.
    d.val = Array1<double>{d.rawdata(1, 5), d.rawdata(2, 5)};
    d.err = Array1<double>{d.rawdata(1, 6), d.rawdata(2, 6)};
    const std::string out = f / "back.kpr";
    d.write_dcr2d_kpr_datafile(out);

    const orvel::Survey r = orvel::Survey::read(out, 5.0);
    ASSERT_EQ(r.measurements.size(), 2u);
    EXPECT_EQ(r.electrodes.size(), 8u);
    EXPECT_EQ(r.array, 7);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.measurements[i].electrodes, m[i].electrodes);
        // Six significant digits survive the fixed format.
        EXPECT_NEAR(r.apparent(r.measurements[i]) / s.apparent(m[i]), 1.0, 1e-5);
    }
}

// The writer is expected to refuse counts that do not fit their fixed fields: one million data, or
// 10000 electrodes.
TEST(SolverKprFileDeathTest, AFieldThatWouldOverflowStopsTheWriter) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    Kpr_file_rawdata_dcr2d d;
    d.survey_type = "dcr2d";
    d.ndata = 1000000;
    ORVEL_EXPECT_FATAL(d.write_dcr2d_kpr_datafile(f / "x.kpr"), "Number of data does not fit its field in .*x.kpr");
    // Resetting ndata lets the check on the electrode count be reached.
    d.ndata = 0;
    d.nelectrode = 10000;
    ORVEL_EXPECT_FATAL(d.write_dcr2d_kpr_datafile(f / "x.kpr"), "Number of electrodes does not fit its field");
    // Neither refusal may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(f / "x.kpr"));
}

// Positions that "F10.2" would round (a tank's electrodes 5 mm apart, a
// position too wide for the field) are written as the shortest text that
// reads back as the same number, so the engine reads the response's
// electrodes where the survey had them.
TEST(SolverKprFile, PositionsTheFixedFieldWouldRoundAreWrittenInFull) {
    // Six tank electrodes are 5 mm apart, and one position is far too wide for a ten-character
    // field. After one read and write, the spacing is expected as 0.005. The positions 0.005 and
    // 9876543.125 are expected in full. Positions that two decimals hold exactly, such as 0.01,
    // are expected in the fixed form.
    TestFolder f;
    std::string text =
        "Survey Type: DCR2D\nProfile Name: tank\nArray Type: dipole-dipole\nElectrode Spacing: 0.005\n"
        "Number of Data: 2\nNumber of Electrode: 6\nRHO Type: resistance\nIP Include: no\nError Include: no\n"
        "Position Type: true horizon\nData Pattern: ec1 ec2 ep1 ep2 rho\n\nElectrode Position\n";
    const std::vector<double> x = {0.0, 0.005, 0.01, 0.015, 0.02, 9876543.125};
    for (std::size_t i = 0; i < x.size(); ++i) {
        // std::to_string prints six decimals (for example 0.005000), so the input file holds each
        // position exactly as listed in x.
        text += std::to_string(i + 1) + " " + std::to_string(x[i]) + " 0\n";
    }
    text += "\nList\n2 1 3 4 10.5\n3 2 4 5 20.25\n";
    f.write("tank.kpr", text);
    Kpr_file_rawdata_dcr2d d = read(f / "tank.kpr");
    // val and err are set directly: the pattern has no err column, so the errors are 0.
    d.val = Array1<double>{10.5, 20.25};
    d.err = Array1<double>{0.0, 0.0};
    d.write_dcr2d_kpr_datafile(f / "out.kpr");
    const std::string out = contents(f / "out.kpr");
    EXPECT_NE(out.find("Electrode Spacing:      0.005\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   1      0.00      0.00\n   2     0.005      0.00\n   3      0.01      0.00\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("   6 9876543.125      0.00\n"), std::string::npos) << out;

    // The engine reads the written file, and each x is compared with ==, so a position rounded on
    // the way would fail.
    const orvel::Survey r = orvel::Survey::read(f / "out.kpr", 5.0);
    ASSERT_EQ(r.electrodes.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(r.electrodes[i].x, x[i]);
}

}  // namespace
