// Every mode's passes, published names and messages, run through the fake
// worker.

#include <cmath>
#include <functional>

#include "WorkflowSupport.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/ResistivityModel.hpp"

using orvel::EngineError;
using orvel::NativeEvent;
using orvel::ResistivityModel;
using orvel::SolverSettings;
using orvel::Survey;
using orvel::WorkflowMode;
using orvel::WorkflowResult;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using workflow_test::inMode;
using workflow_test::singleSurveyOnly;
using workflow_test::WorkflowRun;
namespace fs = std::filesystem;
namespace text = orvel::text;

// Two file surveys in the default normal mode each get their own pass, and each publishes its own
// outputs into one output folder that already holds older files.
TEST_F(WorkflowRun, NormalOfTwoSurveysPublishesEachUnderItsName) {
    // The output folder is made and seeded first, so the test can show that a published model
    // replaces an older one of the same name while an unrelated file stays.
    fs::create_directories(output);
    folder.write("out/a_inv.m2d", "old model");
    folder.write("out/notes.txt", "kept");
    const std::vector<Survey> surveys = {fileSurvey("a"), fileSurvey("b")};
    // Default settings run one pass per survey in survey order, named normal-1 and normal-2.
    const std::vector<WorkflowResult> results = run(surveys, SolverSettings());

    EXPECT_THAT(passes(), ElementsAre("normal-1", "normal-2"));
    // Each survey publishes a model, a response numbered within its own result (so both get _1_)
    // and a lambda table under its own base name; a single Jk_Homo.mask is shared by all passes.
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"a_inv.m2d", "a_1_inv.kpr", "a_inv.lr", "b_inv.m2d", "b_1_inv.kpr",
                                                    "b_inv.lr", "Jk_Homo.mask", "notes.txt"}));
    // The second survey's mask replaced the first; other files stay.
    EXPECT_EQ(contents(out("Jk_Homo.mask")), "normal-2\n");
    EXPECT_EQ(contents(out("notes.txt")), "kept");
    // The seeded "old model" text could not be read as a model, so reading back an rms of 0.5
    // shows the worker's model replaced it.
    EXPECT_EQ(ResistivityModel::read(out("a_inv.m2d")).rms, 0.5);

    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].model, out("a_inv.m2d"));
    EXPECT_THAT(results[0].responses, ElementsAre(out("a_1_inv.kpr")));
    EXPECT_THAT(results[1].responses, ElementsAre(out("b_1_inv.kpr")));
    EXPECT_EQ(results[1].directory, output);
    EXPECT_THAT(results[1].inputSurveys, ElementsAre(surveys[1]));
    // With automatic correction off in the default settings, the result records no
    // automatic-correction input.
    EXPECT_FALSE(results[0].automaticCorrectionInput);

    // The survey's own file is the input; the default options follow.
    const orvel::NativeRequest& first = request("normal-1");
    EXPECT_EQ(option(first, "-d"), surveys[0].source->string());
    EXPECT_EQ(option(first, "-pci"), "no");
    EXPECT_EQ(option(first, "-m"), "");
    // The fixture's lock guards the recorded events, so it is held while they are read; the guard
    // lasts to the end of the test.
    std::lock_guard guard(lock);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].type, "output");
    // The worker's output event comes first, and then a log line naming the pass that is starting.
    EXPECT_EQ(events[1], NativeEvent::withMessage("log", "! Starting normal-1"));
}

// A prior model reaches the solver as given, and a survey with no file of its own is still
// published under its name.
TEST_F(WorkflowRun, NormalWithPriorModelAndWithoutLambdaTable) {
    const fs::path prior = folder.write("prior.m2d", "");
    // The prior is a real model: one cell over x and z from 0 to 1, value 50, rms 0.
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(prior);
    SolverSettings settings;
    settings.priorModel = prior;
    // In normal mode the save name is not used, so the outputs below still carry the survey's
    // name, "line".
    settings.saveName = "ignored";
    // The "*" entry applies noLambda to every pass, so the fake writes no lambda table; the run
    // still succeeds and publishes no .lr file.
    plan({{"*", {{"noLambda", true}}}});
    Survey unsaved = workflow_test::wennerLine("line");
    const std::vector<WorkflowResult> results = run({unsaved}, settings);
    // In normal mode the prior goes to the solver under its own path, unlike forward mode, which
    // hands over a copy.
    EXPECT_EQ(option(request("normal-1"), "-m"), prior.string());
    // A survey without a file is written into the staging folder and named by its name.
    EXPECT_EQ(fs::path(option(request("normal-1"), "-d")).filename(), "input-1.kpr");
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"line_inv.m2d", "line_1_inv.kpr", "Jk_Homo.mask"}));
    EXPECT_EQ(results.size(), 1u);
}

