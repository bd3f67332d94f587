#pragma once

// Helpers for the tests of the solver's survey-data modules.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/FatalStop.hpp"
#include "support/Files.hpp"
#include "support/SharedData.hpp"
#include "support/TestFolder.hpp"

// The number with `decimals` digits after the point, as instruments and the
// tests' survey files write it.
inline std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}
