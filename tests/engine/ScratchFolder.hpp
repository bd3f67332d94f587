#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/EngineError.hpp"

// A private temporary folder for one test, removed with everything in it when
// the test ends.
class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("orvel-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes the bytes as they are (no line-end conversion) and returns the path.
    std::filesystem::path write(const std::string& name, std::string_view content) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out << content;
        return file;
    }

private:
    std::filesystem::path path_;
};

// A file content and the EngineError message that reading it must give.
struct FailingFile {
    std::string content;
    std::string message;
};

// Writes each content to the same file in the folder and expects read(path)
// to fail with exactly the case's message.
template <class Read>
void expectFailures(const ScratchFolder& folder, const std::string& name, const std::vector<FailingFile>& cases,
                    Read read) {
    for (const FailingFile& c : cases) {
        const std::filesystem::path path = folder.write(name, c.content);
        EXPECT_THAT([&] { read(path); },
                    ::testing::ThrowsMessage<orvel::EngineError>(::testing::StrEq(c.message)))
            << c.content;
    }
}
