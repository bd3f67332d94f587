// A whole calculation through the application state: the real workflow, worker
// and solver invert a short line whose readings the project's own forward
// calculation made from a known model.

#include <cmath>
#include <functional>
#include <regex>

#include "ForwardGrid.hpp"
#include "app/AppTestSupport.hpp"
#include "orvel/Cancellation.hpp"
#include "orvel/Workflow.hpp"

namespace orvel::app::testing {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;

// 16 electrodes 1 m apart over 100 ohm-m ground holding a 20 ohm-m block
// from 6 to 9 m, 0.5 to 2 m deep.
Survey blockSurvey(const TestFolder& folder) {
    const fs::path model = folder / "block.m2d";
    examples::forwardModel(0.0, 15.0, 0.25, [](double x, double z) {
        return x > 6.0 && x < 9.0 && z > 0.5 && z < 2.0 ? 20.0 : 100.0;
    }).write(model);
    Survey line = support::flatLine(16, 1.0);
    line.measurements = support::wennerReadings(line, 5, 100.0);
    SolverSettings forward;
    forward.mode = WorkflowMode::forward;
    forward.priorModel = model;
    forward.saveName = "block";
    Cancellation never;
    const std::vector<WorkflowResult> results =
        Workflow::run({line}, forward, folder / "forward", ORVEL_WORKER, never, std::nullopt, std::nullopt, {}, {});
    return Survey::read(results.at(0).responses.at(0), 3.0);
}

// The application with the real workflow and worker.
class RealRun : public ::testing::Test {
protected:
    TestFolder folder;
    FakeToolkit toolkit;
    AppModel app{[this] {
        toolkit.runner = Workflow::run;
        // The worker is looked for beside the program.
        toolkit.executable = fs::path(ORVEL_WORKER).parent_path() / "Orvel-ERT";
        return toolkit.services();
    }()};
};

TEST_F(RealRun, InversionThroughTheAppCompletesWithItsSummaryAndResult) {
    ASSERT_EQ(app.worker(), fs::path(ORVEL_WORKER));

    const fs::path data = kprFile(folder, "block.kpr", blockSurvey(folder));
    app.loadData({data}, false);
    ASSERT_EQ(app.surveys().size(), 1u);
    const std::size_t readings = app.surveys().front().measurements.size();
    SolverSettings settings = app.settings();
    settings.iterations = 6;
    settings.cores = 2;
    app.settings.set(settings);
    app.outputOverride.set(folder.path() / "out");

    app.beginRun();
    ASSERT_TRUE(app.running()) << app.error().value_or("");
    // A hang fails the test instead of blocking it.
    ASSERT_TRUE(toolkit.drainUntil([&] { return !app.running(); }, std::chrono::minutes(3)));

    ASSERT_EQ(app.status(), "Completed") << app.log();
    EXPECT_EQ(app.error(), std::nullopt);
    // The worker's own events reached the state through the main-thread queue.
    EXPECT_THAT(app.log(), HasSubstr("Inversion: Iteration 1"));
    EXPECT_TRUE(std::regex_search(app.log(), std::regex("\nInversion Summary:\nThe RMS misfit is [0-9]+\\.[0-9]{2}, "
                                                        "which corresponds to a data difference of "
                                                        "[0-9]+\\.[0-9]{2}%\\.\n\nResults: ")))
        << app.log();
    EXPECT_THAT(app.log(), ::testing::EndsWith("\nResults: " + (folder.path() / "out").string() + "\n"));

    ASSERT_EQ(app.results().size(), 1u);
    const WorkflowResult& result = app.results().back();
    ASSERT_TRUE(app.model());
    EXPECT_EQ(app.model(), ResistivityModel::read(result.model));
    ASSERT_TRUE(app.model()->rms);
    EXPECT_TRUE(std::isfinite(*app.model()->rms));
    ASSERT_TRUE(app.response());
    EXPECT_EQ(app.response()->source, result.responses.at(0));
    EXPECT_EQ(app.response()->measurements.size(), readings);
    EXPECT_EQ(app.plotType(), PlotType::All);
}

// Opens the files (the first as File > Open File, the others as File > Add
// File), runs the calculation with short settings and waits for its end.
void runToTheEnd(AppModel& app, FakeToolkit& toolkit, const std::vector<fs::path>& files, const fs::path& out,
                 const std::function<void(SolverSettings&)>& adjust = {}) {
    app.loadData({files.front()}, false);
    for (std::size_t k = 1; k < files.size(); ++k) app.loadData({files[k]}, true);
    ASSERT_EQ(app.surveys().size(), files.size());
    SolverSettings settings = app.settings();
    settings.iterations = 6;
    settings.cores = 2;
    if (adjust) adjust(settings);
    app.settings.set(settings);
    app.outputOverride.set(out);
    app.beginRun();
    ASSERT_TRUE(app.running()) << app.error().value_or("");
    ASSERT_TRUE(toolkit.drainUntil([&] { return !app.running(); }, std::chrono::minutes(3)));
}

TEST_F(RealRun, TwoSurveysOfOneLineCompleteAsMultiData) {
    const Survey survey = blockSurvey(folder);
    const fs::path first = kprFile(folder, "first.kpr", survey);
    const fs::path second = kprFile(folder, "second.kpr", survey);

    runToTheEnd(app, toolkit, {first, second}, folder.path() / "out");

    ASSERT_EQ(app.status(), "Completed") << app.log();
    EXPECT_EQ(app.error(), std::nullopt);
    // Several open surveys run as Multi Data, while the settings keep their mode.
    EXPECT_EQ(app.settings().mode, WorkflowMode::normal);
    EXPECT_THAT(app.log(), HasSubstr("! Starting mdsm-forward"));
    EXPECT_TRUE(std::regex_search(app.log(), std::regex("\nInversion Summary:\n[^\n]+: The RMS misfit is [0-9.]+, .*\n"
                                                        "[^\n]+: The RMS misfit is [0-9.]+, .*\n")))
        << app.log();
    ASSERT_EQ(app.results().size(), 1u);
    EXPECT_EQ(app.results()[0].model, folder.path() / "out" / "DATA_inv.m2d");
    EXPECT_EQ(app.results()[0].responses.size(), 2u);
}

TEST_F(RealRun, AFailedRunShowsTheSolversReason) {
    const fs::path data = kprFile(folder, "block.kpr", blockSurvey(folder));
    // A vertical grid whose depths go up again: only the solver reads it.
    const fs::path grid = folder.write("upside.txt", "nsgrid: 3\n5\n9\n7\n");

    runToTheEnd(app, toolkit, {data}, folder.path() / "out", [&](SolverSettings& s) { s.verticalGrid = grid; });

    ASSERT_EQ(app.status(), "Failed") << app.log();
    ASSERT_TRUE(app.error());
    // The alert and the report carry the solver's message, then its log.
    EXPECT_THAT(*app.error(), HasSubstr("depth 7 does not lie below the depth 9"));
    EXPECT_TRUE(std::regex_search(*app.error(), std::regex(R"(\. Log: .*/solver\.log$)"))) << *app.error();
    EXPECT_THAT(app.log(), HasSubstr(*app.error()));
}

// A prior model of another line is refused before any worker starts, in words
// that name the model file; the line's own model, shifted with it far from
// x = 0, is taken.
TEST_F(RealRun, APriorModelOfAnotherLineIsRefusedBeforeTheRun) {
    const Survey block = blockSurvey(folder);
    const fs::path data = kprFile(folder, "block.kpr", block);
    const fs::path far = folder / "far.m2d";
    examples::forwardModel(500.0, 515.0, 0.25, [](double, double) { return 100.0; }).write(far);
    app.loadData({data}, false);
    app.settings.edit([&](SolverSettings& s) { s.priorModel = far; });
    app.outputOverride.set(folder.path() / "out");
    app.beginRun();
    EXPECT_FALSE(app.running());
    EXPECT_EQ(app.status(), "Failed");
    ASSERT_TRUE(app.error());
    EXPECT_THAT(*app.error(), ::testing::StartsWith("The model's grid does not fit this survey's electrodes or ground "
                                                    "(model file " +
                                                    far.string() + ": electrode 1 at x = 0.0 m lies outside"));
    EXPECT_FALSE(fs::exists(folder.path() / "out"));

    Survey shifted = block;
    for (Point& p : shifted.electrodes) p.x += 400'000;
    for (Point& p : shifted.topography) p.x += 400'000;
    const fs::path own = folder / "own.m2d";
    examples::forwardModel(400'000.0, 400'015.0, 0.25, [](double, double) { return 100.0; }).write(own);
    runToTheEnd(app, toolkit, {kprFile(folder, "shifted.kpr", shifted)}, folder.path() / "shifted",
                [&](SolverSettings& s) { s.priorModel = own; });
    EXPECT_EQ(app.status(), "Completed") << app.error().value_or("") << app.log();
}

}  // namespace
}  // namespace orvel::app::testing
