#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "DataTestSupport.hpp"
#include "core/survey/ascii_dcr2d_dat_datafile.hpp"
#include "core/survey/ascii_dcr2d_kpr_datafile.hpp"
#include "core/survey/data_factor_dcr2d.hpp"
#include "core/survey/data_filter_dcr2d.hpp"
#include "core/survey/extract_dcr2d_electrode_position.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace {

using ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d;
using ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d;
namespace epos = extract_dcr2d_electrode_position;

// A general DAT file of sub-array `code` (x-location type 1) from its rows.
std::string general_dat(const TestFolder& f, const std::string& name, int code, const std::vector<std::string>& rows,
                        double spacing = 1.0, int xlocation = 1) {
    std::string text = name + "\n" + std::to_string(spacing) + "\n11\n" + std::to_string(code) + "\nType\n0\n" +
                       std::to_string(rows.size()) + "\n" + std::to_string(xlocation) + "\n0\n";
    for (const auto& r : rows) text += r + "\n";
    return f.write(name, text);
}

Dat_file_rawdata_dcr2d read_dat(const std::string& path) {
    Dat_file_rawdata_dcr2d d;
    d.file_name = path;
    d.read_dcr2d_dat_datafile();
    return d;
}

Array2<double> column_pairs(std::initializer_list<std::pair<double, double>> xz) {
    Array2<double> p(static_cast<std::ptrdiff_t>(xz.size()), 2);
    std::ptrdiff_t i = 0;
    for (const auto& [x, z] : xz) {
        ++i;
        p(i, 1) = x;
        p(i, 2) = z;
    }
    return p;
}