// A forward run solves all surveys in one pass and publishes one response per survey under the
// save name, numbered in survey order.
TEST_F(WorkflowRun, ForwardPublishesResponsesUnderTheSaveName) {
    const fs::path model = folder.path() / "model.m2d";
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(model);
    SolverSettings settings = inMode(WorkflowMode::forward);
    settings.priorModel = model;
    // Surrounding spaces and the newline are trimmed, so the files are named "x".
    settings.saveName = "  x \n";
    // Automatic correction with more than one survey leads to the singleSurveyOnly note checked
    // below.
    settings.automaticCorrection = true;
    // The second survey's .dat extension carries over to its response, x_2_inv.dat.
    const std::vector<WorkflowResult> results = run({fileSurvey("a"), fileSurvey("b", "dat")}, settings);
    EXPECT_THAT(passes(), ElementsAre("forward"));
    // The forward pass's request carries mode 1.
    EXPECT_EQ(request("forward").mode, 1);
    // The solver gets a copy of the model in the staging folder.
    const fs::path given = option(request("forward"), "-m");
    EXPECT_NE(given, model);
    // The copy sits two levels under the output folder, inside the staging area and not beside the
    // published files.
    EXPECT_EQ(given.parent_path().parent_path(), output);
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"x_1_inv.kpr", "x_2_inv.dat"}));
    ASSERT_EQ(results.size(), 1u);
    // The result names the user's own model and not the copy; no model file is published in
    // forward mode.
    EXPECT_EQ(results[0].model, model);
    EXPECT_THAT(results[0].responses, ElementsAre(out("x_1_inv.kpr"), out("x_2_inv.dat")));
    EXPECT_EQ(results[0].directory, output);
    EXPECT_THAT(notes(), ElementsAre(singleSurveyOnly));

    // Without a save name the first survey names the files.
    settings.saveName = "";
    // Survey c comes first, so both responses are named c_ even though the second survey is a.
    run({fileSurvey("c"), fileSurvey("a")}, settings);
    EXPECT_TRUE(fs::exists(out("c_1_inv.kpr")));
    EXPECT_TRUE(fs::exists(out("c_2_inv.kpr")));
}

// Save names are trimmed and then limited to 64 bytes, not characters; path separators and NUL are
// refused, and a name of only dots becomes "_".
TEST_F(WorkflowRun, SaveNameRule) {
    const fs::path model = folder.path() / "model.m2d";
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(model);
    std::string accents;
    // The 32 two-byte characters make 64 bytes, so they pass; adding one "n" makes 65 bytes and 33
    // characters and is refused, which shows the limit counts bytes.
    for (int i = 0; i < 32; ++i) accents += "\xC3\xA9";  // 32 two-byte characters
    struct Case {
        std::string saveName;
        std::string published;  // empty: refused
    };
    // Expected results: 64 'n' pass and 65 are refused; 64 'm' with spaces pass because trimming
    // comes before the length check; a blank name falls back to the survey name "a"; "." and ".."
    // each become "_", giving "__1_inv.kpr".
    const std::vector<Case> cases = {
        {std::string(64, 'n'), std::string(64, 'n') + "_1_inv.kpr"},
        {std::string(65, 'n'), ""},
        {accents, accents + "_1_inv.kpr"},
        {accents + "n", ""},
        {"  " + std::string(64, 'm') + "  ", std::string(64, 'm') + "_1_inv.kpr"},
        {"a/b", ""},
        {"a\\b", ""},
        {std::string("a\0b", 3), ""},
        {"   ", "a_1_inv.kpr"},
        {".", "__1_inv.kpr"},
        {"..", "__1_inv.kpr"},
    };
    for (const Case& c : cases) {
        // Each case starts with no output folder, so a refused case can show that none was made.
        fs::remove_all(output);
        SolverSettings settings = inMode(WorkflowMode::forward);
        settings.priorModel = model;
        settings.saveName = c.saveName;
        if (c.published.empty()) {
            // The failing save name is streamed into the expectation, so a failure shows which
            // case broke.
            EXPECT_THAT([&] { run({fileSurvey("a")}, settings); },
                        ThrowsMessage<EngineError>(StrEq("Invalid output name")))
                << c.saveName;
            // Refused before the output folder is made.
            EXPECT_FALSE(fs::exists(output)) << c.saveName;
        } else {
            run({fileSurvey("a")}, settings);
            EXPECT_EQ(outputFiles(), (std::set<std::string>{c.published})) << c.saveName;
        }
    }
}

