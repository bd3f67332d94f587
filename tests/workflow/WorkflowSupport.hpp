#pragma once

// A calculation run with its events, requests and output folder, for the
// workflow tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Files.hpp"
#include "support/Surveys.hpp"
#include "support/TestFolder.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Text.hpp"
#include "orvel/Workflow.hpp"

namespace workflow_test {

namespace fs = std::filesystem;

using orvel::support::wennerLine;

// Geometric mean resistivity of the cells whose centres lie in the box.
inline double meanIn(const orvel::ResistivityModel& m, double x0, double x1, double z0, double z1) {
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < m.nx(); ++i) {
        for (int k = 0; k < m.nz(); ++k) {
            const double x = (m.x[i] + m.x[i + 1]) / 2;
            const double z = (m.z[k] + m.z[k + 1]) / 2;
            if (x < x0 || x > x1 || z < z0 || z > z1) continue;
            sum += std::log(m.rho[i * m.nz() + k]);
            ++count;
        }
    }
    EXPECT_GT(count, 0);
    return count ? std::exp(sum / count) : NAN;
}

inline orvel::SolverSettings inMode(orvel::WorkflowMode mode) {
    orvel::SolverSettings s;
    s.mode = mode;
    return s;
}

inline constexpr const char* singleSurveyOnly =
    "! Automatic Correction is available only for single-survey Normal/PCI inversion.";

class WorkflowRun : public ::testing::Test {
protected:
    TestFolder folder;
    const fs::path output = folder.path() / "out";
    orvel::Cancellation cancellation;
    std::mutex lock;
    std::vector<orvel::NativeEvent> events;
    std::vector<orvel::NativeRequest> requests;
    // The data list file of each pass that has one, read when it starts.
    std::map<std::string, std::string> dataLists;
    // Called with each event once it is recorded, when set.
    std::function<void(const orvel::NativeEvent&)> onEvent;

    void SetUp() override {
        ::unsetenv("ORVEL_FAKE_PLAN");
        ::unsetenv("ORVEL_FAKE_TRACE");
    }
    void TearDown() override { ::unsetenv("ORVEL_FAKE_PLAN"); }

    // What the fake worker does per pass name ("*" for every other pass).
    void plan(const nlohmann::json& passes) {
        const fs::path file = folder.write("plan.json", passes.dump());
        ::setenv("ORVEL_FAKE_PLAN", file.c_str(), 1);
    }

    // The survey saved as data/<name>.<extension> and read back, so it has
    // its own file.
    orvel::Survey fileSurvey(const std::string& name, const std::string& extension = "kpr", double rho = 100.0) const {
        fs::create_directories(folder.path() / "data");
        const fs::path file = folder.path() / "data" / (name + "." + extension);
        const orvel::Survey s = wennerLine(name, 8, 2.0, rho);
        if (extension == "kpr")
            s.writeKPR(file);
        else
            s.writeDAT(file);
        return orvel::Survey::read(file, 3.0);
    }

    std::vector<orvel::WorkflowResult> run(const std::vector<orvel::Survey>& surveys,
                                           const orvel::SolverSettings& settings,
                                           const fs::path& worker = ORVEL_FAKE_WORKER,
                                           const std::optional<orvel::WorkflowResult>& cached = std::nullopt,
                                           const std::optional<fs::path>& active = std::nullopt) {
        {
            std::lock_guard guard(lock);
            events.clear();
            requests.clear();
            dataLists.clear();
        }
        return orvel::Workflow::run(
            surveys, settings, output, worker, cancellation, cached, active,
            [this](const orvel::NativeRequest& r) {
                std::lock_guard guard(lock);
                requests.push_back(r);
                const fs::path data = option(r, "-d");
                if (data.extension().empty()) {
                    dataLists[fs::path(r.workDirectory).filename().string()] = orvel::text::readFile(data);
                }
            },
            [this](const orvel::NativeEvent& e) {
                {
                    std::lock_guard guard(lock);
                    events.push_back(e);
                }
                if (onEvent) onEvent(e);
            });
    }

    // The names of the passes the run started, in order.
    std::vector<std::string> passes() {
        std::lock_guard guard(lock);
        std::vector<std::string> names;
        for (const orvel::NativeRequest& r : requests) names.push_back(fs::path(r.workDirectory).filename().string());
        return names;
    }

    const orvel::NativeRequest& request(const std::string& pass) {
        std::lock_guard guard(lock);
        for (const orvel::NativeRequest& r : requests) {
            if (fs::path(r.workDirectory).filename() == pass) return r;
        }
        throw std::runtime_error("no pass " + pass);
    }

    static std::string option(const orvel::NativeRequest& r, const std::string& name) {
        for (std::size_t i = 0; i + 1 < r.arguments.size(); i += 2) {
            if (r.arguments[i] == name) return r.arguments[i + 1];
        }
        return "";
    }

    // The misfit each pass reported with its last progress, by pass name.
    std::map<std::string, double> reportedMisfits() {
        std::lock_guard guard(lock);
        std::map<std::string, double> misfits;
        std::string pass;
        for (const orvel::NativeEvent& e : events) {
            if (e.type == "log" && e.message && e.message->rfind("! Starting ", 0) == 0) pass = e.message->substr(11);
            if (e.type == "progress" && e.stage == 3 && e.rms) misfits[pass] = *e.rms;
        }
        return misfits;
    }

    // The workflow's own notes: "log" events that are neither pass starts nor
    // lines of a run log.
    std::vector<std::string> notes() {
        std::lock_guard guard(lock);
        std::vector<std::string> out;
        for (const orvel::NativeEvent& e : events) {
            if (e.type != "log" || !e.message) continue;
            const std::string& m = *e.message;
            if (m.rfind("! Starting ", 0) == 0 || m.rfind("! fake worker", 0) == 0) continue;
            out.push_back(m);
        }
        return out;
    }

    // Names in the output folder (the staging folder as ".orvelert-staging-").
    std::set<std::string> outputFiles() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(output)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(".orvelert-staging-", 0) == 0) name = ".orvelert-staging-";
            names.insert(name);
        }
        return names;
    }

    fs::path stagingFolder() const {
        for (const auto& entry : fs::directory_iterator(output)) {
            if (entry.path().filename().string().rfind(".orvelert-staging-", 0) == 0) return entry.path();
        }
        return {};
    }

    fs::path out(const std::string& name) const { return output / name; }
};

}  // namespace workflow_test
