// Survey edits: all or nothing, the corrected-file bookkeeping, each named
// edit, and the calculation-mode switches.

#include "app/AppTestSupport.hpp"
#include "orvel/Text.hpp"

namespace orvel::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a model whose saved edits would go into out, with a fallback folder for when the
// override is cleared.
class EditsTest : public ::testing::Test {
protected:
    EditsTest() {
        app.fallbackOutput = folder.path() / "fallback";
        app.outputOverride.set(folder.path() / "out");
    }

    // Opens the survey as the only one, as loadData would, without a file.
    const Survey& open(Survey survey) {
        // Registering revision 0 first lets revision() read the count; opening a second survey
        // makes it the selected one.
        app.surveyRevisions[survey.id] = 0;
        app.selected.set(survey.id);
        app.surveys.edit([&](std::vector<Survey>& list) { list.push_back(std::move(survey)); });
        return *app.active();
    }

    std::uint64_t revision() const { return app.surveyRevisions.at(app.active()->id); }

    TestFolder folder;
    FakeToolkit toolkit;
    AppModel app{toolkit.services()};
};

// Sets every piece of state a saved edit clears: the edited mark, a normal-inversion session, an
// automatic correction and a Model plot.
TEST_F(EditsTest, ASavedEditWritesTheCorrectedFileAndSettlesTheBookkeeping) {
    open(wennerSurvey());
    const std::string id = app.active()->id;
    app.editedSurveys.insert(id);
    app.normalInversionSession = AppModel::NormalInversionSession{app.dataSessionID, id, 0, {}};
    app.activeAutomaticCorrection = folder.path() / "auto.kpr";
    app.outputOverride.set(std::nullopt);
    app.fallbackOutput = folder.path() / "results";
    app.setPlotType(PlotType::Model);

    // With the override cleared the file goes into the fallback results folder, which then becomes
    // the override. The log gains the saved path, the revision goes from 0 to 1, and the plot
    // returns to Observed.
    app.errorFloor(0);  // changes no error, and still counts as an edit
    const std::filesystem::path file = folder.path() / "results" / "Line_corrected.kpr";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(app.active()->source, file);
    EXPECT_EQ(app.outputOverride(), folder.path() / "results");
    EXPECT_EQ(app.log(), "\nCorrected data saved to: " + file.string() + "\n");
    EXPECT_EQ(revision(), 1u);
    EXPECT_THAT(app.editedSurveys, IsEmpty());
    EXPECT_FALSE(app.normalInversionSession);
    EXPECT_FALSE(app.activeAutomaticCorrection);
    EXPECT_EQ(app.plotType(), PlotType::Observed);

    // A second edit is named after the corrected file.
    app.errorFloor(2);
    EXPECT_EQ(app.active()->source, folder.path() / "results" / "Line_corrected_corrected.kpr");
    EXPECT_EQ(revision(), 2u);
    const Measurement& m = app.active()->measurements.front();
    EXPECT_NEAR(m.error, 0.02 * std::abs(m.resistance), 1e-15);
}

TEST_F(EditsTest, AnEditInThePlottingWorkspaceIsSavedJustTheSame) {
    app.workspace.set(Workspace::Plotting);
    open(wennerSurvey());
    app.errorFloor(4);
    EXPECT_EQ(app.active()->source, folder.path() / "out" / "Line_corrected.kpr");
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "out" / "Line_corrected.kpr"));
    EXPECT_EQ(app.plottingPlotType(), PlotType::Observed);
}

TEST_F(EditsTest, RefusedAndFailedEditsChangeNothing) {
    open(wennerSurvey());
    const Survey before = *app.active();
    struct Case {
        std::function<void()> edit;
        std::string message;
    };
    // Each refusal, or a thrown EngineError, becomes the error text. The checks below require the
    // survey, revision and override to be untouched and the out folder never created.
    const std::vector<Case> cases = {
        {[&] { app.filter(1e6, 2e6); }, "Operation would remove all measurements"},
        {[&] { app.filterDepth(100, 200); }, "Operation would remove all measurements"},
        {[&] { app.removeElectrode(0); }, "Invalid electrode"},
        {[&] { app.removeElectrode(13); }, "Invalid electrode"},
        {[&] { app.flattenData(0, 5); }, "Flattening requires positive values and tolerance"},
        {[&] { app.editActive(false, [](Survey&) { throw EngineError("Broken edit"); }); }, "Broken edit"},
    };
    for (const Case& c : cases) {
        app.error.set(std::nullopt);
        c.edit();
        EXPECT_EQ(app.error(), c.message);
        EXPECT_EQ(*app.active(), before);
        EXPECT_EQ(revision(), 0u);
        EXPECT_EQ(app.outputOverride(), folder.path() / "out");
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "out"));
    }

    // An output folder that cannot be made: nothing changes either.
    app.outputOverride.set(std::filesystem::path(folder.write("plain-file", "x")) / "sub");
    app.errorFloor(5);
    EXPECT_TRUE(app.error());
    EXPECT_EQ(*app.active(), before);
    EXPECT_EQ(revision(), 0u);

    // While a calculation runs, or without a survey, an edit does nothing.
    app.error.set(std::nullopt);
    app.outputOverride.set(folder.path() / "out");
    app.running.set(true);
    app.errorFloor(5);
    EXPECT_EQ(revision(), 0u);
    app.running.set(false);
    AppModel empty(toolkit.services());
    empty.errorFloor(5);
    EXPECT_FALSE(empty.error());
}