// A run that can be refused without a worker is refused before it makes the
// output or the staging folder, and a refused file is named. Requests are
// JSON text, which cannot carry a name that is not UTF-8 (a survey file named
// with a Latin-1 byte, or its default output folder): such a name is shown
// with U+FFFD for the byte, so the message is UTF-8 itself.
TEST_F(WorkflowRun, RefusedRunsMakeNothingAndNameTheFile) {
    const fs::path model = folder.path() / "model.m2d";
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(model);
    // A copy of the model under a name that is not valid UTF-8, for the forward-model-name case.
    const fs::path latinModel = folder.path() / "mod\xE8le.m2d";
    fs::copy_file(model, latinModel);
    const fs::path missing = folder.path() / "missing.m2d";
    const std::string replacement = "\xEF\xBF\xBD";
    const Survey a = fileSurvey("a");
    Survey latin = a;
    latin.source = folder.path() / "data" / "caf\xE9.kpr";
    // The latin survey holds a's data under a non-UTF-8 name, so only its name can cause the
    // refusal.
    fs::copy_file(*a.source, *latin.source);
    Survey gone = fileSurvey("gone");
    // Deleting gone's file makes it fail the existence check; it is placed second so the check has
    // to reach past the first survey.
    fs::remove(*gone.source);

    struct Case {
        std::string label;
        std::vector<Survey> surveys;
        SolverSettings settings;
        std::string message;  // the start of the message
        fs::path output;      // empty: the test's output folder
    };
    // Builds settings for one mode and applies a single change to them, so each case differs from
    // the defaults in one field.
    const auto with = [](WorkflowMode mode, const std::function<void(SolverSettings&)>& change) {
        SolverSettings s = inMode(mode);
        change(s);
        return s;
    };
    // Further cases: a prior alone in time lapse lacks the two reference files; one survey with no
    // reference is refused; a default output folder derived from a non-UTF-8 survey name is
    // refused; a folder given as the prior is refused as not a file; and, with prior and reference
    // data set, a missing reference response is still found.
    const std::vector<Case> cases = {
        {"no surveys", {}, SolverSettings(), "Open data first", {}},
        {"settings",
         {a},
         with(WorkflowMode::normal, [](SolverSettings& s) { s.iterations = 0; }),
         "Invalid solver settings",
         {}},
        {"initial resistivity",
         {a},
         with(WorkflowMode::normal, [](SolverSettings& s) { s.initialResistivity = -1; }),
         "Initial resistivity must be positive",
         {}},
        {"save name",
         {a},
         with(WorkflowMode::normal, [](SolverSettings& s) { s.saveName = "a/b"; }),
         "Invalid output name",
         {}},
        {"forward model", {a}, inMode(WorkflowMode::forward), "Select a model for forward calculation", {}},
        {"time-lapse references",
         {a, a},
         with(WorkflowMode::timeLapse, [&](SolverSettings& s) { s.priorModel = model; }),
         "Time lapse requires all three reference files, or none",
         {}},
        {"time-lapse surveys",
         {a},
         inMode(WorkflowMode::timeLapse),
         "Time lapse needs a reference or multiple surveys",
         {}},
        {"output folder",
         {a},
         SolverSettings(),
         "Output folder name is not valid UTF-8: " + (folder.path() / ("caf" + replacement + "_inv")).string(),
         folder.path() / "caf\xE9_inv"},
        {"survey file",
         {latin},
         SolverSettings(),
         "File name is not valid UTF-8: " + (folder.path() / "data" / ("caf" + replacement + ".kpr")).string(),
         {}},
        {"forward model name",
         {a},
         with(WorkflowMode::forward, [&](SolverSettings& s) { s.priorModel = latinModel; }),
         "File name is not valid UTF-8: " + (folder.path() / ("mod" + replacement + "le.m2d")).string(),
         {}},
        {"missing survey file", {a, gone}, SolverSettings(), "Input does not exist: " + gone.source->string(), {}},
        {"missing prior model",
         {a},
         with(WorkflowMode::normal, [&](SolverSettings& s) { s.priorModel = missing; }),
         "Input does not exist: " + missing.string(),
         {}},
        {"prior model folder",
         {a},
         with(WorkflowMode::pci, [&](SolverSettings& s) { s.priorModel = folder.path() / "data"; }),
         "Input is not a file: " + (folder.path() / "data").string(),
         {}},
        {"missing vertical grid",
         {a},
         with(WorkflowMode::normal, [&](SolverSettings& s) { s.verticalGrid = missing; }),
         "Input does not exist: " + missing.string(),
         {}},
        {"missing reference response",
         {a},
         with(WorkflowMode::timeLapse,
              [&](SolverSettings& s) {
                  // The prior and the reference data exist, so the only failing input is the
                  // reference response.
                  s.priorModel = model;
                  s.referenceData = *a.source;
                  s.referenceResponse = missing;
              }),
         "Input does not exist: " + missing.string(),
         {}},
    };
    for (const Case& c : cases) {
        // Only the output-folder case names its own folder, the survey's default one; the others
        // use the fixture's.
        const fs::path out = c.output.empty() ? output : c.output;
        try {
            // The engine is called directly instead of through the fixture's run helper, so each
            // case can pass its own output folder; the trailing optional and pointer arguments are
            // left empty.
            orvel::Workflow::run(c.surveys, c.settings, out, ORVEL_FAKE_WORKER, cancellation, std::nullopt,
                                 std::nullopt, nullptr, nullptr);
            ADD_FAILURE() << c.label << ": not refused";
        } catch (const EngineError& e) {
            const std::string message = e.what();
            // Only the start of the message is compared, because some messages carry further text
            // after it.
            EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.label;
            // Even messages about non-UTF-8 names must be valid UTF-8 themselves.
            EXPECT_TRUE(text::isValidUtf8(message)) << c.label;
        }
        // This is checked whether or not the run was refused, so an unexpected success that made
        // the folder also fails.
        EXPECT_FALSE(fs::exists(out)) << c.label;
        // The same check is open to callers that prepare files for a run.
        EXPECT_THROW(orvel::Workflow::checkBeforeRun(c.surveys, c.settings, out), EngineError) << c.label;
    }
}

