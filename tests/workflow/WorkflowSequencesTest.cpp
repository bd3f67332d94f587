// Time-lapse sequences, automatic correction, cancellation and the helpers of
// the workflow, run through the fake worker.

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>

#include "WorkflowSupport.hpp"
#include "support/WaitUntil.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/ResistivityModel.hpp"

using orvel::CancellationError;
using orvel::EngineError;
using orvel::ResistivityModel;
using orvel::SolverSettings;
using orvel::Survey;
using orvel::WorkflowMode;
using orvel::WorkflowResult;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using workflow_test::inMode;
using workflow_test::singleSurveyOnly;
using workflow_test::WorkflowRun;
namespace fs = std::filesystem;
namespace text = orvel::text;
namespace Workflow = orvel::Workflow;

TEST_F(WorkflowRun, TimeLapseOfThreeSurveys) {
    const std::vector<Survey> surveys = {fileSurvey("a", "kpr", 100.0), fileSurvey("b", "kpr", 110.0),
                                         fileSurvey("c", "kpr", 88.0)};
    SolverSettings settings = inMode(WorkflowMode::timeLapse);
    settings.automaticCorrection = true;
    // The forward passes write a misfit of their own into the model they get.
    plan({{"baseline", {{"rms", 1.25}}},
          {"timelapse-2", {{"rms", 1.5}}},
          {"timelapse-3", {{"rms", 1.75}}},
          {"*", {{"rms", 0.0}}}});
    const std::vector<WorkflowResult> results = run(surveys, settings);
    EXPECT_THAT(passes(), ElementsAre("baseline", "timelapse-2", "timelapse-3", "timelapse-final-1",
                                      "timelapse-final-2", "timelapse-final-3"));
    EXPECT_THAT(notes(), ElementsAre(singleSurveyOnly));

    // The baseline gets only the time-lapse options; each difference pass
    // refers to the pass before it.
    const orvel::NativeRequest& baseline = request("baseline");
    // Survey index 0 appears in the aligned name. "_repaired" follows from repair being on by
    // default, which also gives "-tlrepair yes"; the default threshold gives "-tlcutoff 10.0".
    EXPECT_EQ(fs::path(option(baseline, "-d")).filename(), "aligned-0-a_merged_removed_repaired.kpr");
    EXPECT_EQ(option(baseline, "-tlcutoff"), "10.0");
    EXPECT_EQ(option(baseline, "-tlrepair"), "yes");
    // option() returns an empty string for an option that was not given, so these two checks mean
    // the baseline gets neither a time-lapse kind nor a starting model.
    EXPECT_EQ(option(baseline, "-timelapse"), "");
    EXPECT_EQ(option(baseline, "-m"), "");
    const orvel::NativeRequest& third = request("timelapse-3");
    // Each later survey gets a difference pass, and every survey then gets a final pass numbered
    // from 1.
    EXPECT_EQ(option(third, "-timelapse"), "difference");
    EXPECT_EQ(fs::path(option(third, "-d")).filename(), "aligned-2-c_merged_removed_repaired.kpr");
    // -d0 is the aligned file of the survey before (index 1). -m and -r0 are the model and
    // response that the previous pass wrote in its own work folder.
    EXPECT_EQ(fs::path(option(third, "-d0")).filename(), "aligned-1-b_merged_removed_repaired.kpr");
    EXPECT_EQ(fs::path(option(third, "-m")).parent_path().filename(), "timelapse-2");
    EXPECT_EQ(fs::path(option(third, "-m")).filename(), "result_inv_002.m2d");
    EXPECT_EQ(fs::path(option(third, "-r0")).filename(), "result_inv_1_002.kpr");
    EXPECT_EQ(fs::path(option(request("timelapse-2"), "-m")).parent_path().filename(), "baseline");
    // The final passes read copies of the published models, which keep the
    // misfits of their inversions.
    const fs::path finalModel = option(request("timelapse-final-2"), "-m");
    // The model lies two levels under the output folder, in a pass folder of the staging folder.
    // It is a copy, not the published file itself.
    EXPECT_EQ(finalModel.parent_path().parent_path(), output);
    EXPECT_NE(finalModel, out("b_inv.m2d"));
    // The plan gives the final passes a misfit of 0.0. Seeing 1.25, 1.5 and 1.75 here shows that
    // each published model keeps the misfit of its baseline or difference pass.
    EXPECT_EQ(ResistivityModel::read(out("a_inv.m2d")).rms, 1.25);
    EXPECT_EQ(ResistivityModel::read(out("b_inv.m2d")).rms, 1.5);
    EXPECT_EQ(ResistivityModel::read(out("c_inv.m2d")).rms, 1.75);

    // The baseline publishes no .lr table while the difference passes do. The mask and the
    // difference log appear once per run.
    EXPECT_EQ(outputFiles(),
              (std::set<std::string>{"a_inv.m2d", "a_1_inv.kpr", "b_inv.m2d", "b_inv.lr", "b_1_inv.kpr", "c_inv.m2d",
                                     "c_inv.lr", "c_1_inv.kpr", "Jk_Homo.mask", "data_difference.txt"}));
    // The expected mask text is the name of the baseline pass.
    EXPECT_EQ(text::readFile(out("Jk_Homo.mask")), "baseline\n");
    // Each figure equals the change relative to the earlier survey, in percent: |110-100|/100
    // gives 10.00 and |88-110|/110 gives 20.00.
    const std::string lines =
        "b_merged_removed_repaired.kpr - a_merged_removed_repaired.kpr: 10.00\n"
        "c_merged_removed_repaired.kpr - b_merged_removed_repaired.kpr: 20.00\n";
    EXPECT_EQ(text::readFile(out("data_difference.txt")), lines);

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].model, out("a_inv.m2d"));
    EXPECT_THAT(results[2].responses, ElementsAre(out("c_1_inv.kpr")));
    // Only later surveys carry a difference reference model; the baseline result has none.
    EXPECT_FALSE(results[0].differenceReference);
    ASSERT_TRUE(results[1].differenceReference);
    EXPECT_EQ(results[1].differenceReference->rho, (std::vector<double>{100, 100, 100, 100}));

    // A second run adds its lines after the first run's.
    run(surveys, settings);
    EXPECT_EQ(text::readFile(out("data_difference.txt")), lines + lines);
}

