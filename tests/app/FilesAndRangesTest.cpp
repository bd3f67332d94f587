// Opening, adding and saving data, models and responses, the output folder,
// fitting the data figure, and the automatic colour ranges.

#include <fstream>
#include <sstream>

#include "app/AppTestSupport.hpp"
#include "orvel/Text.hpp"

namespace orvel::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A DAT file states no errors, so every measurement gets the read's percentage.
std::filesystem::path datFile(const TestFolder& folder, const std::string& name, const Survey& survey) {
    const std::filesystem::path file = folder / name;
    survey.writeDAT(file);
    return file;
}

// Gives the error as a fraction of the value, taken from the first measurement only. The survey
// must hold at least one measurement, and the checks rely on every measurement sharing one
// percentage: a 1 % read gives 0.01.
double relativeError(const Survey& survey) {
    const Measurement& m = survey.measurements.front();
    return m.error / std::abs(m.resistance);
}

TEST(AutomaticRangeTest, ModelRange) {
    AppModel app;
    struct Case {
        std::vector<double> rho;
        std::optional<std::pair<double, double>> range;
    };
    // The first three cases all come out at 10 to 1000: every value 100, values spanning 10 to
    // 1000, or 100 together with values of a million and more, zero, a negative, infinity and NaN.
    // So those extra values are not kept, and when nothing is kept, as in the fourth case or an
    // empty list, there is no range.
    const std::vector<Case> cases = {
        {{100, 100, 100, 100}, std::make_pair(10.0, 1000.0)},
        {{10, 1000}, std::make_pair(10.0, 1000.0)},
        {{100, 1e6, 2e6, 0, -5, INFINITY, NAN}, std::make_pair(10.0, 1000.0)},
        {{1e6, 0, -1, INFINITY}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto range = app.automaticModelRhoRange(c.rho);
        ASSERT_EQ(range.has_value(), c.range.has_value());
        if (!range) continue;
        EXPECT_NEAR(range->first, c.range->first, 1e-9 * c.range->first);
        EXPECT_NEAR(range->second, c.range->second, 1e-9 * c.range->second);
    }
    // The range lies within the kept values and within three deviations.
    const auto spread = app.automaticModelRhoRange({1, 10, 10, 10, 10, 10, 10, 10, 10, 10000});
    ASSERT_TRUE(spread);
    EXPECT_GE(spread->first, 1);
    EXPECT_LE(spread->second, 10000);
    EXPECT_LT(spread->first, spread->second);
}

TEST(AutomaticRangeTest, DataRangeRoundsToHundredthsAwayFromZero) {
    struct Case {
        double valueMin, valueMax, lower, upper;
    };
    // Each limit is rounded to hundredths away from zero. 0.004 becomes 0.01; 0.125 × 100 = 12.5
    // goes up to 13, so 0.13; 1234.567 × 100 = 123456.7 goes to 123457, so 1234.57. A NaN minimum
    // comes out as 0.01, and values already on the hundredths pass through unchanged.
    const std::vector<Case> cases = {
        {0.004, 10, 0.01, 10},
        {0.125, 1234.567, 0.13, 1234.57},
        {NAN, 5, 0.01, 5},
        {1, 10, 1, 10},
    };
    for (const Case& c : cases) {
        PseudoSectionGrid grid;
        grid.valueMin = c.valueMin;
        grid.valueMax = c.valueMax;
        const auto [lower, upper] = automaticDataRange(grid);
        EXPECT_DOUBLE_EQ(lower, c.lower) << c.valueMin;
        EXPECT_DOUBLE_EQ(upper, c.upper) << c.valueMax;
    }
}

TEST(AutomaticRangeTest, ResetsTouchOnlyTheirLimit) {
    AppModel app;
    // With nothing open there is no value to reset to, so each reset returns nothing and the data
    // figure keeps its default minimum of 1.
    EXPECT_EQ(app.resetDataRhoaMinimum(), std::nullopt);
    EXPECT_EQ(app.resetModelRhoMaximum(), std::nullopt);
    EXPECT_EQ(app.dataPlot().minValue, 1);

    // With only a response open, its values near 50 set the data minimum; the maximum is not reset
    // and stays at 1000.
    app.response.set(wennerSurvey(12, 50));  // only a response open: its grid
    const auto minimum = app.resetDataRhoaMinimum();
    ASSERT_TRUE(minimum);
    EXPECT_NEAR(*minimum, 50, 0.01);
    EXPECT_EQ(app.dataPlot().minValue, *minimum);
    EXPECT_EQ(app.dataPlot().maxValue, 1000);

    // For a model of 10 and 1000, resetting the maximum gives 1000 but leaves the minimum at its
    // default 1 until the minimum is reset on its own, to 10.
    app.model.set(ResistivityModel({0, 1, 2}, {0, 1}, {10, 1000}));
    EXPECT_DOUBLE_EQ(*app.resetModelRhoMaximum(), 1000);
    EXPECT_EQ(app.modelPlot().minValue, 1);
    EXPECT_DOUBLE_EQ(*app.resetModelRhoMinimum(), 10);
    // A one-cell model at 2e6 has no automatic range, so the reset returns nothing and the minimum
    // keeps the 10 set before.
    app.model.set(ResistivityModel({0, 1}, {0, 1}, {2e6}));
    EXPECT_EQ(app.resetModelRhoMinimum(), std::nullopt);
    EXPECT_DOUBLE_EQ(app.modelPlot().minValue, 10);
}

// Members are built in declaration order, so folder and toolkit exist before app, which is
// constructed from the toolkit's services.
class FilesTest : public ::testing::Test {
protected:
    TestFolder folder;
    FakeToolkit toolkit;
    AppModel app{toolkit.services()};
};

TEST_F(FilesTest, OpeningInTheInversionWorkspaceResetsTheSettingsAndReadsWithOnePercent) {
    // A floor, a mode, a prior model and an output override are all set before opening, so the
    // test can see that an open in the Inversion workspace drops them.
    app.settings.edit([](SolverSettings& s) {
        s.errorFloor = 5;
        s.mode = WorkflowMode::timeLapse;
        s.priorModel = "/x/prior.m2d";
    });
    app.outputOverride.set(folder.path());
    const auto file = datFile(folder, "line1.dat", wennerSurvey());
    app.loadData({file}, false);
    ASSERT_EQ(app.surveys().size(), 1u);
    // The floor of 5 % set before does not apply: the read uses 1 %, and the settings come back to
    // their defaults.
    EXPECT_NEAR(relativeError(app.surveys().front()), 0.01, 1e-12);
    EXPECT_EQ(app.settings(), SolverSettings());
    EXPECT_EQ(app.outputOverride(), std::nullopt);
    // With the override cleared, the output folder comes from the opened file: the file's folder
    // plus its stem with _inv, here line1_inv.
    EXPECT_EQ(app.output(), folder.path() / "line1_inv");
    EXPECT_EQ(app.selected(), app.surveys().front().id);
    EXPECT_EQ(app.surveyRevisions.at(app.surveys().front().id), 0u);
    EXPECT_EQ(app.plotType(), PlotType::Observed);
}

TEST_F(FilesTest, OpeningInThePlottingWorkspaceKeepsSettingsAndCalculationState) {
    app.workspace.set(Workspace::Plotting);
    app.settings.edit([](SolverSettings& s) { s.errorFloor = 5; });
    app.model.set(ResistivityModel({0, 1}, {0, 1}, {10}));
    app.log.set("report");
    const std::string session = app.dataSessionID;
    app.loadData({datFile(folder, "line1.dat", wennerSurvey())}, false);
    // In Plotting the read uses the floor that is set, 5 %, and the model, the report and the data
    // session all survive the open.
    EXPECT_NEAR(relativeError(app.surveys().front()), 0.05, 1e-12);
    EXPECT_EQ(app.settings().errorFloor, 5);
    EXPECT_TRUE(app.model());
    EXPECT_EQ(app.log(), "report");
    EXPECT_EQ(app.dataSessionID, session);
    EXPECT_EQ(app.plottingPlotType(), PlotType::Observed);
}

TEST_F(FilesTest, AddingStartsANewDataSessionButKeepsTheSurveys) {
    app.loadData({datFile(folder, "line1.dat", wennerSurvey())}, false);
    app.model.set(ResistivityModel({0, 1}, {0, 1}, {10}));
    app.response.set(app.surveys().front());
    app.log.set("old report");
    app.editedSurveys.insert(app.surveys().front().id);
    // The inversion session is recorded against the current data session ID; after the add it must
    // be gone, along with the model, the response and the report.
    app.normalInversionSession = AppModel::NormalInversionSession{app.dataSessionID, "x", 0, {}};
    const std::string session = app.dataSessionID;

    // Adding (second argument true) appends the survey and makes it active, as its 10 electrodes
    // show, but drops every result computed from the old data.
    app.loadData({datFile(folder, "line2.dat", wennerSurvey(10))}, true);
    ASSERT_EQ(app.surveys().size(), 2u);
    EXPECT_EQ(app.active()->electrodes.size(), 10u);
    EXPECT_EQ(app.log(), "");
    EXPECT_FALSE(app.model());
    EXPECT_FALSE(app.response());
    EXPECT_FALSE(app.normalInversionSession);
    EXPECT_NE(app.dataSessionID, session);
    EXPECT_EQ(app.editedSurveys.size(), 1u);  // adding keeps the edit bookkeeping
    // With two surveys open, the output folder no longer follows one file's name and becomes
    // DATA_inv in the files' folder.
    EXPECT_EQ(app.output(), folder.path() / "DATA_inv");

    // Opening without adding replaces every survey; only this clears the edit marks and cuts the
    // revision map to the one new survey.
    app.loadData({datFile(folder, "line3.dat", wennerSurvey())}, false);
    EXPECT_EQ(app.surveys().size(), 1u);
    EXPECT_THAT(app.editedSurveys, IsEmpty());
    EXPECT_EQ(app.surveyRevisions.size(), 1u);
}

TEST_F(FilesTest, AFileThatFailsLeavesTheOpenSurveysAlone) {
    app.loadData({datFile(folder, "line1.dat", wennerSurvey())}, false);
    const std::vector<Survey> before = app.surveys();
    app.outputOverride.set(folder.path() / "chosen");
    // The broken file has a KPR first line but no data count, so the reader fails, and the open
    // surveys and the chosen output folder are left as they were.
    app.loadData({folder.write("broken.kpr", "Survey Type: DCR2D\n")}, false);
    EXPECT_EQ(app.surveys(), before);
    ASSERT_TRUE(app.error());
    EXPECT_EQ(*app.error(),
              "broken.kpr: Incomplete KPR header (broken.kpr: no \"Number of Data\" among the first 11 lines)");
    EXPECT_EQ(app.outputOverride(), folder.path() / "chosen");

    app.error.set(std::nullopt);
    // While a calculation runs, even a valid add is ignored without an error, and the surveys stay
    // as they were.
    app.running.set(true);
    app.loadData({datFile(folder, "line2.dat", wennerSurvey(10))}, true);
    EXPECT_EQ(app.surveys(), before);
    EXPECT_FALSE(app.error());
}

TEST_F(FilesTest, AlertsOfUnreadableFilesNameTheFileBeforeTheReadersMessage) {
    struct Case {
        const char* name;
        const char* bytes;
        std::function<void(AppModel&, const std::filesystem::path&)> open;
        const char* message;
    };
    // Each opener goes through a different command, but every alert begins with the file name and
    // puts the reader's own message in parentheses.
    const auto data = [](AppModel& a, const std::filesystem::path& f) { a.loadData({f}, false); };
    const auto response = [](AppModel& a, const std::filesystem::path& f) { a.loadResponse(f); };
    const auto model = [](AppModel& a, const std::filesystem::path& f) { a.loadModel(f, false); };
    const std::vector<Case> cases{
        {"empty.dat", "", data, "empty.dat: Invalid DAT header (empty.dat: 0 lines, where the header takes 6)"},
        {"notes.dat", "field notes\nline 1 was wet\n", data,
         "notes.dat: Invalid DAT header (notes.dat: 2 lines, where the header takes 6)"},
        {"empty response.dat", "", response,
         "empty response.dat: Invalid DAT header (empty response.dat: 0 lines, where the header takes 6)"},
    };
    for (const Case& c : cases) {
        app.error.set(std::nullopt);
        c.open(app, folder.write(c.name, c.bytes));
        EXPECT_EQ(app.error(), c.message);
    }
    // A model's reader keeps its own words after the name.
    app.error.set(std::nullopt);
    model(app, folder.write("empty.m2d", ""));
    ASSERT_TRUE(app.error());
    EXPECT_TRUE(app.error()->starts_with("empty.m2d: ")) << *app.error();
    EXPECT_GT(app.error()->size(), std::string("empty.m2d: ").size());
}

TEST_F(FilesTest, ModelCommands) {
    app.settings.edit([](SolverSettings& s) { s.priorModel = "/x/prior.m2d"; });
    // No file is queued in the fake toolkit, so the dialog counts as cancelled. In the Inversion
    // workspace that clears the prior model, and the dialog offers m2d files only.
    app.openModel(false);  // cancelled in the Inversion workspace: no prior model
    EXPECT_EQ(app.settings().priorModel, std::nullopt);
    EXPECT_THAT(toolkit.askedTypes.back(), ElementsAre("m2d"));

    app.referenceModel.set(ResistivityModel({0, 1}, {0, 1}, {10}));
    // Cancelling the reference-model dialog clears the reference model and switches the figure to
    // the model plot.
    app.openModel(true);
    EXPECT_FALSE(app.referenceModel());
    EXPECT_EQ(app.plotType(), PlotType::Model);

    // The file's values run from 10 to 1000, and these become the model figure's colour limits
    // once it is opened as the prior.
    const auto file = modelFile(folder, "m.m2d", {10, 10, 1000, 1000});
    toolkit.files.push_back({file});
    app.setPlotType(PlotType::Observed);
    app.openModel(false);
    ASSERT_TRUE(app.model());
    EXPECT_EQ(app.settings().priorModel, file);
    EXPECT_EQ(app.plotType(), PlotType::Model);
    EXPECT_DOUBLE_EQ(app.modelPlot().minValue, 10);
    EXPECT_DOUBLE_EQ(app.modelPlot().maxValue, 1000);

    // In Plotting, loading a model sets no prior model, the second argument makes it the reference
    // model, and a cancelled dialog leaves the loaded model in place.
    app.workspace.set(Workspace::Plotting);
    app.settings.edit([](SolverSettings& s) { s.priorModel.reset(); });
    app.loadModel(file, false);
    EXPECT_EQ(app.settings().priorModel, std::nullopt);
    app.loadModel(file, true);
    EXPECT_TRUE(app.referenceModel());
    app.openModel(false);  // cancelled in Plotting: nothing
    EXPECT_TRUE(app.model());

    app.loadModel(folder.write("bad.m2d", "RMS: None\n"), false);
    EXPECT_TRUE(app.error());
}

TEST_F(FilesTest, ResponseFitsTheDataFigureOnlyWithoutASurvey) {
    Survey survey = wennerSurvey(12, 100);
    const auto responseFile = datFile(folder, "resp.dat", wennerSurvey(24, 100));
    app.loadResponse(responseFile);
    ASSERT_TRUE(app.response());
    // The response is read with 3 % errors, and as the only open data it sets the data figure's
    // depth to its own grid.
    EXPECT_NEAR(relativeError(*app.response()), 0.03, 1e-12);
    EXPECT_EQ(app.plotType(), PlotType::Response);
    const PseudoSectionGrid responseGrid(*app.response());
    EXPECT_EQ(app.dataPlot().maxDepth, responseGrid.zMax);
    EXPECT_TRUE(app.grids.contains(app.response()->id));

    // Once a survey is open and the figure has been fitted to it, loading the response again must
    // not refit the figure.
    app.surveys.set({survey});
    app.configureDataPlot(survey);
    const PlotOptions fitted = app.dataPlot();
    app.loadResponse(responseFile);
    EXPECT_EQ(app.dataPlot(), fitted);
}

TEST_F(FilesTest, ConfigureDataPlotFitsDepthsRangeColourBarAndModelDepth) {
    struct Case {
        double rho;
        int colors;
        bool top;
    };
    // Each later case changes one input from the first, either the resistivity or the colour
    // count, and each change moves the colour bar off the top.
    for (const Case& c : std::vector<Case>{{900, 10, true}, {1100, 10, false}, {900, 11, false}}) {
        app.dataPlot.edit([&](PlotOptions& o) { o.colors = c.colors; });
        const Survey survey = wennerSurvey(12, c.rho);
        app.configureDataPlot(survey);
        EXPECT_EQ(app.dataPlot().colorbarTop, c.top) << c.rho << " " << c.colors;
        const PseudoSectionGrid grid(survey);
        EXPECT_EQ(app.dataPlot().minDepth, grid.zMin);
        EXPECT_EQ(app.dataPlot().maxDepth, grid.zMax);
        EXPECT_EQ(app.dataPlot().minValue, automaticDataRange(grid).first);
        // With the first electrode at depth 0, the model figure reaches down by exactly the grid's
        // deepest pseudo-depth.
        EXPECT_EQ(app.modelPlot().maxDepth, grid.deepestCentre);  // first electrode at (0, 0)
    }

    Survey empty;
    // An empty survey has no grid, and the model figure's depth falls back to 1.
    app.configureDataPlot(empty);
    EXPECT_EQ(app.modelPlot().maxDepth, 1);
}

// The model window follows the line's depths, never where along x it lies: the
// same line at x = 0, at a chainage and at a map coordinate opens with one
// window, from its first electrode's depth down by its deepest pseudo-depth.
TEST_F(FilesTest, ModelDepthWindowIsTheSameWhereverTheLineStarts) {
    Survey line = wennerSurvey(24);
    // Depths rise by 0.1 per electrode from 2.0, so the expected model depth is 2.0 plus the
    // deepest pseudo-depth, wherever the line starts along x.
    for (std::size_t k = 0; k < line.electrodes.size(); ++k) line.electrodes[k].z = 2.0 + 0.1 * static_cast<double>(k);
    line.topography = line.electrodes;
    const double deepest = PseudoSectionGrid(line).deepestCentre;
    std::optional<double> opened;
    for (const double start : {0.0, 1'000.0, 400'000.0}) {
        SCOPED_TRACE(start);
        Survey shifted = line;
        for (Point& p : shifted.electrodes) p.x += start;
        for (Point& p : shifted.topography) p.x += start;
        app.configureDataPlot(shifted);
        EXPECT_NEAR(app.modelPlot().maxDepth, 2.0 + deepest, 1e-9);

        const std::string file = "line_" + std::to_string(static_cast<long>(start)) + ".kpr";
        // After a round trip through a KPR file, the check uses the first electrode's depth as the
        // reader returns it. The next check demands that every start gives the same depth as the
        // first one.
        app.loadData({kprFile(folder, file, shifted)}, false);
        ASSERT_EQ(app.error(), std::nullopt);
        ASSERT_TRUE(app.active());
        // As read back, with its first electrode's depth.
        EXPECT_NEAR(app.modelPlot().maxDepth, app.active()->electrodes.front().z + deepest, 1e-9);
        if (!opened) opened = app.modelPlot().maxDepth;
        EXPECT_NEAR(app.modelPlot().maxDepth, *opened, 1e-9);
        // The data figure's depth matches the unshifted line's grid, so a shift along x changes no
        // pseudo-depth.
        EXPECT_NEAR(app.dataPlot().maxDepth, PseudoSectionGrid(line).zMax, 1e-9);
    }
}

TEST_F(FilesTest, OutputFolderChooser) {
    toolkit.folder = folder.path() / "out";
    app.selectOutput();
    EXPECT_EQ(app.outputOverride(), folder.path() / "out");
    EXPECT_EQ(app.output(), folder.path() / "out");
    // A cancelled folder dialog clears the override rather than keeping the last choice.
    toolkit.folder.reset();
    app.selectOutput();
    EXPECT_EQ(app.outputOverride(), std::nullopt);
}

TEST_F(FilesTest, SaveChoosesTheFormatByExtensionAndWritesExactlyThere) {
    app.loadData({datFile(folder, "line1.dat", wennerSurvey())}, false);
    const Survey before = app.surveys().front();
    app.log.set("report");
    struct Case {
        std::string name;
        bool kpr;
    };
    // Only a .dat extension, matched regardless of case, writes DAT; .txt, .kpr and no extension
    // all write KPR, whose text begins with its survey-type line.
    for (const Case& c : std::vector<Case>{{"a.DAT", false}, {"b.txt", true}, {"c", true}, {"d.kpr", true}}) {
        toolkit.saveAs = folder / c.name;
        app.saveData();
        ASSERT_TRUE(std::filesystem::exists(folder / c.name)) << c.name;
        EXPECT_EQ(text::readFile(folder / c.name).starts_with("Survey Type: DCR2D"), c.kpr) << c.name;
    }
    // The save dialog is offered Line.kpr as the name, and saving changes neither the survey, the
    // report nor the edit marks.
    EXPECT_EQ(toolkit.suggestedName, "Line.kpr");
    EXPECT_EQ(app.surveys().front(), before);
    EXPECT_EQ(app.log(), "report");
    EXPECT_THAT(app.editedSurveys, IsEmpty());

    // A target in a folder that does not exist makes the save fail with an alert.
    toolkit.saveAs = folder.path() / "missing" / "x.kpr";
    app.saveData();
    EXPECT_TRUE(app.error());
}

TEST_F(FilesTest, ADatSaveOfDataWithErrorsOfTheirOwnIsMadeAndSaysTheErrorsAreNotKept) {
    // A KPR file with an ERR column carries an error for every datum, and an
    // error floor edits them; a DAT file has no room for them. The save is
    // made, and the user is told what the file reads with when opened
    // afresh: the default floor, whatever the floor set now.
    const Survey line = wennerSurvey();
    const struct {
        std::filesystem::path opened;
        double errorFloor;  // percent, an edit of the errors when not 0
        double setting;     // percent, the error floor set before the save; 0: the default
        std::string savedAs;
        std::string warning;  // empty: none
    } cases[] = {
        {kprFile(folder, "errors.kpr", line), 0, 0, "errors.dat", "."},
        {kprFile(folder, "errors.kpr", line), 0, 0, "errors-again.kpr", ""},
        {datFile(folder, "plain.dat", line), 0, 0, "plain-again.dat", ""},
        {datFile(folder, "floored.dat", line), 5, 0, "floored-again.dat", "."},
        // Read at the floor set now, 5 %: afresh it reads at 1 %.
        {datFile(folder, "set.dat", line), 0, 5, "set-again.dat",
         " (5.0 %, the error floor set now, when added to open data or opened for plotting)."},
    };
    // Each case opens its file without adding, which in the Inversion workspace resets the
    // settings, so every case starts from the default floor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.savedAs);
        app.error.set(std::nullopt);
        app.loadData({c.opened}, false);
        // The floor set now applies only to data that is added or opened for plotting. So the file
        // is opened once more with adding to read it at 5 %, and the survey saved is that last one
        // added.
        if (c.setting > 0) {
            app.settings.edit([&](SolverSettings& s) { s.errorFloor = c.setting; });
            app.loadData({c.opened}, true);  // the survey added is the one saved
        }
        if (c.errorFloor > 0) app.errorFloor(c.errorFloor);
        ASSERT_FALSE(app.error());
        const std::size_t data = app.surveys().back().measurements.size();
        toolkit.saveAs = folder / c.savedAs;
        app.saveData();
        ASSERT_TRUE(std::filesystem::exists(folder / c.savedAs));
        // The saved file must hold every measurement, whichever format the extension chose.
        EXPECT_EQ(Survey::read(folder / c.savedAs, 1).measurements.size(), data);
        if (c.warning.empty()) {
            EXPECT_FALSE(app.error());
            continue;
        }
        // The warning gives the file name, the data count and the default floor the file will read
        // with, then the case's ending: either a plain stop or the note about the floor set now.
        EXPECT_EQ(app.error(), "Saved " + c.savedAs + " without the errors of its " + std::to_string(data) +
                                   " data: a DAT file has no error column, so opened afresh it reads with errors of "
                                   "1.0 % of each value, the default error floor" +
                                   c.warning + " Save as KPR to keep the errors.");
        // And so it does.
        app.loadData({folder / c.savedAs}, false);
        // Reopened in the Inversion workspace, each error is 1 % of its resistance, as the warning
        // said.
        for (const Measurement& m : app.surveys().front().measurements) {
            EXPECT_DOUBLE_EQ(m.error, 0.01 * std::fabs(m.resistance));
        }
    }
}

