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
