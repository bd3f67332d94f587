#pragma once

// A fake toolkit for driving AppModel headless, and small surveys and models.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/DataToolsSupport.hpp"
#include "support/TestFolder.hpp"
#include "support/WaitUntil.hpp"
#include "orvel/app/AppModel.hpp"

namespace orvel::app::testing {

using Clock = AppServices::Clock;

// Answers the choosers and prompts from queues, keeps posted work until
// drain(), and counts the announcements of the model it serves.
class FakeToolkit {
public:
    std::deque<std::vector<std::filesystem::path>> files;  // one answer per chooseFiles call
    std::vector<std::vector<std::string>> askedTypes;
    std::optional<std::filesystem::path> folder;
    std::optional<std::filesystem::path> saveAs;
    std::string suggestedName;
    std::optional<std::string> typed;
    std::string promptInformative;
    ImageDecoding decoded;
    std::size_t decodeLimit = 0;
    Clock::time_point clock = Clock::time_point(std::chrono::seconds(1'000'000));
    WorkflowRunner runner;
    std::filesystem::path executable = "/nonexistent/Orvel-ERT";

    AppServices services() {
        AppServices s;
        s.chooseFiles = [this](const std::vector<std::string>& types, bool) {
            askedTypes.push_back(types);
            if (files.empty()) return std::vector<std::filesystem::path>();
            auto answer = files.front();
            files.pop_front();
            return answer;
        };
        s.chooseFolder = [this] { return folder; };
        s.chooseSaveFile = [this](const std::string& name) {
            suggestedName = name;
            return saveAs;
        };
        s.promptText = [this](const std::string&, const std::string& informative, const std::string&) {
            promptInformative = informative;
            return typed;
        };
        s.postToMain = [this](std::function<void()> work) {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back(std::move(work));
        };
        s.now = [this] { return clock; };
        s.decodeImage = [this](const std::filesystem::path&, std::size_t limit) {
            decodeLimit = limit;
            return decoded;
        };
        s.runWorkflow = [this](auto&&... args) { return runner(args...); };
        s.executablePath = [this] { return executable; };
        return s;
    }

    // Runs the posted work, in order, until none is left.
    void drain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (posted_.empty()) return;
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
        }
    }

    // Drains posted work until the condition holds or the time limit passes.
    template <class Condition>
    bool drainUntil(Condition condition, std::chrono::steady_clock::duration limit = waitLimit) {
        return waitUntil(
            [&] {
                drain();
                return condition();
            },
            limit);
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

using support::wennerSurvey;

// Writes the survey as a KPR file in the folder and returns the file.
inline std::filesystem::path kprFile(const TestFolder& folder, const std::string& name, const Survey& survey) {
    const std::filesystem::path file = folder / name;
    survey.writeKPR(file);
    return file;
}

// A small model file: two columns, two rows.
inline std::filesystem::path modelFile(const TestFolder& folder, const std::string& name, std::vector<double> rho,
                                       std::optional<double> rms = std::nullopt) {
    const std::filesystem::path file = folder / name;
    ResistivityModel({0, 5, 10}, {0, 2, 4}, std::move(rho), rms).write(file);
    return file;
}

// An executable file standing in for the worker beside the fake program.
inline std::filesystem::path fakeWorker(const TestFolder& folder) {
    const std::filesystem::path worker = folder.write("orvelert-worker", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
    return worker;
}

}  // namespace orvel::app::testing