// With all three reference files, the single survey needs no baseline. Its difference pass starts
// from the prior model and compares against the reference data and response.
TEST_F(WorkflowRun, TimeLapseWithReferenceFilesAndSaveName) {
    const fs::path model = folder.path() / "reference.m2d";
    ResistivityModel({0, 5, 10}, {0, 2, 4}, {7, 7, 7, 7}, 0.3).write(model);
    SolverSettings settings = inMode(WorkflowMode::timeLapse);
    // Turning repair off changes the aligned suffix from "_repaired" to "_rmdata" and gives
    // "-tlrepair no".
    settings.repair = false;
    settings.threshold = 2.5;
    settings.saveName = "site";
    settings.priorModel = model;
    // The reference is 100 and survey a is 120, so the logged difference is 20/100, or 20.00.
    settings.referenceData = *fileSurvey("ref", "kpr", 100.0).source;
    settings.referenceResponse = *fileSurvey("refresp", "dat", 101.0).source;
    const std::vector<WorkflowResult> results = run({fileSurvey("a", "kpr", 120.0)}, settings);
    EXPECT_THAT(passes(), ElementsAre("timelapse-1", "timelapse-final-1"));
    const orvel::NativeRequest& difference = request("timelapse-1");
    EXPECT_EQ(option(difference, "-m"), model.string());
    // The aligned indices are 0 for the survey, 1 for the reference data and 2 for the reference
    // response. The .dat response is aligned into a .kpr file.
    EXPECT_EQ(fs::path(option(difference, "-d0")).filename(), "aligned-1-ref_merged_removed_rmdata.kpr");
    EXPECT_EQ(fs::path(option(difference, "-r0")).filename(), "aligned-2-refresp_merged_removed_rmdata.kpr");
    EXPECT_EQ(option(difference, "-tlcutoff"), "2.5");
    EXPECT_EQ(option(difference, "-tlrepair"), "no");
    // With one survey, the save name replaces the survey name in the published files.
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"site_inv.m2d", "site_inv.lr", "site_1_inv.kpr", "Jk_Homo.mask",
                                                    "data_difference.txt"}));
    EXPECT_EQ(text::readFile(out("data_difference.txt")),
              "a_merged_removed_rmdata.kpr - ref_merged_removed_rmdata.kpr: 20.00\n");
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].differenceReference);
    // The difference reference is the prior model written above, uniformly 7.
    EXPECT_EQ(results[0].differenceReference->rho, (std::vector<double>{7, 7, 7, 7}));

    // Two surveys: the first against the references, the second against the first.
    fs::remove_all(output);
    // The output was cleared first so that the checks below see only this run. With two surveys,
    // the published files keep the survey names despite the save name.
    run({fileSurvey("a", "kpr", 120.0), fileSurvey("b", "kpr", 90.0)}, settings);
    EXPECT_THAT(passes(), ElementsAre("timelapse-1", "timelapse-2", "timelapse-final-1", "timelapse-final-2"));
    EXPECT_EQ(fs::path(option(request("timelapse-2"), "-d0")).filename(), "aligned-0-a_merged_removed_rmdata.kpr");
    EXPECT_EQ(fs::path(option(request("timelapse-2"), "-m")).parent_path().filename(), "timelapse-1");
    EXPECT_TRUE(fs::exists(out("a_inv.m2d")));
    EXPECT_TRUE(fs::exists(out("b_1_inv.kpr")));
}

