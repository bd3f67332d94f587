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

// ASCII letters in lower case; other bytes unchanged.
inline std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The file name without extension of the survey's source, else of its original
// source, else its name: the stem of every file written for it.
inline std::string dataBaseName(const Survey& survey) {
    if (survey.source) return survey.source->stem().string();
    if (survey.originalSource) return survey.originalSource->stem().string();
    return survey.name;
}

// The folder beside the last survey's file (its original source first) named
// after that file followed by "_inv", or "DATA_inv" for several surveys; none
// without surveys or without a file.
inline std::optional<std::filesystem::path> defaultOutputDirectory(const std::vector<Survey>& surveys) {
    if (surveys.empty()) return std::nullopt;
    const Survey& last = surveys.back();
    const std::optional<std::filesystem::path>& file = last.originalSource ? last.originalSource : last.source;
    if (!file) return std::nullopt;
    const std::string name = surveys.size() == 1 ? file->stem().string() + "_inv" : std::string("DATA_inv");
    return file->parent_path() / name;
}

}  // namespace orvel::app::support