TEST_F(FilesTest, ALabTankOpensAndSavesInEitherFormatWithItsElectrodesInPlace) {
    // Electrodes 5 mm apart: the KPR file writes positions the "%.2f" field
    // would move in full, so both files read back as the survey.
    const std::filesystem::path tank = folder.write("tank.kpr", support::labTankKpr());
    // The tank file comes from the shared support code; saving it in either format must keep its
    // electrode positions exactly and its measurement count.
    app.loadData({tank}, false);
    ASSERT_FALSE(app.error());
    ASSERT_EQ(app.surveys().size(), 1u);
    const Survey opened = app.surveys().front();
    for (const char* name : {"saved.kpr", "saved.dat"}) {
        toolkit.saveAs = folder / name;
        app.saveData();
        EXPECT_FALSE(app.error()) << name;
        const Survey back = Survey::read(folder / name, 3);
        EXPECT_EQ(back.electrodes, opened.electrodes) << name;
        EXPECT_EQ(back.measurements.size(), opened.measurements.size()) << name;
    }
}

TEST_F(FilesTest, SelectingAnotherSurvey) {
    app.loadData({datFile(folder, "a.dat", wennerSurvey(12))}, false);
    app.loadData({datFile(folder, "b.dat", wennerSurvey(10))}, true);
    const Survey first = app.surveys().front();
    app.log.set("x\n");
    app.setPlotType(PlotType::Model);
    // Switching surveys resets the plot type to observed data, appends a line naming the given
    // path plus a blank line to the report, and refits the data figure's depth to the chosen
    // survey.
    app.selectActiveSurvey(first, "/data/a.dat");
    EXPECT_EQ(app.active()->id, first.id);
    EXPECT_EQ(app.plotType(), PlotType::Observed);
    EXPECT_EQ(app.log(), "x\nSwitch to /data/a.dat\n\n");
    EXPECT_EQ(app.dataPlot().maxDepth, PseudoSectionGrid(first).zMax);
}

}  // namespace
}  // namespace orvel::app::testing