TEST_F(EditsTest, RemovingAnElectrodeRenumbersAndDropsItsReadingsAndTopography) {
    // Ten electrodes 5 apart, plus a topography point at 11 that matches no electrode; readings
    // below list 0-based electrode indices.
    Survey survey = support::flatLine(10, 5.0);
    survey.topography.push_back(Point(11, 0));
    survey.measurements = {support::reading(survey, {0, 9, 3, 6}, 100), support::reading(survey, {2, 8, 4, 6}, 100),
                           support::reading(survey, {1, 7, 3, 5}, 100)};
    open(survey);
    // Electrode 3 is index 2 at x = 10. The reading using index 2 goes, and indices above 2 drop
    // by one, so {0, 9, 3, 6} becomes {0, 8, 2, 5}. Index 2 now holds the old x = 15, and only the
    // topography point at 10 is removed.
    app.removeElectrode(3);
    const Survey& edited = *app.active();
    ASSERT_EQ(edited.measurements.size(), 2u);
    EXPECT_THAT(edited.measurements[0].electrodes, ElementsAre(0, 8, 2, 5));
    EXPECT_THAT(edited.measurements[1].electrodes, ElementsAre(1, 6, 2, 4));
    EXPECT_EQ(edited.electrodes.size(), 9u);
    EXPECT_EQ(edited.electrodes[2], Point(15, 0));
    EXPECT_EQ(std::count(edited.topography.begin(), edited.topography.end(), Point(10, 0)), 0);
    EXPECT_EQ(std::count(edited.topography.begin(), edited.topography.end(), Point(11, 0)), 1);
    EXPECT_EQ(edited.topography.size(), 10u);
}

TEST_F(EditsTest, FiltersKeepTheirRangeWithBoundsIncluded) {
    Survey survey = wennerSurvey();
    survey.measurements.resize(4);
    // With a geometric factor of 5 the resistances map to 50, 100, 150 and NaN. A range of exactly
    // 100 to 100 keeps only the reading of 20, so both bounds are inclusive and NaN is dropped.
    const double resistances[] = {10, 20, 30, std::nan("")};
    for (std::size_t i = 0; i < 4; ++i) {
        survey.measurements[i].geometricFactor = 5;
        survey.measurements[i].resistance = resistances[i];
    }
    open(survey);
    app.filter(100, 100);
    ASSERT_EQ(app.active()->measurements.size(), 1u);
    EXPECT_EQ(app.active()->measurements.front().resistance, 20);

    AppModel depths(toolkit.services());
    depths.outputOverride.set(folder.path() / "out");
    Survey line = wennerSurvey();
    depths.surveys.set({line});
    // The depth filter keeps readings whose pseudo-depth is at most the first reading's, which
    // removes some but not all.
    const double shallow = line.pseudo(line.measurements.front()).z;
    depths.filterDepth(0, shallow);
    for (const Measurement& m : depths.active()->measurements) EXPECT_LE(line.pseudo(m).z, shallow);
    EXPECT_LT(depths.active()->measurements.size(), line.measurements.size());
    EXPECT_FALSE(depths.active()->measurements.empty());
}

TEST_F(EditsTest, SurveysOfOneBaseNameNeverShareACorrectedFile) {
    // Both surveys are named Line; the second save takes Line-2 so it cannot overwrite the first,
    // and the differing resistances read back show the files are distinct.
    const Survey a = wennerSurvey(12, 100, 5, "Line");
    const Survey b = wennerSurvey(12, 200, 5, "Line");
    open(a);
    open(b);
    app.selected.set(a.id);
    app.errorFloor(1);
    app.selected.set(b.id);
    app.errorFloor(1);
    EXPECT_EQ(app.surveys()[0].source, folder.path() / "out" / "Line_corrected.kpr");
    EXPECT_EQ(app.surveys()[1].source, folder.path() / "out" / "Line-2_corrected.kpr");
    EXPECT_NE(Survey::read(folder.path() / "out" / "Line_corrected.kpr", 1).measurements.front().resistance,
              Survey::read(folder.path() / "out" / "Line-2_corrected.kpr", 1).measurements.front().resistance);
}

TEST_F(EditsTest, DeferredEditsAreMarkedAndNotWritten) {
    open(wennerSurvey());
    app.outputOverride.set(std::nullopt);
    app.fallbackOutput = folder.path() / "results";
    // A deferred edit marks the survey and bumps the revision but writes no file and leaves the
    // override unset; the next saved edit clears the mark.
    app.editActive(true, [](Survey& s) { s.measurements.pop_back(); });
    EXPECT_TRUE(app.editedSurveys.contains(app.active()->id));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "results"));
    EXPECT_EQ(app.outputOverride(), std::nullopt);
    EXPECT_EQ(revision(), 1u);
    app.errorFloor(1);
    EXPECT_THAT(app.editedSurveys, IsEmpty());
}

