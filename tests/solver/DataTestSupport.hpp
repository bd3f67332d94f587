#pragma once

// Helpers for the tests of the solver's survey-data modules.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/FatalStop.hpp"
#include "support/SharedData.hpp"
#include "support/TestFolder.hpp"

namespace data_test {

inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace data_test
