/*
 * Evaluates the modified Bessel functions I0, I1, K0, K1 and Kn of a real argument by piecewise
 * polynomials. Below a breakpoint each uses a power series in (x/3.75)^2 or x^2/4; above it, an
 * exponentially scaled polynomial in the reciprocal argument. K0 and K1 borrow I0 and I1 for their
 * logarithmic term below x = 2, and besselk builds higher orders from K0 and K1.
 */
#include "core/forward/bessel.hpp"

#include <cmath>

namespace bessel {

// Coefficients of Abramowitz & Stegun 9.8.1 - 9.8.8, evaluated in Horner form.

double bessi0(double x) {
    const double ax = std::fabs(x);
    // I0 is even, so the large branch works on |x| and the small branch squares x; both branches
    // meet at 3.75.
    if (ax < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return 1.0 +
               t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
    }
    const double u = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax)) *
           (0.39894228 +
            u * (0.01328592 +
                 u * (0.00225319 +
                      u * (-0.00157565 +
                           u * (0.00916281 +
                                u * (-0.02057706 + u * (0.02635537 + u * (-0.01647633 + u * 0.00392377))))))));
}

double bessi1(double x) {
    const double ax = std::fabs(x);
    // The leading factor x carries the sign here, so only the large-argument branch needs the
    // explicit sign flip below.
    if (ax < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return x *
               (0.5 + t * (0.87890594 +
                           t * (0.51498869 + t * (0.15084934 + t * (0.02658733 + t * (0.00301532 + t * 0.00032411))))));
    }
    const double u = 3.75 / ax;
    const double v =
        (std::exp(ax) / std::sqrt(ax)) *
        (0.39894228 + u * (-0.03988024 +
                           u * (-0.00362018 +
                                u * (0.00163801 + u * (-0.01031555 +
                                                       u * (0.02282967 + u * (-0.02895312 +
                                                                              u * (0.01787654 + u * -0.00420059))))))));
    // I1 is odd; the large-argument form is written for positive x.
    return x < 0.0 ? -v : v;
}

double bessk0(double x) {
    // At x = 0 the log(x/2) term would be infinite; a finite value is returned instead.
    if (x == 0.0) return 1e30;
    // Up to and including 2 the value is -log(x/2)·I0(x) plus a series in s = x^2/4; beyond it,
    // exp(-x)/sqrt(x) times a polynomial in 2/x.
    if (x <= 2.0) {
        const double s = x * x / 4.0;
        return (-std::log(x / 2.0) * bessi0(x)) +
               (-0.57721566 +
                s * (0.42278420 +
                     s * (0.23069756 + s * (0.03488590 + s * (0.00262698 + s * (0.00010750 + s * 0.0000074))))));
    }
    const double v = 2.0 / x;
    return (std::exp(-x) / std::sqrt(x)) *
           (1.25331414 +
            v * (-0.07832358 +
                 v * (0.02189568 + v * (-0.01062446 + v * (0.00587872 + v * (-0.00251540 + v * 0.00053208))))));
}

double bessk1(double x) {
    if (x == 0.0) return 1e32;
    if (x <= 2.0) {
        const double s = x * x / 4.0;
        // Same split as K0, with log(x/2)·I1(x) plus a 1/x-scaled series.
        return (std::log(x / 2.0) * bessi1(x)) +
               (1.0 / x) *
                   (1.0 + s * (0.15443144 +
                               s * (-0.67278579 +
                                    s * (-0.18156897 + s * (-0.01919402 + s * (-0.00110404 + s * -0.00004686))))));
    }
    const double v = 2.0 / x;
    return (std::exp(-x) / std::sqrt(x)) *
           (1.25331414 +
            v * (0.23498619 +
                 v * (-0.03655620 + v * (0.01504268 + v * (-0.00780353 + v * (0.00325614 + v * -0.00068245))))));
}

double besselk(std::int32_t n, double x) {
    if (n < 0) n = -n;  // K(-n) = K(n)
    if (n == 0) return bessk0(x);
    if (n == 1) return bessk1(x);
    // Checked before 2/x is formed, so orders 2 and up never divide by zero.
    if (x == 0.0) return 1e30;
    const double tox = 2.0 / x;
    double bkm = bessk0(x);
    double bk = bessk1(x);
    // Upward recurrence K(j+1) = K(j-1) + (2j/x)·K(j), run n-1 times; for n = 2 one step gives K0
    // + (2/x)·K1.
    for (std::int32_t j = 1; j < n; ++j) {
        const double bkp = bkm + j * tox * bk;
        bkm = bk;
        bk = bkp;
    }
    return bk;
}

}  // namespace bessel
