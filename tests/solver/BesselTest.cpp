#include "core/bessel.hpp"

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

TEST(Bessel, SwitchPointsUseTheDocumentedBranch) {
  // K0, K1 take the small-argument form up to and including x = 2.
  const double x = 2.0, s = 1.0;
  const double k0Small = -std::log(x / 2.0) * bessel::bessi0(x) +
      (-0.57721566 + s * (0.42278420 + s * (0.23069756 + s * (0.03488590 +
       s * (0.00262698 + s * (0.00010750 + s * 0.0000074))))));
  EXPECT_EQ(bessel::bessk0(2.0), k0Small);
  const double k1Small = std::log(x / 2.0) * bessel::bessi1(x) +
      (1.0 / x) * (1.0 + s * (0.15443144 + s * (-0.67278579 + s * (-0.18156897 +
       s * (-0.01919402 + s * (-0.00110404 + s * -0.00004686))))));
  EXPECT_EQ(bessel::bessk1(2.0), k1Small);
  // I0, I1 take the large-argument form from 3.75 on (u = 1).
  const double e = std::exp(3.75) / std::sqrt(3.75);
  EXPECT_DOUBLE_EQ(bessel::bessi0(3.75),
                   e * (0.39894228 + 0.01328592 + 0.00225319 - 0.00157565 + 0.00916281 -
                        0.02057706 + 0.02635537 - 0.01647633 + 0.00392377));
  EXPECT_DOUBLE_EQ(bessel::bessi1(3.75),
                   e * (0.39894228 - 0.03988024 - 0.00362018 + 0.00163801 - 0.01031555 +
                        0.02282967 - 0.02895312 + 0.01787654 - 0.00420059));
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
