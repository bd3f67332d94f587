#pragma once

#include <cstdint>

// Modified Bessel functions of the first (I0, I1) and second kind (K0, K1, Kn)
// as the classical polynomial approximations. Pure functions: no state, so any
// thread may call them.
namespace bessel {

double bessi0(double x);
double bessi1(double x);
// K0 and K1 for x >= 0; x = 0 returns the large finite stand-ins 1e30 and 1e32.
double bessk0(double x);
double bessk1(double x);
// Kn for an order n >= 0 and x >= 0, by upward recurrence from K0 and K1.
double besselk(std::int32_t n, double x);

}  // namespace bessel
