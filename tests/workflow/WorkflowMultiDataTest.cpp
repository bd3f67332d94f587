// Calculations that combine several surveys, folders given relative to the
// working folder, and failed solver runs, all through the real worker and
// solver, on small surveys made by the project's own forward calculation.

#include <cmath>
#include <cstdio>
#include <random>

#include <unistd.h>

#include "ForwardGrid.hpp"
#include "WorkflowSupport.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/NativeRunner.hpp"
#include "orvel/ResistivityModel.hpp"

using orvel::ResistivityModel;
using orvel::SolverSettings;
using orvel::Survey;
using orvel::WorkflowMode;
using orvel::WorkflowResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using workflow_test::meanIn;
namespace fs = std::filesystem;
namespace text = orvel::text;

namespace {

// Every test here starts the worker at this path, which the build supplies through ORVEL_WORKER.
const fs::path realWorker = ORVEL_WORKER;

// 100 ohm-m ground holding a 20 ohm-m block from 6 to 9 m, 0.5 to 2 m deep,
// wide enough for every line of these tests.
ResistivityModel blockModel() {
    // The span from -2 to 22 m leaves room on both sides of the east line of the overlap test: its
    // 16 electrodes at 1 m, shifted by 4 m, run from 4 to 19 m.
    return examples::forwardModel(
        -2.0, 22.0, 0.25, [](double x, double z) { return x > 6.0 && x < 9.0 && z > 0.5 && z < 2.0 ? 20.0 : 100.0; });
}

// Passes when the mean of the cells inside the block, 6.5 to 8.5 m, is under 70 % of the mean at 1
// to 3 m at the same depths; with 100 ohm-m beside the block, the block must come out below 70
// ohm-m.
void expectBlock(const ResistivityModel& model) {
    const double block = meanIn(model, 6.5, 8.5, 0.5, 1.5);
    const double beside = meanIn(model, 1.0, 3.0, 0.5, 1.5);
    EXPECT_LT(block, 0.7 * beside) << block << " " << beside;
}

// Inversion settings that keep the runs short.
SolverSettings inversion(WorkflowMode mode, std::int64_t iterations = 6) {
    // The default of 6 iterations keeps runs short; the test of every mode passes 2.
    SolverSettings s;
    s.mode = mode;
    s.iterations = iterations;
    s.cores = 2;
    return s;
}

// Each helper works in the fixture's folder and output; synthetic clears the output, so a test's
// own run publishes into an empty folder.
class SurveysRun : public workflow_test::WorkflowRun {
protected:
    // A 1 m Wenner line of `electrodes` electrodes from `first` metres over the
    // block, calculated by a Forward run, with 1 % noise of the given seed,
    // saved as data/<name>.kpr.
    Survey synthetic(const std::string& name, double first, int electrodes, unsigned seed) {
        Survey plain = workflow_test::wennerLine(name, electrodes, 1.0);
        // Electrodes and topography shift together so each electrode keeps its ground point; with
        // first = 4 the line runs from 4 to 19 m.
        for (orvel::Point& p : plain.electrodes) p.x += first;
        for (orvel::Point& p : plain.topography) p.x += first;
        // Every call writes the same block model to the same path, so surveys made in one test
        // share one ground.
        const fs::path model = folder.path() / "block.m2d";
        blockModel().write(model);
        SolverSettings settings;
        settings.mode = WorkflowMode::forward;
        settings.priorModel = model;
        settings.saveName = name;
        const std::vector<WorkflowResult> results = run({plain}, settings, realWorker);
        Survey response = Survey::read(results.at(0).responses.at(0), 3.0);
        // The noise is multiplicative with a standard deviation of 0.01: a 10 ohm reading with a
        // draw of 0.005 becomes 10.05 ohm. Each call takes its own seed, so two surveys of one
        // line differ only in their noise.
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, 0.01);
        for (orvel::Measurement& m : response.measurements) m.resistance *= 1.0 + noise(random);
        fs::create_directories(folder.path() / "data");
        const fs::path data = folder.path() / "data" / (name + ".kpr");
        response.writeKPR(data);
        // Removes the forward run's published files and staging folder, so the test's later run
        // starts from an empty output.
        fs::remove_all(output);
        // The survey is read back from the saved file, so it holds the noisy resistances exactly
        // as written.
        return Survey::read(data, 3.0);
    }

