// A whole calculation through the application state: the real workflow, worker
// and solver invert a short line whose readings the project's own forward
// calculation made from a known model.

#include <cmath>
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

TEST(RealRun, InversionThroughTheAppCompletesWithItsSummaryAndResult) {
    TestFolder folder;
    FakeToolkit toolkit;
    toolkit.runner = Workflow::run;
    // The worker is looked for beside the program.
    toolkit.executable = fs::path(ORVEL_WORKER).parent_path() / "Orvel-ERT";
    AppModel app{toolkit.services()};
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
    EXPECT_EQ(app.plotType(), "All");
}

}  // namespace
}  // namespace orvel::app::testing
