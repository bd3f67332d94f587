// Menu trees: the entry record, the plot menus with their option editors, the
// inversion menus and the File menus, read as the menu bar reads them.

#include "app/AppTestSupport.hpp"
#include "orvel/app/MenuTrees.hpp"

namespace orvel::app::testing {
namespace {

using ::testing::ElementsAre;

// Separators come out as "-", so the expected lists below can show where each separator sits. Only
// the top level is read; children are not walked.
std::vector<std::string> titles(const MenuList& entries) {
    std::vector<std::string> out;
    for (const MenuEntry& e : entries) out.push_back(e.separator ? "-" : e.title);
    return out;
}

// Every entry below the list, at any depth, passes the test.
bool all(const MenuList& entries, const std::function<bool(const MenuEntry&)>& test) {
    // Each entry is tested before its children, and the walk stops at the first failure. An entry
    // whose children are absent ends that branch, and an empty list passes.
    for (const MenuEntry& e : entries) {
        if (!test(e)) return false;
        if (e.children && !all(*e.children, test)) return false;
    }
    return true;
}

// The path must hold at least one title, because the error message reads its last element.
// Throwing here makes a missing entry fail the test with its name instead of dereferencing null.
const MenuEntry& entry(const MenuList& roots, std::initializer_list<std::string> path) {
    const MenuEntry* found = findMenuEntry(roots, path);
    if (!found) throw std::runtime_error("no menu entry " + *std::prev(path.end()));
    return *found;
}

// The action is called whatever the entry's enabled flag says, so tests can check what a disabled
// command does when it is run anyway. A failed ASSERT only returns from this helper, and the
// caller goes on after the failure is recorded.
void choose(const MenuList& roots, std::initializer_list<std::string> path) {
    const MenuEntry& e = entry(roots, path);
    ASSERT_TRUE(e.action) << *std::prev(path.end());
    e.action();
}

ResistivityModel smallModel() { return ResistivityModel({0, 5, 10}, {0, 2, 4}, {10, 20, 30, 40}, std::nullopt); }

class MenusTest : public ::testing::Test {
protected:
    // The id is read before the survey is moved into the list. Reversed, the selection would read
    // a moved-from survey.
    void open(Survey survey) {
        app.selected.set(survey.id);
        app.surveys.edit([&](std::vector<Survey>& list) { list.push_back(std::move(survey)); });
    }
    // Each call builds new trees from the app's current state, so tests rebuild them after every
    // change they want the menus to reflect.
    MenuList plot() { return PlotMenus(app).roots(); }
    MenuList inversion() { return InversionMenus(app).roots(); }

