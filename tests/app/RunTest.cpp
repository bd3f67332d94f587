// Starting a calculation, its events, its completion, failure and
// cancellation, the summary, and the cached Normal result.

#include <atomic>
#include <memory>

#include "app/AppTestSupport.hpp"
#include "orvel/Cancellation.hpp"
#include "orvel/Text.hpp"

namespace orvel::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What the fake workflow was given.
struct RunCall {
    // The surveys the runner received, stored by value in the record, so later changes to the
    // app's list do not alter what a test reads back.
    std::vector<Survey> surveys;
    SolverSettings settings;
    std::filesystem::path output;
    std::filesystem::path worker;
    // The cached Normal result handed to the runner, if any; CachedNormalResultRules checks
    // whether a run got one.
    std::optional<WorkflowResult> cached;
    // The earlier automatic-correction file handed to the runner;
    // AutomaticCorrectionReplacesTheFirstSurvey expects the second run to receive the file the
    // first run produced.
    std::optional<std::filesystem::path> automaticCorrection;
    // The event callback the runner got, kept so a test can post events through it after the run
    // has ended, as the completion test does.
    std::function<void(const NativeEvent&)> event;
};

// Builds a "progress" event. The stage picks the status wording (ProgressEventTexts maps each
// stage), and either optional may be absent to test the fallbacks.
NativeEvent progress(std::optional<std::int64_t> stage, std::optional<std::int64_t> iteration,
                     std::optional<double> rms = std::nullopt) {
    return NativeEvent("progress", stage, iteration, rms);
}