// Each case sets one or two of the three reference files but never all three. None of the files
// exists, yet the expected error is the all-or-none rule, not a missing file.
TEST_F(WorkflowRun, TimeLapseReferenceFilesAllOrNone) {
    const fs::path missing = folder.path() / "missing.kpr";
    struct Case {
        bool model, data, response;
    };
    for (const Case c :
         {Case{false, true, false}, Case{true, false, false}, Case{true, true, false}, Case{false, true, true}}) {
        SolverSettings settings = inMode(WorkflowMode::timeLapse);
        if (c.model) settings.priorModel = missing;
        if (c.data) settings.referenceData = missing;
        if (c.response) settings.referenceResponse = missing;
        EXPECT_THAT(
            [&] {
                run({fileSurvey("a"), fileSurvey("b")}, settings);
            },
            ThrowsMessage<EngineError>(StrEq("Time lapse requires all three reference files, or none")));
    }
    // Without references, a single survey has nothing to be compared against.
    EXPECT_THAT([&] { run({fileSurvey("a")}, inMode(WorkflowMode::timeLapse)); },
                ThrowsMessage<EngineError>(StrEq("Time lapse needs a reference or multiple surveys")));
    // run() clears requests when it starts, so this shows only that the last refused run started
    // no pass.
    EXPECT_THAT(passes(), IsEmpty());
}

