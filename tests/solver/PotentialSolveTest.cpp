// Potential solves per wavenumber: the transformed potentials of unit sources
// checked against the half-space solution, between approximations, for
// reciprocity, and the solve's handling of its arguments.

#include <gtest/gtest.h>
#include <lapack.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "Dcr2dphyTestSupport.hpp"
#include "ForwardTestSupport.hpp"
#include "ProcessStatus.hpp"
#include "core/base/constants.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/dcr2dphy_lapack.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;
using namespace forward_test;
using i32 = std::int32_t;

namespace {

constexpr double kRho = 100.0;

using PotentialSolveTest = forward_test::ForwardStateTest;

Array1<double> transform_wavenumbers(double spacing = 1.0) {
    Array1<double> k(8);
    for (i32 i = 1; i <= 8; ++i) k(i) = k_ref[static_cast<std::size_t>(i - 1)] / spacing;
    return k;
}

// A homogeneous half-space model of a line of electrodes at 0, 1, ... m.
struct HalfSpace : Built<Model_fwd_dcr2d> {
    HalfSpace(Approximation approx, int electrodes, int per_spacing, double rho = kRho) {
        const Array1<double> xs = array_of(line_nodes(electrodes, 1.0, per_spacing));
        const Array1<double> zs = array_of(depth_nodes(1.0 / per_spacing, 20.0));
        const Array1<double> c = values({1.0 / rho});
        // A flat ground surface along the whole line, for the hybrid mesh.
        const Array2<double> topo = topography({{0.0, 0.0}, {electrodes - 1.0, 0.0}});
        model.initialize(xs, zs, approx, &c, approx == Approximation::hy ? &topo : nullptr);
    }
    // Row of the solve at surface position x.
    i32 row(double x) const {
        const i32 n = grid.position_to_node_index(x, 0.0);
        return model.earth.count != 0 ? model.earth.map(n) : n;
    }
    i32 rows() const { return model.earth.count != 0 ? model.earth.count : grid.get_number_node2d(); }
};

// Potentials of unit sources at the given surface positions, all wavenumbers.
struct Sources {
    std::vector<double> at;
    Array2<double> potential;

