// The forward scheme on ground with relief against physics: the fitted
// wavenumber set turns K0 back into 1/r over the separations it is fitted
// to, the hybrid solve on a straight sloping plane and on a ridge of two
// planes meeting at a right angle gives their exact transformed potentials
// and comes closer to them as the grid is refined, and its potentials are
// reciprocal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Dcr2dphyTestSupport.hpp"
#include "ForwardTestSupport.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/dcr2dphy_lapack.hpp"
#include "core/forward/fwd_dcr2d.hpp"

using namespace dcr2dphy_test;
using namespace forward_test;
using i32 = std::int32_t;
using param_dcr2d::Approximation;

namespace {

constexpr double kRho = 100.0;

using ReliefSchemeTest = forward_test::ForwardStateTest;

// Every weight is positive, the wavenumbers rise, and sum g K0(k r) is 1/r
// within 0.1 % from the closest separation to the widest, checked between
// the points the fit used as well as at them.
TEST(FittedWavenumbers, TurnK0BackIntoTheInverseDistanceOverTheirRange) {
    struct Range {
        double closest;
        double widest;
        i32 most;  // wavenumbers at most
    };
    const std::vector<Range> ranges = {
        {1.0, 1.0, 5},        // one separation
        {1.0, 23.0, 9},       // a 24-electrode line at 1 m
        {0.1, 4.7, 10},       // a 48-electrode line at 0.1 m
        {0.9, 48.0, 10},      // the eight-point set's range
        {0.25, 120.0, 12},    // 0.25 m beside 5 m spacings
        {1.0, 5023.0, 15},    // remotes 5 km out
        {0.01, 10000.0, 21},  // centimetres to ten kilometres
    };
    for (const Range& c : ranges) {
        SCOPED_TRACE(std::to_string(c.closest) + " to " + std::to_string(c.widest));
        Array1<double> k;
        Array1<double> g;
        fwd_dcr2d::fitted_set(c.closest, c.widest, k, g);
        ASSERT_GE(k.size(), 1);
        EXPECT_LE(k.size(), c.most);
        for (i32 i = 1; i <= k.size(); ++i) {
            EXPECT_GT(g(i), 0.0) << i;
            if (i > 1) {
                EXPECT_GT(k(i), k(i - 1)) << i;
            }
        }
        double worst = 0.0;
        for (double r = c.closest; r <= c.widest * (1.0 + 1e-12); r *= 1.0123) {
            double sum = 0.0;
            for (i32 i = 1; i <= k.size(); ++i) sum += g(i) * std::cyl_bessel_k(0.0, k(i) * r);
            worst = std::max(worst, std::fabs(sum * r - 1.0));
        }
        EXPECT_LT(worst, 1e-3);
    }
}

// Why ground with relief takes the fitted set rather than the eight-point
// set scaled to the spacing. The eight-point set turns K0 back into 1/r only
// over the 0.9 to 48 spacings it serves (a remote 200 spacings out is read
// percents off), and it does so through a nearly cancelling pair of weights:
// the sum of |g K0| is several times the sum of g K0, so each wavenumber's
// discretisation error reaches the response several times over. The fitted
// set's weights are all positive (the two sums agree) and it holds 1/r
// within 0.1 % over every separation of the line.
TEST(FittedWavenumbers, ServeEverySeparationWithoutCancellingWeights) {
    Array1<double> k8, g8, kf, gf;
    fwd_dcr2d::scaled_set(1.0, k8, g8);
    fwd_dcr2d::fitted_set(1.0, 200.0, kf, gf);
    const auto miss = [](const Array1<double>& k, const Array1<double>& g, double r) {
        double sum = 0.0;
        for (i32 i = 1; i <= k.size(); ++i) sum += g(i) * std::cyl_bessel_k(0.0, k(i) * r);
        return std::fabs(sum * r - 1.0);
    };
    const auto gain = [](const Array1<double>& k, const Array1<double>& g, double r) {
        double sum = 0.0, size = 0.0;
        for (i32 i = 1; i <= k.size(); ++i) {
            sum += g(i) * std::cyl_bessel_k(0.0, k(i) * r);
            size += std::fabs(g(i) * std::cyl_bessel_k(0.0, k(i) * r));
        }
        return size / sum;
    };
    double eight = 0.0, fitted = 0.0, eight_gain = 0.0, fitted_gain = 0.0;
    for (double r = 1.0; r <= 200.0; r *= 1.05) {
        eight = std::max(eight, miss(k8, g8, r));
        fitted = std::max(fitted, miss(kf, gf, r));
        eight_gain = std::max(eight_gain, gain(k8, g8, r));
        fitted_gain = std::max(fitted_gain, gain(kf, gf, r));
    }
    EXPECT_GT(eight, 0.01);
    EXPECT_LT(fitted, 1e-3);
    EXPECT_GT(eight_gain, 2.0);
    EXPECT_NEAR(fitted_gain, 1.0, 1e-12);
}

// Nodes from `from` to `to` at h, then `pad` cells growing by 1.5.
std::vector<double> even_then_growing(double from, double to, double h, int pad) {
    std::vector<double> v;
    const int n = static_cast<int>(std::lround((to - from) / h));
    for (int i = 0; i <= n; ++i) v.push_back(from + i * h);
    double d = h;
    for (int i = 0; i < pad; ++i) {
        d *= 1.5;
        v.push_back(v.back() + d);
    }
    return v;
}

// A uniform 100 ohm-m ground under the surface depth(x) on a grid of
// columns h wide from -half to half and rows dz high down to the surface's
// deepest point, growing below; the surface passes through a node in every
// column, so the cut cells lay the ground exactly along it.
struct Ground : Built<dcr2dphy::Model_fwd_dcr2d> {
    Ground(double half, double h, double dz, double deepest, double (*depth)(double)) {
        const std::vector<double> x = even_then_growing(-half, half, h, 0);
        const Array1<double> xs = array_of(x);
        const Array1<double> zs = array_of(even_then_growing(0.0, deepest, dz, 10));
        std::vector<double> rows;
        for (const double v : x) {
            rows.push_back(v);
            rows.push_back(depth(v));
        }
        Array2<double> topo(static_cast<i32>(x.size()), 2);
        for (i32 i = 1; i <= topo.rows(); ++i) {
            topo(i, 1) = rows[static_cast<std::size_t>(2 * i - 2)];
            topo(i, 2) = rows[static_cast<std::size_t>(2 * i - 1)];
        }
        const Array1<double> c = values({1.0 / kRho});
        model.initialize(xs, zs, Approximation::hy, &c, &topo);
    }
    i32 row(double x, double z) const { return model.earth.map(grid.position_to_node_index(x, z)); }
};

// Transformed potentials of unit sources at the given rows for wavenumber k:
// column s holds the potential of the source at rows[s].
Array2<double> potentials(const Ground& g, const std::vector<i32>& rows, double k) {
    Array2<double> p(g.model.earth.count, static_cast<i32>(rows.size()), 0.0);
    for (std::size_t s = 0; s < rows.size(); ++s) p(rows[s], static_cast<i32>(s) + 1) = 1.0;
    dcr2dphy::state().reset();
    dcr2dphy_lapack::compute_potential_dcr2d(p, g.model, values({k}), Approximation::hy);
    return p;
}

double plane_depth(double x) { return 0.5 * (x + 10.0); }
double ridge_depth(double x) { return std::fabs(x); }

// Worst relative difference between the potential of a unit source on the
// surface and the exact one at the surface points `at` (x positions).
template <class Exact>
double worst_against(const Ground& g, double (*depth)(double), double source, const std::vector<double>& at, double k,
                     Exact exact) {
    const Array2<double> p = potentials(g, {g.row(source, depth(source))}, k);
    double worst = 0.0;
    for (const double x : at) {
        const double v = p(g.row(x, depth(x)), 1) * std::numbers::pi / kRho;
        worst = std::max(worst, std::fabs(v / exact(x) - 1.0));
    }
    return worst;
}

// Errors of the solves on grids h, h / 2, h / 4: the first below `first`,
// each refinement cutting it by at least a factor of 3 (4 for a second-order
// scheme), so that the solves converge to the exact potential.
void expect_second_order(const std::vector<double>& worst, double first) {
    EXPECT_LT(worst[0], first);
    for (std::size_t i = 1; i < worst.size(); ++i) EXPECT_LT(worst[i], worst[i - 1] / 3.0) << i;
}

// A straight 50 % slope: the ground is a half-space, so the transformed
// potential of a unit source on it is rho / pi K0(k r), r the distance
// along the plane. Refining the grid brings the solve closer.
TEST_F(ReliefSchemeTest, PotentialOnAStraightSlopeIsTheHalfSpaces) {
    const std::vector<double> at = {-3.0, -2.0, -1.0, -0.5, 0.5, 1.0, 2.0, 3.0};
    for (const double k : {1.0, 2.0}) {
        SCOPED_TRACE(k);
        const auto exact = [k](double x) { return std::cyl_bessel_k(0.0, k * std::fabs(x) * std::sqrt(1.25)); };
        std::vector<double> worst;
        for (const double h : {0.25, 0.125, 0.0625}) {
            Ground g(10.0, h, 0.5 * h, 10.0, plane_depth);
            ASSERT_GT(g.model.nfecell, 0);
            worst.push_back(worst_against(g, plane_depth, 0.0, at, k, exact));
        }
        expect_second_order(worst, 0.05);
    }
}

// Two 100 % slopes meeting at a right angle (a ridge): the images of a
// source on one face in the two faces are the source itself and its
// reflection through the ridge line, so the transformed potential on the
// ground is rho / pi (K0(k |r - s|) + K0(k |r + s|)).
TEST_F(ReliefSchemeTest, PotentialOnARightAngledRidgeIsThatOfItsImages) {
    const double source = -1.0;
    const std::vector<double> at = {-3.0, -2.0, -0.5, 0.0, 0.5, 1.0, 2.0, 3.0};
    for (const double k : {1.0, 2.0}) {
        SCOPED_TRACE(k);
        const auto exact = [k, source](double x) {
            const double s[2] = {source, ridge_depth(source)};
            const double r[2] = {x, ridge_depth(x)};
            return std::cyl_bessel_k(0.0, k * std::hypot(r[0] - s[0], r[1] - s[1])) +
                   std::cyl_bessel_k(0.0, k * std::hypot(r[0] + s[0], r[1] + s[1]));
        };
        std::vector<double> worst;
        for (const double h : {0.25, 0.125, 0.0625}) {
            Ground g(10.0, h, h, 10.0, ridge_depth);
            worst.push_back(worst_against(g, ridge_depth, source, at, k, exact));
        }
        expect_second_order(worst, 0.05);
    }
}

// The hybrid system's rows along the surface are element rows beside the
// stencil rows of the ground below; they agree, so the potential at B of a
// source at A is that at A of a source at B, on the ridge and the slope.
TEST_F(ReliefSchemeTest, PotentialsOnReliefAreReciprocal) {
    for (double (*depth)(double) : {ridge_depth, plane_depth}) {
        Ground g(10.0, 0.25, depth == ridge_depth ? 0.25 : 0.125, 10.0, depth);
        const std::vector<double> x = {-2.5, -0.75, 0.0, 1.5, 3.0};
        std::vector<i32> rows;
        for (const double v : x) rows.push_back(g.row(v, depth(v)));
        rows.push_back(g.row(0.0, depth(0.0) + 1.5));  // a node in the ground
        for (const double k : {0.05, 1.0, 4.0}) {
            const Array2<double> p = potentials(g, rows, k);
            for (std::size_t a = 0; a < rows.size(); ++a) {
                for (std::size_t b = a + 1; b < rows.size(); ++b) {
                    const double ab = p(rows[b], static_cast<i32>(a) + 1);
                    const double ba = p(rows[a], static_cast<i32>(b) + 1);
                    EXPECT_NEAR(ab, ba, 1e-9 * std::fabs(ab)) << k << ": " << a << ", " << b;
                }
            }
        }
    }
}

}  // namespace