// With initialPCI, the baseline becomes plus, minus and forward passes. The second survey's
// difference pass starts from the baseline's model and forward response.
TEST_F(WorkflowRun, TimeLapseWithPatternConstrainedBaseline) {
    SolverSettings settings = inMode(WorkflowMode::timeLapse);
    settings.initialPCI = true;
    run({fileSurvey("a"), fileSurvey("b", "kpr", 150.0)}, settings);
    EXPECT_THAT(passes(), ElementsAre("baseline-pci-plus", "baseline-pci-minus", "baseline-pci-forward", "timelapse-2",
                                      "timelapse-final-1", "timelapse-final-2"));
    EXPECT_EQ(option(request("baseline-pci-plus"), "-tlcutoff"), "10.0");
    EXPECT_EQ(option(request("baseline-pci-plus"), "-pcisign"), "plus");
    EXPECT_EQ(fs::path(option(request("timelapse-2"), "-m")).filename(), "baseline-pci_inv.m2d");
    EXPECT_EQ(fs::path(option(request("timelapse-2"), "-r0")).parent_path().filename(), "baseline-pci-forward");
    // The baseline's tables and plus mask carry the aligned name; the last mask is the second survey's.
    EXPECT_EQ(outputFiles(),
              (std::set<std::string>{"a_merged_removed_repaired_hnp.lr", "a_merged_removed_repaired_hnm.lr",
                                     "a_inv.m2d", "a_1_inv.kpr", "b_inv.m2d", "b_inv.lr", "b_1_inv.kpr", "Jk_Homo.mask",
                                     "data_difference.txt"}));
    EXPECT_EQ(text::readFile(out("Jk_Homo.mask")), "baseline-pci-plus\n");
}

// The tolerance of 5.0 is inclusive: a misfit of 4.99 is skipped and 5.0 is corrected.
TEST_F(WorkflowRun, AutomaticCorrectionThresholds) {
    struct Case {
        double rms;
        std::vector<std::string> passes;
        std::string note;
    };
    const std::vector<Case> cases = {
        {4.99, {"normal-1"}, "! Automatic Correction skipped: RMS 4.99 is below AC tolerance 5.0."},
        {5.0, {"normal-1", "normal-1-auto"}, "! RMS 5.00 meets AC tolerance 5.0; applying Automatic Correction."},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty output folder, so outputFiles() shows only that case's
        // files.
        fs::remove_all(output);
        // Only the misfit of normal-1 is planned; the auto pass uses the fake worker's default.
        plan({{"normal-1", {{"rms", c.rms}}}});
        SolverSettings settings;
        settings.automaticCorrection = true;
        const Survey survey = fileSurvey("line1");
        const std::vector<WorkflowResult> results = run({survey}, settings);
        EXPECT_EQ(passes(), c.passes) << c.rms;
        ASSERT_FALSE(notes().empty());
        EXPECT_EQ(notes()[0], c.note);
        ASSERT_EQ(results.size(), 1u);
        // When correction is skipped, only the Normal files are published and the result has no
        // correction input.
        if (c.passes.size() == 1) {
            EXPECT_EQ(notes().size(), 1u);
            EXPECT_EQ(outputFiles(),
                      (std::set<std::string>{"line1_inv.m2d", "line1_1_inv.kpr", "line1_inv.lr", "Jk_Homo.mask"}));
            EXPECT_FALSE(results[0].automaticCorrectionInput);
            continue;
        }
        EXPECT_THAT(notes(),
                    ElementsAre(c.note,
                                "! Automatic Correction input is the solver's serialized survey (7 measurements): " +
                                    survey.source->string(),
                                "! Automatically corrected data saved to: " + out("line1_auto.kpr").string()));
        // The auto pass reads the corrected file published in the output folder. Its model
        // replaces the Normal one as the result, while the Normal files stay.
        EXPECT_EQ(option(request("normal-1-auto"), "-d"), out("line1_auto.kpr").string());
        EXPECT_EQ(outputFiles(), (std::set<std::string>{"line1_auto.kpr", "line1_inv.m2d", "line1_1_inv.kpr",
                                                        "line1_inv.lr", "line1_auto_inv.m2d", "line1_auto_1_inv.kpr",
                                                        "line1_auto_inv.lr", "Jk_Homo.mask"}));
        EXPECT_EQ(results[0].model, out("line1_auto_inv.m2d"));
        EXPECT_EQ(results[0].automaticCorrectionInput, out("line1_auto.kpr"));
        EXPECT_EQ(results[0].inputSurveys.at(0).source, out("line1_auto.kpr"));
    }
}