    Sources(const HalfSpace& h, std::vector<double> positions, Approximation approx) : at(std::move(positions)) {
        const i32 ns = static_cast<i32>(at.size());
        potential.allocate(h.rows(), 8 * ns, 0.0);
        for (i32 i = 1; i <= 8; ++i) {
            for (i32 s = 1; s <= ns; ++s) potential(h.row(at[static_cast<std::size_t>(s - 1)]), (i - 1) * ns + s) = 1.0;
        }
        dcr2dphy_lapack::compute_potential_dcr2d(potential, h.model, transform_wavenumbers(), approx);
    }
    // Potential at surface position x due to source s (1-based): the weighted sum over the wavenumbers.
    double at_x(const HalfSpace& h, i32 s, double x) const {
        const i32 ns = static_cast<i32>(at.size());
        double v = 0.0;
        for (i32 i = 1; i <= 8; ++i)
            v += g_ref[static_cast<std::size_t>(i - 1)] * potential(h.row(x), (i - 1) * ns + s);
        return v;
    }
};

// Apparent resistivity of a four-electrode array from the potentials of a
// source at 0 on a laterally uniform model (the potential depends on the
// distance only).
double apparent(const HalfSpace& h, const Sources& s, const Quad& q) {
    auto v = [&](int a, int b) { return s.at_x(h, 1, std::fabs(double(a - b))); };
    const double r = v(q.c1, q.p1) - v(q.c1, q.p2) - v(q.c2, q.p1) + v(q.c2, q.p2);
    return geometric_factor(q.c1, q.c2, q.p1, q.p2) * r;
}

TEST_F(PotentialSolveTest, HalfSpacePotentialFollowsTheInverseDistance) {
    // With the pi numerator of the geometric factor, the unit source's
    // potential is rho / (pi r) at the surface.
    HalfSpace h(Approximation::fd, 32, 2);
    const Sources s(h, {0.0}, Approximation::fd);
    for (double r : {1.0, 2.0, 3.0, 5.0, 10.0, 20.0, 30.0}) {
        const double ratio = s.at_x(h, 1, r) * std::numbers::pi * r / kRho;
        EXPECT_NEAR(ratio, 1.0, 0.035) << "r = " << r;
    }
}

TEST_F(PotentialSolveTest, FiniteElementSolveApproachesTheHalfSpace) {
    HalfSpace h(Approximation::fe, 32, 2);
    const Sources s(h, {0.0}, Approximation::fe);
    for (double r : {2.0, 5.0, 10.0, 20.0}) {
        const double ratio = s.at_x(h, 1, r) * std::numbers::pi * r / kRho;
        EXPECT_NEAR(ratio, 1.0, 0.03) << "r = " << r;
    }
}

TEST_F(PotentialSolveTest, FlatHybridModelAgreesWithFiniteDifferences) {
    HalfSpace fd(Approximation::fd, 24, 4);
    const Sources sfd(fd, {0.0}, Approximation::fd);
    state().reset();
    HalfSpace hy(Approximation::hy, 24, 4);
    ASSERT_GT(hy.model.nfecell, 0);
    const Sources shy(hy, {0.0}, Approximation::hy);
    double worst = 0.0;
    for (int a = 1; a <= 7; ++a) {
        const double d = apparent(hy, shy, wenner(0, a)) / apparent(fd, sfd, wenner(0, a)) - 1.0;
        worst = std::max(worst, std::fabs(d));
    }
    for (int n = 1; n <= 6; ++n) {
        const double d = apparent(hy, shy, dipole_dipole(0, n)) / apparent(fd, sfd, dipole_dipole(0, n)) - 1.0;
        worst = std::max(worst, std::fabs(d));
    }
    EXPECT_LT(worst, 0.01);
}

TEST_F(PotentialSolveTest, PotentialsAreReciprocal) {
    // Layered model: the system is symmetric, so the potential at B due to a
    // unit source at A equals the potential at A due to one at B.
    Built<Model_fwd_dcr2d> b;
    const Array1<double> xs = array_of(line_nodes(16, 1.0, 2));
    const Array1<double> zs = array_of(depth_nodes(0.5, 10.0));
    b.grid.initialize_grid2d_dcr(xs, zs);
    Array1<double> c(b.grid.get_number_element2d());
    const Array2<i32>& e1d = b.grid.get_element_mapping_grid2d_dcr("1dto2d");
    for (i32 e = 1; e <= c.size(); ++e) c(e) = e1d(e, 2) <= 4 ? 0.01 : e1d(e, 1) < 20 ? 0.1 : 0.002;
    b.model.initialize(xs, zs, Approximation::fd, &c);
    const i32 a = b.grid.position_to_node_index(2.0, 0.0);
    const i32 bb = b.grid.position_to_node_index(11.0, 0.0);
    Array2<double> p(b.grid.get_number_node2d(), 16, 0.0);
    for (i32 i = 1; i <= 8; ++i) {
        p(a, 2 * i - 1) = 1.0;
        p(bb, 2 * i) = 1.0;
    }
    dcr2dphy_lapack::compute_potential_dcr2d(p, b.model, transform_wavenumbers(), Approximation::fd);
    for (i32 i = 1; i <= 8; ++i) {
        EXPECT_NEAR(p(bb, 2 * i - 1), p(a, 2 * i), 1e-12 * std::fabs(p(a, 2 * i))) << "wavenumber " << i;
    }
}

// A model whose cells all differ, on a grid with growing spacings, and
// right-hand sides that start at different rows (sources at the surface and
// at depth, a column of zeros, a column with a value in every row), put in
// no particular order.
struct Varied : Built<Model_fwd_dcr2d> {
    Array2<double> rhs;
    static constexpr i32 ns = 5;