// Each step along the ground keeps its horizontal share, ds cos(slope), with
// no rounding, so a line on a slope keeps its true length.
TEST(SolverElectrodePositions, AlongSurfacePositionsBecomeHorizontal) {
    const double deg = std::numbers::pi / 180.0;
    const double s70 = 10.0 * std::sin(70.0 * deg);
    const double s04 = 10.0 * std::sin(0.4 * deg);
    const auto level = [](double ds, double dz) { return std::sqrt(ds * ds - dz * dz); };
    struct Case {
        const char* what;
        Array2<double> given;
        std::vector<double> horizontal;
    };
    const Case cases[] = {
        {"30 degrees", column_pairs({{0, 0}, {10, 0}, {20, 5}}), {0, 10, 10 + 10 * std::cos(30 * deg)}},
        {"0.4 degrees", column_pairs({{0, 0}, {10, s04}}), {0, 10 * std::cos(0.4 * deg)}},
        {"0.7 degrees", column_pairs({{0, 0}, {10, 0.12}, {20, 0.24}}), {0, level(10, 0.12), 2 * level(10, 0.12)}},
        {"14 degrees at 0.25 m",
         column_pairs({{0, 0}, {0.25, 0.25 * std::sin(14 * deg)}}),
         {0, 0.25 * std::cos(14 * deg)}},
        {"70 degrees is taken as 65", column_pairs({{0, 0}, {10, s70}}), {0, s70 / std::tan(65 * deg)}},
        {"-70 degrees is taken as -65", column_pairs({{0, s70}, {10, 0}}), {0, s70 / std::tan(65 * deg)}},
        {"no step and a step steeper than the slope",
         column_pairs({{0.25, 0}, {10.04, 0}, {10.04, 1}, {11, 3}}),
         {0.25, 10.04, 10.04, 11.0}},
        {"one electrode", column_pairs({{3.14159, 2}}), {3.14159}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Array2<double> p = c.given;
        epos::adjust_position_dcr2d(p, 2);
        ASSERT_EQ(p.cols(), 4);
        for (std::ptrdiff_t i = 1; i <= p.rows(); ++i) {
            EXPECT_NEAR(p(i, 1), c.horizontal[static_cast<std::size_t>(i - 1)], 1e-12);
            EXPECT_EQ(p(i, 2), c.given(i, 2));
            EXPECT_EQ(p(i, 3), c.given(i, 1));
            EXPECT_EQ(p(i, 4), c.given(i, 2));
        }
    }
    // Horizontal positions stay exactly as given.
    for (const int ptype : {0, 1, 7}) {
        Array2<double> p = column_pairs({{0.123456, 0}, {10.987654, 5}});
        epos::adjust_position_dcr2d(p, ptype);
        EXPECT_EQ(p(2, 1), 10.987654);
        EXPECT_EQ(p(2, 3), 10.987654);
    }
}

// On a level line the along-surface distances are the horizontal positions;
// stepping them onto a 0.1 m grid would stretch an array of 0.25 m spacing to
// 0.3 m per electrode and so model other electrodes than the data's.
TEST(SolverElectrodePositions, LevelAlongSurfaceLineKeepsItsPositions) {
    for (const double z : {0.0, 1.5}) {
        SCOPED_TRACE(z);
        Array2<double> p = column_pairs({{0, z}, {0.25, z}, {0.5, z}, {0.75, z}, {11.75, z}});
        epos::adjust_position_dcr2d(p, 2);
        for (std::ptrdiff_t i = 1; i <= p.rows(); ++i) EXPECT_EQ(p(i, 1), p(i, 3));
        // Decimal positions as typed: summing their differences again would
        // give 0.44999999999999996 for the electrode at 0.45.
        Array2<double> d = column_pairs({{0, z}, {0.1, z}, {0.45, z}, {0.7, z}, {1.8, z}});
        epos::adjust_position_dcr2d(d, 2);
        for (std::ptrdiff_t i = 1; i <= d.rows(); ++i) EXPECT_EQ(d(i, 1), d(i, 3));
    }
    // A conventional file (always along the surface) with a 0.25 m spacing:
    // the modelled electrodes stand where the data say.
    TestFolder f;
    const std::string path = f.write("w.dat", "w\n0.25\n1\n2\n0\n0\n0 0.25 100\n0.25 0.25 110\n0\n");
    Dat_file_rawdata_dcr2d d = read_dat(path);
    epos::electrode_position_dcr2d_dat(d);
    ASSERT_EQ(d.pelec.rows(), 5);
    for (std::ptrdiff_t i = 1; i <= d.pelec.rows(); ++i) EXPECT_EQ(d.pelec(i, 1), 0.25 * static_cast<double>(i - 1));
}

TEST(SolverElectrodePositions, DatElectrodesAreTheDistinctPositionsSortedByX) {
    TestFolder f;
    Dat_file_rawdata_dcr2d d = read_dat(
        general_dat(f, "a.dat", 1,
                    {"4 3 0 0 0 2 0 1 0 10", "4 0 0 3 0 1 0 2 0 10", "4 1 0 4 0 2 0 3 0 10", "4 1 0 2 0 3 0 4 0 9"}));
    // The reader refuses a file whose electrodes stand at one x at two
    // heights; a record that holds them (C1 of datum 4 half a metre down)
    // keeps both.
    d.rawdata(4, 3) = 0.5;
    epos::electrode_position_dcr2d_dat(d);
    EXPECT_EQ(d.nelectrode, 6);
    // Equal x keeps the order in which the slots met them: (1, 0) comes from
    // slot 1 of datum 3, (1, 0.5) from slot 1 of datum 4.
    EXPECT_EQ(d.pelec, (Array2<double>::from_rows(
                           {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 0.5, 1, 0.5}, {2, 0, 2, 0}, {3, 0, 3, 0}, {4, 0, 4, 0}})));

    // Without topography the topography is the electrode table; the two
    // electrodes at x = 1 give the ground two depths there, which is told.
    epos::compute_topo_dat_dcr2d(d);
    EXPECT_EQ(d.ntopo, 6);
    EXPECT_EQ(d.topo, d.pelec);
    EXPECT_NE(d.surface_fault.find("Two electrodes of " + d.file_name), std::string::npos) << d.surface_fault;
    // A file point stands for the electrodes at its x: the ground is the
    // file's there, once.
    d.topo = column_pairs({{2, 0}, {1, -0.5}, {5, 0}});
    d.ntopo = 3;
    epos::compute_topo_dat_dcr2d(d);
    EXPECT_EQ(d.topo, (Array2<double>::from_rows(
                          {{0, 0, 0, 0}, {1, -0.5, 1, -0.5}, {2, 0, 2, 0}, {3, 0, 3, 0}, {4, 0, 4, 0}, {5, 0, 5, 0}})));
    EXPECT_EQ(d.ntopo, 6);
    EXPECT_EQ(d.surface_fault, "");
}

