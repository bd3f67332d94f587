#pragma once

#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "orvel/app/AppModel.hpp"
#include "orvel/app/MenuEntry.hpp"

namespace orvel::qt {

class ProgressWindow;

// Keeps a menu bar in shape: "File", "Edit", then the command menus of the
// current workspace. One QMenu per command-menu title is made once and reused;
// the File menu and every command menu are refilled from a fresh entry tree
// each time they are about to open. Rebuilds of the bar are coalesced: any
// number of requests within one turn of the event loop cause one rebuild. It
// also shows the "Calculation running" window while a calculation runs.
class MenuBar : public QObject {
    Q_OBJECT

public:
    // Neither the state nor the bar is owned; the state must outlive this object.
    MenuBar(app::AppModel& app, QMenuBar* bar, QWidget* mainWindow, std::function<void()> terminate);
    ~MenuBar() override;

    // Rebuilds the bar now / on the event loop's next turn (at most one pending).
    void reconcile();
    void scheduleReconciliation();
    // Number of rebuilds so far.
    int reconciliations() const { return reconciliations_; }

    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    // The command menu made for the title, or null.
    QMenu* commandMenu(const std::string& title) const;
    // The progress window while it is shown, else null.
    QWidget* progressWindow() const;

    // Turns one entry into actions of the menu.
    static void append(const app::MenuEntry& entry, QMenu* menu);

private:
    void refill(QMenu* menu);
    void stateChanged();
    void showProgress(bool running);

    app::AppModel& app_;
    QPointer<QMenuBar> bar_;
    QPointer<QWidget> mainWindow_;
    std::function<void()> terminate_;
    app::ChangeNotifier::ObserverID observer_ = 0;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    std::map<std::string, QMenu*> commandMenus_;
    bool scheduled_ = false;
    int reconciliations_ = 0;
    std::optional<app::Workspace> lastWorkspace_;
    std::optional<bool> lastRunning_;
    QPointer<ProgressWindow> progress_;
};

}  // namespace orvel::qt
