#pragma once

// The one temporary folder of the tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A folder for one test, removed with everything in it at the end of the
// test. Its name depends only on the test and on the test program's first
// process, so the child of a "threadsafe" death test, which runs the test body
// again, works in the parent's folder and leaves nothing behind.
class TestFolder {
public:
    TestFolder() {
        static std::string last_test;
        static int count = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
        count = test == last_test ? count + 1 : 0;
        last_test = test;
        path_ = std::filesystem::temp_directory_path() /
                ("orvel-test-" + root_id() + "-" + test + "-" + std::to_string(count));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Paths of files in the folder are text, so that they join other text;
    // they convert to std::filesystem::path where one is wanted.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    // Writes the bytes as they are (no line-end conversion) and returns the path.
    std::string write(const std::string& name, std::string_view bytes) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }

private:
    static std::string root_id() {
        if (const char* v = std::getenv("ORVEL_TEST_FOLDER_ROOT")) return v;
        const std::string id = std::to_string(::getpid());
        ::setenv("ORVEL_TEST_FOLDER_ROOT", id.c_str(), 1);
        return id;
    }

    std::filesystem::path path_;
};
