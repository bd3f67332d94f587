// The Inversion workspace's command menus, the File menus of both workspaces
// and the choice of command menus per workspace.

#include "orvel/app/MenuTrees.hpp"

namespace orvel::app {

namespace {

// Sets one field of the solver settings through the published record.
template <class T>
void setSetting(AppModel& store, T SolverSettings::*field, T value) {
    // Works for any field through a pointer to member, e.g. setSetting(store,
    // &SolverSettings::repair, true). The write happens inside settings.edit, not on the const
    // reference that settings() returns.
    store.settings.edit([&](SolverSettings& settings) { settings.*field = std::move(value); });
}

// Calls choose with false as its second argument, as the File menu's Open does, and keeps only the
// first path. An empty result stands for a cancelled choice.
std::optional<std::filesystem::path> chooseOne(AppModel& store, const std::vector<std::string>& types) {
    const std::vector<std::filesystem::path> chosen = store.choose(types, false);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

}  // namespace

// Builds the three Inversion menus from running and settings as they are now, for titles, checks
// and enabling. The actions read the store again when they are chosen, so they act on current
// values rather than on this snapshot.
MenuList InversionMenus::roots() const {
    // The actions capture this raw pointer, so the AppModel must outlive the returned entries.
    AppModel* store = &store_;
    const bool running = store_.running();
    const SolverSettings& settings = store_.settings();
    // While a calculation runs, every wrapped item is greyed out. Separators and the unwrapped
    // submenus stay enabled, though their wrapped children do not.
    auto item = [running](MenuEntry entry) { return entry.disabled(running); };
    // Choosing a sheet item only sets inversionInput to that kind.
    auto sheet = [store](InversionInput kind) { return [store, kind] { store->inversionInput.set(kind); }; };
    auto title = [](InversionInput kind) { return std::string(inversionInputName(kind)); };
    auto sheetItem = [&](InversionInput kind) { return item(MenuEntry::command(title(kind), sheet(kind))); };

    MenuList dataTools = {
        item(MenuEntry::check("Automatic Correction", settings.automaticCorrection,
                              [store] {
                                  // Reads the current value when the item is chosen, not the one
                                  // captured when the menu was built, so a stale menu still
                                  // toggles correctly.
                                  setSetting(*store, &SolverSettings::automaticCorrection,
                                             !store->settings().automaticCorrection);
                              })),
        sheetItem(InversionInput::acTolerance),
        MenuEntry::line(),
        item(MenuEntry::command("Correct Electrode Position (TRN)", [store] { store->correctTerrain(false); })),
        item(MenuEntry::command("Correct Electrode Position (UTM)", [store] { store->correctTerrain(true); })),
        MenuEntry::line(),
        sheetItem(InversionInput::filterValue),
        sheetItem(InversionInput::electrode),
    };

    MenuList modelTools = {
        item(MenuEntry::command("Prior Model", [store] { store->openModel(false); })),
        MenuEntry::submenu("Increase Vertical Resolution",
                           {item(MenuEntry::command("Automatic Increase", [store] { store->autoGrid(); })),
                            item(MenuEntry::command("Manual",
                                                    [store] {
                                                        // A cancelled choice keeps the earlier grid file.
                                                        if (auto file = chooseOne(*store, {"txt"})) {
                                                            setSetting(*store, &SolverSettings::verticalGrid,
                                                                       std::optional<std::filesystem::path>(*file));
                                                        }
                                                    }))}),
        sheetItem(InversionInput::initialRho),
    };

    // The field pointer selects referenceData or referenceResponse, so both items share one
    // action.
    auto reference = [store](std::optional<std::filesystem::path> SolverSettings::*field) {
        // A cancelled choice removes the earlier one.
        return [store, field] { setSetting(*store, field, chooseOne(*store, {"dat", "kpr"})); };
    };
    const bool timeLapse = settings.mode == WorkflowMode::timeLapse;
    // The titles below show the state when the menu was built: e.g. "Time Lapse On" while
    // timeLapse is true. Proceed Inversion is disabled while running and also when no survey is
    // loaded.
    MenuList inversion = {
        MenuEntry::submenu("Lambda Setting",
                           {sheetItem(InversionInput::lambda),
                            item(MenuEntry::command(settings.fixedLambda ? "Searching Off" : "Searching On",
                                                    [store] {
                                                        // Searching is on while lambda is not fixed: the choice
                                                        // switches it.
                                                        const bool searching = !store->settings().fixedLambda;
                                                        store->settings.edit([&](SolverSettings& s) {
                                                            // With fixedLambda true, searching is false and this
                                                            // call passes true.
                                                            s.setLambdaSearching(!searching);
                                                        });
                                                    }))}),
        MenuEntry::submenu("Stop Condition",
                           {sheetItem(InversionInput::divergence), sheetItem(InversionInput::iterations)}),
        MenuEntry::line(),
        item(MenuEntry::command(store_.pciEnabled() ? "Pattern-Constrained On" : "Pattern-Constrained Off",
                                [store] { store->togglePCI(); })),
        MenuEntry::submenu(
            "Time Lapse",
            {item(MenuEntry::command(timeLapse ? "Time Lapse On" : "Time Lapse Off",
                                     [store] { store->toggleTimeLapse(); })),
             MenuEntry::line(), item(MenuEntry::command("Reference Data", reference(&SolverSettings::referenceData))),
             item(MenuEntry::command("Reference Response", reference(&SolverSettings::referenceResponse))),
             MenuEntry::line(),
             item(MenuEntry::command(
                 settings.repair ? "Time Lapse Mode: Repair Data" : "Time Lapse Mode: Remove Data",
                 [store] { setSetting(*store, &SolverSettings::repair, !store->settings().repair); })),
             sheetItem(InversionInput::threshold)}),
        MenuEntry::line(),
        sheetItem(InversionInput::saveName),
        item(MenuEntry::command("Save Path", [store] { store->selectOutput(); })),
        MenuEntry::line(),
        MenuEntry::command("Proceed Inversion",
                           [store] {
                               // Checked again when chosen, since a run may have started after the
                               // menu was built, so beginRun is not entered twice from this item.
                               if (store->running()) return;
                               store->beginRun();
                           })
            .disabled(running || store_.surveys().empty()),
    };

    return {MenuEntry::submenu("Data Tools", std::move(dataTools)),
            MenuEntry::submenu("Model Tools", std::move(modelTools)),
            MenuEntry::submenu("Inversion", std::move(inversion))};
}

// Builds the File menu for the current workspace. The Plotting version disables nothing because of
// a run. The Inversion version greys out opening, appending, adding, file selection, saving and
// exit during a run.
MenuList fileMenuEntries(AppModel& store, const TerminateRequest& terminate) {
    AppModel* model = &store;
    const bool running = store.running();
    // Opening checks the calculation again: it may have started while the menu was open.
    auto open = [model](bool add) {
        return [model, add] {
            if (model->running()) return;
            const std::vector<std::filesystem::path> chosen = model->choose({"dat", "kpr"}, false);
            if (!chosen.empty()) model->loadData(chosen, add);
        };
    };
    // Exit does nothing when no terminate callback was given.
    auto exit = [terminate] {
        if (terminate) terminate();
    };

    if (store.workspace() != Workspace::Inversion) {
        // A model can be opened only once data or a response is loaded.
        const bool dataOrResponse = store.active() != nullptr || store.response().has_value();
        return {
            MenuEntry::command("Open Data", open(false)),
            MenuEntry::command("Open Response", [model] { model->openResponse(); }),
            MenuEntry::command("Open Model", [model] { model->openModel(false); }).disabled(!dataOrResponse),
            MenuEntry::line(),
            MenuEntry::command("Exit", exit),
        };
    }

    MenuList entries = {
        MenuEntry::command("Open File", open(false)).disabled(running),
        MenuEntry::command("Append File", [model] { model->inversionInput.set(InversionInput::append); })
            .disabled(running),
        MenuEntry::line(),
        MenuEntry::command("Add File", open(true)).disabled(running),
    };
    // The active-file list appears only with two or more surveys; with one there is nothing to
    // switch to.
    if (store.surveys().size() > 1) {
        MenuList files;
        int number = 1;
        for (const Survey& survey : store.surveys()) {
            // A survey with no source file is listed by its name. Numbers start at 1, in the order
            // of surveys().
            const std::string path = survey.source ? survey.source->string() : survey.name;
            // The survey is captured as a copy, so the action still carries it if the list changes
            // before the item is chosen.
            files.push_back(MenuEntry::command("File " + std::to_string(number++) + ": " + path,
                                               [model, survey, path] { model->selectActiveSurvey(survey, path); }));
        }
        entries.push_back(MenuEntry::submenu("Select Active File", std::move(files)).disabled(running));
    }
    // Settings and Data Tools stay enabled during a run; they only set flags on the store.
    MenuEntry settings = MenuEntry::command("Settings…", [model] { model->showSettings.set(true); });
    settings.shortcut = "Ctrl+,";
    entries.insert(entries.end(), {
                                      MenuEntry::line(),
                                      MenuEntry::command("Save", [model] { model->saveData(); }).disabled(running),
                                      MenuEntry::line(),
                                      settings,
                                      MenuEntry::command("Data Tools…", [model] { model->showDataTools.set(true); }),
                                      MenuEntry::line(),
                                      MenuEntry::command("Exit", exit).disabled(running),
                                  });
    return entries;
}

// Any workspace other than Inversion gets the plotting menus.
MenuList commandMenuRoots(AppModel& store) {
    if (store.workspace() == Workspace::Inversion) return InversionMenus(store).roots();
    return PlotMenus(store).roots();
}

// Lists the titles of every command menu of both workspaces in menu order: the first three are the
// Inversion roots, the last three the plotting roots. The static list is built once.
const std::vector<std::string>& commandMenuTitles() {
    static const std::vector<std::string> titles = {"Data Tools", "Model Tools", "Inversion",
                                                    "Plot Type",  "Adjust Data", "Adjust Model"};
    return titles;
}

}  // namespace orvel::app