// A pass that reports no misfit skips correction but still publishes its response.
TEST_F(WorkflowRun, AutomaticCorrectionWithoutMisfitOrWithSeveralSurveys) {
    plan({{"normal-1", {{"noRms", true}}}});
    SolverSettings settings;
    settings.automaticCorrection = true;
    run({fileSurvey("a")}, settings);
    EXPECT_THAT(notes(), ElementsAre("! Automatic Correction skipped: inversion RMS is unavailable."));
    EXPECT_TRUE(fs::exists(out("a_1_inv.kpr")));

    // A misfit of 9.0 would exceed the tolerance, but with two surveys only the single-survey note
    // appears and no auto pass runs.
    plan({{"*", {{"rms", 9.0}}}});
    run({fileSurvey("a"), fileSurvey("b")}, settings);
    EXPECT_THAT(notes(), ElementsAre(singleSurveyOnly));
    EXPECT_THAT(passes(), ElementsAre("normal-1", "normal-2"));
}

// A misfit of 6.0 meets the tolerance, so correction runs as three pattern-constrained passes on
// a_auto.kpr instead of a Normal auto pass.
TEST_F(WorkflowRun, PatternConstrainedAutomaticCorrection) {
    plan({{"normal-1", {{"rms", 6.0}}}});
    SolverSettings settings = inMode(WorkflowMode::pci);
    settings.automaticCorrection = true;
    settings.saveName = "site";
    const std::vector<WorkflowResult> results = run({fileSurvey("a")}, settings);
    EXPECT_THAT(passes(), ElementsAre("normal-1", "pci-1-auto-plus", "pci-1-auto-minus", "pci-1-auto-forward"));
    EXPECT_EQ(option(request("pci-1-auto-plus"), "-d"), out("a_auto.kpr").string());
    // The fresh Normal response is gone with its model replaced; exactly that file was removed.
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"a_auto.kpr", "a_inv.m2d", "a_inv.lr", "site_hnp.lr", "site_hnm.lr",
                                                    "site_inv.m2d", "a_auto_inv.kpr", "Jk_Homo.mask"}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].model, out("site_inv.m2d"));
    EXPECT_THAT(results[0].responses, ElementsAre(out("a_auto_inv.kpr")));
    EXPECT_EQ(results[0].automaticCorrectionInput, out("a_auto.kpr"));

    // Skipped: the Normal inversion is the result.
    fs::remove_all(output);
    // Below the tolerance, the Normal result stands and keeps the survey name even though a save
    // name is set.
    plan({{"normal-1", {{"rms", 1.0}}}});
    const std::vector<WorkflowResult> skipped = run({fileSurvey("a")}, settings);
    EXPECT_THAT(passes(), ElementsAre("normal-1"));
    EXPECT_EQ(skipped[0].model, out("a_inv.m2d"));
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"a_inv.m2d", "a_1_inv.kpr", "a_inv.lr", "Jk_Homo.mask"}));
}

// Here the active path is the survey's own file, named like a corrected file. The expected outcome
// is no Normal pass, no correction, and no correction input in the result.
TEST_F(WorkflowRun, PreviouslyCorrectedDataRunsOnlyThePatternConstrainedPasses) {
    const Survey corrected = fileSurvey("line1_auto");
    SolverSettings settings = inMode(WorkflowMode::pci);
    settings.automaticCorrection = true;
    const std::vector<WorkflowResult> results =
        run({corrected}, settings, ORVEL_FAKE_WORKER, std::nullopt, *corrected.source);
    EXPECT_THAT(notes(), ElementsAre("! Using previously automatically corrected data."));
    EXPECT_THAT(passes(), ElementsAre("pci-1-auto-plus", "pci-1-auto-minus", "pci-1-auto-forward"));
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"line1_auto_hnp.lr", "line1_auto_hnm.lr", "line1_auto_inv.m2d",
                                                    "line1_auto_inv.kpr", "Jk_Homo.mask"}));
    EXPECT_FALSE(results.at(0).automaticCorrectionInput);
}