TEST_F(EditsTest, TerrainIsSavedAtOnceAndUtmAtTheNextRun) {
    open(wennerSurvey(4));
    app.correctTerrain(false);  // cancelled
    EXPECT_THAT(toolkit.askedTypes.back(), ElementsAre("trn"));
    EXPECT_EQ(revision(), 0u);

    // Elevations fall from 100 to 97, and the last electrode's z of 3 matches that drop; the
    // corrected file is written at once.
    toolkit.files.push_back({folder.write("line.trn", "0,100\n5,99\n10,98\n15,97\n")});
    app.correctTerrain(false);
    EXPECT_EQ(revision(), 1u);
    EXPECT_EQ(app.active()->electrodes.back().z, 3);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "out" / "Line_corrected.kpr"));

    toolkit.files.push_back(
        {folder.write("line.csv", "Easting,Northing,Elevation\n0,0,100\n5,0,100\n10,0,100\n15,0,100\n")});
    // A UTM file only marks the survey edited: the revision rises but the source remains the file
    // written by the terrain edit.
    app.correctTerrain(true);
    EXPECT_THAT(toolkit.askedTypes.back(), ElementsAre("csv"));
    EXPECT_EQ(revision(), 2u);
    EXPECT_TRUE(app.editedSurveys.contains(app.active()->id));
    EXPECT_EQ(app.active()->source, folder.path() / "out" / "Line_corrected.kpr");
}

TEST_F(EditsTest, AppendAndCorrectReadTheirFileWithThreePercent) {
    open(wennerSurvey());
    // No file is queued, so the chooser offers dat and kpr, returns nothing, and nothing changes.
    app.appendData(1);  // cancelled: nothing
    EXPECT_THAT(toolkit.askedTypes.back(), ElementsAre("dat", "kpr"));
    toolkit.files.push_back({folder.write("bad.kpr", "nonsense\n")});
    app.correctData(5, 5);
    EXPECT_TRUE(app.error());
    EXPECT_EQ(revision(), 0u);

    app.error.set(std::nullopt);
    // A KPR copy of the active survey is a valid reference, so the correction succeeds and counts
    // as one edit.
    toolkit.files.push_back({kprFile(folder, "ref.kpr", *app.active())});
    app.correctData(5, 5);
    EXPECT_FALSE(app.error());
    EXPECT_EQ(revision(), 1u);
}

// Each row gives the starting mode and initial-PCI flag, a toggle and the expected result.
// togglePCI turns normal, mdsm and forward into pci and pci back into normal; in time-lapse it
// only flips initialPCI. toggleTimeLapse enters time-lapse with initialPCI set when leaving pci
// and cleared otherwise, and on leaving returns to pci or normal by that flag.
TEST(ModeSwitchTest, PatternConstrainedAndTimeLapseToggles) {
    struct Case {
        WorkflowMode mode;
        bool initialPCI;
        void (AppModel::*toggle)();
        WorkflowMode mode2;
        bool initialPCI2;
    };
    const auto pci = &AppModel::togglePCI;
    const auto tl = &AppModel::toggleTimeLapse;
    using M = WorkflowMode;
    const std::vector<Case> cases = {
        {M::normal, false, pci, M::pci, false},         {M::pci, false, pci, M::normal, false},
        {M::mdsm, false, pci, M::pci, false},           {M::forward, false, pci, M::pci, false},
        {M::timeLapse, false, pci, M::timeLapse, true}, {M::timeLapse, true, pci, M::timeLapse, false},
        {M::normal, true, tl, M::timeLapse, false},     {M::pci, false, tl, M::timeLapse, true},
        {M::timeLapse, true, tl, M::pci, true},         {M::timeLapse, false, tl, M::normal, false},
    };
    for (const Case& c : cases) {
        AppModel app;
        app.settings.edit([&](SolverSettings& s) {
            s.mode = c.mode;
            s.initialPCI = c.initialPCI;
        });
        (app.*c.toggle)();
        EXPECT_EQ(app.settings().mode, c.mode2) << rawValue(c.mode);
        EXPECT_EQ(app.settings().initialPCI, c.initialPCI2) << rawValue(c.mode);
        // PCI counts as enabled in pci mode, or in time-lapse with the initial-PCI flag set.
        EXPECT_EQ(app.pciEnabled(), c.mode2 == M::pci || (c.mode2 == M::timeLapse && c.initialPCI2));
    }
    // Two time-lapse toggles return to the starting mode, since the flag remembers whether it was
    // pci.
    for (M start : {M::pci, M::normal}) {
        AppModel app;
        app.settings.edit([&](SolverSettings& s) { s.mode = start; });
        app.toggleTimeLapse();
        app.toggleTimeLapse();
        EXPECT_EQ(app.settings().mode, start);
    }
}

}  // namespace
}  // namespace orvel::app::testing
