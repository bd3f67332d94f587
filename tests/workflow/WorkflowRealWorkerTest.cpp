// Whole calculations through the real worker and solver, on small surveys
// made by the project's own forward calculation of a known model.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include <sys/wait.h>

#include "ForwardGrid.hpp"
#include "WorkflowSupport.hpp"
#include "support/WaitUntil.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/ResistivityModel.hpp"

using orvel::ResistivityModel;
using orvel::SolverSettings;
using orvel::Survey;
using orvel::WorkflowMode;
using orvel::WorkflowResult;
using ::testing::ElementsAre;
using workflow_test::meanIn;
namespace fs = std::filesystem;
namespace text = orvel::text;

namespace {

const fs::path realWorker = ORVEL_WORKER;

// A 16-electrode Wenner line, 1 m spacing, 0 to 15 m.
Survey line(const std::string& name) { return workflow_test::wennerLine(name, 16, 1.0); }

// 100 ohm-m ground holding a block of `block` ohm-m from 6 to 9 m, 0.5 to 2 m deep.
ResistivityModel blockModel(double block) {
    return examples::forwardModel(0.0, 15.0, 0.25, [block](double x, double z) {
        return x > 6.0 && x < 9.0 && z > 0.5 && z < 2.0 ? block : 100.0;
    });
}

class RealWorkflow : public workflow_test::WorkflowRun {
protected:
    // The survey of the model, calculated by a Forward run and saved as data/<name>.kpr.
    Survey synthetic(const std::string& name, double block) {
        const fs::path model = folder / (name + ".m2d");
        blockModel(block).write(model);
        SolverSettings settings;
        settings.mode = WorkflowMode::forward;
        settings.priorModel = model;
        settings.saveName = name;
        const std::vector<WorkflowResult> results = run({line(name)}, settings, realWorker);
        fs::create_directories(folder.path() / "data");
        const fs::path data = folder.path() / "data" / (name + ".kpr");
        fs::rename(results.at(0).responses.at(0), data);
        return Survey::read(data, 3.0);
    }

    // Inversion settings that keep the runs short.
    static SolverSettings inversion(WorkflowMode mode) {
        SolverSettings s;
        s.mode = mode;
        s.iterations = 6;
        s.cores = 2;
        return s;
    }
};

}  // namespace

TEST_F(RealWorkflow, ForwardRunPublishesTheResponsesOfTheModel) {
    const fs::path model = folder.path() / "model.m2d";
    blockModel(20.0).write(model);
    const std::string before = text::readFile(model);
    SolverSettings settings;
    settings.mode = WorkflowMode::forward;
    settings.priorModel = model;
    settings.saveName = "x";
    const Survey plain = line("plain");
    const std::vector<WorkflowResult> results = run({plain, plain}, settings, realWorker);
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"x_1_inv.kpr", "x_2_inv.kpr"}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].model, model);
    // The solver writes its misfit into the model it is given, which is a copy:
    // the user's model stays byte for byte.
    EXPECT_EQ(text::readFile(model), before);

    const Survey response = Survey::read(out("x_1_inv.kpr"), 3.0);
    ASSERT_EQ(response.measurements.size(), plain.measurements.size());
    // Wide spreads see mostly the 100 ohm-m ground; the conductive block pulls
    // down the readings centred on it, and nothing lies outside the two values.
    double lowest = 1e9;
    for (const orvel::Measurement& m : response.measurements) {
        const double rho = response.apparent(m);
        EXPECT_GT(rho, 20.0);
        EXPECT_LT(rho, 103.0);
        lowest = std::min(lowest, rho);
    }
    EXPECT_LT(lowest, 80.0);
    EXPECT_EQ(text::readFile(out("x_2_inv.kpr")), text::readFile(out("x_1_inv.kpr")));
}

// A cell written with a decimal comma must stop a Forward run, not be read as
// 1; the user's model stays as it was, and the solver's message names it, not
// the copy the solver was given.
TEST_F(RealWorkflow, ForwardRunRefusesAModelCellThatIsNotOneNumber) {
    const fs::path model = folder.path() / "model.m2d";
    blockModel(20.0).write(model);
    std::string text = text::readFile(model);
    const std::size_t cell = text.find('\n', text.find("Resistivity:")) + 1;
    text.replace(cell, text.find('\n', cell) - cell, "1,5");
    folder.write("model.m2d", text);
    SolverSettings settings;
    settings.mode = WorkflowMode::forward;
    settings.priorModel = model;
    settings.saveName = "x";
    try {
        run({line("plain")}, settings, realWorker);
        FAIL() << "the forward run must fail";
    } catch (const orvel::EngineError& e) {
        EXPECT_THAT(e.message(), ::testing::HasSubstr("Invalid model"));
        const std::string solverMessage = e.message().substr(0, e.message().find(" Log: "));
        EXPECT_THAT(solverMessage, ::testing::HasSubstr(model.string()));
        EXPECT_THAT(solverMessage, ::testing::Not(::testing::HasSubstr(".orvelert-staging-")));
    }
    EXPECT_EQ(text::readFile(model), text);
    // Nothing is published; the staging folder keeps the run's log.
    EXPECT_EQ(outputFiles(), (std::set<std::string>{".orvelert-staging-"}));
}

