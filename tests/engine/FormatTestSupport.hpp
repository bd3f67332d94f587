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
#include "support/Files.hpp"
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

inline std::filesystem::path fixture(const std::string& relative) {
    return std::filesystem::path(ORVEL_FIXTURES_DIR) / relative;
}

}  // namespace orvel::test_support