    // The staging folder's run logs, for a failure message.
    std::string logs() const {
        std::string all;
        // When the run failed before the output folder existed there are no logs, and the message
        // ends empty.
        if (!fs::exists(output)) return all;
        // Collects each solver.log at any depth, so a failure in any pass shows its log.
        for (const auto& entry : fs::recursive_directory_iterator(output)) {
            if (entry.path().filename() == "solver.log") all += text::readFile(entry.path());
        }
        return all;
    }

    std::vector<WorkflowResult> invert(const std::vector<Survey>& surveys, const SolverSettings& settings) {
        try {
            return run(surveys, settings, realWorker);
        } catch (const orvel::EngineError& e) {
            // Rethrowing stops the test, instead of going on to check results that do not exist.
            ADD_FAILURE() << e.message() << "\n" << logs();
            throw;
        }
    }

    // A Multi Data Single Model run publishes one model, its lambda table and
    // one response per survey, each of the survey's own measurements.
    void expectMultiDataOutput(const std::vector<WorkflowResult>& results, const std::vector<Survey>& surveys) {
        // A Multi Data run makes one inversion pass, then one forward pass for the responses.
        EXPECT_THAT(passes(), ElementsAre("mdsm", "mdsm-forward"));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].model, out("DATA_inv.m2d"));
        EXPECT_TRUE(fs::exists(out("DATA_inv.lr")));
        ASSERT_EQ(results[0].responses.size(), surveys.size());
        for (std::size_t k = 0; k < surveys.size(); ++k) {
            // Each survey's response is named after the survey's base name with "_inv.kpr", in the
            // order the surveys were given.
            const fs::path response = out(orvel::Workflow::currentDataBaseName(surveys[k]) + "_inv.kpr");
            EXPECT_EQ(results[0].responses[k], response);
            EXPECT_EQ(Survey::read(response, 3.0).measurements.size(), surveys[k].measurements.size());
        }
        const ResistivityModel model = ResistivityModel::read(results[0].model);
        ASSERT_TRUE(model.rms);
        EXPECT_LT(*model.rms, 3.0);
        // The model keeps the final misfit of the inversion; the forward pass
        // that calculates the responses leaves it alone.
        EXPECT_NEAR(*model.rms, reportedMisfits().at("mdsm"), 1e-5);
        expectBlock(model);
    }
};

// Runs the body with the working folder set to `folder`, restoring it after.
class WorkingFolder {
public:
    // The working folder changes only after the previous one is saved. The destructor restores it
    // when a test ends early through an assertion or an exception, and copying is deleted so that
    // the restore happens once.
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path previous_;
};

}  // namespace

TEST_F(SurveysRun, MultiDataInvertsTwoSurveysOfOneLine) {
    // Same line and the same block; seeds 1 and 2 make the two surveys differ only in their noise.
    const std::vector<Survey> surveys = {synthetic("first", 0.0, 16, 1), synthetic("second", 0.0, 16, 2)};
    const std::vector<WorkflowResult> results = invert(surveys, inversion(WorkflowMode::mdsm));
    expectMultiDataOutput(results, surveys);
    // Both surveys went into one inversion.
    EXPECT_THAT(dataLists.at("mdsm"), StartsWith("File: 2\n"));
}

TEST_F(SurveysRun, MultiDataInvertsOverlappingLinesWithDifferentElectrodes) {
    const std::vector<Survey> surveys = {synthetic("west", 0.0, 16, 3), synthetic("east", 4.0, 16, 4)};
    const std::vector<WorkflowResult> results = invert(surveys, inversion(WorkflowMode::mdsm));
    expectMultiDataOutput(results, surveys);
    // The model spans both lines.
    const ResistivityModel model = ResistivityModel::read(results[0].model);
    // The model grid must reach from the west line's first electrode at 0 m to the east line's
    // last at 19 m.
    EXPECT_LE(model.x.front(), 0.0);
    EXPECT_GE(model.x.back(), 19.0);
}