// A workflow that runs until it is cancelled and then fails as cancelled.
std::vector<WorkflowResult> untilCancelled(const std::vector<Survey>&, const std::filesystem::path&,
                                           Cancellation& cancellation, const std::function<void(const NativeEvent&)>&) {
    while (!cancellation.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Polls the token every 2 ms, so a cancel is seen within about that time. Ending by this
    // exception is what the tests expect to show as "Cancelled" with no error set.
    throw CancellationError();
}

// A "log" event carrying one line of solver output.
NativeEvent logLine(const std::string& message) { return NativeEvent::withMessage("log", message); }

// Fixture with a fake toolkit whose runner records each call and then delegates to the replaceable
// workflow member, so a test can swap the workflow's behaviour while the recording stays in place.
class RunTest : public ::testing::Test {
protected:
    // The worker is looked up beside this executable path; lastCall().worker is expected to be
    // folder/"orvelert-worker". RefusalsBeforeTheRunStarts moves the executable elsewhere so that
    // no worker is found.
    RunTest() {
        toolkit.executable = folder.path() / "Orvel-ERT";
        fakeWorker(folder);
        // Used as the output folder when no override is set; the refusal test expects the override
        // to end up equal to it.
        app.fallbackOutput = folder.path() / "fallback";
        // By default the workflow publishes a model with RMS 1.5 and a response
        // 10 % above each input survey.
        toolkit.runner = [this](const std::vector<Survey>& surveys, const SolverSettings& settings,
                                const std::filesystem::path& output, const std::filesystem::path& worker,
                                Cancellation& cancellation, const std::optional<WorkflowResult>& cached,
                                const std::optional<std::filesystem::path>& automaticCorrection,
                                const std::function<void(const NativeRequest&)>&,
                                const std::function<void(const NativeEvent&)>& event) {
            {
                // The runner can run on the run thread while the test thread reads calls through
                // lastCall, so both sides take callMutex.
                std::lock_guard<std::mutex> lock(callMutex);
                calls.push_back({surveys, settings, output, worker, cached, automaticCorrection, event});
            }
            // Looks up the member at call time, so a workflow assigned before beginRun is the one
            // that runs.
            return workflow(surveys, output, cancellation, event);
        };
    }

    // The default workflow's result: one model and one response per survey.
    std::function<std::vector<WorkflowResult>(const std::vector<Survey>&, const std::filesystem::path&, Cancellation&,
                                              const std::function<void(const NativeEvent&)>&)>
        workflow = [](const std::vector<Survey>& surveys, const std::filesystem::path& output, Cancellation&,
                      const std::function<void(const NativeEvent&)>& event) {
            // Shows in the report as "Inversion: Iteration 1, RMS 2.0000", which
            // CompletionShowsTheResultAndItsSummary looks for.
            event(progress(2, 1, 2.0));
            WorkflowResult result;
            result.model = output / "line_inv.m2d";
            // Three x nodes and three depths give two by two cells; resistivities 10 and 1000 set
            // the model plot range 10 to 1000, and the RMS 1.5 becomes "The RMS misfit is 1.50".
            ResistivityModel({0, 5, 10}, {0, 2, 4}, {10, 10, 1000, 1000}, 1.5).write(result.model);
            for (std::size_t i = 0; i < surveys.size(); ++i) {
                Survey response = surveys[i];
                // Every resistance times 1.1 makes the response differ from its input by 10 %,
                // which the summary reports as "data difference of 10.00%".
                for (Measurement& m : response.measurements) m.resistance *= 1.1;
                // Response files are numbered from 1, so the first survey's response is
                // line_1_inv.kpr.
                result.responses.push_back(output / ("line_" + std::to_string(i + 1) + "_inv.kpr"));
                response.writeKPR(result.responses.back());
            }
            // The summary pairs each response with these inputs; the "Results:" line of the report
            // names the directory.
            result.inputSurveys = surveys;
            result.directory = output;
            return std::vector<WorkflowResult>{result};
        };

    // Gives the survey revision 0, selects it and appends it, so the last survey opened is the
    // active one. The returned reference points into the app's list; the refusal test copies the
    // id out before it edits that list.
    const Survey& open(Survey survey) {
        app.surveyRevisions[survey.id] = 0;
        app.selected.set(survey.id);
        app.surveys.edit([&](std::vector<Survey>& list) { list.push_back(std::move(survey)); });
        return *app.active();
    }

    // Runs posted work until the app stops running and returns drainUntil's verdict; tests assert
    // on it so that a run that never ends fails the test rather than going unnoticed.
    bool finish() {
        return toolkit.drainUntil([&] { return !app.running(); });
    }

    // Copies the last record under the lock; at least one call must have been recorded.
    RunCall lastCall() {
        std::lock_guard<std::mutex> lock(callMutex);
        return calls.back();
    }

    TestFolder folder;
    FakeToolkit toolkit;
    std::mutex callMutex;
    std::vector<RunCall> calls;
    // Declared after toolkit, so it is built from toolkit's services and destroyed before toolkit.
    AppModel app{toolkit.services()};
};

TEST_F(RunTest, RefusalsBeforeTheRunStarts) {
    // No survey is open, so the first refusal is the missing data.
    app.beginRun();
    EXPECT_EQ(app.error(), "Open survey data first");
    EXPECT_FALSE(app.running());

    open(wennerSurvey());
    // folder.write makes "plain" a regular file, so a folder cannot be made beneath it and the run
    // is refused with some error.
    app.outputOverride.set(std::filesystem::path(folder.write("plain", "x")) / "out");
    // Cleared before each attempt so each check sees only the error of that attempt.
    app.error.set(std::nullopt);
    app.beginRun();
    EXPECT_TRUE(app.error());
    EXPECT_FALSE(app.running());

    // A corrected survey that cannot be written: nothing of the state changes.
    app.outputOverride.set(std::nullopt);
    Survey broken = wennerSurvey(12, 100, 5, "Broken");
    // A NaN resistance makes writing the corrected survey fail with the message checked below.
    broken.measurements.front().resistance = std::nan("");
    app.surveys.set({broken});
    // Marking it edited makes beginRun try to save it before running.
    app.editedSurveys.insert(broken.id);
    app.error.set(std::nullopt);
    app.beginRun();
    EXPECT_EQ(app.error(), "Non-finite measurement or error");
    // Nothing is kept from the failed save: no output override, the survey still counts as edited
    // and it has no saved file.
    EXPECT_EQ(app.outputOverride(), std::nullopt);
    EXPECT_TRUE(app.editedSurveys.contains(broken.id));
    EXPECT_FALSE(app.surveys().front().source);
    EXPECT_FALSE(app.running());

    // No worker beside the program: edits are saved and the folder fixed, but nothing runs.
    const Survey& line = open(wennerSurvey(12, 100, 5, "Line"));
    const std::string id = line.id;
    // Removes the broken survey so "Line" is the only one; id was copied first because the erase
    // can invalidate line.
    app.surveys.edit([&](std::vector<Survey>& list) { list.erase(list.begin()); });
    app.editedSurveys = {id};
    // No worker exists in "elsewhere", so the run is refused after its preparation.
    toolkit.executable = folder.path() / "elsewhere" / "Orvel-ERT";
    app.error.set(std::nullopt);
    app.beginRun();
    EXPECT_EQ(app.error(), "Build orvelert-worker before running calculations");
    // The refusal comes after the fallback folder was fixed as the override and the edit was saved
    // there.
    EXPECT_EQ(app.outputOverride(), folder.path() / "fallback");
    EXPECT_EQ(app.surveys().front().source, folder.path() / "fallback" / "Line_corrected.kpr");
    EXPECT_THAT(app.editedSurveys, IsEmpty());
    EXPECT_FALSE(app.running());
    // No cancellation token is made and the runner is never called.
    EXPECT_FALSE(app.cancellation);
    EXPECT_TRUE(calls.empty());
}

// A run the workflow would refuse before its first worker is refused before
// the output folder is made or an edit is saved, with the workflow's message.
TEST_F(RunTest, RunTheWorkflowWouldRefuseMakesNoFolder) {
    // A folder name that is not valid UTF-8; the last case expects the message to repeat the path
    // in the form it spells out.
    const std::filesystem::path latin = folder.path() / "caf\xE9_inv";
    const std::filesystem::path missing = folder.path() / "missing.m2d";
    struct Case {
        std::function<void(SolverSettings&)> change;
        std::filesystem::path out;
        std::string message;
    };
    // Each case breaks one thing the workflow checks: zero iterations, forward mode with no model,
    // a prior model that does not exist, and the folder name.
    const std::vector<Case> cases = {
        {[](SolverSettings& s) { s.iterations = 0; }, folder.path() / "out", "Invalid solver settings"},
        {[](SolverSettings& s) { s.mode = WorkflowMode::forward; }, folder.path() / "out",
         "Select a model for forward calculation"},
        {[&](SolverSettings& s) { s.priorModel = missing; }, folder.path() / "out",
         "Input does not exist: " + missing.string()},
        {[](SolverSettings&) {}, latin,
         "Output folder name is not valid UTF-8: " + (folder.path() / "caf\xEF\xBF\xBD_inv").string()},
    };
    const Survey edited = open(wennerSurvey(12, 100, 5, "Line"));
    app.editedSurveys = {edited.id};
    // Each refusal has to come before the output folder is made and before the edited survey is
    // saved.
    for (const Case& c : cases) {
        SolverSettings settings;
        c.change(settings);
        app.settings.set(settings);
        app.outputOverride.set(c.out);
        app.error.set(std::nullopt);
        app.beginRun();
        ASSERT_TRUE(app.error()) << c.message;
        // StartsWith, since a message may carry more text after the part the case gives.
        EXPECT_THAT(*app.error(), ::testing::StartsWith(c.message));
        // Reported as a failed run: status and report too.
        EXPECT_EQ(app.status(), "Failed");
        // The refusal is also the last line of the report, preceded by a newline.
        EXPECT_THAT(app.log(), ::testing::EndsWith("\n" + *app.error() + "\n"));
        EXPECT_FALSE(std::filesystem::exists(c.out)) << c.message;
        EXPECT_TRUE(app.editedSurveys.contains(edited.id)) << c.message;
        EXPECT_FALSE(app.surveys().front().source) << c.message;
        EXPECT_FALSE(app.running()) << c.message;
    }
    EXPECT_TRUE(calls.empty());
}

// Three surveys, two named "Line", are saved to distinct files and run as one model.
TEST_F(RunTest, StartSavesDeferredEditsAndRunsSeveralSurveysAsOneModel) {
    const Survey a = open(wennerSurvey(12, 100, 5, "Line"));
    const Survey b = open(wennerSurvey(12, 200, 5, "Line"));
    Survey c = wennerSurvey(12, 300, 5, "Other");
    // A survey whose file is already a "_corrected" file; its saved name gains a second suffix.
    c.source = folder.path() / "out" / "Other_corrected.kpr";
    open(c);
    app.outputOverride.set(folder.path() / "out");
    app.editedSurveys = {a.id, b.id, c.id};
    // A new run replaces the old report rather than appending to it.
    app.log.set("old report");

    app.beginRun();
    EXPECT_TRUE(app.running());
    EXPECT_EQ(app.status(), "Starting");
    EXPECT_EQ(app.log(), "Inversion Starting\n");
    // The start time is the fake clock's value at beginRun, and the elapsed time starts at zero.
    EXPECT_EQ(app.started, toolkit.clock);
    EXPECT_EQ(app.elapsed(), 0);
    ASSERT_TRUE(finish());

    const RunCall call = lastCall();
    // With several surveys the workflow gets mdsm mode while the stored setting stays normal, so
    // the change lasts only for this call.
    EXPECT_EQ(call.settings.mode, WorkflowMode::mdsm);
    EXPECT_EQ(app.settings().mode, WorkflowMode::normal);
    EXPECT_EQ(call.output, folder.path() / "out");
    EXPECT_EQ(call.worker, folder.path() / "orvelert-worker");
    ASSERT_EQ(call.surveys.size(), 3u);
    // Same base name: distinct files; an already corrected file gets "_corrected" twice.
    EXPECT_EQ(call.surveys[0].source, folder.path() / "out" / "Line_corrected.kpr");
    // The second "Line" gets "-2" before the suffix, so the two files do not collide.
    EXPECT_EQ(call.surveys[1].source, folder.path() / "out" / "Line-2_corrected.kpr");
    EXPECT_EQ(call.surveys[2].source, folder.path() / "out" / "Other_corrected_corrected.kpr");
    for (std::size_t i = 0; i < 3; ++i) {
        // The app's surveys take the saved paths, and the files exist on disk.
        EXPECT_EQ(app.surveys()[i].source, call.surveys[i].source);
        EXPECT_TRUE(std::filesystem::exists(*call.surveys[i].source));
    }
    EXPECT_THAT(app.editedSurveys, IsEmpty());
    EXPECT_EQ(app.outputOverride(), folder.path() / "out");
}

TEST_F(RunTest, ASurveyThatWasNotEditedIsNotWritten) {
    open(wennerSurvey());
    app.outputOverride.set(folder.path() / "out");
    app.beginRun();
    ASSERT_TRUE(finish());
    // An unedited survey is passed with no source and no corrected file is written; one survey
    // keeps normal mode.
    EXPECT_FALSE(lastCall().surveys.front().source);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "out" / "Line_corrected.kpr"));
    EXPECT_EQ(lastCall().settings.mode, WorkflowMode::normal);
}