TEST_F(WorkflowRun, CachedNormalResultIsReusedOrIgnored) {
    const Survey survey = fileSurvey("a");
    SolverSettings settings;
    settings.automaticCorrection = true;
    plan({{"*", {{"rms", 1.0}}}});
    // This first run has a misfit of 1.0, and its result becomes the cache handed to the runs
    // below.
    const WorkflowResult cached = run({survey}, settings).at(0);

    // Still valid and below the tolerance: no pass at all, the cache comes back.
    const std::vector<WorkflowResult> reused = run({survey}, settings, ORVEL_FAKE_WORKER, cached);
    EXPECT_THAT(passes(), IsEmpty());
    EXPECT_THAT(notes(), ElementsAre("! Reusing the previous Normal inversion response from this session: " +
                                         out("a_1_inv.kpr").string(),
                                     "! Automatic Correction skipped: RMS 1.00 is below AC tolerance 5.0."));
    EXPECT_EQ(reused, std::vector<WorkflowResult>{cached});
    EXPECT_TRUE(stagingFolder().empty());

    // Above the tolerance the cached inversion is corrected without a new Normal pass.
    ResistivityModel model = ResistivityModel::read(cached.model);
    model.rms = 8.0;
    model.write(cached.model);
    run({survey}, settings, ORVEL_FAKE_WORKER, cached);
    EXPECT_THAT(passes(), ElementsAre("normal-1-auto"));

    // Files gone: a fresh Normal pass, no reuse note.
    fs::remove(cached.responses[0]);
    run({survey}, settings, ORVEL_FAKE_WORKER, cached);
    EXPECT_THAT(passes(), ElementsAre("normal-1"));
    EXPECT_EQ(notes().size(), 1u);
}

TEST_F(WorkflowRun, CancellingDuringAPassStopsTheWorkerAndPublishesNothing) {
    // Of the two passes, only the second hangs, for 60 seconds.
    plan({{"normal-2", {{"hang", 60.0}}}});
    // Cancel once the hanging worker of the second pass runs. The fake worker
    // writes its pid file before it reports its start, so the second start
    // event means the file is there.
    int pid = 0;
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
        // Start events are progress events at stage 0 with iteration -1; a count of two means the
        // second pass has begun.
        const bool started = waitUntil([&] {
            std::lock_guard guard(lock);
            return std::count_if(events.begin(), events.end(), [](const orvel::NativeEvent& e) {
                       return e.type == "progress" && e.stage == 0 && e.iteration == -1;
                   }) >= 2;
        });
        if (started) {
            pid = std::stoi(text::readFile(stagingFolder() / "normal-2" / "worker.pid"));
            // kill with signal 0 sends nothing; it only checks that the process exists.
            EXPECT_EQ(::kill(pid, 0), 0) << "the second worker must be running when the run is cancelled";
        } else {
            ADD_FAILURE() << "the second pass never started";
        }
        // The time is taken just before cancel(), so the measured stop delay covers the whole kill
        // delay. Cancelling even after a failure keeps the run from waiting out the hang.
        cancelled = std::chrono::steady_clock::now();
        cancellation.cancel();
    });
    std::chrono::steady_clock::time_point stopped;
    try {
        run({fileSurvey("a"), fileSurvey("b")}, SolverSettings());
        ADD_FAILURE() << "the run must be cancelled";
    } catch (const CancellationError&) {
        stopped = std::chrono::steady_clock::now();
    }
    // Joining before pid and cancelled are read makes the thread's writes to them visible here.
    canceller.join();
    ASSERT_NE(pid, 0);
    // The worker ignores SIGTERM, so it is killed after the kill delay, long
    // before its hang would end; the margin covers a loaded machine.
    EXPECT_GE(stopped - cancelled, orvel::Cancellation::killDelay);
    EXPECT_LT(stopped - cancelled, orvel::Cancellation::killDelay + loadMargin);
    // The worker is gone, and waitpid returning -1 under WNOHANG shows that no child process is
    // left unreaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    const fs::path staging = stagingFolder();
    // Nothing is published. The staging folder stays and still holds the first pass's finished
    // model.
    EXPECT_EQ(outputFiles(), (std::set<std::string>{".orvelert-staging-"}));
    EXPECT_TRUE(fs::exists(staging / "normal-1" / "result_inv_002.m2d"));
    // The fixture's cancellation stays cancelled, so a new run is refused at once.
    EXPECT_THROW(run({fileSurvey("a")}, SolverSettings()), CancellationError);
}

