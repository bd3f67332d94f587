// The forward driver of one data set: electrode rows, unit sources, the
// signed combination of potentials and the handling of negative factors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "Dcr2dphyTestSupport.hpp"
#include "ForwardTestSupport.hpp"
#include "SurveyTestSupport.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/forward/fwd_lapack_dcr2d.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;
using namespace forward_test;
using dataio_dcr2d::Main_data_dcr2d;
using i32 = std::int32_t;

namespace {

class FwdDriverTest : public forward_test::ForwardStateTest {
protected:
    void SetUp() override {
        ForwardStateTest::SetUp();
        fwd_dcr2d::state().approx = Approximation::fd;
    }
};

// A half-space of 100 ohm-m under electrodes at 0, 1, ..., 7 (finite differences).
struct Line : Built<Model_inv_dcr2d> {
    explicit Line(Approximation approx = Approximation::fd) {
        const Array1<double> xs = array_of(line_nodes(8, 1.0, 2));
        const Array1<double> zs = array_of(depth_nodes(0.25, 10.0));
        const Array1<double> c = values({0.01});
        model.initialize(xs, zs, approx, &c);
    }
};

TEST_F(FwdDriverTest, ReversedPotentialElectrodesChangeTheSign) {
    Line line;
    Main_data_dcr2d d = data_set(line.model, {{1, 6, 3, 4}, {1, 6, 4, 3}}, 8);
    // Keep the set positive, so that both values stay transfer resistances.
    d.geo_k(2) = d.geo_k(1);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
    EXPECT_GT(d.val(1), 0.0);
    EXPECT_NEAR(d.val(2), -d.val(1), 1e-12 * d.val(1));
    // A positive set keeps transfer resistances: pi R / G is the half-space.
    EXPECT_NEAR(d.val(1) * d.geo_k(1), 100.0, 5.0);
}

TEST_F(FwdDriverTest, NegativeFactorMakesTheWholeSetApparentResistivities) {
    Line line;
    const std::vector<Quad> quads{{1, 6, 3, 4}, {2, 1, 5, 6}};
    Main_data_dcr2d plain = data_set(line.model, quads, 8);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(plain);
    Main_data_dcr2d negative = data_set(line.model, quads, 8);
    negative.geo_k(2) = -negative.geo_k(2);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(negative);
    for (i32 i = 1; i <= 2; ++i) EXPECT_DOUBLE_EQ(negative.val(i), plain.val(i) * negative.geo_k(i)) << i;
    // NaN factors do not count as negative.
    Main_data_dcr2d nan = data_set(line.model, quads, 8);
    nan.geo_k(2) = std::nan("");
    fwd_lapack_dcr2d::dcr2dfwd_lapack(nan);
    EXPECT_EQ(nan.val(2), plain.val(2));
}

TEST_F(FwdDriverTest, UnusedElectrodeHasNoSource) {
    Line line;
    // Electrode 5 (x = 4) serves no datum.
    Main_data_dcr2d d = data_set(line.model, {{0, 7, 2, 3}, {1, 6, 2, 5}}, 8);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
    const Array1<i32>& s = fwd_dcr2d::state().source_row;
    const Array2<double>& p = fwd_dcr2d::state().potential_dcr2d;
    ASSERT_EQ(s.size(), 8 * 8);
    ASSERT_EQ(p.cols(), 8 * 8);
    for (i32 i = 0; i < 8; ++i) {
        for (i32 e = 1; e <= 8; ++e) {
            EXPECT_EQ(s(i * 8 + e), e == 5 ? 0 : fwd_dcr2d::state().gie_dcr2d(e))
                << "wavenumber " << i + 1 << ", electrode " << e;
            // A column without source has no potential.
            const double* column = p.column(i * 8 + e);
            const bool zero = std::all_of(column, column + p.rows(), [](double v) { return v == 0.0; });
            EXPECT_EQ(zero, e == 5) << "wavenumber " << i + 1 << ", electrode " << e;
        }
    }
    EXPECT_EQ(fwd_dcr2d::state().gie_dcr2d(5), 0);
}

TEST_F(FwdDriverTest, ElectrodeRowsFollowTheElectrodePositions) {
    Line line;
    const std::vector<Quad> quads{{1, 6, 3, 4}};
    Main_data_dcr2d first = data_set(line.model, quads, 8);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(first);
    const Array1<i32> rows = fwd_dcr2d::state().gie_dcr2d;
    const double* potentials = fwd_dcr2d::state().potential_dcr2d.data();

    // Same electrodes on the same mesh: rows and sources are kept.
    Main_data_dcr2d again = data_set(line.model, quads, 8);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(again);
    EXPECT_EQ(fwd_dcr2d::state().gie_dcr2d, rows);
    EXPECT_EQ(fwd_dcr2d::state().potential_dcr2d.data(), potentials);
    EXPECT_EQ(again.val(1), first.val(1));

    // The same number of electrodes half a metre further on: new rows, new
    // sources, and the response of a half-space does not change noticeably.
    Main_data_dcr2d moved = data_set(line.model, quads, 8, 0.5);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(moved);
    EXPECT_NE(fwd_dcr2d::state().gie_dcr2d, rows);
    const i32 row = fwd_dcr2d::state().gie_dcr2d(2);
    EXPECT_EQ(row, line.grid.position_to_node_index(1.5, 0.0));
    EXPECT_EQ(fwd_dcr2d::state().source_row(2), row);
    EXPECT_EQ(fwd_dcr2d::state().source_row(8 + 2), row);
    EXPECT_NEAR(moved.val(1) / first.val(1), 1.0, 0.01);
}

TEST_F(FwdDriverTest, SetWithoutDataStillSolves) {
    Line line;
    Main_data_dcr2d d = data_set(line.model, {{1, 6, 3, 4}}, 8);
    d.ndata = 0;
    d.val.allocate(0);
    d.geo_k.allocate(0);
    d.tx_index.allocate(2, 0);
    d.rx_index.allocate(2, 0);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
    EXPECT_EQ(d.val.size(), 0);
    EXPECT_GT(fwd_dcr2d::state().potential_dcr2d(fwd_dcr2d::state().gie_dcr2d(2), 2), 0.0);
}

// A half-space line of 8 electrodes at `per_spacing` nodes per metre, with
// a flat ground surface for the hybrid mesh.
struct Case {
    Approximation approx;
    int per_spacing;
    double conductivity;
};

struct Built_case : Built<Model_inv_dcr2d> {
    Approximation approx;
    explicit Built_case(const Case& c) : approx(c.approx) {
        const Array1<double> xs = array_of(line_nodes(8, 1.0, c.per_spacing));
        const Array1<double> zs = array_of(depth_nodes(0.5 / c.per_spacing, 10.0));
        const Array1<double> cond = values({c.conductivity});
        const Array2<double> topo = topography({{0.0, 0.0}, {7.0, 0.0}});
        model.initialize(xs, zs, c.approx, &cond, c.approx == Approximation::hy ? &topo : nullptr);
    }
};

// Response of one forward calculation; the potentials of the call before, if
// kept, are spoilt first, and new memory comes filled with garbage where the
// C library can do that, so that an entry read before it is written shows.
// With `all_nodes` false only the electrodes' potentials are kept.
std::vector<double> response(Built_case& b, bool all_nodes = true) {
    Array2<double>& kept = fwd_dcr2d::state().potential_dcr2d;
    if (kept.allocated()) kept.fill(std::numeric_limits<double>::quiet_NaN());
    fwd_dcr2d::state().approx = b.approx;
    Main_data_dcr2d d = data_set(b.model, {{0, 3, 1, 2}, {1, 6, 3, 4}, {2, 1, 4, 5}, {7, 4, 6, 5}}, 8);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(d, all_nodes);
    EXPECT_EQ(kept.rows() == 8, !all_nodes);
    return std::vector<double>(d.val.begin(), d.val.end());
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// Every call of a process gives, to the bit, the response of a first call:
// after calls on the same grid (the potential array kept), on a larger and a
// smaller grid (a new array), with another method, and whether the call keeps
// the potentials of every node or those at the electrodes only.
TEST_F(FwdDriverTest, ResponseOfARepeatedCallIsThatOfAFirstCall) {
#ifdef __GLIBC__
    mallopt(M_PERTURB, 0x5a);
#endif
    const std::vector<Case> cases{{Approximation::fd, 2, 0.01},  {Approximation::fd, 2, 0.002},
                                  {Approximation::fd, 4, 0.01},  {Approximation::fe, 2, 0.01},
                                  {Approximation::hy, 2, 0.005}, {Approximation::fd, 3, 0.02}};
    std::vector<std::unique_ptr<Built_case>> built;
    for (const Case& c : cases) built.push_back(std::make_unique<Built_case>(c));
    std::vector<std::vector<double>> first;
    for (auto& b : built) {
        dcr2dphy::state().reset();
        fwd_dcr2d::state().reset();
        first.push_back(response(*b));
        EXPECT_TRUE(std::all_of(first.back().begin(), first.back().end(), [](double v) { return std::isfinite(v); }));
    }
    dcr2dphy::state().reset();
    fwd_dcr2d::state().reset();
    bool all_nodes = false;
    for (const std::size_t c : {0, 1, 0, 2, 0, 3, 4, 0, 5, 2, 1, 1, 4, 4, 3, 3}) {
        all_nodes = !all_nodes;
        EXPECT_TRUE(same_bits(response(*built[c], all_nodes), first[c])) << "case " << c << ", " << all_nodes;
    }
#ifdef __GLIBC__
    mallopt(M_PERTURB, 0);
#endif
}

TEST_F(FwdDriverTest, ElectrodeOffTheNodesEndsTheProcess) {
    const ThreadsafeDeathTests style;
    Line line;
    Main_data_dcr2d d = data_set(line.model, {{1, 6, 3, 4}}, 8, 0.3);
    ORVEL_EXPECT_FATAL(fwd_lapack_dcr2d::dcr2dfwd_lapack(d),
                       "Electrode 2 at x = 1.3 m, z = 0 m lies on no node of the model grid");
}

TEST_F(FwdDriverTest, ElectrodeAboveTheGroundEndsTheProcess) {
    const ThreadsafeDeathTests style;
    // Hybrid model whose surface lies at depth 1 for x <= 3 and at 0 from x = 4 on.
    Built<Model_inv_dcr2d> b;
    const Array1<double> xs = nodes(9);
    const Array1<double> zs = nodes(8);
    b.grid.initialize_grid2d_dcr(xs, zs);
    Array1<double> c(b.grid.get_number_element2d(), 0.01);
    for (i32 ix = 1; ix <= 3; ++ix) c(b.cell(1, ix)) = 1e-6;
    const Array2<double> topo = topography({{0, 1}, {3, 1}, {4, 0}, {8, 0}});
    b.model.initialize(xs, zs, Approximation::hy, &c, &topo);
    fwd_dcr2d::state().approx = Approximation::hy;
    // Electrode 2 stands at x = 1 on depth 0, in the air.
    Main_data_dcr2d d = data_set(b.model, {{0, 6, 1, 5}}, 7, 0.0, {1, 0, 1, 1, 0, 0, 0});
    ORVEL_EXPECT_FATAL(fwd_lapack_dcr2d::dcr2dfwd_lapack(d),
                       "Electrode 2 at x = 1 m, z = 0 m lies above the ground surface of the model");
}

}  // namespace

// The transform's wavenumbers k and weights g turn the 2-D potentials K0(k r)
// back into 1/r: sum g K0(k r) = 1/r over the separations of the data. An even
// line at its header spacing keeps the eight-point set as it is; a line whose
// electrodes stand closer than the header says gets that set at their
// spacing; remote electrodes far out get a longer set that still sums to 1/r
// from the closest pair to the widest, and so gives pole-pole, Wenner and
// dipole-dipole sums of the half-space there.
TEST_F(FwdDriverTest, WavenumbersServeTheSeparationsOfTheData) {
    Line line;
    const auto transform = [](double r, const Array1<double>& k, const Array1<double>& g) {
        double sum = 0.0;
        for (std::ptrdiff_t i = 1; i <= k.size(); ++i) sum += g(i) * std::cyl_bessel_k(0.0, k(i) * r);
        return sum;
    };
    std::vector<Quad> even;
    for (int a = 1; a <= 5; ++a)
        for (int e = 0; e + 3 * a < 24; ++e) even.push_back(wenner(e, a));
    for (const double header : {1.0, 3.0}) {
        SCOPED_TRACE(header);
        Main_data_dcr2d d = data_set(line.model, even, 24);
        d.spacing = header;
        Array1<double> k;
        Array1<double> g;
        fwd_dcr2d::transform_dcr2d(d, k, g);
        ASSERT_EQ(k.size(), static_cast<std::ptrdiff_t>(k_ref.size()));
        for (i32 i = 1; i <= 8; ++i) {
            EXPECT_EQ(k(i), k_ref[static_cast<std::size_t>(i - 1)] / 1.0);
            EXPECT_EQ(g(i), g_ref[static_cast<std::size_t>(i - 1)] / 1.0);
        }
        for (double r = 1.0; r <= 15.0; r += 0.5) EXPECT_NEAR(transform(r, k, g) * r, 1.0, 3e-3) << r;
    }

    // Pole-pole of a 24-electrode line with C2 5000 m before it and P2 5000 m
    // beyond it, beside Wenner and dipole-dipole data at the line's spacing and
    // at a few thousand metres.
    const int remote = 5000;
    const int electrodes = 2 * remote + 24;
    std::vector<Quad> quads;
    for (int c = 0; c < 24; ++c)
        for (int p = c + 1; p < 24; ++p) quads.push_back({remote + c, 0, remote + p, electrodes - 1});
    const std::vector<Quad> arrays = {wenner(remote, 1),          wenner(0, 3000), dipole_dipole(remote, 6),
                                      {remote, remote + 1, remote + 7, remote + 8}, {0, 1000, 7000, 8000}};
    quads.insert(quads.end(), arrays.begin(), arrays.end());
    Main_data_dcr2d d = data_set(line.model, quads, electrodes);
    Array1<double> k;
    Array1<double> g;
    fwd_dcr2d::transform_dcr2d(d, k, g);
    EXPECT_GT(k.size(), 8);
    EXPECT_LE(k.size(), 24);
    const double widest = 2.0 * remote + 23.0;
    for (double r = 1.0; r <= widest; r *= 1.05) EXPECT_NEAR(transform(r, k, g) * r, 1.0, 2e-3) << r;
    for (const Quad& q : arrays) {
        const auto potential = [&](double s, double p) { return transform(std::fabs(s - p), k, g); };
        const double sum = electrode_sum(potential, q.c1, q.c2, q.p1, q.p2);
        EXPECT_NEAR(sum / inverse_distance_sum(q.c1, q.c2, q.p1, q.p2), 1.0, 5e-3) << q.c1 << " " << q.p1;
    }
}

// Ground with relief (the hybrid solve) and the finite-element solve take the
// wavenumbers fitted to the data's separations: every weight is positive, so
// that no two of them cancel, and sum g K0(k r) is 1/r within 0.1 % from the
// closest separation to the widest. The eight-point set of level ground turns
// K0 back into 1/r through a nearly cancelling pair of weights, whose
// difference the errors of the hybrid mesh do not survive.
TEST_F(FwdDriverTest, ReliefTakesTheWavenumbersFittedToItsSeparations) {
    Line line;
    std::vector<Quad> quads;
    for (int a = 1; a <= 2; ++a)
        for (int e = 0; e + 3 * a < 8; ++e) quads.push_back(wenner(e, a));
    // Electrodes on a 30 % slope.
    std::vector<double> depth;
    for (int e = 0; e < 8; ++e) depth.push_back(0.3 * e);
    for (const Approximation approx : {Approximation::hy, Approximation::fe}) {
        SCOPED_TRACE(static_cast<int>(approx));
        fwd_dcr2d::state().approx = approx;
        Main_data_dcr2d d = data_set(line.model, quads, 8, 0.0, depth);
        const auto [closest, widest] = fwd_dcr2d::separations(d);
        ASSERT_GT(closest, 0.0);
        Array1<double> k;
        Array1<double> g;
        fwd_dcr2d::transform_dcr2d(d, k, g);
        ASSERT_GE(k.size(), 1);
        for (i32 i = 1; i <= k.size(); ++i) EXPECT_GT(g(i), 0.0) << "weight " << i;
        for (double r = closest; r <= widest * (1.0 + 1e-12); r *= 1.02) {
            double sum = 0.0;
            for (i32 i = 1; i <= k.size(); ++i) sum += g(i) * std::cyl_bessel_k(0.0, k(i) * r);
            EXPECT_NEAR(sum * r, 1.0, 1e-3) << r;
        }
    }
}