TEST_F(RunTest, ProgressEventTexts) {
    // Events are ignored while not running, so the flag is set by hand.
    app.running.set(true);
    struct Case {
        NativeEvent event;
        std::string status;
    };
    // Stage 0 is Starting, 1 the initial model, 2 an iteration, 3 the final model, and any other
    // stage Calculating. No stage reads as Starting, and no iteration reads as 0. RMS has four
    // decimals, so 1.23456 shows as 1.2346.
    const std::vector<Case> cases = {
        {progress(0, -1), "Starting"},
        {progress(1, 0, 2.5), "Initial model 0, RMS 2.5000"},
        {progress(2, 3), "Iteration 3"},
        {progress(3, 7, 1.23456), "Final model 7, RMS 1.2346"},
        {progress(9, 4), "Calculating 4"},
        {progress(std::nullopt, std::nullopt), "Starting"},
        {progress(2, std::nullopt), "Iteration 0"},
    };
    std::string expectedLog;
    for (const Case& c : cases) {
        // Moving the clock before each event proves that every event stamps lastUpdate with the
        // current time.
        toolkit.clock += std::chrono::seconds(1);
        app.receive(c.event);
        EXPECT_EQ(app.status(), c.status);
        EXPECT_EQ(app.lastUpdate(), toolkit.clock);
        // Progress lines go to the report as "Inversion: " plus the status.
        expectedLog += "Inversion: " + c.status + "\n";
    }
    EXPECT_EQ(app.log(), expectedLog);
}

TEST_F(RunTest, LogEventTexts) {
    app.running.set(true);
    app.status.set("Before");
    struct Case {
        std::string message;
        std::string status;
    };
    // Leading "!", "->" and dashes are stripped and trailing spaces trimmed, so "! --- Iteration 2
    // ---  " becomes "Iteration 2 ---". Lines of only dashes or spaces keep the previous status.
    // Every message still goes to the report unchanged.
    const std::vector<Case> cases = {
        {"!-> Lambda: 0.01", "Lambda: 0.01"},           {"-----------", "Lambda: 0.01"}, {"   ", "Lambda: 0.01"},
        {"! --- Iteration 2 ---  ", "Iteration 2 ---"}, {"plain text", "plain text"},
    };
    std::string expectedLog;
    for (const Case& c : cases) {
        app.receive(logLine(c.message));
        EXPECT_EQ(app.status(), c.status) << c.message;
        expectedLog += c.message + "\n";
    }
    EXPECT_EQ(app.log(), expectedLog);

    // A log event without a message, an "output" or "result" event, and any
    // event while not running change no text.
    const auto stamp = app.lastUpdate();
    toolkit.clock += std::chrono::seconds(5);
    // An "output" event leaves the stamp where it was.
    app.receive(NativeEvent::withMessage("output", "/x/result_inv"));
    EXPECT_EQ(app.lastUpdate(), stamp);
    app.receive(NativeEvent("log"));
    app.receive(NativeEvent("result", std::nullopt, 5));
    // After the message-less log and the "result" event, the stamp has moved to the advanced
    // clock, yet the report is unchanged.
    EXPECT_EQ(app.lastUpdate(), toolkit.clock);
    // Once not running, even a log line adds nothing.
    app.running.set(false);
    app.receive(logLine("late"));
    EXPECT_EQ(app.log(), expectedLog);
    EXPECT_EQ(app.status(), "plain text");
}