TEST(WorkflowHelpers, OutputFolderAndBaseNames) {
    // A survey without a file keeps its name as the base name and gives no default output folder;
    // an empty list gives none either.
    Survey none = workflow_test::wennerLine("my line");
    EXPECT_EQ(Workflow::currentDataBaseName(none), "my line");
    EXPECT_FALSE(Workflow::defaultOutputDirectory({none}));
    EXPECT_FALSE(Workflow::defaultOutputDirectory({}));

    Survey one = none;
    one.source = "/data/line1.kpr";
    EXPECT_EQ(Workflow::defaultOutputDirectory({one}), fs::path("/data/line1_inv"));
    EXPECT_EQ(Workflow::currentDataBaseName(one), "line1");
    // The two helpers try the file fields in opposite orders.
    one.originalSource = "/raw/line1.dat";
    one.source = "/data/line1-edit.kpr";
    // The output folder is taken from originalSource first, while the base name is taken from
    // source first.
    EXPECT_EQ(Workflow::defaultOutputDirectory({one}), fs::path("/raw/line1_inv"));
    EXPECT_EQ(Workflow::currentDataBaseName(one), "line1-edit");
    // When the first survey has no file, the folder comes from the survey that has one, and the
    // base becomes DATA.
    EXPECT_EQ(Workflow::defaultOutputDirectory({none, one}), fs::path("/raw/DATA_inv"));

    // Slashes, backslashes and NUL bytes become underscores, and the names "." and ".." become
    // "_", while "..." stays as it is.
    for (const auto& [name, base] : std::vector<std::pair<std::string, std::string>>{
             {"a/b\\c", "a_b_c"}, {".", "_"}, {"..", "_"}, {"...", "..."}, {std::string("x\0y", 3), "x_y"}}) {
        none.name = name;
        EXPECT_EQ(Workflow::currentDataBaseName(none), base);
    }
}

// The solver's recorded survey must match the caller's in measurement count, order and array code,
// but its resistances may differ.
TEST(WorkflowHelpers, InputSurveyForAutomaticCorrection) {
    Survey survey = workflow_test::wennerLine("line");
    survey.source = "/data/line.kpr";
    WorkflowResult result;
    const auto mismatch = [&] {
        EXPECT_THAT([&] { Workflow::inputSurveyForAutomaticCorrection(survey, result); },
                    ThrowsMessage<EngineError>(StrEq("Automatic Correction input does not match the solver input")));
    };
    // With no input surveys recorded, there is nothing to match against.
    mismatch();
    Survey input = survey;
    input.source = "/staging/input-1.kpr";
    input.measurements[0].resistance *= 2;
    result.inputSurveys = {input};
    // The found survey keeps the caller's source but takes the solver's measurements, here the
    // doubled resistance.
    const Survey found = Workflow::inputSurveyForAutomaticCorrection(survey, result);
    EXPECT_EQ(found.source, survey.source);
    EXPECT_EQ(found.measurements[0].resistance, input.measurements[0].resistance);

    result.inputSurveys[0].measurements.pop_back();
    mismatch();
    result.inputSurveys = {input};
    std::swap(result.inputSurveys[0].measurements[0], result.inputSurveys[0].measurements[1]);
    mismatch();
    result.inputSurveys = {input};
    result.inputSurveys[0].array = orvel::ArrayCode::dipoleDipole;
    mismatch();
}