// A vertical grid is an inversion's: a forward run neither needs nor checks it.
TEST_F(WorkflowRun, ForwardRunIgnoresTheVerticalGrid) {
    // In forward mode a vertical grid that does not exist is neither checked nor passed on, and
    // the run still publishes its response.
    const fs::path model = folder.path() / "model.m2d";
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(model);
    SolverSettings settings = inMode(WorkflowMode::forward);
    settings.priorModel = model;
    settings.verticalGrid = folder.path() / "missing.sgrid";
    run({fileSurvey("a")}, settings);
    EXPECT_TRUE(fs::exists(out("a_1_inv.kpr")));
}

// Survey names that contain separators or dots become a single file name inside the output folder.
TEST_F(WorkflowRun, BaseNamesNeverLeaveTheOutputFolder) {
    const fs::path model = folder.path() / "model.m2d";
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(model);
    SolverSettings settings = inMode(WorkflowMode::forward);
    settings.priorModel = model;
    // "../../up" keeps its dots but its slashes become underscores, giving ".._.._up".
    run({workflow_test::wennerLine("../../up")}, settings);
    EXPECT_EQ(outputFiles(), (std::set<std::string>{".._.._up_1_inv.kpr"}));
    // A name of just ".." becomes "_", so the model is "__inv.m2d".
    run({workflow_test::wennerLine("..")}, inMode(WorkflowMode::normal));
    EXPECT_TRUE(fs::exists(out("__inv.m2d")));
    // Nothing was written above the output folder, where "../../up" could otherwise have led.
    EXPECT_FALSE(fs::exists(folder.path() / "up_1_inv.kpr"));
}