TEST_F(RunTest, ReportIsCappedAtACharacterBoundary) {
    app.running.set(true);
    // Two-byte characters, so a byte cut could split one.
    std::string text;
    // Each "Ω" is two bytes, so 125,000 of them are 250,000 bytes; a cut by bytes could land
    // inside one.
    for (int i = 0; i < 125'000; ++i) text += "Ω";
    app.log.set(text);
    app.receive(logLine("x"));  // 125,002 characters: kept whole
    EXPECT_EQ(app.log().size(), 250'002u);
    std::string big;
    for (int i = 0; i < 125'000; ++i) big += "Ω";
    // 250,002 characters plus 125,001 new ones exceed the cap, so only the last 200,000 characters
    // are kept.
    app.receive(logLine(big));  // 250,003 characters: cut to the last 200,000
    const std::string& log = app.log();
    EXPECT_TRUE(text::isValidUtf8(log));
    std::size_t characters = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is one per
    // character.
    for (char ch : log) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_EQ(characters, 200'000u);
    EXPECT_THAT(log, EndsWith("Ω\n"));
}

TEST_F(RunTest, PreviewsShowTheActiveSurveysResponse) {
    const Survey a = open(wennerSurvey(12, 100, 5, "A"));
    // open selects the last survey, so B at position 1 is active and picks the second preview
    // response and input.
    const Survey b = open(wennerSurvey(10, 200, 5, "B"));  // active, position 1
    app.running.set(true);
    NativeEvent event = progress(2, 1, 3.0);
    event.previewModel = ResistivityModel({0, 1, 2}, {0, 1}, {10, 1000});
    Survey ra = a, rb = b, ia = a, ib = b;
    ra.name = "response A";
    rb.name = "response B";
    ia.name = "input A";
    ib.name = "input B";
    event.previewResponses = std::vector<Survey>{ra, rb};
    event.previewInputs = std::vector<Survey>{ia, ib};
    event.previewReferenceModel = ResistivityModel({0, 1}, {0, 1}, {50});
    app.receive(event);
    EXPECT_EQ(app.response()->name, "response B");
    EXPECT_EQ(app.previewObserved()->name, "input B");
    EXPECT_EQ(app.plottedData()->name, "input B");
    // The preview's model and reference are shown as they came, and the model plot range follows
    // the preview model's 10 to 1000.
    EXPECT_EQ(app.model(), event.previewModel);
    EXPECT_EQ(app.inversionReferenceModel(), event.previewReferenceModel);
    EXPECT_DOUBLE_EQ(app.modelPlot().minValue, 10);
    EXPECT_DOUBLE_EQ(app.modelPlot().maxValue, 1000);
    EXPECT_EQ(app.plotType(), PlotType::All);
    // The data plot depth comes from the pseudo-section grid of input B, the active survey's
    // preview input.
    EXPECT_EQ(app.dataPlot().maxDepth, PseudoSectionGrid(ib).zMax);

    // One response only: the first; no inputs: the active survey; no reference.
    event.previewResponses = std::vector<Survey>{ra};
    event.previewInputs.reset();
    event.previewReferenceModel.reset();
    app.receive(event);
    EXPECT_EQ(app.response()->name, "response A");
    EXPECT_EQ(app.previewObserved()->name, "B");
    EXPECT_FALSE(app.inversionReferenceModel());

    // Without responses there is no preview.
    app.model.set(std::nullopt);
    event.previewResponses = std::vector<Survey>{};
    app.receive(event);
    EXPECT_FALSE(app.model());
}

TEST_F(RunTest, CompletionShowsTheResultAndItsSummary) {
    open(wennerSurvey());
    app.outputOverride.set(folder.path() / "out");
    app.beginRun();
    ASSERT_TRUE(finish());
    EXPECT_EQ(app.status(), "Completed");
    EXPECT_FALSE(app.error());
    EXPECT_THAT(app.log(), HasSubstr("Inversion: Iteration 1, RMS 2.0000\n"));
    // 1.50 is the model file's RMS and 10.00% comes from the 1.1 factor; the last line names the
    // run's output folder.
    EXPECT_THAT(app.log(), EndsWith("\nInversion Summary:\nThe RMS misfit is 1.50, which corresponds to a data "
                                    "difference of 10.00%.\n\nResults: " +
                                    (folder.path() / "out").string() + "\n"));
    ASSERT_TRUE(app.model());
    EXPECT_EQ(app.model()->rms, 1.5);
    ASSERT_TRUE(app.response());
    EXPECT_EQ(app.response()->source, folder.path() / "out" / "line_1_inv.kpr");
    // One result, selected at index 0, shown with all plots and the model plot range up to 1000.
    EXPECT_EQ(app.results().size(), 1u);
    EXPECT_EQ(app.resultIndex(), 0);
    EXPECT_EQ(app.plotType(), PlotType::All);
    EXPECT_DOUBLE_EQ(app.modelPlot().maxValue, 1000);
    // The last result's events after completion change nothing.
    const std::string log = app.log();
    // Posts through the finished run's callback; after draining, the report and status are
    // unchanged.
    lastCall().event(logLine("! late line"));
    toolkit.drain();
    EXPECT_EQ(app.log(), log);
    EXPECT_EQ(app.status(), "Completed");
}

TEST_F(RunTest, AForwardRunShowsTheMisfitItReportedNotTheModelFilesLine) {
    // The model file keeps the RMS line the user's model had (1.5); the
    // forward calculation reports its own misfit at its end.
    const auto original = workflow;
    // Wraps the default workflow so it first reports a final-model RMS of 0.75 that differs from
    // the 1.5 written in the model file.
    workflow = [original](const std::vector<Survey>& surveys, const std::filesystem::path& output,
                          Cancellation& cancellation, const std::function<void(const NativeEvent&)>& event) {
        event(progress(3, 0, 0.75));
        return original(surveys, output, cancellation, event);
    };
    for (const WorkflowMode mode : {WorkflowMode::forward, WorkflowMode::normal}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::vector<Survey> none;
        // Clears the list so each pass runs one survey.
        app.surveys.set(none);
        open(wennerSurvey());
        app.outputOverride.set(folder.path() / "out");
        SolverSettings settings = app.settings();
        settings.mode = mode;
        settings.priorModel = folder.path() / "model.m2d";
        // A node at every electrode of the line (0 to 55 m).
        std::vector<double> nodes;
        // Twelve nodes 0 to 55 m make 11 columns; with two layers that is 22 cells, matching the
        // 22 resistivities.
        for (int k = 0; k <= 11; ++k) nodes.push_back(5.0 * k);
        ResistivityModel(nodes, {0, 2, 4}, std::vector<double>(22, 10.0), 1.5).write(*settings.priorModel);
        app.settings.set(settings);
        app.beginRun();
        ASSERT_TRUE(finish());
        // In forward mode the misfit shown is the reported 0.75; in normal mode it is the file's
        // 1.5.
        const double shown = mode == WorkflowMode::forward ? 0.75 : 1.5;
        ASSERT_TRUE(app.model());
        EXPECT_EQ(app.model()->rms, shown);
        EXPECT_THAT(app.log(), HasSubstr("The RMS misfit is " + text::fixed(shown, 2)));
    }
}

TEST_F(RunTest, FailuresAndBrokenPromisesOfTheWorkflow) {
    open(wennerSurvey());
    app.outputOverride.set(folder.path() / "out");
    struct Case {
        std::function<std::vector<WorkflowResult>()> outcome;
        std::string message;
    };
    // A thrown engine error, no result, a result without responses, and a result whose files are
    // missing. The last one checks only that some error is set.
    const std::vector<Case> cases = {
        {[]() -> std::vector<WorkflowResult> { throw EngineError("Solver exploded"); }, "Solver exploded"},
        {[] { return std::vector<WorkflowResult>{}; }, "The calculation returned no result"},
        {[] { return std::vector<WorkflowResult>{WorkflowResult{}}; }, "The calculation returned no response file"},
        {[&] {
             WorkflowResult r;
             r.model = folder.path() / "missing.m2d";
             r.responses = {folder.path() / "missing.kpr"};
             return std::vector<WorkflowResult>{r};
         },
         ""},
    };
    for (const Case& c : cases) {
        // Captures c by reference; the loop variable stays alive for the whole run because finish
        // waits for it to end.
        workflow = [&](auto&&...) { return c.outcome(); };
        app.error.set(std::nullopt);
        app.beginRun();
        ASSERT_TRUE(finish());
        EXPECT_EQ(app.status(), "Failed");
        ASSERT_TRUE(app.error());
        if (!c.message.empty()) {
            EXPECT_EQ(*app.error(), c.message);
            // The report holds the start line, a blank line and then the message.
            EXPECT_EQ(app.log(), "Inversion Starting\n\n" + c.message + "\n");
        }
    }
}

TEST_F(RunTest, CancellingEndsTheRunWithoutAnAlert) {
    open(wennerSurvey());
    app.outputOverride.set(folder.path() / "out");
    workflow = untilCancelled;
    app.beginRun();
    // Three seconds pass since the start and since the "Starting" update, so both times read 3s.
    toolkit.clock += std::chrono::seconds(3);
    app.refreshElapsed();
    EXPECT_EQ(app.progressText(toolkit.clock), "Calculating — 3s\nLatest update: Starting\nTime since last update: 3s");
    // cancelRun changes the status at once and signals the token; the run ends later as
    // "Cancelled", and no error is set.
    app.cancelRun();
    EXPECT_EQ(app.status(), "Cancelling…");
    EXPECT_THAT(app.progressText(toolkit.clock), ::testing::StartsWith("Cancelling — 3s\n"));
    ASSERT_TRUE(finish());
    EXPECT_EQ(app.status(), "Cancelled");
    EXPECT_FALSE(app.error());
    EXPECT_THAT(app.log(), EndsWith("\nCancelled\n"));
}

// What the state shows of a model: the figures' inputs, their ranges and the
// Plotting pane's misfit and data difference.
struct Shown {
    std::optional<ResistivityModel> model;
    std::optional<Survey> response;
    std::optional<ResistivityModel> referenceModel;
    PlotType plotType;
    PlotOptions dataPlot;
    PlotOptions modelPlot;
    std::vector<std::string> summary;

    explicit Shown(const AppModel& app)
        : model(app.model()),
          response(app.response()),
          referenceModel(app.inversionReferenceModel()),
          plotType(app.plotType()),
          dataPlot(app.dataPlot()),
          modelPlot(app.modelPlot()),
          summary(app.plottingSummary()) {}
};

// Compares plot types through their labels, so a mismatch prints readable text rather than enum
// numbers.
void expectShows(const AppModel& app, const Shown& shown) {
    EXPECT_THAT(app.plottingSummary(), ::testing::ContainerEq(shown.summary));
    EXPECT_TRUE(app.model() == shown.model) << "model";
    EXPECT_TRUE(app.response() == shown.response) << "response";
    EXPECT_TRUE(app.inversionReferenceModel() == shown.referenceModel) << "reference model";
    EXPECT_EQ(plotTypeLabel(app.plotType()), std::string(plotTypeLabel(shown.plotType)));
    EXPECT_TRUE(app.dataPlot() == shown.dataPlot) << "data plot options";
    EXPECT_TRUE(app.modelPlot() == shown.modelPlot) << "model plot options";
}

// A run that shows one preview, a model and a response unlike any result,
// and then is cancelled or fails.
class WithdrawnPreviewTest : public RunTest {
protected:
    WithdrawnPreviewTest() {
        // The preview may be withdrawn before the test looks, so this observer records whether the
        // preview model was ever the shown model.
        app.observe([this] {
            if (app.model() == previewModel) previewShown = true;
        });
    }

    // Runs a workflow that posts one preview and then either throws an engine error or waits to be
    // cancelled.
    void runWithoutResult(bool cancelled) {
        previewShown = false;
        workflow = [this, cancelled](const std::vector<Survey>& surveys, const std::filesystem::path& output,
                                     Cancellation& cancellation, const std::function<void(const NativeEvent&)>& event) {
            NativeEvent preview = progress(2, 1, 9.0);
            preview.previewModel = previewModel;
            std::vector<Survey> responses = surveys;
            for (Survey& response : responses) {
                // Responses three times the data and inputs twice it, so neither can be mistaken
                // for a result's response or the open data.
                for (Measurement& m : response.measurements) m.resistance *= 3;
            }
            preview.previewResponses = responses;
            // Inputs unlike the open data, as a time-lapse monitor survey is.
            std::vector<Survey> inputs = surveys;
            for (Survey& input : inputs) {
                for (Measurement& m : input.measurements) m.resistance *= 2;
            }
            preview.previewInputs = inputs;
            preview.previewReferenceModel = ResistivityModel({0, 20}, {0, 8}, {70});
            event(preview);
            if (!cancelled) throw EngineError("Solver exploded");
            return untilCancelled(surveys, output, cancellation, event);
        };
        app.beginRun();
        // Waiting until the preview is on show before cancelling means the withdrawal, not a
        // missed preview, is what gets tested.
        if (cancelled) {
            ASSERT_TRUE(toolkit.drainUntil([&] { return previewShown; }));
            app.cancelRun();
        }
        ASSERT_TRUE(finish());
        EXPECT_TRUE(previewShown);
        EXPECT_EQ(app.status(), cancelled ? "Cancelled" : "Failed");
    }

    void runToResult() {
        workflow = resultWorkflow;
        app.beginRun();
        ASSERT_TRUE(finish());
        ASSERT_EQ(app.status(), "Completed");
    }

    // The line open and run to its result; what that result shows.
    Shown lineRunToResult() {
        open(wennerSurvey(12, 100, 5, "Line"));
        app.outputOverride.set(folder.path() / "out");
        runToResult();
        Shown result(app);
        EXPECT_THAT(result.summary, ElementsAre("Data Difference: 10.000%", "RMS Misfit: 1.500%"));
        return result;
    }

    // The base fixture's workflow member is built before this one, so this copies the default
    // workflow.
    const decltype(workflow) plainWorkflow = workflow;
    // The default result, as a time-lapse result with its difference reference.
    const decltype(workflow) resultWorkflow = [original = workflow](auto&&... args) {
        std::vector<WorkflowResult> results = original(args...);
        // The difference reference is what the app shows as the inversion reference model, which
        // lineRunToResult's callers rely on being set.
        results.back().differenceReference = ResistivityModel({0, 10}, {0, 4}, {40});
        return results;
    };
    // RMS 9 and resistivities 300 and 3000, unlike the result's 1.5, 10 and 1000, so a preview
    // left on show would differ from the result.
    const ResistivityModel previewModel{{0, 5, 10}, {0, 2, 4}, {300, 300, 3000, 3000}, 9.0};
    bool previewShown = false;
};

// A run that gives no result leaves on show the result of the last run that did:
// its model, response and reference, its plot ranges, misfit and data difference.
TEST_F(WithdrawnPreviewTest, ARunWithoutResultLeavesTheLastResultOnShow) {
    const Shown result = lineRunToResult();
    ASSERT_TRUE(result.referenceModel);

    // Cancelled, failed, then cancelled again covers a withdrawal after each kind of run without a
    // result.
    for (const bool cancelled : {true, false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "failed");
        runWithoutResult(cancelled);
        expectShows(app, result);
        // The plotted data is the active survey again, not the preview's doubled inputs.
        EXPECT_EQ(app.plottedData(), app.active());
    }
    // The error of the failed run is still set after the cancelled run that followed it.
    EXPECT_EQ(app.error(), "Solver exploded");

    // A run after them shows its own result.
    workflow = plainWorkflow;
    app.beginRun();
    ASSERT_TRUE(finish());
    EXPECT_EQ(app.status(), "Completed");
    // The plain workflow gives no difference reference, so the new result clears the old one.
    EXPECT_EQ(app.inversionReferenceModel(), std::nullopt);
    EXPECT_THAT(app.plottingSummary(), ElementsAre("Data Difference: 10.000%", "RMS Misfit: 1.500%"));
}

// Before any result there is nothing to show beside the data.
TEST_F(WithdrawnPreviewTest, AFirstRunWithoutResultShowsNoModelOrDifference) {
    app.loadData({kprFile(folder, "line.kpr", wennerSurvey(12, 100, 5, "Line"))}, false);
    app.outputOverride.set(folder.path() / "out");
    const Shown before(app);
    ASSERT_FALSE(before.model);
    // Loaded data with no model shows only the observed plot.
    ASSERT_EQ(before.plotType, PlotType::Observed);
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "failed");
        runWithoutResult(cancelled);
        expectShows(app, before);
        EXPECT_THAT(app.plottingSummary(), IsEmpty());
    }
}

// A model with a node every `step` metres from `start` to `end`, two layers
// deep, with the resistivities 7 to 133 ohm-m and the misfit of its own data.
ResistivityModel lineModel(double start, double end, double step, std::optional<double> rms = 29.539) {
    // end + step / 2 lets the last node in despite rounding of the repeated additions;
    // lineModel(0, 55, 5) gives 12 nodes from 0 to 55.
    std::vector<double> nodes;
    for (double x = start; x <= end + step / 2; x += step) nodes.push_back(x);
    std::vector<double> rho;
    // Two resistivities per column, 7 and 133, so two depth layers fill the grid.
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
        rho.push_back(7);
        rho.push_back(133);
    }
    return ResistivityModel(nodes, {0, 3, 6}, rho, rms);
}

// A model opened as the prior model (Model Tools > Prior Model) is shown alone:
// neither the response, the difference reference nor the misfit on show belong
// to it. A run with it that gives no result puts that back; cancelling the
// chooser clears the setting and brings back what it replaced.
TEST_F(WithdrawnPreviewTest, APriorModelOpenedFromAFileIsShownAlone) {
    const Shown result = lineRunToResult();

    // Another survey's model, with that survey's misfit, on a grid that holds this line.
    const ResistivityModel other = lineModel(0, 55, 5);
    const std::filesystem::path prior = folder / "other_inv.m2d";
    other.write(prior);
    // Queues this file as the chooser's answer for openModel.
    toolkit.files.push_back({prior});
    app.openModel(false);
    ASSERT_EQ(app.settings().priorModel, prior);
    ASSERT_TRUE(app.model());
    EXPECT_EQ(app.model()->rho, other.rho);
    // The model's own RMS is not shown, since it belongs to another survey's data.
    EXPECT_EQ(app.model()->rms, std::nullopt);
    EXPECT_EQ(app.response(), std::nullopt);
    EXPECT_EQ(app.inversionReferenceModel(), std::nullopt);
    EXPECT_THAT(app.plottingSummary(), IsEmpty());
    EXPECT_EQ(app.plotType(), PlotType::Model);
    EXPECT_DOUBLE_EQ(app.modelPlot().minValue, 7);
    const Shown opened(app);

    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "failed");
        runWithoutResult(cancelled);
        // The failed or cancelled run did use the prior model, and afterwards the opened model
        // alone is shown again.
        ASSERT_EQ(lastCall().settings.priorModel, prior);
        expectShows(app, opened);
    }

    // The chooser queue is now empty, so openModel sees a cancel: the setting is cleared and the
    // earlier result comes back.
    app.openModel(false);  // the chooser cancelled
    EXPECT_EQ(app.settings().priorModel, std::nullopt);
    expectShows(app, result);
}

