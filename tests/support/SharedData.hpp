#pragma once

// The one lookup of the shared folder of real survey files.

#include <cstdlib>
#include <filesystem>
#include <string>

// A file of the shared data folder of the build. The environment variable
// ORVEL_SHARED_DATA_DIR, when set and not empty, names another place for the
// folder (for a checkout that does not sit beside the data).
inline std::filesystem::path shared_data_file(const std::string& name) {
    const char* folder = std::getenv("ORVEL_SHARED_DATA_DIR");
    return std::filesystem::path(folder != nullptr && *folder != '\0' ? folder : ORVEL_SHARED_DATA_DIR) / name;
}

// The shared files a test looked for and did not find. The folder is
// optional: a test checks the files that are here and then ends with
//     if (shared.incomplete()) GTEST_SKIP() << shared.missing();
// so that a run without them shows as skipped, not as passed.
class SharedFiles {
public:
    // Whether the file is here; a file that is not is noted.
    bool has(const std::filesystem::path& file) {
        if (std::filesystem::exists(file)) return true;
        missing_ += (missing_.empty() ? "no shared data in " + file.parent_path().string() + ": " : ", ") +
                    file.filename().string();
        return false;
    }
    bool incomplete() const { return !missing_.empty(); }
    const std::string& missing() const { return missing_; }

private:
    std::string missing_;
};