TEST_F(SurveysRun, TheWorkerInvertsADataListOfOneLineTwice) {
    // Two data files of one line repeat every surface point; the solver keeps one.
    const Survey data = synthetic("line", 0.0, 16, 5);
    const fs::path run = folder.path() / "list";
    fs::create_directories(run);
    const std::string list =
        folder.write("list.txt", "File: 2\n" + data.source->string() + "\n" + data.source->string() + "\n");
    const orvel::NativeRequest request({"-d", list, "-r", (run / "result").string(), "-maxiter", "3"}, 0,
                                       (run / "solver.log").string(), run.string());
    orvel::Cancellation token;
    std::int64_t iteration = -1;
    try {
        // Runs the worker directly, without a workflow, and returns the last iteration it
        // reported.
        iteration = orvel::NativeRunner::run(request, realWorker, token, [](const orvel::NativeEvent&) {});
    } catch (const orvel::EngineError& e) {
        FAIL() << e.message();
    }
    // A run that reported no iteration leaves -1, which fails here.
    ASSERT_GE(iteration, 1);
    char model[32];
    // The solver's model name carries the iteration in three digits: iteration 3 gives
    // result_003.m2d.
    std::snprintf(model, sizeof model, "result_%03d.m2d", static_cast<int>(iteration));
    EXPECT_TRUE(fs::exists(run / model)) << model;
}

TEST_F(SurveysRun, TwoElevationsOfOnePositionStopTheSolverWithBothFiles) {
    const Survey data = synthetic("line", 0.0, 16, 6);
    Survey raised = data;
    // At 1 m spacing from 0 m, electrode 6 stands at 6 m; raising it 0.5 m gives that position two
    // elevations across the two files.
    raised.electrodes[6].z = 0.5;
    raised.topography[6].z = 0.5;
    const fs::path other = folder.path() / "data" / "raised.kpr";
    raised.writeKPR(other);
    const fs::path run = folder.path() / "list";
    fs::create_directories(run);
    const std::string list =
        folder.write("list.txt", "File: 2\n" + data.source->string() + "\n" + other.string() + "\n");
    const std::string log = (run / "solver.log").string();
    const orvel::NativeRequest request({"-d", list, "-r", (run / "result").string()}, 0, log, run.string());
    orvel::Cancellation token;
    try {
        orvel::NativeRunner::run(request, realWorker, token, [](const orvel::NativeEvent&) {});
        // Reached only when the worker accepted the list.
        FAIL() << "the inversion must refuse two grounds";
    } catch (const orvel::EngineError& e) {
        // The message names the files in list order, gives the conflicting elevations with two
        // decimals, and ends with the log path.
        EXPECT_EQ(e.message(), "The data files " + data.source->string() + " and " + other.string() +
                                   " give the position 6.00 m two elevations (0.00 m and 0.50 m). Log: " + log);
    }
}