// A pass that fails stops the run with the worker's own message, publishes nothing and keeps the
// staging folder.
TEST_F(WorkflowRun, FailedPassLeavesTheStagingFolderAndPublishesNothing) {
    // Only the second survey's pass fails, so the first pass has already finished when the run
    // stops.
    plan({{"normal-2", {{"fail", "Solver stopped: boom"}}}});
    EXPECT_THAT(
        [&] {
            run({fileSurvey("a"), workflow_test::wennerLine("b")}, SolverSettings());
        },
        ThrowsMessage<EngineError>(StrEq("Solver stopped: boom")));
    // Only the staging folder is left in the output folder; no model, response or mask of the
    // first pass was published.
    EXPECT_EQ(outputFiles(), (std::set<std::string>{".orvelert-staging-"}));
    const fs::path staging = stagingFolder();
    // The staging folder keeps the unsaved survey b written as input-2, the first pass's iteration
    // output and the failed pass's solver log.
    EXPECT_TRUE(fs::exists(staging / "input-2.kpr"));
    EXPECT_TRUE(fs::exists(staging / "normal-1" / "result_inv_002.m2d"));
    EXPECT_TRUE(fs::exists(staging / "normal-2" / "solver.log"));
    std::lock_guard guard(lock);
    // The failing pass's log line reached the events before the run threw.
    EXPECT_NE(std::find(events.begin(), events.end(), NativeEvent::withMessage("log", "! fake worker: normal-2")),
              events.end());
}

// A pass that writes a model but no response fails the run before anything is published, so the
// seeded model keeps its "earlier" text.
TEST_F(WorkflowRun, MissingResponseNeverReplacesAnEarlierResult) {
    fs::create_directories(output);
    folder.write("out/a_inv.m2d", "earlier");
    plan({{"*", {{"noResponse", true}}}});
    EXPECT_THROW(run({fileSurvey("a")}, SolverSettings()), EngineError);
    EXPECT_EQ(contents(out("a_inv.m2d")), "earlier");
}

// Pattern-constrained mode inverts each survey twice, once with each sign, then runs a forward
// pass on the combined model.
TEST_F(WorkflowRun, PatternConstrainedPassesAndCombinedModel) {
    // Worked numbers: plus has log10 100 = 2 with weight 1 - 0.2 = 0.8, minus has log10 1000 = 3
    // with weight 1 - 0.4 = 0.6, so the combined log is (1.6 + 1.8) / 1.4, about 2.43.
    plan({{"pci-1-plus", {{"rho", 100.0}, {"rms", 0.2}}},
          {"pci-1-minus", {{"rho", 1000.0}, {"rms", 0.4}}},
          {"pci-1-forward", {{"rms", 0.7}}}});
    const std::vector<WorkflowResult> results = run({fileSurvey("a")}, inMode(WorkflowMode::pci));
    EXPECT_THAT(passes(), ElementsAre("pci-1-plus", "pci-1-minus", "pci-1-forward"));
    EXPECT_EQ(option(request("pci-1-plus"), "-pci"), "yes");
    EXPECT_EQ(option(request("pci-1-plus"), "-pcisign"), "plus");
    EXPECT_EQ(option(request("pci-1-minus"), "-pcisign"), "minus");
    // The forward pass gets the combined model, named after the survey pass, pci-1_inv.m2d.
    EXPECT_EQ(fs::path(option(request("pci-1-forward"), "-m")).filename(), "pci-1_inv.m2d");
    // The sign passes each publish a lambda table (_hnp and _hnm); the response has no _1_ index,
    // unlike normal and forward mode.
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"a_hnp.lr", "a_hnm.lr", "Jk_Homo.mask", "a_inv.m2d", "a_inv.kpr"}));
    // The mask published is the one from the plus pass.
    EXPECT_EQ(contents(out("Jk_Homo.mask")), "pci-1-plus\n");
    // Log resistivities weighted by one minus each misfit; the forward pass wrote its own.
    const ResistivityModel combined = ResistivityModel::read(out("a_inv.m2d"));
    EXPECT_NEAR(std::log10(combined.rho[0]), (0.8 * 2.0 + 0.6 * 3.0) / 1.4, 1e-9);
    // The combined model's rms is the forward pass's 0.7, not either sign pass's misfit.
    EXPECT_EQ(combined.rms, 0.7);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].model, out("a_inv.m2d"));
    EXPECT_THAT(results[0].responses, ElementsAre(out("a_inv.kpr")));
    EXPECT_EQ(results[0].directory, output);
}