    FakeToolkit toolkit;
    // The toolkit is declared first, so it is constructed before the app that takes its services.
    AppModel app{toolkit.services()};
};

TEST(MenuEntryTest, DisabledReplacesTheStateOfTheWholeSubtree) {
    MenuEntry leaf = MenuEntry::command("Leaf", [] {});
    leaf.enabled = false;
    const MenuEntry tree =
        MenuEntry::submenu("Top", {MenuEntry::submenu("Middle", {leaf}), MenuEntry::submenu("Empty", {})});

    // The flag replaces every entry's state instead of restoring it. The leaf that started
    // disabled comes back enabled after disabled(false).
    const MenuEntry off = tree.disabled(true);
    EXPECT_TRUE(all({off}, [](const MenuEntry& e) { return !e.enabled; }));
    const MenuEntry on = off.disabled(false);
    EXPECT_TRUE(all({on}, [](const MenuEntry& e) { return e.enabled; }));
    // The shape survives both passes: the empty submenu keeps an empty children list, and the
    // command leaf still has none.
    ASSERT_TRUE((*on.children)[1].children.has_value());
    EXPECT_TRUE((*on.children)[1].children->empty());
    EXPECT_FALSE((*(*on.children)[0].children)[0].children.has_value());

    // The empty middle group adds nothing, and no separator appears in the joined list for this
    // input.
    const MenuList joined = MenuEntries::buildBlock(
        {{MenuEntry::command("a", {}), MenuEntry::command("b", {})}, {}, {MenuEntry::command("c", {})}});
    EXPECT_THAT(titles(joined), ElementsAre("a", "b", "c"));
}

// With nothing loaded, the three roots stay enabled while every entry beneath them, at any depth,
// is disabled.
TEST_F(MenusTest, NothingOpenDisablesEveryPlotItemBelowTheRoots) {
    const MenuList roots = plot();
    EXPECT_THAT(titles(roots), ElementsAre("Plot Type", "Adjust Data", "Adjust Model"));
    for (const MenuEntry& root : roots) {
        EXPECT_TRUE(root.enabled);
        EXPECT_TRUE(all(*root.children, [](const MenuEntry& e) { return !e.enabled; })) << root.title;
    }
    EXPECT_THAT(titles(*roots[0].children), ElementsAre("Data Plot", "Response Plot", "Model Plot",
                                                        "Data and Response Plot", "Data, Response and Model Plot"));
}

// A model alone is not enough. Model Plot and Adjust Model wait for a response, and items that
// need data wait until a survey is open.
TEST_F(MenusTest, PlotTypeAndAdjustModelFollowDataResponseAndModel) {
    app.model.set(smallModel());
    // A new tree is built on each query, so every check sees the state as it is at that moment.
    auto enabled = [&](std::initializer_list<std::string> path) { return entry(plot(), path).enabled; };
    EXPECT_FALSE(enabled({"Plot Type", "Model Plot"}));
    EXPECT_TRUE(all(*entry(plot(), {"Adjust Model"}).children, [](const MenuEntry& e) { return !e.enabled; }));

    app.response.set(wennerSurvey());
    EXPECT_TRUE(enabled({"Plot Type", "Response Plot"}));
    EXPECT_TRUE(enabled({"Plot Type", "Model Plot"}));
    EXPECT_FALSE(enabled({"Plot Type", "Data Plot"}));
    EXPECT_FALSE(enabled({"Plot Type", "Data and Response Plot"}));
    EXPECT_TRUE(all(*entry(plot(), {"Adjust Model"}).children, [](const MenuEntry& e) { return e.enabled; }));

    open(wennerSurvey());
    EXPECT_TRUE(enabled({"Plot Type", "Data, Response and Model Plot"}));
    choose(plot(), {"Plot Type", "Data, Response and Model Plot"});
    EXPECT_EQ(app.plotType(), PlotType::All);
}

TEST_F(MenusTest, PlotMenusHaveTheirShapes) {
    open(wennerSurvey());
    app.model.set(smallModel());
    // The Label Text submenu begins with a separator rather than a command.
    EXPECT_TRUE(entry(plot(), {"Adjust Data", "Label Text"}).children->front().separator);
    EXPECT_EQ(entry(plot(), {"Adjust Model", "Boring Image"}).children->back().title, "Set Offset Boring Images");
    EXPECT_THAT(titles(*entry(plot(), {"Adjust Model"}).children),
                ElementsAre("1st Electrode Elevation", "Colorbar", "Electrode Label", "Label", "Model Mask", "Ratio",
                            "Text Size", "Title", "X-axis Label", "Y-axis Label", "Y-axis", "-",
                            "Reference Time-Lapse Model", "Time-Lapse Threshold", "-", "Read xlabel Reference",
                            "Read Line", "-", "Boring Image", "Rendering Soil Profile"));

    ImageOverlay a;
    a.id = "a";
    a.name = "log.png";
    // Both overlays are named "log.png", so only their ids tell the two entries apart.
    ImageOverlay b = a;
    b.id = "b";
    b.visible = false;
    app.overlays.set({a, b});
    const MenuList roots = plot();
    const MenuList& images = *entry(roots, {"Adjust Model", "Boring Image"}).children;
    EXPECT_THAT(titles(images), ElementsAre("Add Boring Image", "Delete Boring Images", "-", "Display Boring Images",
                                            "Set Offset Boring Images", "-", "log.png", "log.png"));
    // Each overlay entry's check mark mirrors that overlay's visibility: a is shown, b is hidden.
    EXPECT_EQ(images[6].checked, true);
    EXPECT_EQ(images[7].checked, false);
    // Showing b leaves a visible, so these entries are independent toggles, not a single choice.
    images[7].action();
    EXPECT_TRUE(app.overlays()[1].visible);
    EXPECT_TRUE(app.overlays()[0].visible);
    app.overlays.set({a});
    // The entry was built while b existed. Run after b is removed, it changes nothing.
    images[7].action();  // its overlay has gone
    EXPECT_EQ(app.overlays(), std::vector<ImageOverlay>{a});

    // Flips show no check mark and change the option each time.
    const MenuList flipped = plot();
    // A flip entry has no checked value at all, and each run inverts soilOnly: false to true, then
    // back to false through a rebuilt menu.
    const MenuEntry& soil = entry(flipped, {"Adjust Model", "Rendering Soil Profile"});
    EXPECT_FALSE(soil.checked.has_value());
    soil.action();
    EXPECT_TRUE(app.modelPlot().soilOnly);
    entry(plot(), {"Adjust Model", "Rendering Soil Profile"}).action();
    EXPECT_FALSE(app.modelPlot().soilOnly);
}

// With colors at 12, none of the Number of Color choices is checked.
TEST_F(MenusTest, ColorbarChoicesActOnTheirOwnRecord) {
    open(wennerSurvey());
    app.model.set(smallModel());
    app.modelPlot.edit([](PlotOptions& o) {
        o.colors = 12;
        o.colorbarTop = false;
    });
    app.dataPlot.edit([](PlotOptions& o) { o.colorbarTop = false; });
    EXPECT_TRUE(all(*entry(plot(), {"Adjust Model", "Colorbar", "Number of Color"}).children,
                    [](const MenuEntry& e) { return e.checked == false; }));
    choose(plot(), {"Adjust Model", "Colorbar", "Number of Color", "17"});
    // Choosing 17 twice still leaves 17, so a choice sets the value rather than toggling it.
    choose(plot(), {"Adjust Model", "Colorbar", "Number of Color", "17"});
    EXPECT_EQ(app.modelPlot().colors, 17);
    EXPECT_EQ(entry(plot(), {"Adjust Model", "Colorbar", "Number of Color", "17"}).checked, true);

    // The Top choice under Adjust Model changes only the model plot's options. The data plot's own
    // Top choice is needed to change it.
    choose(plot(), {"Adjust Model", "Colorbar", "Colorbar Location", "Top"});
    EXPECT_TRUE(app.modelPlot().colorbarTop);
    EXPECT_FALSE(app.dataPlot().colorbarTop);
    choose(plot(), {"Adjust Data", "Colorbar", "Colorbar Location", "Top"});
    EXPECT_TRUE(app.dataPlot().colorbarTop);
}

// Every accepted value is stored as it was typed, including 0 and -3. Padding, empty text, inf and
// nan are reported, while a cancel stays silent.
TEST_F(MenusTest, NumberEditorsParseStrictlyAndStoreWithoutRangeChecks) {
    open(wennerSurvey());
    struct Case {
        std::optional<std::string> typed;
        std::optional<double> stored;  // none: rejected or cancelled
        bool reported;
    };
    const std::vector<Case> cases = {
        {"2.5", 2.5, false}, {"1e1", 10, false}, {"-3", -3, false}, {"0", 0, false},   {" 2", {}, true},
        {"2 ", {}, true},    {"", {}, true},     {"inf", {}, true}, {"nan", {}, true}, {std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        // Options and error are reset for each case, so every case starts from the defaults.
        app.dataPlot.set(PlotOptions());
        app.error.set(std::nullopt);
        toolkit.typed = c.typed;
        choose(plot(), {"Adjust Data", "Ratio"});
        const std::string label = c.typed.value_or("(cancelled)");
        EXPECT_EQ(app.error().has_value(), c.reported) << label;
        if (c.reported) {
            EXPECT_EQ(*app.error(), "Please enter a valid number.");
        }
        // A rejected or cancelled entry leaves the default aspect and keeps it automatic. A stored
        // value turns automatic off.
        EXPECT_EQ(app.dataPlot().aspect, c.stored.value_or(PlotOptions().aspect)) << label;
        EXPECT_EQ(app.dataPlot().aspectAutomatic, !c.stored.has_value()) << label;
    }
    // Other number editors leave the automatic aspect alone; the prompt shows the current value.
    toolkit.typed = "14";
    // 14 is stored as the font size, and aspectAutomatic, still true from the last case, is not
    // touched.
    choose(plot(), {"Adjust Data", "Text Size"});
    EXPECT_EQ(app.dataPlot().fontSize, 14);
    EXPECT_TRUE(app.dataPlot().aspectAutomatic);
}

TEST_F(MenusTest, TextIntervalAndElevationEditors) {
    open(wennerSurvey());
    app.model.set(smallModel());
    // Empty text is accepted for a title and clears only the model plot's title.
    toolkit.typed = "";
    choose(plot(), {"Adjust Model", "Title"});
    EXPECT_EQ(app.modelPlot().title, "");
    EXPECT_EQ(app.dataPlot().title, PlotOptions().title);

    // "7.9" is cut to 7, and the accepted range is 1 to 100000 with both ends included. "0.5"
    // fails on range rather than on parsing, while "x" fails on parsing.
    const std::vector<std::pair<std::string, std::variant<int, std::string>>> intervals = {
        {"7.9", 7},
        {"100000", 100000},
        {"1", 1},
        {"0.5", "Enter an interval from 1 to 100000."},
        {"100001", "Enter an interval from 1 to 100000."},
        {"x", "Please enter a valid number."}};
    for (const auto& [typed, outcome] : intervals) {
        // The interval is reset to 5 so each rejected case can show it was left unchanged.
        app.modelPlot.edit([](PlotOptions& o) { o.electrodeInterval = 5; });
        app.error.set(std::nullopt);
        toolkit.typed = typed;
        choose(plot(), {"Adjust Model", "Electrode Label", "Label Every"});
        if (std::holds_alternative<int>(outcome)) {
            EXPECT_EQ(app.modelPlot().electrodeInterval, std::get<int>(outcome)) << typed;
            EXPECT_FALSE(app.error()) << typed;
        } else {
            EXPECT_EQ(app.modelPlot().electrodeInterval, 5) << typed;
            EXPECT_EQ(app.error(), std::get<std::string>(outcome)) << typed;
        }
    }

    // Cancelling leaves elevation off. A typed value of -12.5 is stored, turns elevation on and
    // sets the y-axis label.
    toolkit.typed = std::nullopt;
    choose(plot(), {"Adjust Model", "1st Electrode Elevation"});
    EXPECT_FALSE(app.modelPlot().elevation);
    toolkit.typed = "-12.5";
    choose(plot(), {"Adjust Model", "1st Electrode Elevation"});
    EXPECT_EQ(app.modelPlot().firstElevation, -12.5);
    EXPECT_TRUE(app.modelPlot().elevation);
    EXPECT_EQ(app.modelPlot().yLabel, "Elevation (m)");
}

// Without a survey, Proceed Inversion is the only entry disabled at any depth.
TEST_F(MenusTest, InversionItemsAreAvailableExceptWhileRunning) {
    MenuList roots = inversion();
    EXPECT_THAT(titles(roots), ElementsAre("Data Tools", "Model Tools", "Inversion"));
    EXPECT_FALSE(entry(roots, {"Inversion", "Proceed Inversion"}).enabled);
    EXPECT_TRUE(all(roots, [](const MenuEntry& e) { return e.title == "Proceed Inversion" || e.enabled; }));

    open(wennerSurvey());
    EXPECT_TRUE(entry(inversion(), {"Inversion", "Proceed Inversion"}).enabled);
    app.running.set(true);
    roots = inversion();
    const std::set<std::string> parents = {"Lambda Setting", "Stop Condition", "Time Lapse",
                                           "Increase Vertical Resolution"};
    for (const MenuEntry& root : roots) {
        EXPECT_TRUE(root.enabled);
        EXPECT_TRUE(all(*root.children, [&](const MenuEntry& e) {
            // || binds tighter than ?:, so separators and the four parent submenus must stay
            // enabled while every other entry below a root is disabled.
            return e.separator || parents.contains(e.title) ? e.enabled : !e.enabled;
        })) << root.title;
    }
}

TEST_F(MenusTest, InversionTitlesNameTheCurrentState) {
    // Divergence starts at 1. Choosing Searching On sets fixedLambda and divergence 3, and
    // Searching Off clears fixedLambda but keeps divergence at 3.
    app.settings.edit([](SolverSettings& s) { s.divergence = 1; });
    EXPECT_TRUE(findMenuEntry(inversion(), {"Inversion", "Lambda Setting", "Searching On"}));
    choose(inversion(), {"Inversion", "Lambda Setting", "Searching On"});
    EXPECT_TRUE(app.settings().fixedLambda);
    EXPECT_EQ(app.settings().divergence, 3);
    choose(inversion(), {"Inversion", "Lambda Setting", "Searching Off"});
    EXPECT_FALSE(app.settings().fixedLambda);
    EXPECT_EQ(app.settings().divergence, 3);

    // Automatic Correction is a checkable entry whose mark follows each choice: false before, true
    // after.
    EXPECT_EQ(entry(inversion(), {"Data Tools", "Automatic Correction"}).checked, false);
    choose(inversion(), {"Data Tools", "Automatic Correction"});
    EXPECT_EQ(entry(inversion(), {"Data Tools", "Automatic Correction"}).checked, true);

    // The Time Lapse entry's title follows the workflow mode.
    EXPECT_TRUE(findMenuEntry(inversion(), {"Inversion", "Time Lapse", "Time Lapse Off"}));
    app.settings.edit([](SolverSettings& s) { s.mode = WorkflowMode::timeLapse; });
    EXPECT_TRUE(findMenuEntry(inversion(), {"Inversion", "Time Lapse", "Time Lapse On"}));

    // Choosing the Repair Data title clears repair, and the entry is then titled Remove Data.
    choose(inversion(), {"Inversion", "Time Lapse", "Time Lapse Mode: Repair Data"});
    EXPECT_FALSE(app.settings().repair);
    EXPECT_TRUE(findMenuEntry(inversion(), {"Inversion", "Time Lapse", "Time Lapse Mode: Remove Data"}));

    // A cancelled choice clears a reference but keeps the vertical grid.
    app.settings.edit([](SolverSettings& s) {
        s.referenceData = "/data/ref.dat";
        s.verticalGrid = "/data/grid.txt";
    });
    choose(inversion(), {"Inversion", "Time Lapse", "Reference Data"});
    choose(inversion(), {"Model Tools", "Increase Vertical Resolution", "Manual"});
    EXPECT_FALSE(app.settings().referenceData);
    EXPECT_EQ(app.settings().verticalGrid, std::filesystem::path("/data/grid.txt"));
    // The toolkit records the file types asked for by each dialog, in order: dat and kpr for the
    // reference, then txt for the grid.
    EXPECT_THAT(toolkit.askedTypes, ElementsAre(ElementsAre("dat", "kpr"), ElementsAre("txt")));

    choose(inversion(), {"Data Tools", "Remove Electrode"});
    EXPECT_EQ(app.inversionInput(), InversionInput::electrode);
}

TEST_F(MenusTest, FileMenusOfBothWorkspaces) {
    bool terminated = false;
    // The menu is rebuilt on every call, with a terminate callback that only raises a flag.
    auto file = [&] { return fileMenuEntries(app, [&] { terminated = true; }); };
    Survey one = wennerSurvey(12, 100, 5, "One");
    one.source = "/data/one.dat";
    open(one);
    // With one survey open, Select Active File is absent.
    EXPECT_THAT(titles(file()), ElementsAre("Open File", "Append File", "-", "Add File", "-", "Save", "-", "Settings…",
                                            "Data Tools…", "-", "Exit"));
    open(wennerSurvey(12, 100, 5, "Two"));
    open(wennerSurvey(12, 100, 5, "Three"));
    const MenuList menu = file();
    const MenuEntry& select = entry(menu, {"Select Active File"});
    // Files are numbered from 1 and named by their source path when one is set, otherwise by their
    // name.
    EXPECT_THAT(titles(*select.children), ElementsAre("File 1: /data/one.dat", "File 2: Two", "File 3: Three"));
    (*select.children)[0].action();
    EXPECT_EQ(app.active()->name, "One");

    choose(file(), {"Settings…"});
    EXPECT_TRUE(app.showSettings());
    EXPECT_EQ(entry(file(), {"Settings…"}).shortcut, "Ctrl+,");
    // While running, Exit, Open File and the whole Select Active File subtree are disabled.
    app.running.set(true);
    EXPECT_FALSE(entry(file(), {"Exit"}).enabled);
    EXPECT_FALSE(entry(file(), {"Open File"}).enabled);
    EXPECT_TRUE(all({entry(file(), {"Select Active File"})}, [](const MenuEntry& e) { return !e.enabled; }));

    // The Plotting workspace has its own File list, and Open Data and Open Model stay enabled even
    // while running.
    app.workspace.set(Workspace::Plotting);
    EXPECT_THAT(titles(file()), ElementsAre("Open Data", "Open Response", "Open Model", "-", "Exit"));
    EXPECT_TRUE(entry(file(), {"Open Data"}).enabled);
    EXPECT_TRUE(entry(file(), {"Open Model"}).enabled);
    // Running Open Data while a calculation runs asks for no file.
    choose(file(), {"Open Data"});  // nothing while running
    EXPECT_TRUE(toolkit.askedTypes.empty());
    // Exit's action still calls the terminate callback.
    choose(file(), {"Exit"});
    EXPECT_TRUE(terminated);

    // With no surveys, Open Model is disabled, and the command roots are the plot menus.
    app.surveys.set({});
    EXPECT_FALSE(entry(file(), {"Open Model"}).enabled);
    EXPECT_THAT(titles(commandMenuRoots(app)), ElementsAre("Plot Type", "Adjust Data", "Adjust Model"));
}

}  // namespace
}  // namespace orvel::app::testing