TEST_F(RealWorkflow, NormalInversionFindsTheBlock) {
    const Survey data = synthetic("block", 20.0);
    fs::remove_all(output);
    const std::vector<WorkflowResult> results = run({data}, inversion(WorkflowMode::normal), realWorker);
    EXPECT_TRUE(fs::exists(out("block_inv.m2d")));
    EXPECT_TRUE(fs::exists(out("block_1_inv.kpr")));
    const ResistivityModel model = ResistivityModel::read(results.at(0).model);
    ASSERT_TRUE(model.rms);
    const double block = meanIn(model, 6.5, 8.5, 0.5, 1.5);
    const double beside = meanIn(model, 1.0, 3.0, 0.5, 1.5);
    EXPECT_LT(block, 0.7 * beside) << block << " " << beside;
    EXPECT_EQ(Survey::read(results[0].responses.at(0), 3.0).measurements.size(), data.measurements.size());
}

TEST_F(RealWorkflow, PatternConstrainedInversionFindsTheBlock) {
    const Survey data = synthetic("block", 20.0);
    fs::remove_all(output);
    run({data}, inversion(WorkflowMode::pci), realWorker);
    EXPECT_THAT(passes(), ElementsAre("pci-1-plus", "pci-1-minus", "pci-1-forward"));
    const ResistivityModel model = ResistivityModel::read(out("block_inv.m2d"));
    ASSERT_TRUE(model.rms);
    EXPECT_LT(meanIn(model, 6.5, 8.5, 0.5, 1.5), 0.7 * meanIn(model, 1.0, 3.0, 0.5, 1.5));
    EXPECT_TRUE(fs::exists(out("block_inv.kpr")));
}

TEST_F(RealWorkflow, TimeLapseShowsTheChangedBlock) {
    const Survey before = synthetic("before", 100.0);
    const Survey after = synthetic("after", 30.0);
    fs::remove_all(output);
    // The difference inversion starts from a small lambda: its misfit is the
    // change of the data, and the baseline model already explains the rest.
    SolverSettings settings = inversion(WorkflowMode::timeLapse);
    settings.initialLambda = 1.0;
    const std::vector<WorkflowResult> results = run({before, after}, settings, realWorker);
    EXPECT_THAT(passes(), ElementsAre("baseline", "timelapse-2", "timelapse-final-1", "timelapse-final-2"));
    ASSERT_EQ(results.size(), 2u);
    const ResistivityModel baseline = ResistivityModel::read(out("before_inv.m2d"));
    const ResistivityModel changed = ResistivityModel::read(out("after_inv.m2d"));
    // The baseline stays near 100 ohm-m; the monitor model drops where the block appeared.
    EXPECT_NEAR(meanIn(baseline, 6.5, 8.5, 0.5, 1.5), 100.0, 15.0);
    EXPECT_LT(meanIn(changed, 6.5, 8.5, 0.5, 1.5), 0.8 * meanIn(changed, 1.0, 3.0, 0.5, 1.5));
    const std::string report = text::readFile(out("data_difference.txt"));
    EXPECT_THAT(report,
                ::testing::StartsWith("after_merged_removed_repaired.kpr - before_merged_removed_repaired.kpr: "));
    ASSERT_TRUE(results[1].differenceReference);

    // Each published model keeps the misfit of its inversion; the forward
    // passes that calculate the responses leave it alone.
    const std::map<std::string, double> misfits = reportedMisfits();
    ASSERT_TRUE(baseline.rms && changed.rms);
    EXPECT_NEAR(*baseline.rms, misfits.at("baseline"), 1e-5);
    EXPECT_NEAR(*changed.rms, misfits.at("timelapse-2"), 1e-5);
    EXPECT_GT(*changed.rms, 0.0);
    // The baseline is an inversion of the first survey alone, as in Normal mode.
    fs::remove_all(output);
    settings.mode = WorkflowMode::normal;
    run({before}, settings, realWorker);
    const ResistivityModel normal = ResistivityModel::read(out("before_inv.m2d"));
    ASSERT_TRUE(normal.rms);
    EXPECT_NEAR(*baseline.rms, *normal.rms, 0.01 * *normal.rms);
}

TEST_F(RealWorkflow, CancellingAnInversionStopsItPromptly) {
    const Survey data = synthetic("block", 20.0);
    fs::remove_all(output);
    // Cancel as the first iteration is reported, from its event, so that a
    // slow machine cannot let the inversion end before the cancel.
    std::mutex cancelling;
    std::optional<std::chrono::steady_clock::time_point> cancelled;
    onEvent = [&](const orvel::NativeEvent& e) {
        if (e.type != "progress" || e.stage != 2) return;
        std::lock_guard guard(cancelling);
        if (cancelled) return;
        cancelled = std::chrono::steady_clock::now();
        cancellation.cancel();
    };
    bool stopped = false;
    try {
        run({data}, inversion(WorkflowMode::normal), realWorker);
    } catch (const orvel::CancellationError&) {
        stopped = true;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the run failed: " << e.what();
    }
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(stopped);
    ASSERT_TRUE(cancelled) << "the inversion never reported an iteration";
    // The worker stops on SIGTERM, within the kill delay; the margin covers a
    // loaded machine.
    EXPECT_LT(ended - *cancelled, orvel::Cancellation::killDelay + loadMargin);
    // No worker is left, and nothing was published.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(outputFiles(), (std::set<std::string>{".orvelert-staging-"}));
}
