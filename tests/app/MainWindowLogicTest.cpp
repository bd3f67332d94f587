// The toolkit-free rules of the main window: pane widths, the divider drag,
// the output-path panel's lines, the report pane's update, the value fields,
// the plot-control groups and the settings bindings.

#include "app/AppTestSupport.hpp"
#include "orvel/app/MainWindowLayout.hpp"
#include "orvel/app/PlotControlPanel.hpp"
#include "orvel/app/ProgressPanel.hpp"
#include "orvel/app/SettingsSheet.hpp"
#include "orvel/app/ValueField.hpp"

namespace orvel::app::testing {
namespace {

using namespace MainWindowLayout;
using ::testing::ElementsAre;

// The default left pane differs by workspace: 196 of 800 for Inversion and 264 for Plotting. It
// never drops below 180, as at 600 wide. The caps seen here, 440 at 800 and 640 at 1000, both
// leave 360 for the rest of the window.
TEST(MainWindowLayoutTest, PaneWidthsAndDragClamp) {
    EXPECT_DOUBLE_EQ(leftPaneWidth(800, Workspace::Inversion, std::nullopt), 196);
    EXPECT_DOUBLE_EQ(leftPaneWidth(800, Workspace::Plotting, std::nullopt), 264);
    EXPECT_DOUBLE_EQ(leftPaneWidth(600, Workspace::Inversion, std::nullopt), 180);
    // A stored width narrows with the window and comes back when it widens.
    EXPECT_DOUBLE_EQ(leftPaneWidth(800, Workspace::Inversion, 700.0), 440);
    // The stored 700 is kept rather than the narrowed 440, so at 1512 wide it comes back in full.
    EXPECT_DOUBLE_EQ(leftPaneWidth(1512, Workspace::Inversion, 700.0), 700);
    // A drag adds its offset to the start width, so 300 + 25 = 325, and the result is clamped to
    // 180 below and 640 above in a 1000-wide window.
    EXPECT_DOUBLE_EQ(dragWidth(1000, 300, -500), 180);
    EXPECT_DOUBLE_EQ(dragWidth(1000, 300, 900), 640);
    EXPECT_DOUBLE_EQ(dragWidth(1000, 300, 25), 325);
    EXPECT_EQ(windowTitle(), "Orvel-TOMO2D v2.10.0");
}

// A fresh window keeps its default size where the screen has room, else takes
// the room the screen leaves inside the window frame, but never less than the
// window's minimum; it is centred and its title bar stays on the screen.
TEST(MainWindowLayoutTest, AFreshWindowFitsTheScreen) {
    // The framed cases fit an inset of 1 at each side, 22 at the top and 5 at the bottom, with a
    // default size of 1512 × 920 and a minimum of 800 × 621.
    const WindowFrame none;
    const WindowFrame framed{1, 22, 1, 5};
    const struct {
        const char* screen;
        WindowRect available;
        WindowFrame frame;
        WindowRect expected;
    } cases[] = {
        {"full HD", {0, 0, 1920, 1080}, none, {204, 80, 1512, 920}},
        {"full HD framed", {0, 0, 1920, 1080}, framed, {204, 22 + 66, 1512, 920}},
        {"laptop", {0, 0, 1366, 768}, none, {0, 0, 1366, 768}},
        {"laptop framed", {0, 0, 1366, 768}, framed, {1, 22, 1364, 741}},
        {"laptop under a 27-pixel panel", {0, 27, 1366, 741}, framed, {1, 49, 1364, 714}},
        {"second screen to the right", {1920, 0, 1366, 768}, framed, {1921, 22, 1364, 741}},
        {"wide but short", {0, 0, 2560, 700}, framed, {524, 22, 1512, 673}},
        {"smaller than the minimum", {0, 0, 1024, 576}, framed, {1, 22, 1022, 621}},
        {"far smaller than the minimum", {100, 50, 640, 480}, framed, {101, 72, 800, 621}},
    };
    // In the full HD framed case the room inside the frame is 1918 × 1053. So the default is
    // centred at 1 + (1918 − 1512) / 2 = 204 and 22 + (1053 − 920) / 2 = 88, rounded down. Below
    // the minimum, the size is held at the minimum and the window keeps its top-left inside the
    // frame instead of centring off the screen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        const WindowRect got = freshWindowGeometry(c.available, c.frame, 800, 621);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
}

// A status line shows only the file's last component and carries the full path. Without a file it
// shows the given warning, marked as one, or Not selected when no warning is given.
TEST(MainWindowLayoutTest, ReferenceStatusLines) {
    EXPECT_EQ(referenceStatus("Reference Data", std::filesystem::path("/a/b/ref.dat"), "x"),
              (StatusLine{"Reference Data: ref.dat", false, "/a/b/ref.dat"}));
    EXPECT_EQ(referenceStatus("Prior Model", std::nullopt, std::string("Select a prior model")),
              (StatusLine{"Prior Model: Warning: Select a prior model", true, std::nullopt}));
    EXPECT_EQ(referenceStatus("Reference Response", std::nullopt, std::nullopt),
              (StatusLine{"Reference Response: Not selected", false, std::nullopt}));

    SolverSettings s;
    // Default settings need no reference lines. Time-lapse mode asks for reference data and a
    // reference response, and once reference data is chosen, the response and prior model lines
    // turn into warnings.
    EXPECT_TRUE(referenceLines(s).empty());
    s.mode = WorkflowMode::timeLapse;
    EXPECT_THAT(referenceLines(s), ElementsAre(StatusLine{"Reference Data: Not selected", false, std::nullopt},
                                               StatusLine{"Reference Response: Not selected", false, std::nullopt}));
    s.referenceData = "/x/base.kpr";
    EXPECT_THAT(referenceLines(s),
                ElementsAre(StatusLine{"Reference Data: base.kpr", false, "/x/base.kpr"},
                            StatusLine{"Reference Response: Warning: Select reference response", true, std::nullopt},
                            StatusLine{"Prior Model: Warning: Select a prior model", true, std::nullopt}));
    // A line naming a file ends in its name and carries the whole path.
    s.priorModel = std::filesystem::path("/surveys/levee") / "prior_with_a_long_name.m2d";
    const StatusLine prior = referenceLines(s).back();
    EXPECT_EQ(prior.text, "Prior Model: prior_with_a_long_name.m2d");
    EXPECT_EQ(prior.file, s.priorModel);
    EXPECT_FALSE(prior.warning);
}

// The progress panel always has three lines, whatever the status holds.
TEST(MainWindowLayoutTest, ProgressPanelHasThreeLines) {
    using Lines = std::array<std::string, 3>;
    // With more than three lines, everything between the first and the last is joined with spaces
    // into the middle line, so the carriage return before the last break shows as the trailing
    // blank. A shorter status is padded with empty lines.
    const std::vector<std::pair<std::string, Lines>> cases{
        {"Calculating — 3s\nLatest update: Starting\nTime since last update: 1s",
         {"Calculating — 3s", "Latest update: Starting", "Time since last update: 1s"}},
        {"Calculating — 3s\nLatest update: Iteration 2\nRMS 4.1\r\nTime since last update: 0s",
         {"Calculating — 3s", "Latest update: Iteration 2 RMS 4.1 ", "Time since last update: 0s"}},
        {"Calculating — 3s\nLatest update: \nTime since last update: 0s",
         {"Calculating — 3s", "Latest update: ", "Time since last update: 0s"}},
        {"one\ntwo", {"one", "two", ""}},
        {"one", {"one", "", ""}},
    };
    for (const auto& [text, lines] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(progressLines(text), lines);
    }
    // The model's own text, with a status of several lines.
    FakeToolkit toolkit;
    AppModel app(toolkit.services());
    app.status.set("Inverting\nline 2\nline 3");
    // The model's progress text puts its multi-line status after Latest update:, and the panel
    // joins it onto one line.
    EXPECT_EQ(progressLines(app.progressText(AppModel::Clock::now()))[1], "Latest update: Inverting line 2 line 3");
}

TEST(MainWindowLayoutTest, ReportPaneFollowsAGrowingText) {
    // A new text that extends the shown one is a growing report, so it is replaced and scrolled to
    // the end. Any other change is replaced without scrolling, and an equal text needs no update.
    EXPECT_EQ(reportUpdate("", "first"), ReportUpdate::replace);
    EXPECT_EQ(reportUpdate("first", "first line"), ReportUpdate::replaceAndScroll);
    EXPECT_EQ(reportUpdate("first", "other"), ReportUpdate::replace);
    EXPECT_EQ(reportUpdate("same", "same"), ReportUpdate::none);

    FakeToolkit toolkit;
    AppModel app(toolkit.services());
    // In Inversion an output folder alone makes the work area non-blank; in Plotting it stays
    // blank until a plot type is chosen.
    EXPECT_TRUE(workAreaBlank(app));
    app.outputOverride.set("/tmp/out");
    EXPECT_FALSE(workAreaBlank(app));
    app.workspace.set(Workspace::Plotting);
    EXPECT_TRUE(workAreaBlank(app));  // no plot type chosen yet
    app.log.set("line");
    // The report shows the data information, then a blank line and the log, or the information
    // alone when the log is empty.
    EXPECT_EQ(reportText(app), app.dataInformation() + "\n\nline");
    app.log.set("");
    EXPECT_EQ(reportText(app), app.dataInformation());
}

TEST(ValueFieldTest, RatioFieldTypesLiveAndCommitsOnFocusLoss) {
    double ratio = 1.5;
    bool automatic = false;
    std::vector<std::string> reported;
    // The binding reads the ratio and the automatic flag, and stores either a number or the
    // automatic flag; each refusal goes to the reporter.
    RatioFieldState field({[&] { return ratio; }, [&] { return automatic; },
                           [&](std::optional<double> v, bool a) {
                               if (v) ratio = *v;
                               automatic = a;
                           }},
                          [&](const std::string& m) { reported.push_back(m); });
    EXPECT_EQ(field.text(), "1.5");
    field.focusChanged(true);
    // While focused, a text that reads cleanly as a number is stored as it is typed.
    field.edited("2");
    EXPECT_EQ(ratio, 2);
    field.edited(" 3");  // a leading blank stops live updates
    EXPECT_EQ(ratio, 2);
    // Focus loss commits the trimmed text, and the stored value is then shown in the field's
    // format as 3.0.
    field.focusChanged(false);
    EXPECT_EQ(ratio, 3);
    EXPECT_EQ(field.text(), "3.0");

    field.focusChanged(true);
    // The word auto is matched regardless of case and surrounding blanks, and it is stored live.
    field.edited(" AUTO ");
    EXPECT_TRUE(automatic);
    field.focusChanged(false);
    EXPECT_EQ(field.text(), "auto");

    field.focusChanged(true);
    // A non-positive number is refused only at focus loss. The report is sent, nothing is stored,
    // and the field shows the bound state, auto, again.
    field.edited("-1");
    EXPECT_TRUE(automatic);
    field.focusChanged(false);
    EXPECT_THAT(reported, ElementsAre("Figure ratio must be 'auto' or a positive number."));
    EXPECT_EQ(field.text(), "auto");

    automatic = false;
    ratio = 4;
    // With the focus gone, a change to the bound values is shown at once.
    field.boundChanged();
    EXPECT_EQ(field.text(), "4.0");
}

TEST(ValueFieldTest, AutoValueFieldCommitsAutoAndNumbers) {
    double value = 10;
    std::optional<double> automaticValue;
    std::vector<std::string> reported;
    // The third function returns the automatic value and stores it into value when it exists, so
    // committing auto sets the bound value.
    AutoValueFieldState field({[&] { return value; }, [&](double v) { value = v; },
                               [&] {
                                   if (automaticValue) value = *automaticValue;
                                   return automaticValue;
                               }},
                              [&](const std::string& m) { reported.push_back(m); });
    field.focusChanged(true);
    // Auto with no automatic value yet is refused with the first report, and the field goes back
    // to 10.0.
    field.edited("Auto");
    field.commit();
    EXPECT_EQ(field.text(), "10.0");
    automaticValue = 3.25;
    field.edited(" auto");
    field.commit();
    EXPECT_EQ(value, 3.25);
    EXPECT_EQ(field.text(), "3.25");
    // Zero is not a positive number, so focus loss refuses it with the second report and value
    // keeps 3.25.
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
    // The typed 7 wins over the change to 8 made while editing, and focus loss stores it; only
    // afterwards does a change from elsewhere show.
    EXPECT_EQ(field.text(), "7");
    field.focusChanged(false);
    EXPECT_EQ(value, 7);
    value = 9;
    field.boundChanged();
    EXPECT_EQ(field.text(), "9.0");
}

TEST(ValueFieldTest, NumbersShowAsAPersonWritesThem) {
    // The cases fit six significant digits in the style of %g, with .0 added when the result is
    // whole. So 3.4793934… gives 3.47939, 123456.75 gives 123457.0, and 1e-7 keeps its exponent
    // form 1e-07. A sum such as 0.1 + 0.2 loses its last-digit error in the rounding.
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
    // Focus in and out and a Return without an edit store nothing, so the rounded text 3.47939
    // never replaces the full value.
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
    // Observed and Response share one group for single data sets; every other plot type here has
    // its own group.
    EXPECT_EQ(plotControlGroup(PlotType::All), PlotControlGroup::all);
    EXPECT_EQ(plotControlGroup(PlotType::Model), PlotControlGroup::model);
    EXPECT_EQ(plotControlGroup(PlotType::DataResponse), PlotControlGroup::comparison);
    for (const PlotType other : {PlotType::Observed, PlotType::Response}) {
        EXPECT_EQ(plotControlGroup(other), PlotControlGroup::singleData) << plotTypeLabel(other);
    }
    FakeToolkit toolkit;
    AppModel app(toolkit.services());
    app.workspace.set(Workspace::Plotting);
    // In Plotting the title edit goes to the title of the selected plot type, so after switching
    // to Response the observed title set earlier is kept.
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
    // The resistivity text accepts a negative number and gives nothing for empty or non-numeric
    // text. Integers take an optional sign but no blank, fraction or value beyond the integer
    // type. isWholeNumberText checks the digits only, so a long run of digits passes and a lone
    // sign does not.
    EXPECT_EQ(initialResistivityText(std::nullopt), "");
    EXPECT_EQ(initialResistivityText(50.0), "50.0");
    EXPECT_EQ(initialResistivityFromText("50"), 50.0);
    EXPECT_EQ(initialResistivityFromText("-3"), -3.0);
    EXPECT_FALSE(initialResistivityFromText(""));
    EXPECT_FALSE(initialResistivityFromText("fifty"));
    EXPECT_EQ(integerFromText("12"), 12);
    EXPECT_EQ(integerFromText("+12"), 12);
    EXPECT_EQ(integerFromText("-3"), -3);
    EXPECT_FALSE(integerFromText("1.5"));
    EXPECT_FALSE(integerFromText(""));
    EXPECT_FALSE(integerFromText(" 12"));
    EXPECT_FALSE(integerFromText("99999999999999999999"));
    EXPECT_TRUE(isWholeNumberText("99999999999999999999"));
    EXPECT_FALSE(isWholeNumberText("-"));

    FakeToolkit toolkit;
    AppModel app(toolkit.services());
    // Turning fixed lambda on sets the divergence to 3; turning it off leaves the divergence as it
    // is, 5 here.
    setFixedLambda(app, true);
    EXPECT_EQ(app.settings().divergence, 3);
    app.settings.edit([](SolverSettings& s) { s.divergence = 5; });
    setFixedLambda(app, false);
    EXPECT_EQ(app.settings().divergence, 5);
    EXPECT_FALSE(app.settings().fixedLambda);

    int announcements = 0;
    app.observe([&] { ++announcements; });
    // One call to setPlotHeightRatio announces twice to observers, sets the model figure's ratio,
    // clears its automatic flag, and leaves the data figure automatic.
    setPlotHeightRatio(app, 2.5);
    EXPECT_EQ(announcements, 2);
    EXPECT_EQ(app.modelPlot().aspect, 2.5);
    EXPECT_FALSE(app.modelPlot().aspectAutomatic);
    EXPECT_TRUE(app.dataPlot().aspectAutomatic);
}

// Every number field kind with what the user may type: the bound value
// changes only to what the whole text reads as, and anything else stays in
// the field as typed while the value keeps what it held.
TEST(NumberFieldTest, TypedTextsAndTheBoundValue) {
    enum class Kind { decimal, integer, integer64 };
    struct Case {
        Kind kind;
        const char* typed;
        double value;         // bound value afterwards (every start value is 5)
        const char* text;     // field text afterwards
        const char* refusal;  // nullptr: taken
    };
    // The refusal texts show the start value 5 in the field's own format: 5.0 for decimals and 5
    // for integers.
    const char* notNumber = "Not a number; the value stays 5.0.";
    const char* notWhole = "Not a whole number; the value stays 5.";
    const char* outside = "Outside the range of this field; the value stays 5.";
    const char* outsideDecimal = "Outside the range of this field; the value stays 5.0.";
    // The int field refuses 3000000000, which exceeds 2147483647, but the 64-bit field takes it;
    // 1e400 overflows a double and is refused as outside the range.
    const std::vector<Case> cases{
        {Kind::decimal, "7.25", 7.25, "7.25", nullptr},
        {Kind::decimal, "-1e3", -1000, "-1000.0", nullptr},
        {Kind::decimal, "1e400", 5, "1e400", outsideDecimal},
        {Kind::decimal, "-1e400", 5, "-1e400", outsideDecimal},
        {Kind::decimal, "seven", 5, "seven", notNumber},
        {Kind::decimal, "1,5", 5, "1,5", notNumber},
        {Kind::decimal, "", 5, "", notNumber},
        {Kind::integer, "7", 7, "7", nullptr},
        {Kind::integer, "+12", 12, "12", nullptr},
        {Kind::integer, "0", 0, "0", nullptr},  // the forms check no range of their own
        {Kind::integer, "-3", -3, "-3", nullptr},
        {Kind::integer, "2147483647", 2147483647, "2147483647", nullptr},
        {Kind::integer, "3000000000", 5, "3000000000", outside},
        {Kind::integer, "99999999999", 5, "99999999999", outside},
        {Kind::integer, "-3000000000", 5, "-3000000000", outside},
        {Kind::integer, "1.5", 5, "1.5", notWhole},
        {Kind::integer, "seven", 5, "seven", notWhole},
        {Kind::integer, "", 5, "", notWhole},
        {Kind::integer64, "3000000000", 3000000000.0, "3000000000", nullptr},
        {Kind::integer64, "99999999999999999999", 5, "99999999999999999999", outside},
        {Kind::integer64, "-99999999999999999999", 5, "-99999999999999999999", outside},
        {Kind::integer64, "1e3", 5, "1e3", notWhole},
        {Kind::integer64, "", 5, "", notWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        double decimal = 5;
        int integer = 5;
        std::int64_t integer64 = 5;
        int stores = 0;
        // Each case gets one binding with a counter of stores, so the test can tell that nothing
        // is stored before focus loss and at most one store happens after it.
        const NumberFieldState::Binding binding =
            c.kind == Kind::decimal
                ? NumberFieldState::decimal([&] { return decimal; }, [&](double v) { decimal = v, ++stores; })
            : c.kind == Kind::integer
                ? NumberFieldState::integer<int>([&] { return integer; }, [&](int v) { integer = v, ++stores; })
                : NumberFieldState::integer<std::int64_t>([&] { return integer64; },
                                                          [&](std::int64_t v) { integer64 = v, ++stores; });
        const auto bound = [&] {
            return c.kind == Kind::decimal ? decimal : c.kind == Kind::integer ? double(integer) : double(integer64);
        };
        NumberFieldState field(binding);
        field.focusChanged(true);
        // Typed one key at a time: no prefix is ever stored.
        const std::string typed = c.typed;
        // For -1e3 the field sees an empty text, then -, -1, -1e and -1e3, and the store counter
        // must still read 0.
        field.edited("");
        for (std::size_t n = 1; n <= typed.size(); ++n) field.edited(typed.substr(0, n));
        EXPECT_EQ(stores, 0);
        field.focusChanged(false);
        // A taken entry is shown in the field's format, so -1e3 becomes -1000.0 and +12 becomes
        // 12; a refused entry stays exactly as typed, with its refusal kept.
        EXPECT_EQ(bound(), c.value);
        EXPECT_EQ(stores, c.refusal ? 0 : 1);
        EXPECT_EQ(field.text(), c.text);
        EXPECT_EQ(field.refusal(), c.refusal ? std::optional<std::string>(c.refusal) : std::nullopt);
        // Other changes of the state keep an entry that was not taken.
        field.boundChanged();
        EXPECT_EQ(field.text(), c.text);
    }
}

TEST(NumberFieldTest, FocusReturnAndChangesElsewhere) {
    double value = 3.4793934177038635;
    NumberFieldState field(NumberFieldState::decimal([&] { return value; }, [&](double v) { value = v; }));
    EXPECT_EQ(field.text(), "3.47939");
    // Focus in and out, or Return, without an edit keeps the value exactly.
    field.focusChanged(true);
    field.commit();
    field.focusChanged(false);
    EXPECT_EQ(value, 3.4793934177038635);
    // Return commits while the focus stays.
    field.focusChanged(true);
    field.edited("4.5");
    field.commit();
    EXPECT_EQ(value, 4.5);
    EXPECT_EQ(field.text(), "4.5");
    // A change elsewhere while the user types leaves the text alone; the
    // typed text is taken when the focus leaves.
    field.edited("6");
    value = 8;
    field.boundChanged();
    EXPECT_EQ(field.text(), "6");
    field.focusChanged(false);
    EXPECT_EQ(value, 6);
    // Without an edit, a change made while focused shows once the focus leaves.
    field.focusChanged(true);
    value = 9;
    field.boundChanged();
    EXPECT_EQ(field.text(), "6.0");
    field.focusChanged(false);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(field.text(), "9.0");
    // An entry that was not taken gives way to the next change of the value.
    field.focusChanged(true);
    field.edited("x");
    field.focusChanged(false);
    EXPECT_TRUE(field.refusal());
    // Unlike the boundChanged in the test above, where the value had not changed, a real change of
    // the value replaces the refused text and clears the refusal.
    value = 10;
    field.boundChanged();
    EXPECT_EQ(field.text(), "10.0");
    EXPECT_FALSE(field.refusal());
}

}  // namespace
}  // namespace orvel::app::testing

namespace orvel::app::testing {
namespace {

using SettingsSheet::CloseCheck;
using SettingsSheet::EntryNotTaken;

// Closing the settings sheet over entries that were not taken: stopped once
// with the entries named, then let through when asked again over the same.
TEST(SettingsSheetTest, ClosingOverEntriesNotTaken) {
    const EntryNotTaken lambda{"Initial lambda", "abc", "Not a number; the value stays 10.0."};
    const EntryNotTaken iterations{"Maximum iterations", "1.5", "Not a whole number; the value stays 10."};
    struct Attempt {
        std::vector<EntryNotTaken> notTaken;
        bool closes;
    };
    // Each sequence runs on a fresh CloseCheck. A set of refused entries stops the first close,
    // the same set again lets it through, and a different set stops it anew.
    const std::vector<std::pair<const char*, std::vector<Attempt>>> sequences{
        {"all taken", {{{}, true}}},
        {"told, then closed", {{{lambda}, false}, {{lambda}, true}}},
        {"a corrected entry closes", {{{lambda, iterations}, false}, {{}, true}}},
        {"a changed entry is told again", {{{lambda, iterations}, false}, {{iterations}, false}, {{iterations}, true}}},
    };
    for (const auto& [name, attempts] : sequences) {
        SCOPED_TRACE(name);
        CloseCheck check;
        for (const Attempt& attempt : attempts) {
            EXPECT_EQ(check.mayClose(attempt.notTaken), attempt.closes);
            // stopped, asked with the same entries after mayClose, must give the opposite of
            // mayClose's answer.
            EXPECT_EQ(check.stopped(attempt.notTaken), !attempt.closes);
        }
    }

    // The note is empty with no entries, and otherwise uses a singular or plural heading by count
    // and puts each typed text in curly quotes. It adds the line about pressing Done again only
    // when the second argument is true.
    EXPECT_EQ(SettingsSheet::notTakenNote({}, false), "");
    EXPECT_EQ(SettingsSheet::notTakenNote({lambda}, false),
              "This entry was not taken:\nInitial lambda “abc”: Not a number; the value stays 10.0.");
    EXPECT_EQ(SettingsSheet::notTakenNote({lambda, iterations}, true),
              "These entries were not taken:\nInitial lambda “abc”: Not a number; the value stays 10.0.\n"
              "Maximum iterations “1.5”: Not a whole number; the value stays 10.\n"
              "Correct them, or press Done again to close without them.");
}

}  // namespace
}  // namespace orvel::app::testing