TEST_F(SurveysRun, EveryModeRunsWithRelativeFoldersAndInputs) {
    const Survey data = synthetic("line", 0.0, 16, 7);
    const Survey later = synthetic("later", 0.0, 16, 8);
    const fs::path model = folder.path() / "data" / "start.m2d";
    blockModel().write(model);
    // The reference files of a time-lapse run: the data, its calculated
    // response and the model that gave it.
    SolverSettings forward;
    forward.mode = WorkflowMode::forward;
    forward.priorModel = model;
    forward.saveName = "reference";
    // A Forward run of the starting model gives the response that the time-lapse and forward cases
    // use as their reference response.
    const fs::path response = run({data}, forward, realWorker).at(0).responses.at(0);
    fs::copy_file(response, folder.path() / "data" / "reference.kpr");
    fs::remove_all(output);

    // From here on, relative paths resolve against the test folder, until the test ends.
    const WorkingFolder here(folder.path());
    Survey relative = data;
    // Both paths are relative, so the workflow has to resolve them itself.
    relative.source = fs::path("data") / "line.kpr";
    relative.originalSource = relative.source;
    Survey relativeLater = later;
    relativeLater.source = fs::path("data") / "later.kpr";
    relativeLater.originalSource = relativeLater.source;
    struct Case {
        WorkflowMode mode;
        std::vector<Survey> surveys;
        bool references;
    };
    // Only the time-lapse and forward cases need the prior model and the reference files.
    const std::vector<Case> cases = {
        {WorkflowMode::normal, {relative}, false},
        {WorkflowMode::pci, {relative}, false},
        {WorkflowMode::mdsm, {relative, relativeLater}, false},
        {WorkflowMode::timeLapse, {relativeLater}, true},
        {WorkflowMode::forward, {relative}, true},
    };
    for (const Case& c : cases) {
        SolverSettings settings = inversion(c.mode, 2);
        if (c.references) {
            settings.priorModel = fs::path("data") / "start.m2d";
            settings.referenceData = fs::path("data") / "line.kpr";
            settings.referenceResponse = fs::path("data") / "reference.kpr";
        }
        // Each mode publishes into its own folder, so the checks of one mode never see another's
        // files.
        const fs::path relativeOutput = fs::path("out") / ("mode-" + std::to_string(int(c.mode)));
        std::vector<WorkflowResult> results;
        try {
            results = orvel::Workflow::run(c.surveys, settings, relativeOutput, realWorker, cancellation, std::nullopt,
                                           std::nullopt, nullptr, nullptr);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "mode " << int(c.mode) << ": " << e.what();
            // A failed mode is recorded and the loop moves on, so one failure does not hide the
            // others.
            continue;
        }
        ASSERT_FALSE(results.empty());
        // Published into the relative folder, named by absolute paths, with
        // no staging folder left behind.
        for (const WorkflowResult& r : results) {
            EXPECT_TRUE(r.model.is_absolute());
            EXPECT_TRUE(fs::exists(r.model)) << r.model;
            for (const fs::path& p : r.responses) {
                EXPECT_TRUE(p.is_absolute());
                // Both sides are canonicalised, because the output folder is given relative and
                // the responses absolute.
                EXPECT_EQ(fs::canonical(p.parent_path()), fs::canonical(relativeOutput)) << int(c.mode);
            }
        }
        // A staging folder left in a published folder would start with this prefix.
        for (const auto& entry : fs::directory_iterator(relativeOutput)) {
            EXPECT_THAT(entry.path().filename().string(), ::testing::Not(StartsWith(".orvelert-staging-")));
        }
    }
}

TEST_F(SurveysRun, AnEmptyResultBaseNameSaysSo) {
    const fs::path data = folder.path() / "line.kpr";
    // Written directly, without a forward run, because the worker never starts and never reads it.
    workflow_test::wennerLine("line", 8, 1.0).writeKPR(data);
    const fs::path run = folder.path() / "run";
    const std::string log = (run / "solver.log").string();
    // "-r" is given with an empty value, so the result base name is empty.
    const orvel::NativeRequest request({"-d", data.string(), "-r", ""}, 0, log, run.string());
    orvel::Cancellation token;
    // The request's validation refuses it before a worker starts.
    EXPECT_THAT([&] { orvel::NativeRunner::run(request, realWorker, token, [](const orvel::NativeEvent&) {}); },
                ::testing::ThrowsMessage<orvel::EngineError>(::testing::StrEq("Output name is missing")));
}

TEST_F(SurveysRun, AFailedPassCarriesTheSolversMessageThenItsLog) {
    const Survey data = synthetic("line", 0.0, 16, 9);
    // A prior model with one negative resistivity.
    ResistivityModel negative = blockModel();
    // Makes the middle cell of the resistivity list negative.
    negative.rho[negative.rho.size() / 2] = -50.0;
    const fs::path model = folder.path() / "negative.m2d";
    negative.write(model);
    SolverSettings settings = inversion(WorkflowMode::normal, 2);
    settings.priorModel = model;
    try {
        run({data}, settings, realWorker);
        FAIL() << "the solver must refuse the model";
    } catch (const orvel::EngineError& e) {
        // A failed pass keeps its staging folder, where the log of the first normal pass lies.
        const fs::path log = stagingFolder() / "normal-1" / "solver.log";
        // The message names the user's model file, not the copy the solver was given, then the
        // line in parentheses, then the reason and the log path.
        EXPECT_THAT(e.message(), StartsWith("Invalid model file " + model.string() + " (line "));
        EXPECT_THAT(e.message(),
                    ::testing::EndsWith("): resistivities must be positive numbers. Log: " + log.string()));
    }
}
