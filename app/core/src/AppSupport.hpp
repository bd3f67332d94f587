#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvel/Survey.hpp"

// Helpers shared by the command files of AppModel.
namespace orvel::app::support {

// The text a failure shows to the user.
inline std::string description(const std::exception& failure) { return failure.what(); }

// The text of a file that could not be read: the file's name, then the
// reader's own message, so an alert says which of several files failed.
inline std::string fileFailure(const std::filesystem::path& file, const std::exception& failure) {
    return file.filename().string() + ": " + description(failure);
}

// ASCII letters in lower case; other bytes unchanged.
inline std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace orvel::app::support
