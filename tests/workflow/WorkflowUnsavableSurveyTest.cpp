// A survey whose electrodes are closer than a centimetre (a lab tank of 5 mm
// spacing) inverts from its own file, and a run that must write it for the
// solver (an edited copy, an automatic correction, a merged or aligned copy)
// goes ahead: the file written keeps every electrode where it is.

#include "WorkflowSupport.hpp"
#include "orvel/EngineError.hpp"
#include "support/Surveys.hpp"

using orvel::SolverSettings;
using orvel::Survey;
using orvel::WorkflowMode;
using workflow_test::inMode;
using workflow_test::WorkflowRun;
namespace fs = std::filesystem;

namespace {

struct Case {
    std::string what;
    WorkflowMode mode;
    bool ownFile;  // the survey as read from its file, else an edited copy without one
    bool automaticCorrection;
    std::size_t surveys;
};

}  // namespace

TEST_F(WorkflowRun, ALabTankTheRunMustWriteGoesAheadWithItsElectrodesInPlace) {
    const fs::path file = folder.write("tank.kpr", orvel::support::labTankKpr());
    const fs::path model = folder.path() / "model.m2d";
    orvel::ResistivityModel({0, 0.1, 0.3}, {0, 0.05, 0.1}, {100, 100, 100, 100}, 0.0).write(model);
    const std::vector<Case> cases = {
        {"Normal from the survey's own file", WorkflowMode::normal, true, false, 1},
        {"Forward from the survey's own file", WorkflowMode::forward, true, false, 1},
        {"Normal of an edited copy", WorkflowMode::normal, false, false, 1},
        {"Pattern-constrained of an edited copy", WorkflowMode::pci, false, false, 1},
        {"Forward of an edited copy", WorkflowMode::forward, false, false, 1},
        // The corrected data of an automatic correction are saved as KPR.
        {"Normal with automatic correction", WorkflowMode::normal, true, true, 1},
        // The merged survey and the aligned copies are written for the solver.
        {"Multi Data of two files", WorkflowMode::mdsm, true, false, 2},
        {"Time Lapse of two files", WorkflowMode::timeLapse, true, false, 2},
    };
    for (const Case& c : cases) {
        fs::remove_all(output);
        Survey survey = Survey::read(file, 3.0);
        if (!c.ownFile) survey.source.reset();
        SolverSettings settings = inMode(c.mode);
        settings.automaticCorrection = c.automaticCorrection;
        if (c.mode == WorkflowMode::forward) settings.priorModel = model;
        const std::vector<Survey> surveys(c.surveys, survey);
        // A KPR file the run writes for the solver has the tank's electrodes:
        // read while the pass runs, before the staging folder goes.
        std::size_t written = 0;
        onEvent = [&](const orvel::NativeEvent&) {
            fs::path data;
            {
                std::lock_guard guard(lock);
                if (requests.empty()) return;
                data = option(requests.back(), "-d");
            }
            if (data.extension() != ".kpr" || data == file || !fs::exists(data)) return;
            EXPECT_EQ(Survey::read(data, 3.0).electrodes, survey.electrodes) << c.what << " " << data;
            ++written;
        };
        EXPECT_NO_THROW(run(surveys, settings)) << c.what;
        EXPECT_FALSE(passes().empty()) << c.what;
        EXPECT_TRUE(fs::exists(output)) << c.what;
        if (!c.ownFile) {
            EXPECT_GT(written, 0u) << c.what;
        }
    }
}

TEST_F(WorkflowRun, ASurveyNoFileCanHoldStopsTheRunBeforeAnythingIsMade) {
    // An edited copy with a resistance beyond what any reader takes: the run
    // would have to write it, so it stops with the writer's reason.
    Survey survey = Survey::read(folder.write("tank.kpr", orvel::support::labTankKpr()), 3.0);
    survey.source.reset();
    survey.sourceUsesResistance = true;
    survey.measurements[0].resistance = std::copysign(1e16, survey.measurements[0].resistance);
    EXPECT_THAT([&] { run({survey}, inMode(WorkflowMode::normal)); },
                ::testing::ThrowsMessage<orvel::EngineError>(
                    ::testing::StrEq("Datum 1 has a resistance beyond 1e15 and cannot be saved")));
    EXPECT_TRUE(passes().empty());
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(WorkflowRun, TheLabTankInvertsThroughTheRealWorkerFromItsOwnFile) {
    // Dipole-dipole readings of 100 ohm-m over ground of 100 ohm-m: the model
    // under the electrodes stays at 100 ohm-m.
    const fs::path file = folder.write("tank.kpr", orvel::support::labTankKpr());
    SolverSettings settings = inMode(WorkflowMode::normal);
    settings.iterations = 3;
    settings.cores = 2;
    const std::vector<orvel::WorkflowResult> results = run({Survey::read(file, 3.0)}, settings, ORVEL_WORKER);
    ASSERT_EQ(results.size(), 1u);
    const orvel::ResistivityModel model = orvel::ResistivityModel::read(results[0].model);
    ASSERT_TRUE(model.rms.has_value());
    EXPECT_LT(*model.rms, 1.0);
    EXPECT_NEAR(workflow_test::meanIn(model, 0.02, 0.215, 0.0, 0.03), 100.0, 5.0);
    // The response reads back with the tank's electrodes where they are, as
    // the application reads it to show it.
    const Survey observed = Survey::read(file, 3.0);
    const Survey response = Survey::read(results[0].responses.at(0), 3.0);
    ASSERT_EQ(response.electrodes.size(), observed.electrodes.size());
    for (std::size_t i = 0; i < observed.electrodes.size(); ++i) {
        EXPECT_EQ(response.electrodes[i].x, observed.electrodes[i].x) << i;
    }
    EXPECT_EQ(response.measurements.size(), observed.measurements.size());
}