TEST(SolverElectrodePositions, KprElectrodesComeFromTheElectrodeBlock) {
    Kpr_file_rawdata_dcr2d d;
    d.nelectrode = 3;
    d.position_type_index = 2;
    d.electrode_position = Array2<double>::from_rows({{1, 0, 0}, {2, 10, 0}, {3, 20, 5}});
    epos::electrode_position_dcr2d_kpr(d);
    // 10 m along a 30 degree slope is 8.66 m across.
    EXPECT_NEAR(d.pelec(3, 1), 10.0 + std::sqrt(75.0), 1e-12);
    d.pelec(3, 1) = 0.0;
    EXPECT_EQ(d.pelec, (Array2<double>::from_rows({{0, 0, 0, 0}, {10, 0, 10, 0}, {0, 5, 20, 5}})));
}

// Surface positions and depths closer than the merge step are one: each
// cluster takes the value most of its members have, the electrodes and the
// surface alike, and a surface point that then repeats its neighbour goes.
TEST(SolverGlobalElectrodes, CloseSurfacePositionsAndDepthsAreMerged) {
    txrx_info_dcr2d::state().reset();
    txtypes_dcr2d::state().reset();
    rxtypes_dcr2d::state().reset();
    Array2<double> topo = Array2<double>::from_rows({{0, 0, 0, 0},
                                                     {1, 0, 1, 0},
                                                     {1.0000004, 0, 1.0000004, 0},
                                                     {2, 2e-6, 2, 2e-6},
                                                     {3, 0, 3, 0},
                                                     {4, 0.003, 4, 0.003}});
    std::int32_t n = 6;
    txrx_info_dcr2d::state().pelec_dcr2d = Array2<double>::from_rows({{1, 0, 1, 0}, {2, 2e-6, 2, 2e-6}});
    txrx_info_dcr2d::merge_close_positions_dcr2d(topo, n, 1e-3);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(
        topo,
        (Array2<double>::from_rows({{0, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 2, 2e-6}, {3, 0, 3, 0}, {4, 0.003, 4, 0.003}})));
    // The file pair of the electrode stays as the file gave it.
    EXPECT_EQ(txrx_info_dcr2d::state().pelec_dcr2d, (Array2<double>::from_rows({{1, 0, 1, 0}, {2, 0, 2, 2e-6}})));

    // A gentle slope of points closer in depth than the step keeps its relief
    // in steps no finer than the merge step.
    txrx_info_dcr2d::state().reset();
    topo = Array2<double>::from_rows({{0, 0, 0, 0},
                                      {1, 0.0004, 1, 0.0004},
                                      {2, 0.0008, 2, 0.0008},
                                      {3, 0.0012, 3, 0.0012},
                                      {4, 0.0016, 4, 0.0016},
                                      {5, 0.002, 5, 0.002},
                                      {6, 0.0024, 6, 0.0024}});
    n = 7;
    txrx_info_dcr2d::merge_close_positions_dcr2d(topo, n, 1e-3);
    ASSERT_EQ(n, 7);
    const std::vector<double> depths{0, 0, 0, 0.0012, 0.0012, 0.0012, 0.0024};
    for (std::int32_t i = 1; i <= n; ++i) EXPECT_EQ(topo(i, 2), depths[static_cast<std::size_t>(i - 1)]) << i;
}

