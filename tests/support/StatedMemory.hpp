#pragma once

// The figures of the solver's memory message, "about 428 MB needed, 881 MB
// for all 4 threads, 419 MB available", read as amounts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

// The bytes of an amount as the message writes it ("428 MB", "1.5 GB", "120 kB").
inline double stated_bytes(const std::string& amount) {
    const double scale = amount.ends_with(" GB") ? 1e9 : amount.ends_with(" MB") ? 1e6 : 1e3;
    return std::stod(amount) * scale;
}

// The bytes of one unit of an amount's last digit, which the message rounds
// to: 1 MB of "428 MB", 100 MB of "1.5 GB".
inline double stated_rounding(const std::string& amount) {
    return amount.ends_with(" GB") ? 1e8 : amount.ends_with(" MB") ? 1e6 : 1e3;
}

// Whether two amounts stated of one need agree. A need counts what the
// process holds when the calculation starts, a few pages more or less from
// one process to the next, so a need near a step of the rounding is stated
// one way or the other: the two figures may differ by one unit of the last
// digit, no more.
inline ::testing::AssertionResult same_stated_need(const std::string& a, const std::string& b) {
    const double unit = std::max(stated_rounding(a), stated_rounding(b));
    if (std::abs(stated_bytes(a) - stated_bytes(b)) <= unit * (1 + 1e-9)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << a << "\" and \"" << b << "\" differ by more than their rounding";
}
