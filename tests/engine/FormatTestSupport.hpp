#pragma once

// Small helpers for the engine file-format tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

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
class TemporaryFolder {
public:
    TemporaryFolder()
        : path_(std::filesystem::temp_directory_path() / ("orvel-formats-" + text::makeUUID())) {
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

    // Writes the bytes to a file in the folder and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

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