TEST(SolverGlobalElectrodes, DataSetsShareOneNumbering) {
    TestFolder f;
    Array1<Dat_file_rawdata_dcr2d> d(2);
    // Electrode 5 m stands in both sets; 2 m has z 0 in the first set and 0.5
    // in the second, which makes two electrodes.
    d(1) = read_dat(general_dat(f, "a.dat", 1, {"4 0 0 3 0 1 0 2 0 10", "4 2 0 5 0 3 0 4 0 10"}));
    d(2) = read_dat(general_dat(f, "b.dat", 1, {"4 2 0.5 8 0 5 0 6 0 10"}));
    txrx_info_dcr2d::setup_alldict_dcr2d_dat_file(d);

    const Array2<double>& g = txrx_info_dcr2d::state().pelec_dcr2d;
    ASSERT_EQ(g.rows(), 9);
    EXPECT_EQ((std::array{g(3, 1), g(3, 2), g(4, 1), g(4, 2)}), (std::array{2.0, 0.0, 2.0, 0.5}));
    EXPECT_EQ(d(1).tx_index, (Array2<std::int32_t>::from_rows({{1, 3}, {5, 7}})));
    EXPECT_EQ(d(1).rx_index, (Array2<std::int32_t>::from_rows({{2, 5}, {3, 6}})));
    EXPECT_EQ(d(2).tx_index, (Array2<std::int32_t>::from_rows({{4}, {9}})));
    EXPECT_EQ(d(2).rx_index, (Array2<std::int32_t>::from_rows({{7}, {8}})));
    EXPECT_FALSE(txrx_info_dcr2d::state().txrx_state.allocated());

    // Roles: 3 and 5 are current and potential electrodes, 2 only potential.
    std::vector<std::int32_t> tx, rx;
    for (const auto& e : txtypes_dcr2d::state().txdict_dcr2d) tx.push_back(e.id);
    for (const auto& e : rxtypes_dcr2d::state().rxdict_dcr2d) rx.push_back(e.id);
    EXPECT_EQ(tx, (std::vector<std::int32_t>{1, 3, 4, 5, 7, 9}));
    EXPECT_EQ(rx, (std::vector<std::int32_t>{2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(txtypes_dcr2d::state().txdict_dcr2d(2).value, 1e-10);
    EXPECT_EQ(txtypes_dcr2d::state().txdict_dcr2d(3).location, (std::array<double, 4>{2, 0.5, 2, 0.5}));
}

TEST(SolverGlobalElectrodes, LevelsCountSpacingsFromTheCurrentElectrode) {
    TestFolder f;
    Array1<Dat_file_rawdata_dcr2d> d(4);
    // Wenner with spacing 10: M at 20 from A gives level 2, at 19.99 level 1.
    d(1) = read_dat(general_dat(f, "w.dat", 1, {"4 0 0 30 0 20 0 25 0 1", "4 0 0 30 0 19.99 0 25 0 1"}, 10.0));
    // Dipole-dipole, first datum with B left of A: measured from A; with B
    // right of A: from B.
    d(2) = read_dat(general_dat(f, "dd1.dat", 3, {"4 1 0 0 0 3 0 4 0 1", "4 2 0 1 0 5 0 6 0 1"}));
    d(3) = read_dat(general_dat(f, "dd2.dat", 3, {"4 0 0 1 0 3 0 4 0 1", "4 1 0 2 0 5 0 6 0 1"}));
    // Gradient data have no levels.
    d(4) = read_dat(general_dat(f, "g.dat", 15, {"4 0 0 5 0 2 0 3 0 1"}));
    txrx_info_dcr2d::setup_alldict_dcr2d_dat_file(d);
    for (std::ptrdiff_t i = 1; i <= 4; ++i) txrx_info_dcr2d::nlevel_cal_dcr2d_dat_file(d(i));
    EXPECT_EQ(d(1).level, (Array1<std::int32_t>{2, 1}));
    EXPECT_EQ(d(2).level, (Array1<std::int32_t>{2, 3}));
    EXPECT_EQ(d(3).level, (Array1<std::int32_t>{2, 3}));
    EXPECT_EQ(d(4).level, (Array1<std::int32_t>{0}));
}

// A line at 0.1 m has the levels of the same line at 1 m, though a distance of
// three spacings computed from its positions falls a hair short of 0.3 m.
TEST(SolverGlobalElectrodes, LevelsAtADecimalSpacingAreThoseAtOneMetre) {
    TestFolder f;
    const auto levels = [&f](double a) {
        std::string text = "w\n" + std::to_string(a) + "\n1\n12\n0\n0\n";
        for (int s = 1; s <= 3; ++s)
            for (int e = 0; e < 4; ++e) text += std::to_string(e * a) + " " + std::to_string(s * a) + " 100\n";
        Array1<Dat_file_rawdata_dcr2d> d(1);
        d(1) = read_dat(f.write("w" + std::to_string(a) + ".dat", text));
        txrx_info_dcr2d::setup_alldict_dcr2d_dat_file(d);
        txrx_info_dcr2d::nlevel_cal_dcr2d_dat_file(d(1));
        return d(1).level;
    };
    const Array1<std::int32_t> metre = levels(1.0);
    EXPECT_EQ(metre, (Array1<std::int32_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    for (const double a : {0.1, 0.05, 0.2, 0.3, 0.7}) EXPECT_EQ(levels(a), metre) << a;
}

TEST(SolverGlobalElectrodes, PoleArraysHaveOneRowPerElectrodeRole) {
    TestFolder f;
    Array1<Dat_file_rawdata_dcr2d> d(1);
    d(1) = read_dat(general_dat(f, "pp.dat", 2, {"2 0 0 2 0 50", "2 1 0 2 0 60"}));
    txrx_info_dcr2d::setup_alldict_dcr2d_dat_file(d);
    EXPECT_EQ(d(1).tx_index, (Array2<std::int32_t>::from_rows({{1, 2}})));
    EXPECT_EQ(d(1).rx_index, (Array2<std::int32_t>::from_rows({{3, 3}})));
    txrx_info_dcr2d::nlevel_cal_dcr2d_dat_file(d(1));
    EXPECT_EQ(d(1).level, (Array1<std::int32_t>{2, 1}));
    data_factor_dcr2d::cal_geo_k_dcr2d(d(1).tx_index, d(1).rx_index, d(1).ndata, d(1).geo_k);
    EXPECT_DOUBLE_EQ(d(1).geo_k(1), 2.0 * std::numbers::pi);  // pi r

    // Pole-dipole data in a KPR record: the N electrodes are potential ones.
    Array1<Kpr_file_rawdata_dcr2d> k(1);
    Kpr_file_rawdata_dcr2d& r = k(1);
    r.file_name = "pd.kpr";
    r.array_code = 6;
    r.ndata = 1;
    r.nelectrode = 3;
    r.electrode_spacing = 1.0;
    r.position_type_index = 1;
    r.electrode_position = Array2<double>::from_rows({{1, 0, 0}, {2, 1, 0}, {3, 2, 0}});
    r.iec1 = 1, r.iep1 = 2, r.iep2 = 3, r.irho = 4, r.ncolumn = 4;
    r.rawdata = Array2<double>::from_rows({{1, 2, 3, 10}});
    txrx_info_dcr2d::setup_alldict_dcr2d_kpr_file(k);
    EXPECT_EQ(r.tx_index, (Array2<std::int32_t>::from_rows({{1}})));
    EXPECT_EQ(r.rx_index, (Array2<std::int32_t>::from_rows({{2}, {3}})));
    EXPECT_EQ(rxtypes_dcr2d::state().rxdict_dcr2d.size(), 2);
    data_factor_dcr2d::cal_geo_k_dcr2d(r.tx_index, r.rx_index, r.ndata, r.geo_k);
    EXPECT_DOUBLE_EQ(r.geo_k(1), std::numbers::pi / (1.0 - 0.5));
}

TEST(SolverGeometricFactors, SignRuleAndFactorsInFileCoordinates) {
    EXPECT_EQ(data_factor_dcr2d::compute_sign(1, 1), 1.0);
    EXPECT_EQ(data_factor_dcr2d::compute_sign(1, 2), -1.0);
    EXPECT_EQ(data_factor_dcr2d::compute_sign(2, 1), -1.0);
    EXPECT_EQ(data_factor_dcr2d::compute_sign(2, 2), 1.0);
    EXPECT_EQ(data_factor_dcr2d::compute_sign(3, 1), 1.0);

    TestFolder f;
    Array1<Dat_file_rawdata_dcr2d> d(1);
    // Wenner a = 1 (factor pi); a dipole-dipole datum with z (distances in the
    // plane).
    d(1) = read_dat(general_dat(f, "k.dat", 1, {"4 0 0 3 0 1 0 2 0 10", "4 0.5 1 0 0 3 0 4 1 10"}));
    txrx_info_dcr2d::setup_alldict_dcr2d_dat_file(d);
    data_factor_dcr2d::cal_geo_k_dcr2d(d(1).tx_index, d(1).rx_index, d(1).ndata, d(1).geo_k);
    EXPECT_DOUBLE_EQ(d(1).geo_k(1), std::numbers::pi);
    const double g = 1 / std::hypot(0.5 - 3, 1 - 0) - 1 / std::hypot(0.5 - 4, 1 - 1) - 1 / std::hypot(0 - 3, 0 - 0) +
                     1 / std::hypot(0 - 4, 0 - 1);
    EXPECT_DOUBLE_EQ(d(1).geo_k(2), std::numbers::pi / g);
    // C1 on P1: an infinite term, factor 0 (the readers refuse such data).
    EXPECT_EQ(data_factor_dcr2d::factor_of({{0, 0}, {3, 0}}, {{0, 0}, {2, 0}}), 0.0);
}

TEST(SolverDataFilter, NonPositiveRowsGoWholeAndInOrder) {
    TestFolder f;
    Dat_file_rawdata_dcr2d d =
        read_dat(general_dat(f, "n.dat", 1,
                             {"4 0 0 3 0 1 0 2 0 10", "4 1 0 4 0 2 0 3 0 0", "4 2 0 5 0 3 0 4 0 20 7",
                              "4 3 0 6 0 4 0 5 0 40", "4 4 0 7 0 5 0 6 0 -0.5", "4 5 0 8 0 6 0 7 0 30"}));
    EXPECT_EQ(d.ndata, 6);
    // NaN cannot be read from a file; a NaN value reaching the filter stays.
    d.rawdata(4, 10) = std::nan("");
    data_filter_dcr2d::negative_filter_dcr2d_dat_file(d);
    ASSERT_EQ(d.ndata, 4);
    ASSERT_EQ(d.rawdata.rows(), 4);
    EXPECT_EQ(d.rawdata(1, 2), 0.0);
    EXPECT_EQ(d.rawdata(2, 2), 2.0);
    EXPECT_TRUE(std::isnan(d.rawdata(3, 10)));
    EXPECT_EQ(d.rawdata(4, 2), 5.0);
    EXPECT_EQ(d.rawdata(4, 10), 30.0);

    // All positive: nothing is copied.
    const double* before = d.rawdata.data();
    data_filter_dcr2d::negative_filter_dcr2d_dat_file(d);
    EXPECT_EQ(d.rawdata.data(), before);
    EXPECT_EQ(d.ndata, 4);
}

TEST(SolverDataFilter, KprRowsAreFilteredOnTheRhoColumn) {
    Kpr_file_rawdata_dcr2d d;
    d.ndata = 3;
    d.ncolumn = 6;
    d.irho = 5;
    d.rawdata = Array2<double>::from_rows({{1, 2, 3, 4, 5, -1}, {1, 2, 3, 4, -5, 1}, {2, 3, 4, 5, 6, -1}});
    data_filter_dcr2d::negative_filter_dcr2d_kpr_file(d);
    EXPECT_EQ(d.ndata, 2);
    EXPECT_EQ(d.rawdata, (Array2<double>::from_rows({{1, 2, 3, 4, 5, -1}, {2, 3, 4, 5, 6, -1}})));
}

}  // namespace
