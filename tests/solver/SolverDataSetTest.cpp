/*
 * Checks that the solver's dcr2d data set (Main_data_dcr2d) reads KPR files, DAT files and lists
 * of either into the same data the engine (orvel::Survey) reads, and writes responses back as
 * files the engine reads again. Each read fills a 1-based data set: electrode indices, geometric
 * factors, values, errors and levels, plus topography and a shared global electrode numbering. It
 * also stores the raw files in slots of dataio_dcr2d::state() chosen by the read's tag, and the
 * tests look at those slots. The helpers build engine surveys, turn data set values into apparent
 * resistivities, and compare a file as read by both sides. Death tests check the fatal messages
 * for bad lists, bad files and non-finite responses.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "DataTestSupport.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"

namespace {

using dataio_dcr2d::Main_data_dcr2d;

// Reads a data set with the given tag, throwing away whatever the read prints; the tag is passed
// through unchanged.
Main_data_dcr2d read(const std::string& path, std::string_view tag = {}) {
    Main_data_dcr2d d;
    testing::internal::CaptureStdout();  // conventional DAT files log their rows
    d.read(path, tag);
    // Ends the capture started above and discards the text, so the next read can start a capture
    // of its own.
    testing::internal::GetCapturedStdout();
    return d;
}

// A flat dipole-dipole survey on electrodes x0, x0 + a, ... with the
// apparent resistivity 100 + 10 i for datum i.
orvel::Survey dipole_dipole(const std::string& name, double x0, double a, int electrodes) {
    // Electrodes stand on the surface (z = 0), ordered by x, so their 0-based index is also their
    // order along the line.
    std::vector<orvel::Point> e;
    for (int i = 0; i < electrodes; ++i) e.emplace_back(x0 + a * i, 0.0);
    // The same electrode list serves as both the source and the receiver positions.
    orvel::Survey s(name, a, 3, e, e, {});
    // Levels n = 1 and 2, with i kept so that i + n + 2 is a valid electrode. With 8 electrodes,
    // level 1 gives i = 0..4 and level 2 gives i = 0..3: 9 data. With 6 electrodes there are 3 + 2
    // = 5 data.
    for (int n = 1; n <= 2; ++n)
        for (int i = 0; i + n + 2 < electrodes; ++i) {
            // The order is C1 = i + 1, C2 = i, P1 = i + n + 1, P2 = i + n + 2. P1 minus C1 is then
            // n, which is the level the first test expects.
            const std::vector<int> idx = {i + 1, i, i + n + 1, i + n + 2};
            // The current measurement count is the 0-based number of this datum, so the first
            // datum gets 100, the second 110, and so on.
            const double rho = 100.0 + 10.0 * static_cast<double>(s.measurements.size());
            // The survey stores each value and its error divided by the factor, with the error 2 %
            // of the value. Multiplying back by the factor gives rho again.
            s.measurements.emplace_back(idx, rho / s.factor(idx), 0.02 * rho / s.factor(idx));
        }
    return s;
}

// Apparent resistivities of a data set whose values are resistances, or
// apparent resistivities as read.
std::vector<double> apparent(const Main_data_dcr2d& d, bool resistances) {
    std::vector<double> out;
    // The data set is indexed from 1 to ndata. Values are multiplied by their factor only when
    // they are resistances.
    for (std::int32_t i = 1; i <= d.ndata; ++i) out.push_back(resistances ? d.val(i) * d.geo_k(i) : d.val(i));
    return out;
}

// One engine-written KPR file read alone: its header fields, its electrode numbering, factors,
// values, errors and levels, and the state slot it fills.
TEST(SolverDataSet, ReadsAnEngineWrittenKprFile) {
    TestFolder f;
    const orvel::Survey s = dipole_dipole("Line", 0.0, 2.0, 8);
    const std::string path = f / "line.kpr";
    s.writeKPR(path);
    const Main_data_dcr2d d = read(path);

    EXPECT_EQ(d.file_type, "kpr");
    // ASSERT, because the loop below indexes the survey by the data set's datum numbers.
    ASSERT_EQ(d.ndata, static_cast<std::int32_t>(s.measurements.size()));
    EXPECT_EQ(d.spacing, 2.0);
    EXPECT_EQ(d.ncurrent, 2);
    EXPECT_EQ(d.npotential, 2);
    EXPECT_EQ(d.nelectrode, 8);
    // All factors of this dipole-dipole layout are positive, so the set holds resistances; the
    // value checks below rely on this.
    EXPECT_EQ(d.positive_geo_k, 1);
    EXPECT_EQ(d.position_type, 1);
    // One topography point per electrode.
    EXPECT_EQ(d.ntopo, 8);
    EXPECT_EQ(d.model, nullptr);
    for (std::int32_t i = 1; i <= d.ndata; ++i) {
        const orvel::Measurement& m = s.measurements[static_cast<std::size_t>(i - 1)];
        // Electrodes are numbered by x, as the engine numbers them.
        EXPECT_EQ(d.tx_index(1, i), m.electrodes[0] + 1);
        EXPECT_EQ(d.tx_index(2, i), m.electrodes[1] + 1);
        EXPECT_EQ(d.rx_index(1, i), m.electrodes[2] + 1);
        EXPECT_EQ(d.rx_index(2, i), m.electrodes[3] + 1);
        const double k = s.factor(m.electrodes);
        // Compared as a ratio, so the tolerance is relative to the factor.
        EXPECT_NEAR(d.geo_k(i) / k, 1.0, 1e-14);
        // The file holds apparent resistivities at 4 decimals; the data set
        // holds resistances.
        EXPECT_NEAR(d.val(i) * d.geo_k(i), s.apparent(m), 5e-5);
        // The error goes through the same conversion as the value, so it stays 2 % of the apparent
        // resistivity.
        EXPECT_NEAR(d.err(i) * d.geo_k(i), 0.02 * s.apparent(m), 5e-5);
        // Dipole-dipole levels count spacings from B (right of A) to M.
        EXPECT_EQ(d.level(i), m.electrodes[2] - m.electrodes[0]);
    }
    // A KPR read fills only the KPR slot, with one entry per file, and leaves the DAT slot
    // unallocated.
    EXPECT_EQ(dataio_dcr2d::state().d_kpr.size(), 1);
    EXPECT_FALSE(dataio_dcr2d::state().d_dat.allocated());
    EXPECT_EQ(dataio_dcr2d::state().d_kpr(1).file_name, path);
}

// Two KPR files in one list: the shared numbering, the spacing, the order of their data, the
// origin of each datum and the merged surface.
TEST(SolverDataSet, AListOfTwoFilesSharesOneElectrodeNumbering) {
    TestFolder f;
    // Electrodes at 0, 2, ..., 10 m, 5 data.
    const orvel::Survey a = dipole_dipole("A", 0.0, 2.0, 6);
    const orvel::Survey b = dipole_dipole("B", 4.0, 1.0, 6);  // 4..9 m, overlapping a's 4..10 m
    a.writeKPR(f / "a.kpr");
    b.writeKPR(f / "b.kpr");
    // The blanks around the second path check that list entries are trimmed before the file is
    // opened.
    const std::string list = f.write("list.txt", "File: 2\n" + (f / "a.kpr") + "\n  " + (f / "b.kpr") + "  \n");
    const Main_data_dcr2d d = read(list);

    EXPECT_EQ(d.file_type, "kpr");
    EXPECT_EQ(d.ndata, static_cast<std::int32_t>(a.measurements.size() + b.measurements.size()));
    // Spacings 2 and 1, so the set takes 1.
    EXPECT_EQ(d.spacing, 1.0);  // the smaller spacing
    EXPECT_EQ(dataio_dcr2d::state().d_kpr.size(), 2);
    EXPECT_FALSE(dataio_dcr2d::state().d_dat.allocated());
    // Distinct positions: 0, 2, 4, 5, 6, 7, 8, 9, 10.
    const Array2<double>& g = txrx_info_dcr2d::state().pelec_dcr2d;
    // ASSERT, because number_of below searches these rows.
    ASSERT_EQ(g.rows(), 9);
    EXPECT_EQ(d.nelectrode, 9);
    // Finds the global number of the electrode at x by exact comparison in column 1. It returns 0
    // when no row matches, which makes the index checks fail.
    const auto number_of = [&](double x) {
        for (std::ptrdiff_t r = 1; r <= g.rows(); ++r)
            if (g(r, 1) == x) return static_cast<std::int32_t>(r);
        return 0;
    };
    // Data of a.kpr come first, then those of b.kpr, each with global numbers.
    const std::size_t na = a.measurements.size();
    // Global datum k = i + 1 covers a's 5 data first, then b's 5 data.
    for (std::size_t i = 0; i < na + b.measurements.size(); ++i) {
        const orvel::Survey& s = i < na ? a : b;
        const orvel::Measurement& m = s.measurements[i < na ? i : i - na];
        const auto k = static_cast<std::int32_t>(i + 1);
        EXPECT_EQ(d.tx_index(1, k), number_of(s.electrodes[static_cast<std::size_t>(m.electrodes[0])].x));
        EXPECT_EQ(d.rx_index(2, k), number_of(s.electrodes[static_cast<std::size_t>(m.electrodes[3])].x));
        EXPECT_NEAR(d.val(k) * d.geo_k(k), s.apparent(m), 5e-5);
        // Messages name a datum by its file and its number there.
        const dataio_dcr2d::Datum_origin at = dataio_dcr2d::datum_origin(k);
        EXPECT_EQ(at.file, i < na ? f / "a.kpr" : f / "b.kpr");
        EXPECT_EQ(at.datum, static_cast<std::int32_t>(i < na ? i + 1 : i + 1 - na));
    }
    // The two files describe one ground: its surface is the union of their
    // points along the line, one per position.
    ASSERT_EQ(d.ntopo, 9);
    // The merged surface is sorted by x, as the list of positions shows.
    const std::vector<double> positions = {0, 2, 4, 5, 6, 7, 8, 9, 10};
    for (std::int32_t r = 1; r <= d.ntopo; ++r) EXPECT_EQ(d.topo(r, 1), positions[static_cast<std::size_t>(r - 1)]);
}

// One conventional DAT file: its values become resistances and its errors are 1 % of the value
// before conversion.
TEST(SolverDataSet, DatValuesBecomeResistancesWithOnePercentErrors) {
    TestFolder f;
    const std::string path = f.write("w.dat", "W\n1.0\n1\n2\n0\n0\n0 1 100\n1 1 120\n");
    const Main_data_dcr2d d = read(path);
    EXPECT_EQ(d.file_type, "dat");
    ASSERT_EQ(d.ndata, 2);
    EXPECT_EQ(d.position_type, 2);  // conventional files are along the surface
    // The factor of this layout is pi, so the value 120 becomes 120 / pi.
    EXPECT_DOUBLE_EQ(d.geo_k(1), std::numbers::pi);
    EXPECT_DOUBLE_EQ(d.val(2), 120.0 / std::numbers::pi);
    // 1 % of 120 is 1.2, divided by the same factor.
    EXPECT_DOUBLE_EQ(d.err(2), 1.2 / std::numbers::pi);
    // Whole arrays compared with operator==, both levels 1.
    EXPECT_EQ(d.level, (Array1<std::int32_t>{1, 1}));
    EXPECT_EQ(dataio_dcr2d::state().d_dat.size(), 1);
    EXPECT_FALSE(dataio_dcr2d::state().d_kpr.allocated());
}

// Whether a KPR set converts depends on the RHO type and on the sign of every factor.
TEST(SolverDataSet, ValuesStayAsReadUnlessEveryFactorIsPositive) {
    TestFolder f;
    // The header has no RHO Type line; each file below puts its own in front.
    const std::string header =
        "Survey Type: dcr2d\nArray Type: dipole-dipole\nElectrode Spacing: 1\nNumber of Data: 2\n"
        "Number of Electrode: 5\nIP Include: no\nError Include: yes\nPosition Type: th\n"
        "Data Pattern: ec1 ec2 ep1 ep2 rho err\n\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n4 3 0\n5 4 0\n\nList\n";
    // Resistances keep their values.
    Main_data_dcr2d d = read(f.write(
        "r.kpr", header.substr(0, 0) + "RHO Type: resistance\n" + header + "2 1 3 4 0.5 0.01\n3 2 4 5 0.25 0.01\n"));
    // Resistances are taken as they are; positive_geo_k still records that every factor is
    // positive.
    EXPECT_EQ(d.val, (Array1<double>{0.5, 0.25}));
    EXPECT_EQ(d.positive_geo_k, 1);
    // Apparent resistivities with one negative factor (P1 and P2 swapped)
    // keep their values too, and the set says so.
    d = read(f.write("n.kpr", "RHO Type: resistivity\n" + header + "2 1 3 4 50 1\n2 1 4 3 60 1\n"));
    EXPECT_EQ(d.val, (Array1<double>{50, 60}));
    EXPECT_EQ(d.err, (Array1<double>{1, 1}));
    EXPECT_EQ(d.positive_geo_k, 0);
    EXPECT_LT(d.geo_k(2), 0.0);
    // An error column is used only when the header says errors are included.
    std::string no_err = header;
    // The only "yes" in the header is the Error Include answer.
    no_err.replace(no_err.find("yes"), 3, "no");
    d = read(f.write("e.kpr", "RHO Type: resistance\n" + no_err + "2 1 3 4 0.5 0.01\n3 2 4 5 0.25 0.01\n"));
    // The error column of the rows is then ignored and every error is zero.
    EXPECT_EQ(d.err, (Array1<double>{0, 0}));
}

// Spacing from a list of two DAT files with spacings 1 and 2.
TEST(SolverDataSet, DatSpacingIsTheMeanAndKprSpacingTheSmallest) {
    TestFolder f;
    f.write("a.dat", "A\n1\n1\n1\n0\n0\n0 1 100\n");
    f.write("b.dat", "B\n2\n1\n1\n0\n0\n0 2 100\n");
    // The second path is built by putting "b.dat" in place of the trailing "B.DAT", which gives f
    // / "b.dat".
    Main_data_dcr2d d = read(f.write("l.lst", "File: 2\n" + (f / "a.dat") + "\n" +
                                                  (f / "B.DAT").replace((f / "B.DAT").size() - 5, 5, "b.dat") + "\n"));
    // DAT spacings are averaged: (1 + 2) / 2 = 1.5, where KPR lists take the smallest.
    EXPECT_EQ(d.spacing, 1.5);
    EXPECT_EQ(d.ndata, 2);
    EXPECT_EQ(d.level, (Array1<std::int32_t>{1, 1}));
}

TEST(SolverDataSet, DatResistancesOverAHalfSpaceGiveItsResistivity) {
    // An instrument over a homogeneous 100 ohm-m half-space measures
    // V/I = rho G / (2 pi); the file gives that, the data set the system's
    // resistance, and resistance times factor is the resistivity.
    TestFolder f;
    // Each layout holds C1, C2, P1, P2 as x, z pairs.
    const double rho = 100.0;
    // The last layout has elevated electrodes, so the distances there are not along x alone.
    const std::vector<std::array<double, 8>> layouts = {{0, 0, 3, 0, 1, 0, 2, 0},
                                                        {0, 0, 6, 0, 2, 0, 4, 0},
                                                        {1, 0, 0, 0, 3, 0, 4, 0},
                                                        {0, 0, 7, 0.5, 3.5, 0.25, 4.5, 0.3}};
    std::string text = "Half space\n1\n11\n11\nType of measurement (0=app. resistivity,1=resistance)\n1\n" +
                       std::to_string(layouts.size()) + "\n1\n0\n";
    for (const auto& e : layouts) {
        // Distance between electrode c and electrode p of the layout (0 = C1, 1 = C2, 2 = P1, 3 =
        // P2).
        const auto r = [&](int c, int p) { return std::hypot(e[2 * c] - e[2 * p], e[2 * c + 1] - e[2 * p + 1]); };
        // For the first layout (C1 0, C2 3, P1 1, P2 2): 1/1 - 1/2 - 1/2 + 1/1 = 1, so its row
        // holds 100 / (2 pi).
        const double g = 1 / r(0, 2) - 1 / r(0, 3) - 1 / r(1, 2) + 1 / r(1, 3);
        text += "4";
        for (const double v : e) {
            text += ' ';
            text += std::to_string(v);
        }
        char value[64];
        // %.17g keeps the resistance at full double precision, so the 1e-9 check measures only the
        // reader.
        std::snprintf(value, sizeof value, " %.17g\n", rho * g / (2 * std::numbers::pi));
        text += value;
    }
    // The closing "0" line ends the data block.
    const Main_data_dcr2d d = read(f.write("h.dat", text + "0\n"));
    ASSERT_EQ(d.ndata, 4);
    // The data set's factor must be 2 pi / G for every layout, so resistance times factor returns
    // 100 within 1e-9.
    for (std::int32_t i = 1; i <= d.ndata; ++i) EXPECT_NEAR(d.val(i) * d.geo_k(i), rho, 1e-9) << i;
}

// A DAT title of 150 characters, and a KPR profile name and pattern longer than 100 characters,
// are kept whole.
TEST(SolverDataSet, LongLinesAreReadWhole) {
    TestFolder f;
    const std::string title(150, 't');
    const std::string name(140, 'n');
    const Main_data_dcr2d d = read(f.write("long.dat", title + "\n1\n1\n1\n0\n0\n0 1 100\n"));
    EXPECT_EQ(dataio_dcr2d::state().d_dat(1).title, title);
    orvel::Survey s = dipole_dipole(name, 0.0, 1.0, 6);
    // A pattern well beyond 100 characters, with the value columns last.
    s.sourcePattern = std::vector<std::string>{"EC1", "EC2", "EP1", "EP2"};
    // 4 electrode columns, 30 IP columns and RHO: 35 columns in all.
    for (int i = 0; i < 30; ++i) s.sourcePattern->push_back("IP");
    s.sourcePattern->push_back("RHO");
    s.writeKPR(f / "long.kpr");
    const Main_data_dcr2d k = read(f / "long.kpr");
    EXPECT_EQ(dataio_dcr2d::state().d_kpr(1).profile_name, std::string(140, 'n'));
    // ncolumn counts every pattern column, the ones the value ignores included.
    EXPECT_EQ(dataio_dcr2d::state().d_kpr(1).ncolumn, 35);
    EXPECT_NEAR(k.val(1) * k.geo_k(1), s.apparent(s.measurements[0]), 5e-5);
}

TEST(SolverDataSetDeathTest, AnElectrodeOutsideTheDictionariesStops) {
    // Coordinates that compare unequal to themselves match no entry.
    const ThreadsafeDeathTests style;
    // One raw DAT record, filled directly rather than read from a file.
    Array1<ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d> d(1);
    auto& r = d(1);
    r.file_name = "nan.dat";
    r.array_code = 11;
    r.sub_array_code = 1;
    r.ndata = 1;
    r.ncolumn = 10;
    r.xlocation_type = 1;
    // Row layout: electrode count, four x, z pairs (C1, C2, P1, P2), value. P1's x is NaN.
    r.rawdata = Array2<double>::from_rows({{4, 0, 0, 3, 0, std::nan(""), 0, 2, 0, 10}});
    // The dictionary setup stops at the first potential electrode it cannot match and names the
    // record's file.
    ORVEL_EXPECT_FATAL(txrx_info_dcr2d::setup_alldict_dcr2d_dat_file(d),
                       "Potential electrode without a dictionary entry in nan.dat");
}

// A datum is named by its number among the data kept from its file and by
// the line of its row, past rows the filter of non-positive values dropped
// and in whichever file of a list it stands.
TEST(SolverDataSetDeathTest, AResponseThatIsNoNumberStopsNamingItsDatumAndLine) {
    // Each case reads a file or list, makes one value NaN and checks that the message names the
    // right file, datum, line and electrodes.
    const ThreadsafeDeathTests style;
    TestFolder f;
    const std::string line = f / "line.kpr";
    dipole_dipole("Line", 0.0, 2.0, 8).writeKPR(line);
    // Wenner rows on lines 22 to 24 (KPR) and 7 to 9 (DAT); the second is not positive.
    const std::string kpr = f.write("w.kpr",
                                    "Survey Type: DCR2D\nProfile Name: W\nArray Type: wenner\nElectrode Spacing: 1\n"
                                    "Number of Data: 3\nNumber of Electrode: 6\nRHO Type: resistivity\nIP Include: no\n"
                                    "Error Include: Yes\nPosition Type: true horizon\n"
                                    "Data Pattern: EC1 EC2 EP1 EP2 RHO ERR\n\nElectrode Position\n1 0 0\n2 1 0\n3 2 0\n"
                                    "4 3 0\n5 4 0\n6 5 0\n\nList\n1 4 2 3 100 1\n2 5 3 4 -100 1\n3 6 4 5 100 1\n");
    const std::string dat = f.write("w.dat", "W\n1\n1\n3\n0\n0\n0 1 100\n1 1 -100\n2 1 100\n");
    // w.kpr keeps 2 data, so global datum 5 of the list is datum 3 of line.kpr.
    const std::string list = f.write("list.txt", "File: 2\n" + kpr + "\n" + line + "\n");
    struct Case {
        std::string path;
        std::int32_t datum;  // of the data set
        std::string message;
    };
    // Datum 3 of line.kpr is level 1, i = 2: electrodes 3, 2, 4, 5 at 6, 4, 8 and 10 m.
    const Case cases[] = {
        {line, 3, "at datum 3 of .*line.kpr at line 26 \\(C1 x = 6 m, z = 0 m; C2 x = 4 m, z = 0 m; P1 x = 8 m, "
                  "z = 0 m; P2 x = 10 m, z = 0 m\\)"},
        {kpr, 2, "at datum 2 of .*w.kpr at line 24 \\(C1 x = 2 m, z = 0 m; C2 x = 5 m"},
        {dat, 2, "at datum 2 of .*w.dat at line 9 \\(C1 x = 2 m, z = 0 m; C2 x = 5 m"},
        {list, 2, "at datum 2 of .*w.kpr at line 24 \\(C1 x = 2 m"},
        {list, 5, "at datum 3 of .*line.kpr at line 26 \\(C1 x = 6 m"},
    };
    for (const Case& c : cases) {
        Main_data_dcr2d d = read(c.path);
        // Must pass before the value is changed, so a failure below comes from the NaN alone.
        dataio_dcr2d::refuse_nonfinite_response(d);  // every value is a number
        // val is indexed by the set's global datum number, not by the datum number within the
        // file.
        d.val(c.datum) = std::nan("");
        ORVEL_EXPECT_FATAL(dataio_dcr2d::refuse_nonfinite_response(d),
                           "The calculated response is not a finite number " + c.message)
            << c.path;
    }
}

// The tag of a read chooses which slot of the shared state gets the raw file.
TEST(SolverDataSet, TagsFillTheirOwnSlots) {
    TestFolder f;
    const std::string path = f.write("w.dat", "W\n1.0\n1\n1\n0\n0\n0 1 100\n");
    // Tag "df" fills the d0 DAT slot and leaves d0_kpr unallocated.
    read(path, "df");
    EXPECT_EQ(dataio_dcr2d::state().d0_dat.size(), 1);
    EXPECT_FALSE(dataio_dcr2d::state().d0_kpr.allocated());
    read(path, "rf");
    EXPECT_EQ(dataio_dcr2d::state().r0_dat(1).file_name, path);
    // Emptied so that the check below sees only what the "xx" read does.
    dataio_dcr2d::state().d_dat.deallocate();
    read(path, "xx");  // another tag reads privately
    EXPECT_FALSE(dataio_dcr2d::state().d_dat.allocated());
}

// Each bad list or file stops the read with a message naming the file, and usually the list it
// stands in.
TEST(SolverDataSetDeathTest, ListsAndFilesThatCannotBeReadStop) {
    const ThreadsafeDeathTests style;
    TestFolder f;
    const std::string a = f.write("a.dat", "A\n1\n1\n1\n0\n0\n0 1 100\n");
    const std::string b = f.write("b.kpr", "x");
    // p.dat has a different electrodes-per-datum count from a.dat, which the list case below
    // needs.
    const std::string p = f.write("p.dat", "P\n1\n11\n2\nType\n0\n1\n1\n0\n2 0 0 2 0 50\n");
    // Its values are -100 and 0, so zero is not taken as positive either.
    const std::string neg = f.write("neg.dat", "N\n1\n1\n2\n0\n0\n0 1 -100\n1 1 0\n");
    struct Case {
        std::string list, message;
    };
    // The list is rewritten to l.txt for each case, so every message names that file.
    const Case cases[] = {
        {"File: 3\n" + a + "\n" + b + "\n" + a + "\n",
         " Data files are not consistence!!!\n DAT and KPR files in .*l.txt"},
        {"File: 2\n" + (f / "notes.txt") + "\n" + a + "\n", "Neither a DAT nor a KPR file: .*notes.txt in .*l.txt"},
        {"File: 3\n" + a + "\n" + a + "\n", "Fewer data files than the count in .*l.txt"},
        {"File: 0\n", "Invalid number of data files in"},
        {"File: two\n" + a + "\n", "Invalid number of data files in"},
        {"", "Empty data list file in"},
        {"File: 2\n" + a + "\n" + p + "\n", "Electrodes per datum differ from the first data file in .*p.dat"},
        {"File: 1\n" + neg + "\n", "No positive data value in .*neg.dat"},
        {"File: 1\n" + (f / "gone.dat") + "\n", "Cannot open data file: .*gone.dat"},
    };
    // Each case reads a fresh data set, so no state from an earlier case is reused.
    for (const Case& c : cases) {
        const std::string list = f.write("l.txt", c.list);
        ORVEL_EXPECT_FATAL(Main_data_dcr2d().read(list), c.message) << c.list;
    }
    // A list path that does not exist gives its own message.
    ORVEL_EXPECT_FATAL(Main_data_dcr2d().read(f / "nolist"), "Cannot open data list file: .*nolist");
}

// The output file name built from the input file name fn, the result name rf, a kind, an index and
// an extension.
TEST(SolverDataSet, OutputNames) {
    struct Case {
        std::string fn, rf;
        int kind, index;
        std::string ext, expected;
    };
    // With kind 0 (and 7 here) the name starts from rf plus the index; with kinds 1 and 2 it
    // starts from fn's directory and stem. The expected strings are the rules; rf's trailing
    // blanks are trimmed.
    const Case cases[] = {
        {"/d/a.kpr", "/w/result_inv_000", 0, 1, ".kpr", "/w/result_inv_1_000.kpr"},
        {"/d/a.kpr", "/runs/r/result_inv_003", 0, 2, ".kpr", "/runs/r/result_inv_2_003.kpr"},
        {"/d/a.dat", "/w/R", 0, 1, ".dat", "/w/R_1.dat"},
        {"/d/a.dat", "/w/R   ", 0, 12, ".dat", "/w/R_12.dat"},
        {"/d/a.dat", "R_003", 0, 1, ".dat", "R_003_1.dat"},
        {"/d/a.dat", "./R_004", 0, 1, ".dat", "./R_004_1.dat"},
        {"/d/a.dat", "/R_004", 0, 1, ".dat", "/R_1_004.dat"},
        {"/d/a.dat", "/a_b/R", 0, 1, ".dat", "/a_b/R_1.dat"},
        {"/d/a.dat", "/w/R", 7, 1, ".dat", "/w/R_1.dat"},
        {"/d/line1.kpr", "corrected", 2, 1, ".kpr", "/d/line1_corrected.kpr"},
        {"/d/LINE1.KPR", "x", 2, 1, ".kpr", "/d/LINE1_x.kpr"},
        {"/d/line1.kpr", "model.m2d", 1, 1, ".kpr", "/d/line1_model.kpr"},
        {"/d/line1.kpr", "model", 1, 1, ".kpr", "/d/line1_.kpr"},
    };
    // rf is streamed so that a failure shows which case it was.
    for (const Case& c : cases)
        EXPECT_EQ(dataio_dcr2d::output_name(c.fn, c.rf, c.kind, c.index, c.ext), c.expected) << c.rf;
}

// Writing a list's set makes one response file per input file, numbered by its place in the list.
TEST(SolverDataSet, ResponsesAreWrittenPerInputFileAndReadBackByTheEngine) {
    TestFolder f;
    const orvel::Survey a = dipole_dipole("A", 0.0, 2.0, 6);
    const orvel::Survey b = dipole_dipole("B", 4.0, 1.0, 6);
    a.writeKPR(f / "a.kpr");
    b.writeKPR(f / "b.kpr");
    // Each file has 5 data, so a holds data 1 to 5 and b holds data 6 to 10.
    Main_data_dcr2d d = read(f.write("list.txt", "File: 2\n" + (f / "a.kpr") + "\n" + (f / "b.kpr") + "\n"));
    // A response: the observed resistances times 1.5.
    for (std::int32_t i = 1; i <= d.ndata; ++i) d.val(i) *= 1.5;
    // Kind 0 with rf result_inv_002 gives result_inv_1_002.kpr and result_inv_2_002.kpr, as in the
    // OutputNames table.
    d.write(f / "result_inv_002", 0);

    const orvel::Survey* inputs[] = {&a, &b};
    for (int k = 1; k <= 2; ++k) {
        // File k holds the data of input k, in the same order.
        const std::string name = f / ("result_inv_" + std::to_string(k) + "_002.kpr");
        const orvel::Survey r = orvel::Survey::read(name, 5.0);
        const orvel::Survey& s = *inputs[k - 1];
        ASSERT_EQ(r.measurements.size(), s.measurements.size());
        for (std::size_t i = 0; i < s.measurements.size(); ++i) {
            EXPECT_EQ(r.measurements[i].electrodes, s.measurements[i].electrodes);
            // A tolerance of 1e-5 allows for the precision the written file keeps.
            EXPECT_NEAR(r.apparent(r.measurements[i]) / (1.5 * s.apparent(s.measurements[i])), 1.0, 1e-5);
        }
    }
}

// DAT files of every kind: the engine reads the solver's response file with
// the apparent resistivities of the data set to the precision of the format.
TEST(SolverDataSet, DatResponsesReadBackByTheEngine) {
    // For each kind of DAT file, the set agrees with the engine's survey and its written response
    // rereads to the same apparent resistivities.
    TestFolder f;
    struct Case {
        const char* name;
        std::string text;
    };
    // Commas, blanks and tabs as separators, a topography block, along-surface positions,
    // resistances, and elevations.
    const Case cases[] = {
        {"conventional.dat", "Conv\n1.5\n3\n3\n1\n0\n3, 1.5, 1, 80\n4.5 1.5 2 90\n6\t1.5\t1\t85\n0\n"},
        {"gradient.dat", "Grad\n1\n15\n2\n0\n0\n0 1 2 60\n1 1 1 70\n0\n0\n"},
        {"along.dat",
         "Along\n1\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n0\n2\n2\n0\n"
         "4 0 0 3 1 1 0.5 2 0.75 50\n4 1 0.5 4 1.5 2 0.75 3 1 55\n2\n0 0\n4 1.5\n0\n0\n"},
        {"resistance.dat",
         "Res\n1\n11\n7\nType of measurement (0=app. resistivity,1=resistance)\n1\n2\n1\n0\n"
         "4 0 0 3 0 1 0 2 0 5.3\n4 1 0 6 0 3 0 4 0 0.42\n"},
        {"elevations.dat", "Elev\n2\n11\n1\nType\n0\n1\n1\n0\n4 0 100 6 101 2 100.5 4 100.25 70\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = f.write(c.name, c.text);
        const orvel::Survey s = orvel::Survey::read(path, 3.0);
        Main_data_dcr2d d = read(path);
        ASSERT_EQ(d.ndata, static_cast<std::int32_t>(s.measurements.size()));
        const std::string base = f / (std::string("R") + c.name);
        // ".dat" is cut from the base; the writer appends "_1.dat" for the only input file.
        d.write(base.substr(0, base.size() - 4), 0);
        const std::string out = base.substr(0, base.size() - 4) + "_1.dat";
        const orvel::Survey r = orvel::Survey::read(out, 3.0);
        ASSERT_EQ(r.measurements.size(), s.measurements.size());
        EXPECT_EQ(r.array, s.array);
        EXPECT_EQ(r.alongSurface, s.alongSurface);
        for (std::size_t i = 0; i < s.measurements.size(); ++i) {
            const double expected = s.apparent(s.measurements[i]);
            // Engine rereading against the engine's original values, within the written precision.
            EXPECT_NEAR(r.apparent(r.measurements[i]) / expected, 1.0, 1e-5);
            // The data set itself (resistances: every factor is positive)
            // agrees with the engine's reading.
            EXPECT_NEAR(apparent(d, true)[i] / expected, 1.0, 1e-12);
        }
    }
}

// In a list, a file whose factors are all positive is converted back to apparent resistivities on
// writing, and a file that was kept as read is written as read.
TEST(SolverDataSet, EachFileIsConvertedBackAsItWasConvertedOnReading) {
    TestFolder f;
    // a.dat converts (positive factors); b.dat has a datum with P1 and P2
    // swapped (negative factor) and keeps its apparent resistivities.
    const std::string a = f.write("a.dat", "A\n1\n11\n1\nType\n0\n1\n1\n0\n4 0 0 3 0 1 0 2 0 100\n");
    const std::string b =
        f.write("b.dat", "B\n1\n11\n1\nType\n0\n2\n1\n0\n4 0 0 3 0 1 0 2 0 90\n4 0 0 3 0 2 0 1 0 80\n");
    // a.dat's factor is pi, so val(1) = 100 / pi.
    Main_data_dcr2d d = read(f.write("l.txt", "File: 2\n" + a + "\n" + b + "\n"));
    EXPECT_NEAR(d.val(1), 100.0 / std::numbers::pi, 1e-12);
    EXPECT_EQ(d.val(2), 90.0);
    EXPECT_EQ(d.val(3), 80.0);
    EXPECT_EQ(d.positive_geo_k, 0);
    // One file per input: R_1.dat for a.dat and R_2.dat for b.dat.
    d.write(f / "R", 0);
    // Takes the text after the last blank of data row `row`, counting rows after the first 9 lines
    // of the written file.
    const auto value_of = [](const std::string& text, int row) {
        std::size_t at = 0;
        // Stepping past 9 + row newlines lands on the start of the wanted line.
        for (int i = 0; i < 9 + row; ++i) at = text.find('\n', at) + 1;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        return std::stod(line.substr(line.rfind(' ') + 1));
    };
    // 100 / pi times pi gives back exactly 100.
    EXPECT_EQ(value_of(contents(f / "R_1.dat"), 0), 100.0);
    EXPECT_EQ(value_of(contents(f / "R_2.dat"), 0), 90.0);
    EXPECT_EQ(value_of(contents(f / "R_2.dat"), 1), 80.0);
}

// Resistances under a negative geometric factor (potential electrodes in the
// other order) are negative; their apparent resistivity is what counts, as in
// the engine, and a set with such a factor holds apparent resistivities.
TEST(SolverDataSet, ResistancesUnderNegativeFactorsAreKeptByTheirApparentResistivity) {
    // The same three data as DAT and as KPR; the engine keeps two of them, and the solver must
    // keep the same two.
    TestFolder f;
    // The second row swaps P1 and P2 and has a negative resistance, so its apparent resistivity is
    // positive.
    const std::string dat = f.write("r.dat",
                                    "Res\n1\n11\n1\nType of measurement (0=app. resistivity,1=resistance)\n1\n3\n1\n0\n"
                                    "4 0 0 3 0 1 0 2 0 0.5\n4 0 0 3 0 2 0 1 0 -0.5\n4 1 0 4 0 3 0 2 0 0.4\n0\n");
    const std::string kpr =
        f.write("r.kpr",
                "Survey Type: dcr2d\nArray Type: wenner\nElectrode Spacing: 1\nNumber of Data: 3\n"
                "Number of Electrode: 5\nRHO Type: resistance\nIP Include: no\nError Include: yes\n"
                "Position Type: th\nData Pattern: ec1 ec2 ep1 ep2 rho err\n\nElectrode Position\n1 0 0\n2 1 0\n"
                "3 2 0\n4 3 0\n5 4 0\n\nList\n1 4 2 3 0.5 0.01\n1 4 3 2 -0.5 0.01\n2 5 4 3 0.4 0.01\n");
    // Both formats go through the same checks, with the extension choosing the output name.
    for (const std::string& path : {dat, kpr}) {
        SCOPED_TRACE(path);
        const orvel::Survey s = orvel::Survey::read(path, 1.0);
        // The solver must keep the same data as the engine, in the same order, for the comparison
        // below to line up.
        ASSERT_EQ(s.measurements.size(), 2u);
        Main_data_dcr2d d = read(path);
        ASSERT_EQ(d.ndata, 2);
        EXPECT_EQ(d.positive_geo_k, 0);
        for (std::int32_t i = 1; i <= d.ndata; ++i) {
            const orvel::Measurement& m = s.measurements[static_cast<std::size_t>(i - 1)];
            // With positive_geo_k 0 the values are apparent resistivities and are compared with
            // the engine's directly.
            EXPECT_NEAR(d.val(i) / s.apparent(m), 1.0, 1e-12) << i;
            EXPECT_GT(d.err(i), 0.0) << i;
        }
        const std::string ext = path.substr(path.size() - 4);
        // For example, r.dat is written under base "Rdat" and reread as Rdat_1.dat.
        d.write(f / ("R" + ext.substr(1)), 0);
        const orvel::Survey r = orvel::Survey::read(f / ("R" + ext.substr(1) + "_1" + ext), 1.0);
        ASSERT_EQ(r.measurements.size(), s.measurements.size());
        for (std::size_t i = 0; i < s.measurements.size(); ++i)
            EXPECT_NEAR(r.apparent(r.measurements[i]) / s.apparent(s.measurements[i]), 1.0, 1e-5) << i;
    }
}

// Files written by other programs: the solver reads the data the engine reads.
void expect_read_as_by_the_engine(const std::string& path) {
    // Compares data count, factor and apparent resistivity datum by datum, as ratios within 1e-12.
    SCOPED_TRACE(path);
    const orvel::Survey s = orvel::Survey::read(path, 5.0);
    const Main_data_dcr2d d = read(path);
    ASSERT_EQ(d.ndata, static_cast<std::int32_t>(s.measurements.size()));
    // Values are resistances when every factor is positive, else apparent
    // resistivities.
    const bool resistances = d.positive_geo_k == 1;
    const auto rho = apparent(d, resistances);
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        const orvel::Measurement& m = s.measurements[i];
        // The factor is compared too, so a sign or geometry difference does not hide behind a
        // matching product.
        EXPECT_NEAR(d.geo_k(static_cast<std::int32_t>(i + 1)) / s.factor(m.electrodes), 1.0, 1e-12) << i;
        EXPECT_NEAR(rho[i] / s.apparent(m), 1.0, 1e-12) << i;
    }
}

// Fixture files from other programs.
TEST(SolverDataSet, DatFilesOfOtherProgramsAreReadAsTheEngineReadsThem) {
    // CR LF, commas, tabs, elevations, resistances with chargeabilities, a
    // topography block, blank lines at the end.
    for (const char* name : {"dat/general_tabs_topo.dat", "dat/wenner_crlf_commas.dat"})
        expect_read_as_by_the_engine((std::filesystem::path(ORVEL_FIXTURES_DIR) / name).string());
}

// A file saved from a spreadsheet or a word processor may separate its numbers
// by no-break, em or ideographic spaces: the engine opens it, and the solver
// reads it as the engine does.
TEST(SolverDataSet, DatFilesWithUnicodeSpacesAreReadAsTheEngineReadsThem) {
    // Each file is rewritten with every blank and tab replaced by a Unicode space, cycling through
    // three kinds of space.
    TestFolder folder;
    std::vector<std::string> files = {
        (std::filesystem::path(ORVEL_FIXTURES_DIR) / "dat/general_tabs_topo.dat").string(),
        (std::filesystem::path(ORVEL_FIXTURES_DIR) / "dat/wenner_crlf_commas.dat").string()};
    SharedFiles shared;
    const std::string real = shared_data_file("resipy_general_ws_topoz.dat");
    if (shared.has(real)) files.push_back(real);
    // UTF-8 sequences of more than one byte each, so the reader cannot treat them as single
    // characters.
    const char* const spaces[] = {"\u00A0", "\u2003", "\u3000"};
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string spaced;
        std::size_t k = 0;
        // Only blanks and tabs are replaced; line ends stay, CR LF included.
        for (const char ch : text) {
            if (ch == ' ' || ch == '\t')
                spaced += spaces[k++ % 3];
            else
                spaced += ch;
        }
        // A file with no blank or tab would be checked unchanged, so at least one replacement is
        // required.
        ASSERT_GT(k, 0u) << file;
        expect_read_as_by_the_engine(folder.write(std::filesystem::path(file).filename().string(), spaced));
    }
    // The skip comes after the loop, so the files that are present are still checked.
    if (shared.incomplete()) GTEST_SKIP() << shared.missing();
}

// Shared data files from the field, checked only when present.
TEST(SolverDataSet, RealDatFilesAreReadAsTheEngineReadsThem) {
    for (const char* name : {"resipy_wenner_blocks.dat", "chiapas_nah2_dd_waterborne.dat",
                             "resipy_general_multigradient.dat", "resipy_general_ws_topoz.dat"}) {
        const std::string path = shared_data_file(name);
        // GTEST_SKIP returns from the test, so the files after a missing one are not checked
        // either.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared data not present";
        expect_read_as_by_the_engine(path);
    }
}

// The engine rejects this file's topography block, and the solver must stop on it too.
TEST(SolverDataSetDeathTest, AFileWithAnUnknownTopographyBlockStops) {
    const std::string path = shared_data_file("resipy_dd_topo.dat");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared data not present";
    // Checked first, so the fatal read below refuses a file the engine also refuses.
    EXPECT_THROW(orvel::Survey::read(path, 5.0), orvel::EngineError);
    const ThreadsafeDeathTests style;
    // The message names the file.
    ORVEL_EXPECT_FATAL(Main_data_dcr2d().read(path), "Invalid topography in .*resipy_dd_topo.dat");
}

}  // namespace