// Without a result before it, a prior model leaves nothing behind when the
// setting stops naming it (the settings sheet's Clear), and a run with it
// shows the run's own result, which the setting then no longer touches.
TEST_F(WithdrawnPreviewTest, APriorModelFollowsItsSetting) {
    app.loadData({kprFile(folder, "line.kpr", wennerSurvey(12, 100, 5, "Line"))}, false);
    app.outputOverride.set(folder.path() / "out");
    const Shown before(app);
    const std::filesystem::path prior = folder / "other_inv.m2d";
    lineModel(0, 55, 5).write(prior);

    app.loadModel(prior, false);
    ASSERT_TRUE(app.model());
    // Clearing the setting removes the loaded model and returns to the data alone.
    app.settings.edit([](SolverSettings& s) { s.priorModel.reset(); });
    expectShows(app, before);

    app.loadModel(prior, false);
    runToResult();
    EXPECT_EQ(lastCall().settings.priorModel, prior);
    const Shown result(app);
    EXPECT_THAT(result.summary, ElementsAre("Data Difference: 10.000%", "RMS Misfit: 1.500%"));
    // Once a run has given a result, clearing the prior model leaves that result on show.
    app.openModel(false);  // the chooser cancelled
    EXPECT_EQ(app.settings().priorModel, std::nullopt);
    expectShows(app, result);
}