    Varied() {
        const Array1<double> xs = array_of(line_nodes(16, 1.0, 2, 8));
        const Array1<double> zs = array_of(depth_nodes(0.5, 8.0, 6));
        grid.initialize_grid2d_dcr(xs, zs);
        Array1<double> c(grid.get_number_element2d());
        for (i32 e = 1; e <= c.size(); ++e) c(e) = 0.002 * (1 + (e * 7) % 13);
        model.initialize(xs, zs, Approximation::fd, &c);
        const i32 n = grid.get_number_node2d();
        rhs.allocate(n, 8 * ns, 0.0);
        const i32 deep = grid.position_to_node_index(5.0, zs(6));
        for (i32 i = 0; i < 8; ++i) {
            rhs(grid.position_to_node_index(12.0, 0.0), i * ns + 1) = 1.0;
            for (i32 r = 1; r <= n; ++r) rhs(r, i * ns + 2) = std::sin(0.37 * r);
            rhs(grid.position_to_node_index(3.0, 0.0), i * ns + 4) = 1.0;
            rhs(deep, i * ns + 5) = 1.0;
        }
    }
};

TEST_F(PotentialSolveTest, FiniteDifferenceSolveAgreesWithTheGeneralBandSolve) {
    Varied v;
    const Array1<double> k = transform_wavenumbers(2.0);
    Array2<double> p = v.rhs;
    dcr2dphy_lapack::compute_potential_dcr2d(p, v.model, k, Approximation::fd);

    // The same systems as general band matrices, factorised with pivoting.
    const i32 n = v.grid.get_number_node2d();
    const i32 kl = v.grid.get_nz_node2d() + 1;
    const i32 ldab = 3 * kl + 1;
    double worst = 0.0;
    for (i32 ik = 1; ik <= 8; ++ik) {
        Array2<double> ab;
        dcr2dphy_lapack::fd_create_c_matrix_dgbtrf(ab, kl, kl, ldab, n, ik);
        // The five-point matrix is symmetric entry by entry.
        for (i32 j = 1; j <= n; ++j) {
            for (i32 i = std::max(1, j - kl); i <= std::min(n, j + kl); ++i) {
                ASSERT_EQ(ab(2 * kl + 1 + i - j, j), ab(2 * kl + 1 + j - i, i)) << i << ", " << j;
            }
        }
        Array2<double> x(n, Varied::ns);
        for (i32 s = 1; s <= Varied::ns; ++s) {
            for (i32 r = 1; r <= n; ++r) x(r, s) = v.rhs(r, (ik - 1) * Varied::ns + s);
        }
        std::vector<lapack_int> piv(static_cast<std::size_t>(n));
        lapack_int nn = n, l = kl, ld = ldab, nr = Varied::ns, info = 0;
        LAPACK_dgbtrf(&nn, &nn, &l, &l, ab.data(), &ld, piv.data(), &info);
        ASSERT_EQ(info, 0);
        LAPACK_dgbtrs("N", &nn, &l, &l, &nr, ab.data(), &ld, piv.data(), x.data(), &nn, &info);
        ASSERT_EQ(info, 0);
        for (i32 s = 1; s <= Varied::ns; ++s) {
            double scale = 0.0;
            for (i32 r = 1; r <= n; ++r) scale = std::max(scale, std::fabs(x(r, s)));
            for (i32 r = 1; r <= n; ++r) {
                const double got = p(r, (ik - 1) * Varied::ns + s);
                if (s == 3) {
                    ASSERT_EQ(got, 0.0);
                    continue;
                }
                worst = std::max(worst, std::fabs(got - x(r, s)) / scale);
            }
        }
    }
    std::cout << "largest difference from the general band solve: " << worst << " of the largest potential\n";
    EXPECT_LT(worst, 1e-12);
}

TEST_F(PotentialSolveTest, FiniteElementSolveAgreesWithLapack) {
    HalfSpace h(Approximation::fe, 10, 2);
    const i32 n = h.rows();
    Array2<double> p(n, 16, 0.0);
    for (i32 i = 1; i <= 8; ++i) {
        p(h.row(6.0), 2 * i - 1) = 1.0;
        for (i32 r = 1; r <= n; ++r) p(r, 2 * i) = std::cos(0.21 * r);
    }
    const Array2<double> rhs = p;
    const Array1<double> k = transform_wavenumbers();
    dcr2dphy_lapack::compute_potential_dcr2d(p, h.model, k, Approximation::fe);

    const i32 kl = h.grid.get_nz_node2d() + 1;
    const i32 ldab = 3 * kl + 1;
    Array2<double> afe;
    Array2<double> cfe;
    Array2<double> bfe;
    dcr2dphy_lapack::compute_afe_dgbtrf(afe, kl, kl, ldab, n, h.model);
    dcr2dphy_lapack::compute_cfe_dgbtrf(cfe, kl, kl, ldab, n, h.model);
    double worst = 0.0;
    for (i32 ik = 1; ik <= 8; ++ik) {
        dcr2dphy_lapack::compute_bfe_dgbtrf(bfe, kl, kl, ldab, n, h.model, k(ik));
        Array2<double> ab(ldab, n);
        for (std::ptrdiff_t q = 0; q < ab.size(); ++q) {
            ab.data()[q] = afe.data()[q] + bfe.data()[q] + k(ik) * k(ik) * cfe.data()[q];
        }
        Array2<double> x(n, 2);
        for (i32 s = 1; s <= 2; ++s) {
            for (i32 r = 1; r <= n; ++r) x(r, s) = rhs(r, 2 * (ik - 1) + s);
        }
        std::vector<lapack_int> piv(static_cast<std::size_t>(n));
        lapack_int nn = n, l = kl, ld = ldab, nr = 2, info = 0;
        LAPACK_dgbtrf(&nn, &nn, &l, &l, ab.data(), &ld, piv.data(), &info);
        ASSERT_EQ(info, 0);
        LAPACK_dgbtrs("N", &nn, &l, &l, &nr, ab.data(), &ld, piv.data(), x.data(), &nn, &info);
        ASSERT_EQ(info, 0);
        for (i32 s = 1; s <= 2; ++s) {
            double scale = 0.0;
            for (i32 r = 1; r <= n; ++r) scale = std::max(scale, std::fabs(x(r, s)));
            for (i32 r = 1; r <= n; ++r) {
                worst = std::max(worst, std::fabs(p(r, 2 * (ik - 1) + s) - x(r, s)) / scale);
            }
        }
    }
    std::cout << "largest difference from LAPACK's band solve: " << worst << " of the largest potential\n";
    EXPECT_LT(worst, 1e-12);
}

TEST_F(PotentialSolveTest, PotentialsDoNotDependOnTheThreadCount) {
    const int saved = omp_get_max_threads();
    for (const Approximation approx : {Approximation::fd, Approximation::fe, Approximation::hy}) {
        HalfSpace h(approx, 12, 2);
        Array2<double> one(h.rows(), 16, 0.0);
        for (i32 i = 1; i <= 8; ++i) {
            one(h.row(2.0), 2 * i - 1) = 1.0;
            one(h.row(7.0), 2 * i) = 1.0;
        }
        Array2<double> three = one;
        omp_set_num_threads(1);
        dcr2dphy_lapack::compute_potential_dcr2d(one, h.model, transform_wavenumbers(), approx);
        omp_set_num_threads(3);
        dcr2dphy_lapack::compute_potential_dcr2d(three, h.model, transform_wavenumbers(), approx);
        EXPECT_EQ(one, three) << static_cast<int>(approx);
        state().reset();
    }
    omp_set_num_threads(saved);
}

TEST_F(PotentialSolveTest, TraceKeepsTheWavenumberOrderForAnyThreadCount) {
    HalfSpace h(Approximation::fd, 8, 2);
    Array2<double> p(h.rows(), 3, 0.0);
    p(h.row(1.0), 1) = 1.0;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(3);
    constants::state().output_level = 3;
    ::testing::internal::CaptureStdout();
    dcr2dphy_lapack::compute_potential_dcr2d(p, h.model, values({0.1, 0.5, 1.0}), Approximation::fd);
    const std::string trace = ::testing::internal::GetCapturedStdout();
    constants::state().output_level = 0;
    omp_set_num_threads(saved);
    const std::string pair = " Factorize:            0\n Solve:            0\n";
    EXPECT_EQ(trace, pair + pair + pair);
}

// The five-point and the hybrid systems are symmetric and positive definite:
// each thread holds the lower half of its wavenumber's band for the band
// Cholesky solve, a third of the general band (3 kl + 1 rows) that an LU
// factorisation with row interchanges needs. Four threads solving four
// wavenumbers at once then hold less than two general bands, the one a
// hybrid solve assembles its element values in before the threads start
// included; the general band on every thread would take four. The bands are
// far larger than the allocator keeps for reuse, so that each is returned
// when it is released.
TEST_F(PotentialSolveTest, SymmetricSolvesHoldAThirdOfTheGeneralBandAtAnyThreadCount) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine outweigh the bands";
#endif
    const i32 columns = 300, rows = 120;
    const double general = 8.0 * (3.0 * (rows + 1) + 1.0) * columns * rows;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4);
    for (const Approximation approx : {Approximation::fd, Approximation::hy}) {
        SCOPED_TRACE(static_cast<int>(approx));
        state().reset();
        Built<Model_fwd_dcr2d> b;
        const Array1<double> c = values({1.0 / kRho});
        const Array2<double> topo = topography({{0.0, 0.0}, {columns - 1.0, 0.0}});
        b.model.initialize(nodes(columns), nodes(rows), approx, &c, approx == Approximation::hy ? &topo : nullptr);
        const i32 n = b.model.earth.count != 0 ? b.model.earth.count : b.grid.get_number_node2d();
        EXPECT_EQ(n, columns * rows);
        Array2<double> p(n, 4, 0.0);
        for (i32 s = 1; s <= 4; ++s) p(s * 100, s) = 1.0;
        // The peak of the resident set starts again from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = static_cast<double>(status_bytes("VmRSS"));
        dcr2dphy_lapack::compute_potential_dcr2d(p, b.model, values({0.1, 0.3, 1.0, 3.0}), approx);
        const double held = static_cast<double>(status_bytes("VmHWM")) - before;
        std::cout << "held while solving: " << held / general << " general bands\n";
        EXPECT_GT(held, general / 3.0) << "the bands are too small to stand out";
        EXPECT_LT(held, 2.0 * general);
    }
    omp_set_num_threads(saved);
}

