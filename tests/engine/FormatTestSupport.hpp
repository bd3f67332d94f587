#pragma once

// Small helpers for the engine file-format tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"
#include "engine/FailingFiles.hpp"
#include "support/SharedData.hpp"
#include "support/TestFolder.hpp"

namespace orvel::test_support {

// The EngineError message that f throws, or "" when it does not throw one.
template <class F>
std::string engineMessage(F&& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.what();
    }
    return "";
}

inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::filesystem::path fixture(const std::string& relative) {
    return std::filesystem::path(ORVEL_FIXTURES_DIR) / relative;
}

}  // namespace orvel::test_support