// With a save name and two surveys the models and lambda tables are numbered site-1 and site-2;
// with one survey the number is dropped.
TEST_F(WorkflowRun, PatternConstrainedNamesWithSaveName) {
    SolverSettings settings = inMode(WorkflowMode::pci);
    settings.saveName = "site";
    // Each survey gets its own three passes, in survey order.
    run({fileSurvey("a"), workflow_test::wennerLine("b")}, settings);
    EXPECT_THAT(passes(), ElementsAre("pci-1-plus", "pci-1-minus", "pci-1-forward", "pci-2-plus", "pci-2-minus",
                                      "pci-2-forward"));
    // Each survey keeps its own model; the responses take the data names.
    EXPECT_EQ(outputFiles(),
              (std::set<std::string>{"site-1_hnp.lr", "site-1_hnm.lr", "site-1_inv.m2d", "a_inv.kpr", "site-2_hnp.lr",
                                     "site-2_hnm.lr", "site-2_inv.m2d", "b_inv.kpr", "Jk_Homo.mask"}));
    // The folder is cleared so the single-survey run's file set stands alone.
    fs::remove_all(output);
    run({fileSurvey("a")}, settings);
    EXPECT_EQ(outputFiles(),
              (std::set<std::string>{"site_hnp.lr", "site_hnm.lr", "site_inv.m2d", "a_inv.kpr", "Jk_Homo.mask"}));
}

// A sign pass that stopped at iteration 0 needs no lambda table, but after an iteration a missing
// one fails the run.
TEST_F(WorkflowRun, PatternConstrainedLambdaTablesAtIterationZero) {
    // No completed iteration: no lambda table, and none is needed.
    plan({{"pci-1-plus", {{"iteration", 0}, {"noLambda", true}}}});
    run({fileSurvey("a")}, inMode(WorkflowMode::pci));
    // Only the minus pass's table is published, and the run succeeds without the plus one.
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"a_hnm.lr", "a_inv.m2d", "a_inv.kpr"}));

    // After an iteration the table is required; nothing is published without it.
    fs::remove_all(output);
    // The plus pass now writes its table as usual; the minus pass reports iteration 3 and writes
    // none.
    plan({{"pci-1-minus", {{"iteration", 3}, {"noLambda", true}}}});
    try {
        run({fileSurvey("a")}, inMode(WorkflowMode::pci));
        FAIL() << "a missing lambda table must fail";
    } catch (const EngineError& e) {
        // The missing table is named after the reported iteration, padded to three digits:
        // result_inv_003.lr in the minus pass's staging folder.
        EXPECT_EQ(e.message(),
                  "Missing solver output: " + (stagingFolder() / "pci-1-minus" / "result_inv_003.lr").string());
    }
    EXPECT_EQ(outputFiles(), (std::set<std::string>{".orvelert-staging-"}));
    // Nothing is published, and the staging folder also holds the forward pass's folder.
    EXPECT_TRUE(fs::exists(stagingFolder() / "pci-1-forward"));
}

// The combining step refuses a forward pass that leaves no rms in the combined model, and weights
// that cannot be combined.
TEST_F(WorkflowRun, PatternConstrainedForwardMustWriteItsMisfit) {
    plan({{"pci-1-forward", {{"noRms", true}}}});
    EXPECT_THAT([&] { run({fileSurvey("a")}, inMode(WorkflowMode::pci)); },
                ThrowsMessage<EngineError>(StrEq("PCI forward solve did not write RMS to the combined model")));
    // A minus misfit of 1.5 gives weight 1 - 1.5 = -0.5, and plus gives 0.5, so the weights sum to
    // zero and the models cannot be combined.
    plan({{"pci-1-minus", {{"rms", 1.5}}}, {"pci-1-plus", {{"rms", 0.5}}}});
    EXPECT_THAT([&] { run({fileSurvey("a")}, inMode(WorkflowMode::pci)); },
                ThrowsMessage<EngineError>(StrEq("PCI models have incompatible grids or weights")));
}

