/*
 * Checks how Dat_file_rawdata_dcr2d reads and writes DAT survey files. convert_res2d_to_rawdata
 * expands conventional rows (position, spacing, dipole number, value) into the general layout: an
 * electrode count, four (x, z) pairs, the value, then a chargeability when the IP flag is set. A
 * conventional file read whole comes out as array code 11 with its own code kept as the sub-array.
 * The failures shown stop the process with a message that names the file and, where there is one,
 * the line at fault. The writer gets a record whose electrodes sit in the transmitter and receiver
 * dictionaries, must produce fixed-width fields, and stops when a count does not fit its field.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DataTestSupport.hpp"
#include "core/survey/ascii_dcr2d_dat_datafile.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"
#include "support/DatTopographyTails.hpp"

namespace {

using ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d;

// The reader takes its path from file_name rather than from an argument, so the field has to be
// set before the read call.
Dat_file_rawdata_dcr2d read(const std::string& path) {
    Dat_file_rawdata_dcr2d d;
    d.file_name = path;
    d.read_dcr2d_dat_datafile();
    return d;
}

// Sizes the output to 10 slots (count, four x/z pairs, value) plus one for the chargeability when
// ip_flag is 1, as the last call in the next test shows with 3.5 in slot 11.
Array1<double> converted(int code, std::initializer_list<double> row, int xlocation, int ip_flag = 0) {
    Array1<double> out(10 + ip_flag);
    ascii_dcr2d_dat_datafile::convert_res2d_to_rawdata(code, Array1<double>(std::vector<double>(row)), xlocation,
                                                       ip_flag, out);
    return out;
}

// EXPECT_EQ on whole arrays compares each double exactly, so the decimal-spacing cases only pass
// if every position is the nearest double to its decimal text.
TEST(SolverDatFile, ConventionalRowsBecomeGeneralRows) {
    struct Case {
        int code;
        std::initializer_list<double> row;
        int xlocation;
        Array1<double> expected;
    };
    // Wenner a = 2 at centre 10: the span is 3a = 6, so with x-location 1 the first electrode is
    // at 10 - 3 = 7 and the rest follow at 7 + 6, 7 + 2, 7 + 4; with x-location 0 the same
    // electrodes shift to start at 10.
    const Case cases[] = {
        // Wenner at centre 10 with a = 2: electrodes 7, 13, 9, 11.
        {1, {10, 2, 150}, 1, {4, 7, 0, 13, 0, 9, 0, 11, 0, 150}},
        {1, {10, 2, 150}, 0, {4, 10, 0, 16, 0, 12, 0, 14, 0, 150}},
        // Dipole-dipole: C2 is the first electrode.
        {3, {0, 1, 2, 80}, 1, {4, -1, 0, -2, 0, 1, 0, 2, 0, 80}},
        {3, {0, 1, 2, 80}, 0, {4, 1, 0, 0, 0, 3, 0, 4, 0, 80}},
        // Any x-location type but 1 means the first electrode.
        {3, {0, 1, 2, 80}, 2, {4, 1, 0, 0, 0, 3, 0, 4, 0, 80}},
        {7, {0, 1, 2, 60}, 0, {4, 0, 0, 5, 0, 2, 0, 3, 0, 60}},
        {7, {10, 1, 2, 60}, 1, {4, 7.5, 0, 12.5, 0, 9.5, 0, 10.5, 0, 60}},
        // Gradient rows have the Wenner-Schlumberger layout.
        {15, {0, 1, 2, 60}, 0, {4, 0, 0, 5, 0, 2, 0, 3, 0, 60}},
        // Spacings that binary fractions do not hold: each position is the
        // double of its decimal text (0.1 + 0.2 is 0.3), so one electrode of
        // two rows is one electrode.
        {1, {0.15, 0.1, 100}, 1, {4, 0, 0, 0.3, 0, 0.1, 0, 0.2, 0, 100}},
        {1, {1.5, 0.1, 100}, 0, {4, 1.5, 0, 1.8, 0, 1.6, 0, 1.7, 0, 100}},
        {1, {0.7, 0.7, 100}, 0, {4, 0.7, 0, 2.8, 0, 1.4, 0, 2.1, 0, 100}},
        {3, {0.3, 0.1, 2, 80}, 0, {4, 0.4, 0, 0.3, 0, 0.6, 0, 0.7, 0, 80}},
        {3, {0.35, 0.2, 3, 80}, 1, {4, 0.05, 0, -0.15, 0, 0.65, 0, 0.85, 0, 80}},
        {7, {0.175, 0.05, 3, 60}, 1, {4, 0, 0, 0.35, 0, 0.15, 0, 0.2, 0, 60}},
        // Positions are kept to the micrometre.
        {1, {10.0000004, 1, 100}, 0, {4, 10, 0, 13, 0, 11, 0, 12, 0, 100}},
    };
    // The trace shows only the array code, and several cases share one, so a failure is told apart
    // by the expected array that gtest prints.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(converted(c.code, c.row, c.xlocation), c.expected);
    }
    // With the IP flag set, the fourth number of the row (3.5) becomes the chargeability in the
    // eleventh slot.
    EXPECT_EQ(converted(1, {10, 2, 150, 3.5}, 0, 1), (Array1<double>{4, 10, 0, 16, 0, 12, 0, 14, 0, 150, 3.5}));
}

// The header gives spacing 1, array 7, two data, x-location 1 and IP flag 1; the rows use CRLF
// endings, a comma list and a tab list, so all three separators must be accepted.
TEST(SolverDatFile, ReadsAConventionalFileAsAGeneralOne) {
    TestFolder f;
    const std::string path = f.write("ws.dat",
                                     "Line A\r\n1.0\r\n7\r\n2\r\n1\r\n1\r\n"
                                     "10, 1, 2, 60, 4.5\r\n"
                                     "12\t1\t1\t55\r\n");
    testing::internal::CaptureStdout();
    const Dat_file_rawdata_dcr2d d = read(path);
    // Stdout is captured so the reader's log can be counted: one line for the IP flag and one for
    // each of the two converted rows.
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);  // the IP flag, then each converted row

    EXPECT_EQ(d.title, "Line A");
    EXPECT_EQ(d.electrode_spacing, 1.0);
    EXPECT_EQ(d.array_code, 11);
    EXPECT_EQ(d.sub_array_code, 7);
    EXPECT_EQ(d.measurement_type, 0);
    // After conversion the positions are first-electrode x values, so the stored x-location type
    // is 2, whatever the header said.
    EXPECT_EQ(d.xlocation_type, 2);
    EXPECT_EQ(d.ip_flag, 1);
    EXPECT_EQ(d.ndata, 2);
    EXPECT_EQ(d.ncolumn, 11);
    // Row 1 is centre 10, a = 1, n = 2 in Wenner-Schlumberger: span (2n + 1)a = 5, so the first
    // electrode is at 10 - 2.5 = 7.5.
    EXPECT_EQ(d.rawdata(1, 2), 7.5);
    EXPECT_EQ(d.rawdata(1, 11), 4.5);
    EXPECT_EQ(d.rawdata(2, 2), 10.5);           // centre 12, n = 1: first electrode at 12 - 1.5
    EXPECT_TRUE(std::isnan(d.rawdata(2, 11)));  // no chargeability on that row
    EXPECT_EQ(d.ntopo, 0);
}

// The second data row carries an eleventh number although the IP flag is 0; it is dropped and
// ncolumn stays 10.
TEST(SolverDatFile, ReadsAGeneralFile) {
    TestFolder f;
    // Sub-array 0 counts as the general four-electrode array 11; resistances
    // are the instrument's V/I and become twice that.
    const std::string path =
        f.write("g.dat",
                "Gen\n2.5\n11\n0\nType of measurement (0=app. resistivity,1=resistance)\n1\n2\n2\n0\n"
                "4 0 0 7.5 0 2.5 0 5 0 0.25\n"
                "4\t2.5\t0\t10\t0\t5\t0\t7.5\t0\t0.5\t9\n"
                "2\n0 0\n10 0.5\n0\n0\n");
    const Dat_file_rawdata_dcr2d d = read(path);
    EXPECT_EQ(d.sub_array_code, 11);
    EXPECT_EQ(d.measurement_type, 1);
    EXPECT_EQ(d.xlocation_type, 2);
    EXPECT_EQ(d.ip_flag, 0);
    EXPECT_EQ(d.ncolumn, 10);
    EXPECT_EQ(d.rawdata.rows(), 2);
    // Values 0.25 and 0.5 are read as resistances and stored doubled.
    EXPECT_EQ(d.rawdata(1, 10), 0.5);
    EXPECT_EQ(d.rawdata(2, 10), 1.0);
    EXPECT_EQ(d.rawdata(2, 4), 10.0);
    EXPECT_EQ(d.ntopo, 2);
    EXPECT_EQ(d.topo, (Array2<double>::from_rows({{0, 0}, {10, 0.5}})));
}

// The header sets general array 11, one datum and no IP; only the four electrode z values differ
// between the two files.
TEST(SolverDatFile, ElevationsBecomeDepthsBelowTheHighestElectrode) {
    TestFolder f;
    const auto file = [&](const char* zs) {
        return f.write("z.dat", std::string("Z\n1\n11\n1\nType\n0\n1\n1\n0\n4 0 ") + zs + "\n");
    };
    // Heights 100, 102, 101, 101 become depths below the highest, 102: 2, 0, 1, 1.
    Dat_file_rawdata_dcr2d d = read(file("100 3 102 1 101 2 101 50"));
    EXPECT_EQ((std::array{d.rawdata(1, 3), d.rawdata(1, 5), d.rawdata(1, 7), d.rawdata(1, 9)}),
              (std::array{2.0, 0.0, 1.0, 1.0}));
    // The same layout with heights 0, 2, 1, 1 is kept as the depths given.
    d = read(file("0 3 2 1 1 2 1 50"));
    EXPECT_EQ((std::array{d.rawdata(1, 3), d.rawdata(1, 5), d.rawdata(1, 7), d.rawdata(1, 9)}),
              (std::array{0.0, 2.0, 1.0, 1.0}));
}

// The tails are: nothing, a lone 0, a 0 with a tab then 5, a count of 3 with two points, and a
// comma pair with one point; none of them yields topography.
TEST(SolverDatFile, TopographyIsNoneWithoutACompleteBlock) {
    TestFolder f;
    const std::string base = "W\n1\n1\n1\n0\n0\n0 1 100\n";
    for (const std::string& tail : {std::string(), std::string("0\n"), std::string("0\t\n5\n"),
                                    std::string("3\n0 0\n1 0\n"), std::string("1,2\n0 0\n")}) {
        const Dat_file_rawdata_dcr2d d = read(f.write("t.dat", base + tail));
        EXPECT_EQ(d.ntopo, 0) << tail;
    }
}

// A label and a type line before the topography count are passed over; a
// label without a whole block after it stops the process at the line at fault.
TEST(SolverDatFileDeathTest, WhatFollowsTheDataRows) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    // Each DatTail either names the line at which the read must stop (refused non-zero), or gives
    // the topography the tail must match when it is read beside its plain form without the label.
    for (const DatTail& c : datTails) {
        SCOPED_TRACE(c.what);
        const std::string path = f.write("tails.dat", datTailsHead + c.tail);
        if (c.refused != 0) {
            ORVEL_EXPECT_FATAL(read(path), "Invalid topography in .*tails.dat at line " + std::to_string(c.refused) + ":");
            continue;
        }
        const Dat_file_rawdata_dcr2d d = read(path);
        const Dat_file_rawdata_dcr2d plain = read(f.write("plain.dat", datTailsHead + c.plain));
        EXPECT_EQ(d.ntopo, static_cast<std::int32_t>(c.points));
        EXPECT_EQ(d.topo, plain.topo);
        // The count stands two lines further on than without the label.
        EXPECT_EQ(d.topo_line, c.points == 0 ? 0u : plain.topo_line + 2);
    }
    ORVEL_EXPECT_FATAL(read(f.write("t.dat", datTailsHead + "Topography in separate list\n2\n61\n0 175\n3 172.9\n")),
                       "Invalid topography in .*t.dat at line 13: line 11 \"Topography in separate list\" announces a "
                       "topography block, but its 61 points from line 14 run past the end of the file at line 15");
}

TEST(SolverDatFileDeathTest, InputThatCannotBeReadStopsWithAMessage) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    struct Case {
        std::string text, message;
    };
    const std::string general = "G\n1\n11\n1\nType\n0\n1\n1\n0\n";
    // The messages are regular expressions, hence ".*" for the folder and escaped "+" signs.
    const Case cases[] = {
        // Each names the line at fault, or the file when it is cut short.
        {"W\n0\n1\n1\n0\n0\n0 1 100\n",
         "Invalid DAT header in .*bad.dat at line 2: electrode spacing \"0\" is not a finite number greater than 0"},
        {"W\n1\nwenner\n1\n0\n0\n0 1 100\n",
         "Invalid DAT header in .*bad.dat at line 3: array code \"wenner\" is not a whole number"},
        {"W\n1\n1\n", "Invalid DAT header in .*bad.dat: 3 lines, where the header takes 6"},
        {"W\n1\n2\n1\n0\n0\n0 1 100\n", "Unsupported DAT array 2 in"},
        {"W\n1\n11\n9\nType\n0\n1\n1\n0\n4 0 0 3 0 1 0 2 0 5\n", "Unsupported DAT array 9 in"},
        {"W\n1\n11\n16\nType\n0\n1\n1\n0\n4 0 0 3 0 1 0 2 0 5\n", "Unsupported DAT array 16 in"},
        {"W\n1\n11\nx\nType\n0\n1\n1\n0\n4 0 0 3 0 1 0 2 0 5\n", "Unsupported DAT array 0 in"},
        {"W\n1\n1\n2.5\n0\n0\n0 1 100\n0 1 100\n",
         "Incomplete DAT measurements in .*bad.dat at line 4: number of data \"2.5\" is not a whole number of at least "
         "1"},
        {"W\n1\n1\n0\n0\n0\n", "Incomplete DAT measurements in .*bad.dat at line 4"},
        {"W\n1\n1\n3\n0\n0\n0 1 100\n0 1 100\n",
         "Incomplete DAT measurements in .*bad.dat at line 4: the 3 data lines from line 7 run past the end of the "
         "file at line 8"},
        {"W\n1\n3\n1\n0\n0\n0 1 100\n",
         "Invalid conventional DAT record in .*bad.dat at line 7: expected x, a, n and the value, found 3 numbers"},
        {general + "4 0 0 3 0 1 0 2 0\n",
         "Invalid general DAT record in .*bad.dat at line 10: expected 4, x and z of each electrode, and the value, "
         "found 9 numbers"},
        {general + "3 0 0 3 0 1 0 2 0 5\n",
         "Invalid general DAT record in .*bad.dat at line 10: the electrode count is 3, not 4"},
        {general + "4 0 0 3 0 1 0 2 0 5\n4 1 0 4 0 2 0 3 0 5\n",
         "More data rows than announced in .*bad.dat at line 11: line 7 announces 1 data row; line 11 after them "
         "holds another"},
        {"G\n1\n11\n1\nType\n0\n2\n1\n0\n4 0 0 3 0 1 0 2 0 5\n4 1 0 4 0 2 0.5 3 0 5\n",
         "Two heights at one electrode position in .*bad.dat at line 11: electrodes at x 2 m on lines 10 and 11 stand "
         "at two heights, and no topography point there gives the ground"},
        {general + "4 0 0 3 0 1 0 2 0 5,x\n", "Invalid number: x in .*bad.dat at line 10"},
        {general + "4 0 0 3 0 1 0 2 0 1q5\n", "Invalid number: 1q5 in .*bad.dat at line 10"},
        {general + "4 0 0 3 0 1 0 2 0 1.5+3\n", "Invalid number: 1.5\\+3 in .*bad.dat at line 10"},
        {general + "4 0 0 3 0 1 0 2 0 5\n2\n61\n0 175\n", "Invalid topography in"},
    };
    for (const Case& c : cases) {
        const std::string path = f.write("bad.dat", c.text);
        // Streaming the input text makes a failing case show which file body it was.
        ORVEL_EXPECT_FATAL(read(path), c.message) << c.text;
    }
}

TEST(SolverDatFileDeathTest, MagnitudesNoSurveyHasStopNamingTheLine) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    const std::string general = "G\n1\n11\n1\nType\n0\n1\n1\n0\n";
    const std::string resistance = "G\n1\n11\n1\nType\n1\n1\n1\n0\n";
    const std::string with_ip = "G\n1\n11\n1\nType\n0\n1\n1\n1\n";
    const std::string row = "4 0 0 3 0 1 0 2 0 5";
    // The largest magnitudes a survey may have are read as they are (rows
    // that give a z of their own, so the rows' depths decide).
    const Dat_file_rawdata_dcr2d edge = read(f.write("edge.dat", general + "4 -1e7 0 1e7 1 1 0 2 0 1e15\n1\n0 -1e7\n"));
    // A line of 20,000 km at 1 cm spacing: two billion spacings, still a count.
    EXPECT_EQ(
        read(f.write("fine.dat", "G\n0.01\n11\n1\nType\n0\n1\n1\n0\n4 -1e7 0 1e7 0 1 0 2 0 1\n")).electrode_spacing,
        0.01);
    EXPECT_EQ(edge.rawdata(1, 2), -1e7);
    EXPECT_EQ(edge.rawdata(1, 10), 1e15);
    EXPECT_EQ(edge.topo(1, 2), -1e7);

    struct Case {
        std::string text, message;
    };
    // Positions are bounded by 1e7 m and values by 1e15, and the spacing must leave every
    // electrode separation within 2147483647 spacings: 3 m at 1e-300 m, or 1e7 m at 0.001 m (1e10
    // spacings), fails.
    const Case cases[] = {
        {"G\n2e7\n11\n1\nType\n0\n1\n1\n0\n" + row + "\n",
         "Value out of range at line 2 of .*bad.dat: electrode spacing 2e\\+07 lies beyond 1e\\+07 m"},
        // Electrodes more than 2^31 - 1 spacings apart: no datum's level
        // fits its count.
        {"G\n1e-300\n11\n1\nType\n0\n1\n1\n0\n" + row + "\n",
         "Value out of range at line 2 of .*bad.dat: electrode spacing 1e-300 m is too small for electrodes 3 m apart "
         "\\(more than 2147483647 spacings\\)"},
        {"G\n0.001\n11\n1\nType\n0\n1\n1\n0\n4 0 0 1e7 0 1 0 2 0 5\n",
         "at line 2 of .*: electrode spacing 0.001 m is too small for electrodes 1e\\+07 m apart"},
        {"W\n1e-300\n1\n1\n0\n0\n0 1 100\n", "at line 2 of .*: electrode spacing 1e-300 m is too small"},
        {general + "4 1.7976931348623157e308 0 3 0 1 0 2 0 5\n", "at line 10 of .*: electrode x 1.79769e\\+308 lies"},
        {general + "4 0 0 3 0 1 0 2 1e308 5\n", "at line 10 of .*: electrode z 1e\\+308 lies"},
        {general + "4 0 0 3 0 1 0 2 0 1e308\n", "at line 10 of .*: apparent resistivity 1e\\+308 exceeds 1e\\+15"},
        {resistance + "4 0 0 3 0 1 0 2 0 1.7976931348623157e308\n", "at line 10 of .*: resistance 1.79769e\\+308"},
        {with_ip + row + " 2e15\n", "at line 10 of .*: chargeability 2e\\+15 exceeds"},
        {general + row + "\n1\n0 -3e7\n", "at line 12 of .*: topography z -3e\\+07 lies"},
        {"W\n1\n1\n1\n0\n0\n2e7 1 100\n", "at line 7 of .*: x-location 2e\\+07 lies"},
        {"W\n1\n1\n1\n0\n0\n0 2e7 100\n", "at line 7 of .*: electrode spacing 2e\\+07 lies"},
        {"W\n1\n1\n2\n0\n0\n0 1 100\n0 1 1e16\n", "at line 8 of .*: apparent resistivity 1e\\+16 exceeds"},
        {"W\n1\n1\n1\n0\n1\n0 1 100 1e300\n", "at line 7 of .*: chargeability 1e\\+300 exceeds"},
        // A dipole number that puts its electrodes beyond any line.
        {"D\n1\n3\n1\n0\n0\n0 1 1e8 100\n", "at line 7 of .*: electrode x 1e\\+08 lies"},
    };
    for (const Case& c : cases) {
        const std::string path = f.write("bad.dat", c.text);
        ORVEL_EXPECT_FATAL(read(path), c.message) << c.text;
    }
}

// A record as the data-set reader leaves it, with its electrodes in the
// dictionaries: one Wenner datum of 1, 4, 2, 3 on electrodes 0, 1, 2, 3 m.
Dat_file_rawdata_dcr2d written_record() {
    // Each column is one electrode. The current pair is at x 0 and 3, and the potential pair at x
    // 1 and 2, the first of them 0.5 deep, as the written file shows.
    const auto loc = Array2<double>::from_rows({{0, 3}, {0, 0}, {0, 3}, {0, 0}});
    const Array1<std::int32_t> tx_ids{1, 4}, rx_ids{2, 3};
    Array2<double> tx(5, 2, 0.0);
    // The four location rows go into tx rows 2 to 5, and its first row stays 0.
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 2; ++c) tx(r + 1, c) = loc(r, c);
    txtypes_dcr2d::setup_txdict_dcr2d(2, tx, &tx_ids);
    rxtypes_dcr2d::setup_rxdict_dcr2d(2, Array2<double>::from_rows({{1, 2}, {0, 0}, {1, 2}, {0.5, 0}}), &rx_ids);
    Dat_file_rawdata_dcr2d d;
    // The trailing spaces must be trimmed on writing, as the first expected line shows.
    d.title = "Line B  ";
    d.electrode_spacing = 1.0;
    d.array_code = 11;
    d.sub_array_code = 1;
    d.measurement_type = 1;
    d.ndata = 1;
    d.xlocation_type = 1;
    d.ip_flag = 1;
    d.tx_index = Array2<std::int32_t>::from_rows({{1}, {4}});
    d.rx_index = Array2<std::int32_t>::from_rows({{2}, {3}});
    // A system resistance of 246.912 is written as the instrument's V/I, half of it: 123.456.
    d.val = Array1<double>{246.912};
    d.ntopo = 1;
    // The writer takes the third and fourth topography columns (-1.25, 0.5) as the x and z it
    // prints.
    d.topo = Array2<double>::from_rows({{-1, 0, -1.25, 0.5}});
    return d;
}

TEST(SolverDatFile, WritesTheGeneralLayout) {
    TestFolder f;
    const std::string out = f / "out.dat";
    written_record().write_dcr2d_dat_datafile(out);
    // The header field widths are fixed: spacing in 10 characters, the data count in 5, the
    // topography count in 4; the next test relies on these widths.
    EXPECT_EQ(contents(out),
              "Line B\n"
              "      1.00\n"
              "11\n"
              "  1\n"
              "Type of measurement (0=app. resistivity,1=resistance)\n"
              "1\n"
              "    1\n"
              "1\n"
              "0\n"  // no chargeability is written, so the flag says none
              "4       0.00       0.00       3.00       0.00       1.00       0.50       2.00       0.00"
              "     1.23456E+02\n"  // the instrument's V/I: half the system's resistance
              "   1\n"
              "      -1.25       0.50\n"
              "0\n0\n0\n0\n");
}

TEST(SolverDatFile, WritesOnePointPerGivenX) {
    // A file point and an electrode at the same along-surface x end up with
    // different horizontal x; the file lists the surface once per position,
    // the file point first.
    TestFolder f;
    Dat_file_rawdata_dcr2d d = written_record();
    d.ntopo = 3;
    // The second and third points share a horizontal x of 4 in column 3, so only the first, at
    // 1.4, is written and the count drops to 2.
    d.topo = Array2<double>::from_rows({{0, 0, 0, 0}, {3.7, 1.4, 4, 1.4}, {3.8, 1.5, 4, 1.5}});
    d.write_dcr2d_dat_datafile(f / "t.dat");
    const std::string text = contents(f / "t.dat");
    EXPECT_NE(text.find("\n   2\n       0.00       0.00\n       4.00       1.40\n0\n"), std::string::npos) << text;
}

TEST(SolverDatFileDeathTest, AFieldThatWouldOverflowStopsTheWriter) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    Dat_file_rawdata_dcr2d d = written_record();
    // 100000 needs six digits and the data-count field is five wide.
    d.ndata = 100000;
    ORVEL_EXPECT_FATAL(d.write_dcr2d_dat_datafile(f / "x.dat"), "Number of data does not fit its field in .*x.dat");
    d = written_record();
    d.ntopo = 10000;
    d.topo.allocate(10000, 4, 0.0);
    // Every point gets its own column-3 value, so no two merge as in the previous test and all
    // 10000 must be written, one digit more than the four-wide field holds.
    for (int r = 1; r <= 10000; ++r) d.topo(r, 3) = r;
    ORVEL_EXPECT_FATAL(d.write_dcr2d_dat_datafile(f / "x.dat"), "Number of topography points does not fit its field");
    d = written_record();
    // The x-location type field is a single character.
    d.xlocation_type = 12;
    ORVEL_EXPECT_FATAL(d.write_dcr2d_dat_datafile(f / "x.dat"), "X-location type does not fit its field");
    // None of the three refused writes leaves x.dat on disk.
    EXPECT_FALSE(std::filesystem::exists(f / "x.dat"));
}

}  // namespace
