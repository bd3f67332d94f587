#pragma once

// Helpers for the tests of the solver's survey-data modules.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <sstream>
#include <string>

namespace data_test {

// A folder for one test, removed with everything in it at the end of the
// test. Its name depends only on the test and on the test program's first
// process, so the child of a "threadsafe" death test, which runs the test body
// again, works in the parent's folder and leaves nothing behind.
class Folder {
public:
    Folder() {
        static std::string last_test;
        static int count = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
        count = test == last_test ? count + 1 : 0;
        last_test = test;
        path_ = std::filesystem::temp_directory_path() /
                ("orvel-solver-data-" + root_id() + "-" + test + "-" + std::to_string(count));
        std::filesystem::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    // Writes the bytes to a file in the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return (path_ / name).string();
    }

private:
    static std::string root_id() {
        if (const char* v = std::getenv("ORVEL_DATA_TEST_ROOT")) return v;
        const std::string id = std::to_string(::getpid());
        ::setenv("ORVEL_DATA_TEST_ROOT", id.c_str(), 1);
        return id;
    }

    std::filesystem::path path_;
};

inline std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file of the shared folder of real survey files; the environment variable
// ORVEL_SHARED_DATA_DIR, when set, names another place for that folder.
inline std::string shared_data(const std::string& name) {
    const char* dir = std::getenv("ORVEL_SHARED_DATA_DIR");
    return (std::filesystem::path(dir ? dir : ORVEL_SHARED_DATA_DIR) / name).string();
}

// Fatal solver conditions print on standard output; death tests match the
// standard error of the child, so the child sends one to the other.
#define EXPECT_SOLVER_STOP(statement, regex)                      \
    EXPECT_EXIT(                                                  \
        {                                                         \
            ::dup2(2, 1);                                         \
            statement;                                            \
        },                                                        \
        ::testing::ExitedWithCode(1), regex)

// Death tests after OpenMP threads have started must not fork a threaded
// process as it is.
inline void use_threadsafe_death_tests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

}  // namespace data_test