// Unit sources given by their rows solve as the same sources written into the
// columns, to the bit, for every approximation and thread count. The array of
// the unit-source solve starts as NaN: an entry read before it was written
// would spoil the potentials, and one never written would stay NaN.
TEST_F(PotentialSolveTest, UnitSourcesGiveTheSolveOfTheirColumns) {
    const int saved = omp_get_max_threads();
    for (const Approximation approx : {Approximation::fd, Approximation::fe, Approximation::hy}) {
        for (const int threads : {1, 3}) {
            HalfSpace h(approx, 12, 2);
            // Per wavenumber: sources at x = 7 and x = 2, and an electrode without source.
            Array1<i32> rows(24, 0);
            Array2<double> given(h.rows(), 24, 0.0);
            for (i32 i = 0; i < 8; ++i) {
                rows(3 * i + 1) = h.row(7.0);
                rows(3 * i + 2) = h.row(2.0);
                given(rows(3 * i + 1), 3 * i + 1) = 1.0;
                given(rows(3 * i + 2), 3 * i + 2) = 1.0;
            }
            Array2<double> unit;
            unit.allocate_for_overwrite(h.rows(), 24);
            unit.fill(std::numeric_limits<double>::quiet_NaN());
            omp_set_num_threads(threads);
            dcr2dphy_lapack::compute_potential_dcr2d(given, h.model, transform_wavenumbers(), approx);
            dcr2dphy_lapack::compute_potential_dcr2d(unit, h.model, transform_wavenumbers(), approx, &rows);
            ASSERT_EQ(unit.size(), given.size());
            EXPECT_EQ(std::memcmp(unit.data(), given.data(), sizeof(double) * static_cast<std::size_t>(given.size())),
                      0)
                << "approximation " << static_cast<int>(approx) << ", " << threads << " threads";
            EXPECT_GT(unit(h.row(3.0), 2), 0.0);
            state().reset();
        }
    }
    omp_set_num_threads(saved);
}

