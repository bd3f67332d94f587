#pragma once

// Small helpers for the engine file-format tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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

// Whether a reader's refusal gives its fixed text first, then the file and the
// line with what is wrong there: "Invalid topography (line.dat, line 27: ...)".
// Line 0 stands for a fault of the whole file: "Incomplete mask (a.mask: ...)".
inline ::testing::AssertionResult refusedAt(const std::string& message, const std::string& text,
                                            const std::string& file, std::size_t line) {
    const std::string start =
        text + " (" + file + (line == 0 ? std::string(": ") : ", line " + std::to_string(line) + ": ");
    if (message.rfind(start, 0) == 0 && message.size() > start.size() + 1 && message.back() == ')') {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << message << "\" does not start with \"" << start << "\"";
}

inline std::filesystem::path fixture(const std::string& relative) {
    return std::filesystem::path(ORVEL_FIXTURES_DIR) / relative;
}

}  // namespace orvel::test_support
