/*
 * Tests SolverSettings: the flag list that arguments() builds for the solver, the range checks
 * arguments() runs before building it, the lambda-search switch, the workflow-mode names, and the
 * nlohmann JSON round trip. Each case starts from default settings and changes only the fields
 * under test, then inspects arguments(), its EngineError message, or the JSON.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvel/EngineError.hpp"
#include "orvel/SolverSettings.hpp"

using orvel::EngineError;
using orvel::SolverSettings;
using orvel::WorkflowMode;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {
// These non-finite values show that the "must be a number" checks reject NaN and infinity as well
// as values out of range.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
}  // namespace

// The defaults give six flag-value pairs, with reals printed to one decimal place ("1.0",
// "100.0").
TEST(SolverSettings, DefaultsGiveTheTwelveElementBaseList) {
    EXPECT_THAT(SolverSettings().arguments(), ElementsAre("-e", "1.0", "-lambda", "100.0", "-fixlambda", "no",
                                                          "-maxiter", "20", "-ndiverge", "1", "-target", "1.0"));
}

// Optional pairs appear only when set: -initial_rho and -sgrid go between -ndiverge and -target,
// and -np goes last. A cores value of 256 is the top of its allowed range, errorFloor replaces the
// -e value, and fixedLambda prints as "yes".
TEST(SolverSettings, OptionalPairsKeepTheirPlaces) {
    SolverSettings s;
    s.initialResistivity = 50;
    s.verticalGrid = "/tmp/grid.txt";
    s.cores = 256;
    s.fixedLambda = true;
    s.errorFloor = 2.5;
    EXPECT_THAT(s.arguments(),
                ElementsAre("-e", "2.5", "-lambda", "100.0", "-fixlambda", "yes", "-maxiter", "20", "-ndiverge", "1",
                            "-initial_rho", "50.0", "-sgrid", "/tmp/grid.txt", "-target", "1.0", "-np", "256"));
}

// Ranges seen in the cases are cores 0 to 256, iterations and divergence 1 to 99, and target and
// threshold at least 0 (0 passes). The error floor, initial lambda and AC tolerance must be above
// 0, and initial resistivity must be positive.
TEST(SolverSettings, ChecksEveryNumericSetting) {
    struct Case {
        std::function<void(SolverSettings&)> change;
        std::optional<std::string> message;  // none: the settings pass
    };
    // Each refusal names the setting as the settings sheet does, and its values.
    const std::string invalid = "Invalid solver settings: ";
    const std::string cores = invalid + "CPU threads must be from 0 to 256";
    const std::string iterations = invalid + "Maximum iterations must be from 1 to 99";
    const std::string divergence = invalid + "Maximum divergence must be from 1 to 99";
    // Unlike the general checks, the resistivity message has no "Invalid solver settings: "
    // prefix.
    const std::string rho = "Initial resistivity must be positive";
    const std::vector<Case> cases = {
        {[](SolverSettings& s) { s.cores = 257; }, cores},
        {[](SolverSettings& s) { s.cores = -1; }, cores},
        {[](SolverSettings& s) { s.iterations = 0; }, iterations},
        {[](SolverSettings& s) { s.iterations = 100; }, iterations},
        {[](SolverSettings& s) { s.iterations = 3000000000; }, iterations},
        {[](SolverSettings& s) { s.iterations = 99; }, std::nullopt},
        {[](SolverSettings& s) { s.divergence = 0; }, divergence},
        {[](SolverSettings& s) { s.divergence = 100; }, divergence},
        {[](SolverSettings& s) { s.divergence = 1; }, std::nullopt},
        {[](SolverSettings& s) { s.target = 0; }, std::nullopt},
        {[](SolverSettings& s) { s.threshold = 0; }, std::nullopt},
        {[](SolverSettings& s) { s.target = -0.1; }, invalid + "Target RMS must be a number of at least 0"},
        {[](SolverSettings& s) { s.errorFloor = 0; }, invalid + "Error floor (%) must be a number above 0"},
        {[](SolverSettings& s) { s.initialLambda = 0; }, invalid + "Initial lambda must be a number above 0"},
        {[](SolverSettings& s) { s.acTolerance = 0; }, invalid + "AC Tolerance must be a number above 0"},
        {[](SolverSettings& s) { s.threshold = notANumber; },
         invalid + "Time-lapse threshold (%) must be a number of at least 0"},
        {[](SolverSettings& s) { s.acTolerance = inf; }, invalid + "AC Tolerance must be a number above 0"},
        {[](SolverSettings& s) { s.initialLambda = inf; }, invalid + "Initial lambda must be a number above 0"},
        {[](SolverSettings& s) { s.initialResistivity = 0; }, rho},
        {[](SolverSettings& s) { s.initialResistivity = -3; }, rho},
        {[](SolverSettings& s) { s.initialResistivity = notANumber; }, rho},
        {[](SolverSettings& s) { s.initialResistivity = inf; }, rho},
        // The general check comes first; of several unusable settings the
        // first in the sheet's order is named.
        {[](SolverSettings& s) {
             // Cores and resistivity are both bad, and cores is named because the general check
             // runs before the resistivity check.
             s.initialResistivity = -3;
             s.cores = -1;
         },
         cores},
        {[](SolverSettings& s) {
             // With both bad, iterations is named over cores, so the sheet's order puts iterations
             // before CPU threads.
             s.cores = -1;
             s.iterations = 0;
         },
         iterations},
    };
    // The case index is streamed into every expectation, so a failure names the case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SolverSettings s;
        cases[i].change(s);
        if (cases[i].message) {
            EXPECT_THAT([&] { s.arguments(); }, ThrowsMessage<EngineError>(StrEq(*cases[i].message))) << "case " << i;
        } else {
            EXPECT_NO_THROW(s.arguments()) << "case " << i;
        }
    }
}

// Turning the search off sets fixedLambda and divergence 3; turning it back on clears fixedLambda
// but leaves divergence at 3.
TEST(SolverSettings, SwitchingLambdaSearchOffAllowsThreeDivergingIterations) {
    SolverSettings s;
    s.setLambdaSearching(false);
    EXPECT_TRUE(s.fixedLambda);
    EXPECT_EQ(s.divergence, 3);
    s.setLambdaSearching(true);
    EXPECT_FALSE(s.fixedLambda);
    EXPECT_EQ(s.divergence, 3);
}

// workflowMode matches exact raw names only, so case and leading spaces make it fail. Every mode
// round-trips through rawValue, and allWorkflowModes holds these five in this order.
TEST(WorkflowModes, RawValuesAreExact) {
    EXPECT_EQ(orvel::workflowMode("Time Lapse"), WorkflowMode::timeLapse);
    EXPECT_EQ(orvel::workflowMode("normal"), std::nullopt);
    EXPECT_EQ(orvel::workflowMode(" Normal"), std::nullopt);
    std::vector<std::string> names;
    for (WorkflowMode m : orvel::allWorkflowModes) {
        names.emplace_back(orvel::rawValue(m));
        EXPECT_EQ(orvel::workflowMode(orvel::rawValue(m)), m);
    }
    EXPECT_THAT(names,
                ElementsAre("Normal", "Pattern-Constrained", "Multi Data Single Model", "Time Lapse", "Forward"));
}

// An unset optional such as verticalGrid is left out of the JSON, and mode is stored by its raw
// name.
TEST(SolverSettings, SerialisedFormRoundTripsAndRequiresItsKeys) {
    SolverSettings s;
    s.mode = WorkflowMode::pci;
    s.initialResistivity = 12.5;
    s.priorModel = "/tmp/a model.m2d";
    s.saveName = "line 1";
    const nlohmann::json j = s;
    EXPECT_FALSE(j.contains("verticalGrid"));
    EXPECT_EQ(j.at("mode"), "Pattern-Constrained");
    EXPECT_EQ(j.get<SolverSettings>(), s);

    nlohmann::json missing = j;
    missing.erase("iterations");
    // A missing required key, or a mode name that is not exact, makes get throw
    // nlohmann::json::exception.
    EXPECT_THROW(missing.get<SolverSettings>(), nlohmann::json::exception);
    nlohmann::json badMode = j;
    badMode["mode"] = "normal";
    EXPECT_THROW(badMode.get<SolverSettings>(), nlohmann::json::exception);
}