// A prior model whose grid has no node at an electrode is refused before the
// run, naming its file and the electrode; what is on show stays. A line far
// from x = 0 fits a model of its own coordinates.
TEST_F(RunTest, APriorModelOfAnotherLineIsRefusedBeforeTheRun) {
    Survey line = wennerSurvey(12, 100, 5, "Line");
    // Shifting every electrode 400 km from x = 0 means a 0 to 55 m grid cannot hold the line.
    for (Point& p : line.electrodes) p.x += 400'000;
    open(line);
    app.outputOverride.set(folder.path() / "out");
    const std::filesystem::path prior = folder / "prior.m2d";
    const std::string refusal = "The model's grid does not fit this survey's electrodes or ground (model file " +
                                prior.string() + ": electrode ";
    struct Case {
        ResistivityModel model;
        std::string message;  // empty: the run starts
    };
    // Electrodes lie at 400,000 to 400,055 m in 5 m steps. A 2 m grid from 399,990 has a node at
    // 400,000 but not at 400,005, so electrode 2 fails. A 2.5 m grid from 399,990 and a 0.25 m
    // grid from 400,000 both put a node at every electrode.
    const std::vector<Case> cases = {
        {lineModel(0, 55, 5), refusal + "1 at x = 400000.0 m lies outside its grid, which spans x = 0.0 to 55.0 m)"},
        {lineModel(399'990, 400'065, 2), refusal + "2 at x = 400005.0 m lies on no node of its grid)"},
        {lineModel(399'990, 400'065, 2.5), ""},
        {lineModel(400'000, 400'055, 0.25), ""},
    };
    for (const Case& c : cases) {
        c.model.write(prior);
        app.settings.edit([&](SolverSettings& s) { s.priorModel = prior; });
        app.error.set(std::nullopt);
        // The call count shows whether the runner was reached; a refusal must not call it.
        const std::size_t before = calls.size();
        app.beginRun();
        if (c.message.empty()) {
            EXPECT_TRUE(app.running()) << app.error().value_or("");
            ASSERT_TRUE(finish());
            EXPECT_EQ(app.status(), "Completed");
            EXPECT_EQ(calls.size(), before + 1);
        } else {
            EXPECT_FALSE(app.running());
            EXPECT_EQ(app.error(), c.message);
            EXPECT_EQ(app.status(), "Failed");
            EXPECT_EQ(calls.size(), before);
        }
    }
}

