#pragma once

#include <functional>
#include <optional>
#include <string>

#include "orvel/app/AppModel.hpp"
#include "orvel/app/MenuEntry.hpp"

namespace orvel::app {

// The command menus of the "Plotting" workspace: "Plot Type", "Adjust Data"
// and "Adjust Model". Keeps no state: every tree is read from the store when
// it is built, every action reads it again when it runs.
class PlotMenus {
public:
    explicit PlotMenus(AppModel& store) : store_(store) {}

    MenuList roots() const;
    // A model is shown together with a survey or a response.
    bool hasModel() const;
    MenuList dataItems() const;
    MenuList modelItems() const;
    MenuList colorbar(bool model) const;

    // The option editors: a command whose action asks for one value with the
    // title as message and stores it into the field of the model record (true)
    // or the data record (false).
    MenuEntry number(const std::string& title, double PlotOptions::*field, bool model) const;
    MenuEntry text(const std::string& title, std::string PlotOptions::*field, bool model) const;
    // The prompt behind every editor: the text confirmed with "OK", or none.
    std::optional<std::string> input(const std::string& title, const std::string& current) const;

private:
    bool dataAvailable() const;
    MenuEntry elevationEditor() const;
    MenuEntry intervalEditor() const;
    MenuEntry boringImages() const;
    // A check item that sets the Boolean option of the record to the item's own value.
    MenuEntry choice(const std::string& title, bool model, bool PlotOptions::*field, bool value) const;

    AppModel& store_;
};

// The command menus of the "Inversion" workspace: "Data Tools", "Model Tools"
// and "Inversion". Every item is unavailable while a calculation runs.
class InversionMenus {
public:
    explicit InversionMenus(AppModel& store) : store_(store) {}

    MenuList roots() const;

private:
    AppModel& store_;
};

// What the toolkit does for the File menu's "Exit": ask the application to
// terminate.
using TerminateRequest = std::function<void()>;

// The File menu of the current workspace. Besides the commands of each
// workspace, the Inversion workspace's menu ends with "Settings…" and
// "Data Tools…" above "Exit", which open the settings and data-tools sheets.
MenuList fileMenuEntries(AppModel& store, const TerminateRequest& terminate);

// The command menus of the current workspace.
MenuList commandMenuRoots(AppModel& store);

// The six command-menu titles the menu bar manages.
const std::vector<std::string>& commandMenuTitles();

}  // namespace orvel::app
