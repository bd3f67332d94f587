#include "core/forward/bessel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

double relErr(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// The polynomial approximations are good to a few parts in 1e7 relative to the
// function over the whole range the mixed boundary condition uses (k*r <= 50).
constexpr double kTol = 3e-7;

TEST(Bessel, SecondKindMatchesStdOverRange) {
    double worst0 = 0, worst1 = 0, worst2 = 0, worst5 = 0;
    for (int i = 1; i <= 6000; ++i) {
        const double x = i * 0.01;  // (0, 60]
        worst0 = std::max(worst0, relErr(bessel::bessk0(x), std::cyl_bessel_k(0.0, x)));
        worst1 = std::max(worst1, relErr(bessel::bessk1(x), std::cyl_bessel_k(1.0, x)));
        worst2 = std::max(worst2, relErr(bessel::besselk(2, x), std::cyl_bessel_k(2.0, x)));
        worst5 = std::max(worst5, relErr(bessel::besselk(5, x), std::cyl_bessel_k(5.0, x)));
    }
    for (double x : {1e-6, 1e-4, 1e-3}) {
        worst0 = std::max(worst0, relErr(bessel::bessk0(x), std::cyl_bessel_k(0.0, x)));
        worst1 = std::max(worst1, relErr(bessel::bessk1(x), std::cyl_bessel_k(1.0, x)));
    }
    EXPECT_LT(worst0, kTol);
    EXPECT_LT(worst1, kTol);
    EXPECT_LT(worst2, kTol);
    EXPECT_LT(worst5, 5 * kTol);  // the recurrence adds a little
    EXPECT_EQ(bessel::besselk(0, 1.3), bessel::bessk0(1.3));
    EXPECT_EQ(bessel::besselk(1, 1.3), bessel::bessk1(1.3));
}

TEST(Bessel, FirstKindMatchesStd) {
    double worst0 = 0, worst1 = 0;
    for (int i = 1; i <= 6000; ++i) {
        const double x = i * 0.01;
        worst0 = std::max(worst0, relErr(bessel::bessi0(x), std::cyl_bessel_i(0.0, x)));
        worst1 = std::max(worst1, relErr(bessel::bessi1(x), std::cyl_bessel_i(1.0, x)));
    }
    // The large-argument I forms carry an error of up to 2e-7 on a bracket of
    // about 0.4, i.e. a little under 5e-7 relative.
    EXPECT_LT(worst0, 5e-7);
    EXPECT_LT(worst1, 5e-7);
}

TEST(Bessel, ZeroArguments) {
    EXPECT_EQ(bessel::besselk(0, 0.0), 1e30);
    EXPECT_EQ(bessel::besselk(1, 0.0), 1e32);
    EXPECT_EQ(bessel::besselk(2, 0.0), 1e30);
    EXPECT_EQ(bessel::besselk(7, 0.0), 1e30);
    EXPECT_EQ(bessel::bessi0(0.0), 1.0);
    EXPECT_EQ(bessel::bessi1(0.0), 0.0);
}

// Reference values to ten significant digits, as the standard tables of the
// modified Bessel functions give them; x = 2 and x = 3.75 are the points where
// the approximations of K and of I change from one form to the other.
struct Tabulated {
    double x, i0, i1, k0, k1;
};
constexpr Tabulated kTable[] = {
    {0.1, 1.002501563, 0.05006252605, 2.427069025, 9.853844781},
    {0.5, 1.063483371, 0.2578943054, 0.9244190712, 1.65644112},
    {1.0, 1.266065878, 0.565159104, 0.4210244382, 0.6019072302},
    {2.0, 2.279585302, 1.590636855, 0.1138938727, 0.1398658818},
    {3.75, 9.118945861, 7.78001523, 0.01477425088, 0.01663819175},
    {5.0, 27.23987182, 24.33564214, 0.003691098334, 0.004044613445},
    {10.0, 2815.716628, 2670.988304, 1.778006232e-5, 1.864877345e-5},
    {20.0, 43558282.56, 42454973.39, 5.741237815e-10, 5.88305797e-10},
    {50.0, 2.932553784e+20, 2.90307859e+20, 3.41016775e-23, 3.444102227e-23},
};

TEST(Bessel, TabulatedValues) {
    for (const Tabulated& t : kTable) {
        SCOPED_TRACE(t.x);
        EXPECT_LT(relErr(bessel::bessi0(t.x), t.i0), 5e-7);
        EXPECT_LT(relErr(bessel::bessi1(t.x), t.i1), 5e-7);
        EXPECT_LT(relErr(bessel::bessk0(t.x), t.k0), kTol);
        EXPECT_LT(relErr(bessel::bessk1(t.x), t.k1), kTol);
    }
}

TEST(Bessel, BothSidesOfTheSwitchPointsMatchTheFunctions) {
    for (double x : {std::nextafter(2.0, 0.0), 2.0, std::nextafter(2.0, 3.0)}) {
        EXPECT_LT(relErr(bessel::bessk0(x), std::cyl_bessel_k(0.0, x)), kTol) << x;
        EXPECT_LT(relErr(bessel::bessk1(x), std::cyl_bessel_k(1.0, x)), kTol) << x;
    }
    for (double x : {std::nextafter(3.75, 0.0), 3.75, std::nextafter(3.75, 4.0)}) {
        EXPECT_LT(relErr(bessel::bessi0(x), std::cyl_bessel_i(0.0, x)), 5e-7) << x;
        EXPECT_LT(relErr(bessel::bessi1(x), std::cyl_bessel_i(1.0, x)), 5e-7) << x;
    }
}

TEST(Bessel, SymmetryAndRecurrence) {
    for (double x : {0.1, 1.0, 2.5, 3.7}) {
        EXPECT_EQ(bessel::bessi1(-x), -bessel::bessi1(x));
        EXPECT_EQ(bessel::bessi0(-x), bessel::bessi0(x));
    }
    for (double x : {0.3, 2.0, 7.5, 40.0}) {
        EXPECT_DOUBLE_EQ(bessel::besselk(2, x), bessel::bessk0(x) + (2.0 / x) * bessel::bessk1(x));
    }
}

}  // namespace