TEST_F(PotentialSolveTest, UnitSourcesMustFitTheArray) {
    const ThreadsafeDeathTests style;
    HalfSpace h(Approximation::fd, 4, 1);
    Array2<double> p(h.rows(), 8, 0.0);
    const Array1<i32> short_list(7, 1);
    // Internal faults: a runtime stop.
    EXPECT_EXIT(
        dcr2dphy_lapack::compute_potential_dcr2d(p, h.model, transform_wavenumbers(), Approximation::fd, &short_list),
        testing::ExitedWithCode(2), "potential array has 8 columns, the unit sources 7");
    const Array1<i32> off_the_rows(8, h.rows() + 1);
    EXPECT_EXIT(
        dcr2dphy_lapack::compute_potential_dcr2d(p, h.model, transform_wavenumbers(), Approximation::fd, &off_the_rows),
        testing::ExitedWithCode(2), "unit source at row " + std::to_string(h.rows() + 1));
}

TEST_F(PotentialSolveTest, ColumnsBeyondTheWavenumberGroupsAreLeftAlone) {
    HalfSpace h(Approximation::fd, 8, 2);
    // Two wavenumbers, five columns: two groups of two, one column left over.
    Array2<double> p(h.rows(), 5, 0.0);
    for (i32 col = 1; col <= 5; ++col) p(h.row(1.0), col) = 1.0;
    dcr2dphy_lapack::compute_potential_dcr2d(p, h.model, values({0.1, 1.0}), Approximation::fd);
    EXPECT_GT(p(h.row(2.0), 4), 0.0);
    EXPECT_EQ(p(h.row(2.0), 5), 0.0);
    EXPECT_EQ(p(h.row(1.0), 5), 1.0);

    // Without wavenumbers nothing is solved.
    Array2<double> q(h.rows(), 3, 0.5);
    const Array2<double> before = q;
    Array1<double> none(0);
    dcr2dphy_lapack::compute_potential_dcr2d(q, h.model, none, Approximation::fd);
    EXPECT_EQ(q, before);
}

TEST_F(PotentialSolveTest, SingularMatrixEndsTheProcess) {
    const ThreadsafeDeathTests style;
    HalfSpace h(Approximation::fd, 4, 1);
    h.model.set_conductivity_model_scalar(0.0);
    const i32 n = h.grid.get_number_node2d();
    const i32 kl = h.grid.get_nz_node2d() + 1;
    Array2<double> p(h.rows(), 8, 0.0);
    const std::string second = "\\s+" + std::to_string(n) + "\\s+" + std::to_string(n) + "\\s+" + std::to_string(kl) +
                               "\\s+" + std::to_string(kl) + "\\s+" + std::to_string(3 * kl + 1) + "\\s+[0-9]+";
    ORVEL_EXPECT_FATAL(dcr2dphy_lapack::compute_potential_dcr2d(p, h.model, transform_wavenumbers(), Approximation::fd),
                       "Factorization Error\n" + second);
    // The same with unit sources, whose columns are only written.
    const Array1<i32> rows(8, h.row(1.0));
    ORVEL_EXPECT_FATAL(
        dcr2dphy_lapack::compute_potential_dcr2d(p, h.model, transform_wavenumbers(), Approximation::fd, &rows),
        "Factorization Error\n" + second);
}

}  // namespace
