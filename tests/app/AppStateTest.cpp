// The state object's initial values, derived values, report heading and
// plotting summary, and the elevation conversion.

#include "app/AppTestSupport.hpp"
#include "orvel/Text.hpp"

namespace orvel::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two plot records of the state object start from these defaults and differ from them only in
// a few fields: the data plot in its y and colour labels, the model plot in a minimum depth of
// -10.
TEST(PlotOptionsTest, DefaultsAndTheTwoRecordsOfTheStateObject) {
    const PlotOptions defaults;
    EXPECT_EQ(defaults.title, "Resistivity section");
    EXPECT_EQ(defaults.yLabel, "Depth (m)");
    EXPECT_EQ(defaults.colorLabel, "Resistivity (Ωm)");
    EXPECT_EQ(defaults.minDepth, 0);
    EXPECT_EQ(defaults.maxDepth, 50);
    EXPECT_EQ(defaults.colors, 10);
    EXPECT_EQ(defaults.electrodeInterval, 5);
    EXPECT_EQ(defaults.maskLevel, 0.048);
    EXPECT_EQ(defaults.airResistivity, 1e6);
    EXPECT_TRUE(defaults.aspectAutomatic && defaults.colorbarTop && defaults.dataCells);
    EXPECT_FALSE(defaults.elevation || defaults.soilOnly || defaults.showGrid);

    // Built without toolkit services, so only the plot records are compared here; the title check
    // shows the data record keeps the default title.
    AppModel app;
    PlotOptions data = defaults;
    data.yLabel = "Pseudo-Depth (m)";
    data.colorLabel = "Apparent Resistivity (Ωm)";
    EXPECT_EQ(app.dataPlot(), data);
    PlotOptions model = defaults;
    model.minDepth = -10;
    EXPECT_EQ(app.modelPlot(), model);
    EXPECT_EQ(app.dataPlot().title, "Resistivity section");
}

