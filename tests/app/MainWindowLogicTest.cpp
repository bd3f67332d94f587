// The toolkit-free rules of the main window: pane widths, the divider drag,
// the output-path panel's lines, the report pane's update, the value fields,
// the plot-control groups and the settings bindings.

#include "app/AppTestSupport.hpp"
#include "orvel/app/MainWindowLayout.hpp"
#include "orvel/app/PlotControlPanel.hpp"
#include "orvel/app/SettingsSheet.hpp"
#include "orvel/app/ValueField.hpp"

namespace orvel::app::testing {
namespace {

using namespace MainWindowLayout;
using ::testing::ElementsAre;

TEST(MainWindowLayoutTest, PaneWidthsAndDragClamp) {
    EXPECT_DOUBLE_EQ(leftPaneWidth(800, Workspace::Inversion, std::nullopt), 196);
    EXPECT_DOUBLE_EQ(leftPaneWidth(800, Workspace::Plotting, std::nullopt), 264);
    EXPECT_DOUBLE_EQ(leftPaneWidth(600, Workspace::Inversion, std::nullopt), 180);
    // A stored width narrows with the window and comes back when it widens.
    EXPECT_DOUBLE_EQ(leftPaneWidth(800, Workspace::Inversion, 700.0), 440);
    EXPECT_DOUBLE_EQ(leftPaneWidth(1512, Workspace::Inversion, 700.0), 700);
    EXPECT_DOUBLE_EQ(dragWidth(1000, 300, -500), 180);
    EXPECT_DOUBLE_EQ(dragWidth(1000, 300, 900), 640);
    EXPECT_DOUBLE_EQ(dragWidth(1000, 300, 25), 325);
    EXPECT_EQ(windowTitle(), "Orvel-TOMO2D v2.10.0");
}

TEST(MainWindowLayoutTest, ReferenceStatusLines) {
    EXPECT_EQ(referenceStatus("Reference Data", std::filesystem::path("/a/b/ref.dat"), "x"),
              (StatusLine{"Reference Data: ref.dat", false}));
    EXPECT_EQ(referenceStatus("Prior Model", std::nullopt, std::string("Select a prior model")),
              (StatusLine{"Prior Model: Warning: Select a prior model", true}));
    EXPECT_EQ(referenceStatus("Reference Response", std::nullopt, std::nullopt),
              (StatusLine{"Reference Response: Not selected", false}));

    SolverSettings s;
    EXPECT_TRUE(referenceLines(s).empty());
    s.mode = WorkflowMode::timeLapse;
    EXPECT_THAT(referenceLines(s), ElementsAre(StatusLine{"Reference Data: Not selected", false},
                                               StatusLine{"Reference Response: Not selected", false}));
    s.referenceData = "/x/base.kpr";
    EXPECT_THAT(referenceLines(s),
                ElementsAre(StatusLine{"Reference Data: base.kpr", false},
                            StatusLine{"Reference Response: Warning: Select reference response", true},
                            StatusLine{"Prior Model: Warning: Select a prior model", true}));
}

TEST(MainWindowLayoutTest, ReportPaneFollowsAGrowingText) {
    EXPECT_EQ(reportUpdate("", "first"), ReportUpdate::replace);
    EXPECT_EQ(reportUpdate("first", "first line"), ReportUpdate::replaceAndScroll);
    EXPECT_EQ(reportUpdate("first", "other"), ReportUpdate::replace);
    EXPECT_EQ(reportUpdate("same", "same"), ReportUpdate::none);

    FakeToolkit toolkit;
    AppModel app(toolkit.services());
    EXPECT_TRUE(workAreaBlank(app));
    app.outputOverride.set("/tmp/out");
    EXPECT_FALSE(workAreaBlank(app));
    app.workspace.set(Workspace::Plotting);
    EXPECT_TRUE(workAreaBlank(app));  // no plot type chosen yet
    app.log.set("line");
    EXPECT_EQ(reportText(app), app.dataInformation() + "\n\nline");
    app.log.set("");
    EXPECT_EQ(reportText(app), app.dataInformation());
}

TEST(ValueFieldTest, RatioFieldTypesLiveAndCommitsOnFocusLoss) {
    double ratio = 1.5;
    bool automatic = false;
    std::vector<std::string> reported;
    RatioFieldState field({[&] { return ratio; }, [&] { return automatic; },
                           [&](std::optional<double> v, bool a) {
                               if (v) ratio = *v;
                               automatic = a;
                           }},
                          [&](const std::string& m) { reported.push_back(m); });
    EXPECT_EQ(field.text(), "1.5");
    field.focusChanged(true);
    field.edited("2");
    EXPECT_EQ(ratio, 2);
    field.edited(" 3");  // a leading blank stops live updates
    EXPECT_EQ(ratio, 2);
    field.focusChanged(false);
    EXPECT_EQ(ratio, 3);
    EXPECT_EQ(field.text(), "3.0");

    field.focusChanged(true);
    field.edited(" AUTO ");
    EXPECT_TRUE(automatic);
    field.focusChanged(false);
    EXPECT_EQ(field.text(), "auto");

    field.focusChanged(true);
    field.edited("-1");
    EXPECT_TRUE(automatic);
    field.focusChanged(false);
    EXPECT_THAT(reported, ElementsAre("Figure ratio must be 'auto' or a positive number."));
    EXPECT_EQ(field.text(), "auto");

    automatic = false;
    ratio = 4;
    field.boundChanged();
    EXPECT_EQ(field.text(), "4.0");
}

TEST(ValueFieldTest, AutoValueFieldCommitsAutoAndNumbers) {
    double value = 10;
    std::optional<double> automaticValue;
    std::vector<std::string> reported;
    AutoValueFieldState field({[&] { return value; }, [&](double v) { value = v; },
                               [&] {
                                   if (automaticValue) value = *automaticValue;
                                   return automaticValue;
                               }},
                              [&](const std::string& m) { reported.push_back(m); });
    field.focusChanged(true);
    field.edited("Auto");
    field.commit();
    EXPECT_EQ(field.text(), "10.0");
    automaticValue = 3.25;
    field.edited(" auto");
    field.commit();
    EXPECT_EQ(value, 3.25);
    EXPECT_EQ(field.text(), "3.25");
    field.edited("0");
    field.focusChanged(false);
    EXPECT_EQ(value, 3.25);
    EXPECT_THAT(reported, ElementsAre("Automatic value is unavailable until the corresponding data or model is loaded.",
                                      "Enter 'auto' or a positive finite number."));

    // A change from elsewhere does not overwrite what is being typed.
    field.focusChanged(true);
    field.edited("7");
    value = 8;
    field.boundChanged();
    EXPECT_EQ(field.text(), "7");
    field.focusChanged(false);
    EXPECT_EQ(value, 7);
    value = 9;
    field.boundChanged();
    EXPECT_EQ(field.text(), "9.0");
}

TEST(ValueFieldTest, NumbersShowAsAPersonWritesThem) {
    const std::vector<std::pair<double, std::string>> cases{
        {10.510000000000002, "10.51"},
        {3.4793934177038635, "3.47939"},
        {-0.12345678, "-0.123457"},
        {2.9999999999999996, "3.0"},
        {3.0, "3.0"},
        {0.25, "0.25"},
        {100000.0, "100000.0"},
        {123456.75, "123457.0"},
        {0.0001234, "0.0001234"},
        {1e-7, "1e-07"},
        {0.1 + 0.2, "0.3"},
        {-40.5, "-40.5"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(fieldText(value), text) << value;
}

TEST(ValueFieldTest, FieldsLeftAsShownKeepTheStoredValueExactly) {
    double value = 3.4793934177038635;
    AutoValueFieldState field({[&] { return value; }, [&](double v) { value = v; }, [] { return std::nullopt; }},
                              [](const std::string&) {});
    EXPECT_EQ(field.text(), "3.47939");
    field.focusChanged(true);
    field.focusChanged(false);
    field.commit();
    EXPECT_EQ(value, 3.4793934177038635);

    double ratio = 0.30000000000000004;
    bool automatic = false;
    RatioFieldState ratioField({[&] { return ratio; }, [&] { return automatic; },
                                [&](std::optional<double> v, bool a) {
                                    if (v) ratio = *v;
                                    automatic = a;
                                }},
                               [](const std::string&) {});
    EXPECT_EQ(ratioField.text(), "0.3");
    ratioField.focusChanged(true);
    ratioField.focusChanged(false);
    EXPECT_EQ(ratio, 0.30000000000000004);
    ratioField.focusChanged(true);
    ratioField.edited("0.3");  // typed: taken as typed
    ratioField.focusChanged(false);
    EXPECT_EQ(ratio, 0.3);
}

TEST(PlotControlPanelTest, GroupPerPlotTypeAndTheSelectedTitle) {
    EXPECT_EQ(plotControlGroup(PlotType::All), PlotControlGroup::all);
    EXPECT_EQ(plotControlGroup(PlotType::Model), PlotControlGroup::model);
    EXPECT_EQ(plotControlGroup(PlotType::DataResponse), PlotControlGroup::comparison);
    for (const PlotType other : {PlotType::Observed, PlotType::Response}) {
        EXPECT_EQ(plotControlGroup(other), PlotControlGroup::singleData) << plotTypeLabel(other);
    }
    FakeToolkit toolkit;
    AppModel app(toolkit.services());
    app.workspace.set(Workspace::Plotting);
    setSelectedPlotTitle(app, "Observed here");
    EXPECT_EQ(app.dataPlot().observedTitle, "Observed here");
    app.setPlotType(PlotType::Response);
    EXPECT_EQ(selectedPlotTitle(app), "Response data");
    setSelectedPlotTitle(app, "Computed");
    EXPECT_EQ(app.dataPlot().responseTitle, "Computed");
    EXPECT_EQ(app.dataPlot().observedTitle, "Observed here");
}

TEST(SettingsSheetTest, Bindings) {
    using namespace SettingsSheet;
    EXPECT_EQ(initialResistivityText(std::nullopt), "");
    EXPECT_EQ(initialResistivityText(50.0), "50.0");
    EXPECT_EQ(initialResistivityFromText("50"), 50.0);
    EXPECT_EQ(initialResistivityFromText("-3"), -3.0);
    EXPECT_FALSE(initialResistivityFromText(""));
    EXPECT_FALSE(initialResistivityFromText("fifty"));
    EXPECT_EQ(integerFromText("12"), 12);
    EXPECT_FALSE(integerFromText("1.5"));
    EXPECT_FALSE(integerFromText(""));
    EXPECT_EQ(decimalFromText("-0.5"), -0.5);
    struct IntegerCase {
        const char* text;
        IntegerRange range;
        std::optional<std::int64_t> value;
        std::optional<std::string> refusal;
    };
    const IntegerRange stored = storedIntRange();
    const IntegerRange interval = electrodeIntervalRange();
    EXPECT_EQ(interval.minimum, 1);
    EXPECT_EQ(interval.maximum, 100000);
    const std::vector<IntegerCase> integers{
        {"12", stored, 12, std::nullopt},
        {"-3", stored, -3, std::nullopt},
        {"4294967301", stored, std::nullopt, "Enter an integer from -2147483648 to 2147483647."},
        {"99999999999999999999", stored, std::nullopt, "Enter an integer from -2147483648 to 2147483647."},
        {"4294967301", interval, std::nullopt, "Enter an interval from 1 to 100000."},
        {"0", interval, std::nullopt, "Enter an interval from 1 to 100000."},
        {"+100000", interval, 100000, std::nullopt},
        {"five", interval, std::nullopt, std::nullopt},
        {"1.5", interval, std::nullopt, std::nullopt},
    };
    for (const IntegerCase& c : integers) {
        EXPECT_EQ(integerInRange(c.text, c.range), c.value) << c.text;
        EXPECT_EQ(integerRefusal(c.text, c.range), c.refusal) << c.text;
    }
    EXPECT_FALSE(decimalFromText("1,5"));

    FakeToolkit toolkit;
    AppModel app(toolkit.services());
    setFixedLambda(app, true);
    EXPECT_EQ(app.settings().divergence, 3);
    app.settings.edit([](SolverSettings& s) { s.divergence = 5; });
    setFixedLambda(app, false);
    EXPECT_EQ(app.settings().divergence, 5);
    EXPECT_FALSE(app.settings().fixedLambda);

    int announcements = 0;
    app.observe([&] { ++announcements; });
    setPlotHeightRatio(app, 2.5);
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(app.modelPlot().aspect, 2.5);
    EXPECT_FALSE(app.modelPlot().aspectAutomatic);
    EXPECT_TRUE(app.dataPlot().aspectAutomatic);
}

}  // namespace
}  // namespace orvel::app::testing
