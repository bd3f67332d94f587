#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvel/EngineError.hpp"
#include "support/TestFolder.hpp"

// A file content and the EngineError message that reading it must give.
struct FailingFile {
    std::string content;
    std::string message;
};

// Writes each content to the same file in the folder and expects read(path)
// to fail with exactly the case's message.
template <class Read>
void expectFailures(const TestFolder& folder, const std::string& name, const std::vector<FailingFile>& cases,
                    Read read) {
    for (const FailingFile& c : cases) {
        const std::filesystem::path path = folder.write(name, c.content);
        EXPECT_THAT([&] { read(path); }, ::testing::ThrowsMessage<orvel::EngineError>(::testing::StrEq(c.message)))
            << c.content;
    }
}