// With the fake toolkit the worker path, the clock behind lastUpdate and the home folder come from
// its services, so these values are fixed and checkable.
TEST(AppModelTest, InitialState) {
    FakeToolkit toolkit;
    AppModel app(toolkit.services());
    EXPECT_THAT(app.surveys(), IsEmpty());
    EXPECT_EQ(app.active(), nullptr);
    EXPECT_EQ(app.plottedData(), nullptr);
    EXPECT_EQ(app.settings(), SolverSettings());
    EXPECT_EQ(app.status(), "Ready");
    EXPECT_EQ(app.workspace(), Workspace::Inversion);
    EXPECT_EQ(app.plotType(), PlotType::Observed);
    EXPECT_EQ(app.settingsTab(), SettingsTab::Solver);
    EXPECT_EQ(app.settingsPlotTarget(), "Model");
    EXPECT_FALSE(app.running());
    EXPECT_TRUE(app.showPlotLabels());
    EXPECT_EQ(app.lastUpdate(), toolkit.clock);
    EXPECT_FALSE(app.dataSessionID.empty());
    EXPECT_EQ(app.dataInformation(), "");
    EXPECT_THAT(app.plottingSummary(), IsEmpty());
    // The fallback output folder is "Orvel Results" inside a Documents folder, and with no data
    // loaded the output folder is that fallback.
    EXPECT_EQ(app.fallbackOutput.filename(), "Orvel Results");
    EXPECT_EQ(app.fallbackOutput.parent_path().filename(), "Documents");
    EXPECT_EQ(app.output(), app.fallbackOutput);
    EXPECT_EQ(app.worker(), "/nonexistent/orvelert-worker");
    // Without a program path the real path of the running program counts, not argv[0].
    EXPECT_EQ(AppModel().worker(), std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvelert-worker");
}

// Each enumeration list is turned into its display texts in list order, so ElementsAre checks both
// the count of choices and their order.
TEST(AppModelTest, EveryStateChoiceIsShownByItsOwnText) {
    const auto labels = [](const auto& values, auto label) {
        std::vector<std::string> texts;
        for (const auto value : values) texts.emplace_back(label(value));
        return texts;
    };
    EXPECT_THAT(labels(workspaces, workspaceLabel), ElementsAre("Inversion", "Plotting"));
    EXPECT_THAT(labels(plotTypes, plotTypeLabel),
                ElementsAre("Observed", "Response", "Model", "Data / Response", "All"));
    EXPECT_THAT(labels(settingsTabs, settingsTabLabel), ElementsAre("Solver", "Plot", "Overlays"));
}

// Each published write, whether set or edit, notifies every observer once: three writes give three
// calls.
TEST(AppModelTest, EveryPublishedWriteIsAnnounced) {
    AppModel app;
    int announced = 0;
    const auto id = app.observe([&] { ++announced; });
    app.status.set("Busy");
    app.dataPlot.edit([](PlotOptions& o) { o.fontSize = 12; });
    app.surveys.set({wennerSurvey()});
    EXPECT_EQ(announced, 3);
    // The grid refresh has happened by the time observers hear of the change.
    EXPECT_TRUE(app.grids.contains(app.surveys().front().id));
    // After removal the observer hears nothing more, so the count stays at three.
    app.removeObserver(id);
    app.status.set("Ready");
    EXPECT_EQ(announced, 3);
}

// Covers survey selection, routing of plot edits and plot types kept per workspace.
TEST(AppModelTest, ActiveSurveyPlotTargetAndPlotTypes) {
    AppModel app;
    const Survey a = wennerSurvey(12, 100, 5, "A");
    const Survey b = wennerSurvey(12, 100, 5, "B");
    app.surveys.set({a, b});
    EXPECT_EQ(app.active()->name, "A");
    app.selected.set(b.id);
    EXPECT_EQ(app.active()->name, "B");
    // An id that matches no open survey makes the first survey active again rather than none.
    app.selected.set("closed survey");
    EXPECT_EQ(app.active()->name, "A");

    // setPlot writes to the record named by the settings plot target; with "Data" only dataPlot
    // changes and modelPlot keeps its default font size of 10.
    app.settingsPlotTarget.set("Data");
    PlotOptions edited = app.plot();
    edited.fontSize = 20;
    app.setPlot(edited);
    EXPECT_EQ(app.dataPlot().fontSize, 20);
    EXPECT_EQ(app.modelPlot().fontSize, 10);

    // The plot type is stored per workspace: choosing Model while plotting leaves the inversion
    // workspace at Observed, and switching back shows Observed again.
    app.workspace.set(Workspace::Plotting);
    EXPECT_EQ(app.plotType(), PlotType::Observed);
    EXPECT_FALSE(app.hasVisiblePlot());
    app.setPlotType(PlotType::Model);
    EXPECT_EQ(app.plottingPlotType(), PlotType::Model);
    EXPECT_EQ(app.inversionPlotType(), PlotType::Observed);
    app.workspace.set(Workspace::Inversion);
    EXPECT_TRUE(app.hasVisiblePlot());
    EXPECT_EQ(app.plotType(), PlotType::Observed);
}

// Each workspace has its own reference model: inversion reads inversionReferenceModel (rho 20),
// plotting reads referenceModel (rho 10). A difference is shown only for plot types that include
// the model.
TEST(AppModelTest, DifferencePlotFollowsTheWorkspacesReference) {
    AppModel app;
    app.referenceModel.set(ResistivityModel({0, 1}, {0, 1}, {10}));
    app.setPlotType(PlotType::Model);
    EXPECT_FALSE(app.modelShowsDifference());  // Inversion uses inversionReferenceModel
    app.inversionReferenceModel.set(ResistivityModel({0, 1}, {0, 1}, {20}));
    EXPECT_TRUE(app.modelShowsDifference());
    EXPECT_EQ(app.plottedReferenceModel()->rho.front(), 20);
    app.setPlotType(PlotType::Observed);
    EXPECT_FALSE(app.modelShowsDifference());
    app.workspace.set(Workspace::Plotting);
    app.setPlotType(PlotType::All);
    EXPECT_EQ(app.plottedReferenceModel()->rho.front(), 10);
    EXPECT_TRUE(app.modelShowsDifference());
}

// The expected values fit elevation = firstElevation + z0 - depth, where z0 is the first
// electrode's height: 0 + 0 - 10 = -10 with no survey, 100 + 2 - 10 = 92, and modelDepth inverts
// it back to 10.
TEST(AppModelTest, ElevationAndDepthMirrorAboutTheFirstElectrode) {
    AppModel app;
    EXPECT_EQ(app.modelElevation(10), -10);  // no survey: z0 = 0
    Survey survey = wennerSurvey();
    survey.electrodes.front().z = 2;
    app.surveys.set({survey});
    app.modelPlot.edit([](PlotOptions& o) { o.firstElevation = 100; });
    EXPECT_EQ(app.modelElevation(10), 92);
    EXPECT_EQ(app.modelDepth(92), 10);

    // Only a response open: its first electrode.
    AppModel other;
    Survey response = wennerSurvey();
    response.electrodes.front().z = 4;
    other.response.set(response);
    EXPECT_EQ(other.modelElevation(0), 4);
}

// Switching the elevation reference always sets the flag, but it replaces the y label only while
// that label is one of the automatic texts; a label typed by the user is kept.
TEST(AppModelTest, ElevationReferenceSwitchesOnlyTheAutomaticLabels) {
    AppModel app;
    app.setModelElevationReference(true);
    EXPECT_TRUE(app.modelPlot().elevation);
    EXPECT_EQ(app.modelPlot().yLabel, "Elevation (m)");
    app.setModelElevationReference(false);
    EXPECT_EQ(app.modelPlot().yLabel, "Depth (m)");
    app.modelPlot.edit([](PlotOptions& o) { o.yLabel = "Height above datum"; });
    app.setModelElevationReference(true);
    EXPECT_TRUE(app.modelPlot().elevation);
    EXPECT_EQ(app.modelPlot().yLabel, "Height above datum");
}

// The measurement type comes from a "RHO Type" header line: it is matched regardless of case and
// trailing spaces, only within the first eleven lines and only for kpr files. Any other case falls
// back to "resistivity".
TEST(AppModelTest, DataInformationText) {
    TestFolder folder;
    struct Case {
        std::string header;  // lines before the rest of a KPR-like file
        std::string extension;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"Survey Type: DCR2D\nProfile Name: L\nRHO Type: Resistance \n", "kpr", "resistance"},
        {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nRho type: resistance\n", "kpr", "resistance"},      // eleventh line
        {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nRho type: resistance\n", "kpr", "resistivity"},  // twelfth
        {"Rho type: resistance\n", "dat", "resistivity"},
    };
    // A fresh state object per case keeps the header of one file from being reused for the next;
    // the streamed index names the failing case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        AppModel app;
        Survey survey = wennerSurvey(12, 100, 5, "Line A");
        survey.source = folder.write("s" + std::to_string(i) + "." + cases[i].extension, cases[i].header);
        app.surveys.set({survey});
        EXPECT_THAT(app.dataInformation(), ::testing::HasSubstr("\nType of measurement: " + cases[i].type + "\n")) << i;
    }

    AppModel app;
    Survey survey = wennerSurvey(12, 100, 5, "Line A");
    // A general array is shown as "Array: 11", while dipole-dipole below is shown by name; one
    // measurement with an IP value is enough for "IP: yes".
    survey.array = ArrayCode::general;
    survey.alongSurface = true;
    survey.measurements.front().ip = 3.5;
    app.surveys.set({survey});
    EXPECT_EQ(app.dataInformation(),
              "Data Information:\nProject: Line A\nNumber of data: " + std::to_string(survey.measurements.size()) +
                  "\nNumber of electrodes: 12\nType of measurement: resistivity\nType of position: along "
                  "surface\nIP: yes\nSpacing: 5.0m\nArray: 11");
    // Spacing is printed with one decimal (2.5 gives "2.5m"), a position not along the surface
    // reads "true horizon", and with no IP value left the line reads "IP: no".
    survey.spacing = 2.5;
    survey.array = ArrayCode::dipoleDipole;
    survey.alongSurface = false;
    survey.measurements.front().ip.reset();
    app.surveys.set({survey});
    EXPECT_THAT(app.dataInformation(),
                ::testing::EndsWith("true horizon\nIP: no\nSpacing: 2.5m\nArray: dipole-dipole"));
}

// The header is read once per source file and kept: rewriting or deleting the file afterwards
// leaves the text unchanged. The upper-case extension is still read as kpr.
TEST(AppModelTest, DataInformationReadsTheHeaderOncePerFile) {
    TestFolder folder;
    AppModel app;
    Survey survey = wennerSurvey();
    survey.source = folder.write("line.KPR", "RHO Type: resistance\n");
    app.surveys.set({survey});
    EXPECT_THAT(app.dataInformation(), ::testing::HasSubstr("measurement: resistance"));
    folder.write("line.KPR", "RHO Type: chargeability\n");
    EXPECT_THAT(app.dataInformation(), ::testing::HasSubstr("measurement: resistance"));
    std::filesystem::remove(*survey.source);
    EXPECT_THAT(app.dataInformation(), ::testing::HasSubstr("measurement: resistance"));
}

// The RMS misfit is printed with three decimals, so 2.34567 gives 2.346%; a NaN misfit or a model
// built without one gives no line.
TEST(AppModelTest, PlottingSummaryLines) {
    AppModel app;
    app.model.set(ResistivityModel({0, 1}, {0, 1}, {10}, 2.34567));
    EXPECT_THAT(app.plottingSummary(), ElementsAre("RMS Misfit: 2.346%"));
    app.model.set(ResistivityModel({0, 1}, {0, 1}, {10}, std::nan("")));
    EXPECT_THAT(app.plottingSummary(), IsEmpty());
    app.model.set(ResistivityModel({0, 1}, {0, 1}, {10}));
    EXPECT_THAT(app.plottingSummary(), IsEmpty());

    const Survey observed = wennerSurvey(12, 100);
    Survey response = observed;
    // Every response value is 1.1 times the observed one, so the data difference is 10.000% and it
    // is listed before the misfit.
    for (Measurement& m : response.measurements) m.resistance *= 1.1;
    app.surveys.set({observed});
    app.response.set(response);
    app.model.set(ResistivityModel({0, 1}, {0, 1}, {10}, 1.0));
    EXPECT_THAT(app.plottingSummary(), ElementsAre("Data Difference: 10.000%", "RMS Misfit: 1.000%"));
    // With one response value fewer the counts no longer match, and the difference line becomes an
    // explanation while the misfit line stays.
    response.measurements.pop_back();
    app.response.set(response);
    EXPECT_THAT(
        app.plottingSummary(),
        ElementsAre("Data Difference unavailable: Response and observed data counts differ", "RMS Misfit: 1.000%"));
}

// HOME points to an empty folder for the test, so anything written under it would show up in the
// final emptiness check.
TEST(AppModelTest, NothingPersistsBetweenLaunchesOrLandsOutsideTheChosenPlaces) {
    TestFolder folder;
    std::filesystem::create_directories(folder.path() / "home");
    const char* previous = std::getenv("HOME");
    // The old value is copied first, because setenv may invalidate the pointer returned by getenv.
    const std::string saved = previous ? previous : "";
    ::setenv("HOME", (folder.path() / "home").c_str(), 1);
    {
        FakeToolkit toolkit;
        AppModel app(toolkit.services());
        EXPECT_EQ(app.fallbackOutput, folder.path() / "home" / "Documents" / "Orvel Results");
        const auto file = kprFile(folder, "line.kpr", wennerSurvey());
        app.loadData({file}, false);
        app.settings.edit([](SolverSettings& s) { s.errorFloor = 7; });
        app.modelPlot.edit([](PlotOptions& o) { o.fontSize = 30; });
        // Changing the error floor writes a corrected file into a "<name>_inv" folder beside the
        // loaded data, not into the fallback folder under HOME.
        app.errorFloor(3);  // the output folder follows the data: beside the file
        EXPECT_TRUE(std::filesystem::exists(folder.path() / "line_inv" / "line_corrected.kpr"));
    }
    // A state object made after the first one is destroyed starts from default settings and plot
    // options, so nothing was carried over.
    AppModel next;
    EXPECT_EQ(next.settings(), SolverSettings());
    EXPECT_EQ(next.modelPlot().fontSize, 10);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "home"));
    // HOME is restored, or removed if it was unset, so later tests see the original environment.
    if (previous) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace
}  // namespace orvel::app::testing