TEST_F(RunTest, ProgressTextNeverShowsNegativeWaits) {
    // A last update 30 s in the future shows as 0s rather than negative, and 12.9 s of elapsed
    // time shows as 12s.
    app.lastUpdate.set(toolkit.clock + std::chrono::seconds(30));
    app.elapsed.set(12.9);
    app.status.set("Iteration 2");
    EXPECT_EQ(app.progressText(toolkit.clock),
              "Calculating — 12s\nLatest update: Iteration 2\nTime since last update: 0s");
    // cancelRun with no token only changes the status.
    app.cancelRun();  // no token: only the status changes
    EXPECT_EQ(app.status(), "Cancelling…");
}

TEST_F(RunTest, QuittingCancelsAndWaitsForTheRunThread) {
    open(wennerSurvey());
    app.outputOverride.set(folder.path() / "out");
    // Shared with the run thread, which outlives the test if quit() did not wait.
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    workflow = [ended](auto&&... args) -> std::vector<WorkflowResult> {
        try {
            // Rethrows after setting the flag, so the run still ends through the cancellation
            // error.
            return untilCancelled(args...);
        } catch (...) {
            *ended = true;
            throw;
        }
    };
    app.beginRun();
    // Held so the token can be checked after quit.
    const std::shared_ptr<Cancellation> token = app.cancellation;
    ASSERT_NE(token, nullptr);
    app.quit();
    // The run had seen the cancellation and ended before quit() returned.
    EXPECT_TRUE(*ended);
    // After quit the status stays at "Cancelling…"; the cancelled run's later posts, drained
    // below, set no result, error or new status.
    EXPECT_EQ(app.status(), "Cancelling…");
    EXPECT_TRUE(token->isCancelled());
    // What the cancelled run posted afterwards changes nothing.
    toolkit.drain();
    EXPECT_EQ(app.status(), "Cancelling…");
    EXPECT_TRUE(app.results().empty());
    EXPECT_EQ(app.error(), std::nullopt);
}

TEST_F(RunTest, DestroyingTheStateDuringARunLeavesNoThread) {
    auto owned = std::make_unique<AppModel>(toolkit.services());
    Survey survey = wennerSurvey();
    // Set directly rather than with open, so no survey is selected.
    owned->surveys.set({survey});
    owned->outputOverride.set(folder.path() / "out");
    workflow = untilCancelled;
    owned->beginRun();
    ASSERT_TRUE(owned->running());
    // The run polls its token and ends only when cancelled, so destroying the state has to end it;
    // the drain then meets the failure posted for the destroyed state.
    owned.reset();
    toolkit.drain();  // the failure posted for the destroyed object is dropped
}

