#pragma once

// Small helpers for the engine file-format tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"
#include "engine/ScratchFolder.hpp"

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

// A fresh folder removed with everything in it at the end of the test.
using TemporaryFolder = ::ScratchFolder;

inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::filesystem::path fixture(const std::string& relative) {
    return std::filesystem::path(ORVEL_FIXTURES_DIR) / relative;
}

// A file of the shared data folder of the build; the environment variable of the
// same name points elsewhere (for a checkout that does not sit beside the data).
inline std::filesystem::path sharedDataFile(const std::string& name) {
    const char* folder = std::getenv("ORVEL_SHARED_DATA_DIR");
    return std::filesystem::path(folder && *folder ? folder : ORVEL_SHARED_DATA_DIR) / name;
}

}  // namespace orvel::test_support