// Multi-data mode inverts all surveys together in one pass, then runs a forward pass on the
// published model.
TEST_F(WorkflowRun, MultiDataNamesAndPasses) {
    SolverSettings settings = inMode(WorkflowMode::mdsm);
    settings.automaticCorrection = true;
    const std::vector<Survey> surveys = {fileSurvey("a"), fileSurvey("b", "dat")};
    // The forward pass writes a misfit of its own into the model it gets.
    plan({{"mdsm", {{"rms", 1.25}}}, {"*", {{"rms", 0.0}}}});
    const std::vector<WorkflowResult> results = run(surveys, settings);
    EXPECT_THAT(passes(), ElementsAre("mdsm", "mdsm-forward"));
    EXPECT_THAT(notes(), ElementsAre(singleSurveyOnly));
    // The merged surveys go through a data list; the forward pass reads the surveys' own files.
    EXPECT_EQ(fs::path(option(request("mdsm"), "-d")).filename(), "mdsm-DATA");
    // The data list holds a count line and then one path per file; its last line is a merged file
    // written for the pass.
    const std::vector<std::string> lines = text::splitLines(dataLists["mdsm"]);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "File: 2");
    EXPECT_EQ(fs::path(lines[2]).filename(), "merged-2.kpr");
    // The forward pass's list names the surveys' own source files, in survey order.
    EXPECT_EQ(dataLists["mdsm-forward"],
              "File: 2\n" + surveys[0].source->string() + "\n" + surveys[1].source->string() + "\n");
    // The forward pass reads a copy of the published model, which keeps the
    // misfit of the inversion.
    const fs::path forwardModel = option(request("mdsm-forward"), "-m");
    EXPECT_EQ(forwardModel.parent_path().parent_path(), output);
    EXPECT_NE(forwardModel, out("DATA_inv.m2d"));
    EXPECT_EQ(ResistivityModel::read(out("DATA_inv.m2d")).rms, 1.25);
    // Without a save name the model and lambda table are named DATA; responses keep each survey's
    // name and extension.
    EXPECT_EQ(outputFiles(),
              (std::set<std::string>{"DATA_inv.m2d", "DATA_inv.lr", "Jk_Homo.mask", "a_inv.kpr", "b_inv.dat"}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].model, out("DATA_inv.m2d"));
    EXPECT_THAT(results[0].responses, ElementsAre(out("a_inv.kpr"), out("b_inv.dat")));

    fs::remove_all(output);
    // With a save name the model and lambda table take the name without an _inv suffix, and this
    // holds for a single survey too.
    settings.saveName = "both";
    run({fileSurvey("a")}, settings);
    EXPECT_EQ(outputFiles(), (std::set<std::string>{"both.m2d", "both.lr", "Jk_Homo.mask", "a_inv.kpr"}));
}