TEST_F(RunTest, CachedNormalResultRules) {
    const Survey survey = open(wennerSurvey());
    app.outputOverride.set(folder.path() / "out");
    // The session records the survey id, its revision and the data session, and all three must
    // match for a later run to get the cached result.
    app.beginRun();  // Normal, one survey, no automatic correction: remembered
    ASSERT_TRUE(finish());
    ASSERT_TRUE(app.normalInversionSession);
    EXPECT_EQ(app.normalInversionSession->surveyID, survey.id);
    EXPECT_EQ(app.normalInversionSession->revision, 0u);
    EXPECT_EQ(app.normalInversionSession->dataSessionID, app.dataSessionID);

    app.settings.edit([](SolverSettings& s) { s.automaticCorrection = true; });
    app.beginRun();
    ASSERT_TRUE(finish());
    // A run with correction on is given the cached Normal result but stores nothing new.
    EXPECT_TRUE(lastCall().cached);
    EXPECT_TRUE(app.normalInversionSession);  // a run with correction on stores nothing new

    // An edit raises the revision (and forgets the session).
    app.normalInversionSession->revision = 0;
    app.surveyRevisions[survey.id] = 1;
    app.beginRun();
    ASSERT_TRUE(finish());
    EXPECT_FALSE(lastCall().cached);

    // Another data session.
    app.surveyRevisions[survey.id] = 0;
    app.dataSessionID = "another session";
    app.beginRun();
    ASSERT_TRUE(finish());
    EXPECT_FALSE(lastCall().cached);

    // Two surveys are never cached.
    app.settings.edit([](SolverSettings& s) { s.automaticCorrection = false; });
    // Reset first so that a session after the run could only come from this two-survey run.
    app.normalInversionSession.reset();
    open(wennerSurvey(10));
    app.beginRun();
    ASSERT_TRUE(finish());
    EXPECT_FALSE(app.normalInversionSession);
}

TEST_F(RunTest, AutomaticCorrectionReplacesTheFirstSurvey) {
    const Survey survey = open(wennerSurvey());
    app.outputOverride.set(folder.path() / "out");
    // A matching session is set up to check that taking a correction forgets it.
    app.normalInversionSession = AppModel::NormalInversionSession{app.dataSessionID, survey.id, 0, {}};
    app.settings.edit([](SolverSettings& s) { s.automaticCorrection = true; });
    const auto defaultWorkflow = workflow;
    workflow = [&](const std::vector<Survey>& surveys, const std::filesystem::path& output, Cancellation& c,
                   const std::function<void(const NativeEvent&)>& event) {
        auto results = defaultWorkflow(surveys, output, c, event);
        Survey corrected = surveys.front();
        // The solver's copy has another id and one measurement less; the app keeps its own id but
        // takes the measurements and the file.
        corrected.id = "solver copy";
        corrected.measurements.pop_back();
        results.back().inputSurveys = {corrected};
        // The corrected data file, as the workflow writes it.
        corrected.writeKPR(output / "Line_auto.kpr");
        results.back().automaticCorrectionInput = output / "Line_auto.kpr";
        return results;
    };
    app.beginRun();
    ASSERT_TRUE(finish());
    ASSERT_EQ(app.surveys().size(), 1u);
    EXPECT_EQ(app.surveys().front().id, survey.id);
    EXPECT_EQ(app.surveys().front().source, folder.path() / "out" / "Line_auto.kpr");
    EXPECT_EQ(app.surveys().front().measurements.size(), survey.measurements.size() - 1);
    EXPECT_EQ(app.activeAutomaticCorrection, folder.path() / "out" / "Line_auto.kpr");
    EXPECT_FALSE(app.normalInversionSession);

    app.beginRun();
    ASSERT_TRUE(finish());
    // The next run is handed the correction file from the previous run.
    EXPECT_EQ(lastCall().automaticCorrection, folder.path() / "out" / "Line_auto.kpr");
}

TEST_F(RunTest, SummaryLines) {
    const Survey a = wennerSurvey(12, 100, 5, "A");
    const Survey b = wennerSurvey(12, 200, 5, "B");
    const auto model = modelFile(folder, "m.m2d", {10, 10, 10, 10}, 2.0);
    const auto noRms = modelFile(folder, "n.m2d", {10, 10, 10, 10});
    auto responseFile = [&](const Survey& s, const std::string& name) {
        Survey r = s;
        // Responses 1.05 times the data give 5.00 % with the model's RMS 2.0 in every line below.
        for (Measurement& m : r.measurements) m.resistance *= 1.05;
        return kprFile(folder, name, r);
    };
    const auto ra = responseFile(a, "ra.kpr");
    const auto rb = responseFile(b, "rb.kpr");
    const std::string line = "The RMS misfit is 2.00, which corresponds to a data difference of 5.00%.";

    // One result for one survey gives a line without the survey's name.
    EXPECT_EQ(AppModel::inversionSummary({WorkflowResult{model, {ra}, {a}, folder.path(), {}, {}}}, {a}),
              "Inversion Summary:\n" + line + "\n");
    EXPECT_EQ(AppModel::inversionSummary({WorkflowResult{model, {ra, rb}, {a, b}, folder.path(), {}, {}}}, {a, b}),
              "Inversion Summary:\nA: " + line + "\nB: " + line + "\n");
    const WorkflowResult one{model, {ra}, {a}, folder.path(), {}, {}};
    // Three results for two surveys cannot be matched, so each result gets the "unavailable" line.
    EXPECT_EQ(AppModel::inversionSummary({one, one, one}, {a, b}),
              "Inversion Summary:\n"
              "Data difference unavailable: cannot match results to input surveys.\n"
              "Data difference unavailable: cannot match results to input surveys.\n"
              "Data difference unavailable: cannot match results to input surveys.\n");
    // A model file without RMS still reports the data difference.
    EXPECT_EQ(AppModel::inversionSummary({WorkflowResult{noRms, {ra}, {a}, folder.path(), {}, {}}}, {a}),
              "Inversion Summary:\nRMS misfit unavailable; data difference is 5.00%.\n");
    // A result with no input surveys has no observed data for its response.
    EXPECT_EQ(AppModel::inversionSummary({WorkflowResult{model, {ra}, {}, folder.path(), {}, {}}}, {a}),
              "Inversion Summary:\nInversion summary unavailable: Missing observed data for result response\n");
    // Time-lapse style: one result per survey, each named.
    EXPECT_EQ(AppModel::inversionSummary({WorkflowResult{model, {ra}, {a}, folder.path(), {}, {}},
                                          WorkflowResult{model, {rb}, {b}, folder.path(), {}, {}}},
                                         {a, b}),
              "Inversion Summary:\nA: " + line + "\nB: " + line + "\n");
}

}  // namespace
}  // namespace orvel::app::testing