// The solver puts every electrode a reading uses on a node column of the prior
// (or forward) model; a model that has none there is refused before the run,
// naming its file and the electrode. The tolerance follows the grid's narrowest
// cell, so a line far from x = 0 fits a model of its own coordinates.
TEST_F(WorkflowRun, APriorModelMustHoldEveryElectrodeItsReadingsUse) {
    // Each case writes its own grid to this one path before the check runs.
    const fs::path model = folder.path() / "prior.m2d";
    // Nodes every `step` metres from `start`, 20 m long.
    const auto grid = [&](double start, double step) {
        std::vector<double> x;
        // The half-step margin keeps the last node at start + 20 despite rounding in the sums; for
        // example, grid(1, 2) gives nodes 1, 3, ... 21.
        for (double v = start; v <= start + 20 + step / 2; v += step) x.push_back(v);
        // One value of 50 per column of cells, so the grid has one more node than values.
        ResistivityModel(x, {0, 1}, std::vector<double>(x.size() - 1, 50.0), 0.0).write(model);
    };
    // wennerLine: electrodes every 2 m from 0 to 14 m, all of them read.
    const auto line = [](const std::string& name, double shift, std::optional<double> moved = std::nullopt) {
        Survey s = workflow_test::wennerLine(name);
        for (orvel::Point& p : s.electrodes) p.x += shift;
        // Only the third electrode is moved; messages count electrodes from 1, so it is reported
        // as electrode 3.
        if (moved) s.electrodes[2].x += *moved;
        return s;
    };
    Survey spare = line("a", 0);
    // An electrode at x = 1000 that no reading uses lies off every grid but is not checked.
    spare.electrodes.emplace_back(1000.0, 0.0);  // no reading uses it
    const std::string refused = "The model's grid does not fit this survey's electrodes or ground (model file " +
                                model.string() + ": electrode ";
    struct Case {
        std::string label;
        std::function<void()> write;
        std::vector<Survey> surveys;
        WorkflowMode mode;
        std::string message;  // empty: taken
    };
    // Cases: a line shifted by 400000 m misses a grid from 0 to 20; odd nodes from 1 miss an
    // electrode at 0; with 2 m cells, an electrode at 4.5 lies between nodes 4 and 6; when the
    // second survey fails it is named, "of b".
    const std::vector<Case> cases = {
        {"own grid", [&] { grid(0, 0.5); }, {line("a", 0)}, WorkflowMode::normal, ""},
        {"own grid far from 0", [&] { grid(400'000, 0.5); }, {line("a", 400'000)}, WorkflowMode::forward, ""},
        {"another line", [&] { grid(0, 0.5); }, {line("a", 400'000)}, WorkflowMode::normal,
         refused + "1 at x = 400000.0 m lies outside its grid, which spans x = 0.0 to 20.0 m)"},
        {"grid beside the line", [&] { grid(1, 2); }, {line("a", 0)}, WorkflowMode::pci,
         refused + "1 at x = 0.0 m lies outside its grid, which spans x = 1.0 to 21.0 m)"},
        {"between nodes", [&] { grid(0, 2); }, {line("a", 0, 0.5)}, WorkflowMode::mdsm,
         refused + "3 at x = 4.5 m lies on no node of its grid)"},
        // 2 m cells hold an electrode 1.5 micrometres off, 3 are too far.
        {"within the scaled tolerance", [&] { grid(399'998, 2); }, {line("a", 400'000, 1.5e-6)}, WorkflowMode::normal,
         ""},
        {"beyond the scaled tolerance", [&] { grid(399'998, 2); }, {line("a", 400'000, 3e-6)}, WorkflowMode::normal,
         refused + "3 at x = " + text::shortest(400'004.0 + 3e-6) + " m lies on no node of its grid)"},
        {"unread electrode", [&] { grid(0, 0.5); }, {spare}, WorkflowMode::normal, ""},
        {"second survey named", [&] { grid(0, 0.5); }, {line("a", 0), line("b", 30)}, WorkflowMode::mdsm,
         refused + "1 of b at x = 30.0 m lies outside its grid, which spans x = 0.0 to 20.0 m)"},
        // Time lapse without both reference files starts from its own baseline.
        {"time lapse without the reference files", [&] { grid(0, 0.5); }, {line("a", 400'000), line("b", 400'000)},
         WorkflowMode::timeLapse, ""},
        // A file that does not read is the solver's to report.
        {"unreadable model", [&] { folder.write("prior.m2d", "no model"); }, {line("a", 400'000)},
         WorkflowMode::normal, ""},
    };
    // The check is called on its own, so no run happens and only the message is compared.
    for (const Case& c : cases) {
        c.write();
        // Each case sets its own mode, so modes that read a prior or a forward model share the
        // same check.
        SolverSettings settings = inMode(c.mode);
        settings.priorModel = model;
        if (c.message.empty()) {
            EXPECT_NO_THROW(orvel::Workflow::checkModelFitsElectrodes(c.surveys, settings)) << c.label;
        } else {
            EXPECT_THAT([&] { orvel::Workflow::checkModelFitsElectrodes(c.surveys, settings); },
                        ThrowsMessage<EngineError>(StrEq(c.message)))
                << c.label;
        }
    }
}
