/*
 * Keeps a QMenuBar in step with the app model: File and Edit menus owned here, plus command menus
 * whose titles and contents come from app::commandMenuRoots. Menus are filled lazily: each
 * aboutToShow rebuilds its entries from the model through refill and append, so enabled and
 * checked states are read when the menu opens. A model observer tracks the workspace and running
 * flags. A workspace change, or focus moving to another window, schedules one deferred reconcile
 * of the bar's top-level items. A change in running creates or dismisses the ProgressWindow on the
 * next event-loop turn.
 */
#include "orvel/qt/MenuBar.hpp"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QKeySequence>
#include <QTimer>

#include "orvel/app/MenuTrees.hpp"
#include "orvel/qt/MainWindowProgress.hpp"

namespace orvel::qt {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The first top-level action of the bar with the title; null when none.
QAction* topLevel(QMenuBar* bar, const QString& title) {
    for (QAction* action : bar->actions()) {
        // Separators are skipped and only the first match is returned, so a duplicate title
        // further along is ignored.
        if (!action->isSeparator() && action->text() == title) return action;
    }
    return nullptr;
}

// The Edit menu's commands go to the focused widget when it has the slot.
void sendToFocus(const char* slot) {
    QWidget* focus = QApplication::focusWidget();
    // The slot is looked up in normalized form, so a focus widget without it, such as a button,
    // gets no call at all.
    if (focus && focus->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(slot)) >= 0) {
        // invokeMethod wants the bare name, so "copy()" is cut to "copy".
        const QByteArray name = QByteArray(slot).left(QByteArray(slot).indexOf('('));
        QMetaObject::invokeMethod(focus, name.constData());
    }
}

}  // namespace

MenuBar::MenuBar(app::AppModel& app, QMenuBar* bar, QWidget* mainWindow, std::function<void()> terminate)
    : QObject(bar), app_(app), bar_(bar), mainWindow_(mainWindow), terminate_(std::move(terminate)) {
    fileMenu_ = new QMenu("File", bar);
    fileMenu_->setObjectName("menu:File");
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] { refill(fileMenu_); });

    editMenu_ = new QMenu("Edit", bar);
    editMenu_->setObjectName("menu:Edit");
    struct Edit {
        const char* title;
        QKeySequence::StandardKey key;
        const char* slot;
    };
    for (const Edit& e : {Edit{"Copy", QKeySequence::Copy, "copy()"}, Edit{"Paste", QKeySequence::Paste, "paste()"},
                          Edit{"Select All", QKeySequence::SelectAll, "selectAll()"}}) {
        QAction* action = editMenu_->addAction(e.title);
        action->setShortcut(e.key);
        // Text widgets handle these keys themselves; the menu item serves the pointer.
        action->setShortcutContext(Qt::WidgetShortcut);
        // Copied out so the lambda keeps the literal's pointer and not a reference to the loop's
        // temporary Edit.
        const char* slot = e.slot;
        connect(action, &QAction::triggered, this, [slot] { sendToFocus(slot); });
    }

    // A window that becomes active may come with a changed bar: check it once.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::focusWindowChanged, this, [this] { scheduleReconciliation(); });
    }
    observer_ = app_.observe([this] { stateChanged(); });
    // reconcile runs directly so the bar is complete before the first event-loop turn.
    // stateChanged then records the current workspace and running flags, acting on any difference
    // from their initial values as it would on a later change.
    reconcile();
    stateChanged();
}

MenuBar::~MenuBar() {
    app_.removeObserver(observer_);
    // progress_ is a guarded pointer, so a window already destroyed along with its parent reads as
    // null here and is not deleted again.
    if (progress_) delete progress_.data();
}

QMenu* MenuBar::commandMenu(const std::string& title) const {
    const auto found = commandMenus_.find(title);
    return found == commandMenus_.end() ? nullptr : found->second;
}

QWidget* MenuBar::progressWindow() const { return progress_.data(); }

void MenuBar::stateChanged() {
    if (lastWorkspace_ != app_.workspace()) {
        lastWorkspace_ = app_.workspace();
        scheduleReconciliation();
    }
    if (lastRunning_ != app_.running()) {
        lastRunning_ = app_.running();
        const bool running = app_.running();
        // Shown or removed after the publishing change has completed.
        QPointer<MenuBar> self(this);
        // The running value is captured at change time, so quick on/off flips queue their calls in
        // order. The guard skips the call if this MenuBar is gone before the timer fires.
        QTimer::singleShot(0, this, [self, running] {
            if (self) self->showProgress(running);
        });
    }
}

void MenuBar::scheduleReconciliation() {
    // Requests are coalesced: any number of them before the next event-loop turn lead to a single
    // reconcile. The timer's context is this, so the pending call is dropped if the MenuBar is
    // destroyed.
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        reconcile();
    });
}

void MenuBar::reconcile() {
    if (!bar_) return;
    ++reconciliations_;
    QMenuBar* bar = bar_;

    // File and Edit first, in this order.
    QAction* file = topLevel(bar, "File");
    if (!file) {
        const QList<QAction*> actions = bar->actions();
        QAction* before = actions.isEmpty() ? nullptr : actions.first();
        // Inserting before the current first action puts File at index 0; on an empty bar, a null
        // "before" appends it.
        bar->insertMenu(before, fileMenu_);
    } else if (file->menu() != fileMenu_) {
        file->setMenu(fileMenu_);
    }
    QAction* edit = topLevel(bar, "Edit");
    if (!edit) {
        const QList<QAction*> actions = bar->actions();
        // File exists by now, so Edit goes just after it. Example: for the bar [File, Tools], at
        // is 1 and Edit is inserted before Tools; at the end of the list, null appends.
        const int at = static_cast<int>(actions.indexOf(topLevel(bar, "File"))) + 1;
        bar->insertMenu(at < actions.size() ? actions[at] : nullptr, editMenu_);
    } else if (edit->menu() != editMenu_) {
        edit->setMenu(editMenu_);
    }
    for (QAction* action : bar->actions()) {
        const QString t = action->text();
        // View, Window and Help are removed by title, whatever added them. actions() returns a
        // copy, so removing while looping is fine.
        if (t == "View" || t == "Window" || t == "Help") bar->removeAction(action);
    }

    const app::MenuList roots = app::commandMenuRoots(app_);
    for (QAction* action : bar->actions()) {
        const std::string t = action->text().toStdString();
        const auto& managed = app::commandMenuTitles();
        const bool isCommand = std::find(managed.begin(), managed.end(), t) != managed.end();
        const bool wanted =
            std::any_of(roots.begin(), roots.end(), [&](const app::MenuEntry& r) { return r.title == t; });
        // Only titles listed in commandMenuTitles are ever removed here, so other menus on the bar
        // stay. A command menu goes once the current roots no longer include it.
        if (isCommand && !wanted) bar->removeAction(action);
    }
    for (const app::MenuEntry& root : roots) {
        // One QMenu is cached per title even while it is off the bar, so a root that returns is
        // re-added with the same menu and connection.
        QMenu*& menu = commandMenus_[root.title];
        if (!menu) {
            menu = new QMenu(qs(root.title), bar);
            menu->setObjectName(qs("menu:" + root.title));
            QMenu* target = menu;
            connect(menu, &QMenu::aboutToShow, this, [this, target] { refill(target); });
        }
        QAction* existing = topLevel(bar, qs(root.title));
        if (!existing) {
            // New command menus are appended after whatever the bar already holds, in the order of
            // roots.
            bar->addMenu(menu);
        } else if (existing->menu() != menu) {
            existing->setMenu(menu);
        }
    }
}

void MenuBar::refill(QMenu* menu) {
    // The submenus and actions of the previous filling go first.
    for (QMenu* child : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    for (QAction* action : menu->actions()) {
        menu->removeAction(action);
        // Only actions this menu owns are deleted; any other action is just detached.
        if (action->parent() == menu) delete action;
    }
    app::MenuList entries;
    if (menu == fileMenu_) {
        entries = app::fileMenuEntries(app_, terminate_);
    } else {
        const app::MenuList roots = app::commandMenuRoots(app_);
        const auto root = std::find_if(roots.begin(), roots.end(),
                                       [&](const app::MenuEntry& r) { return qs(r.title) == menu->title(); });
        // A menu whose root has vanished, or has no children, is left empty.
        if (root == roots.end() || !root->children) return;
        entries = *root->children;
    }
    for (const app::MenuEntry& entry : entries) append(entry, menu);
}

void MenuBar::append(const app::MenuEntry& entry, QMenu* menu) {
    if (entry.separator) {
        menu->addSeparator();
        return;
    }
    QAction* action = nullptr;
    if (entry.children) {
        auto* submenu = new QMenu(qs(entry.title), menu);
        for (const app::MenuEntry& child : *entry.children) append(child, submenu);
        // The submenu owns its menuAction; the parent menu only shows it.
        action = submenu->menuAction();
        menu->addAction(action);
    } else {
        action = new QAction(qs(entry.title), menu);
        if (entry.action) {
            // The action runs after the menu has closed, on the main thread.
            std::function<void()> run = entry.action;
            // The connection's context is the action itself, so it ends when a later refill
            // deletes the action.
            QObject::connect(action, &QAction::triggered, action, [run] { run(); });
        }
        if (!entry.shortcut.empty()) {
            // Shown in the menu; the window's own shortcut acts while the menu is closed.
            action->setShortcut(QKeySequence(qs(entry.shortcut)));
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        menu->addAction(action);
    }
    action->setEnabled(entry.enabled);
    // The action is checkable only when the entry carries a checked value; an empty optional
    // leaves a plain action.
    if (entry.checked) {
        action->setCheckable(true);
        action->setChecked(*entry.checked);
    }
}

void MenuBar::showProgress(bool running) {
    if (!running) {
        if (progress_) {
            progress_->hide();
            // Hidden at once so it disappears now, while the actual deletion waits for the event
            // loop.
            progress_->deleteLater();
        }
        progress_ = nullptr;
        return;
    }
    // A repeated true while a window exists changes nothing, so at most one progress window is
    // shown.
    if (progress_) return;
    progress_ = new ProgressWindow(app_, mainWindow_);
    // With no main window the progress window is top-level and keeps its default position.
    if (mainWindow_) {
        progress_->placeOverParent();
    }
    progress_->show();
    progress_->raise();
    progress_->activateWindow();
}

}  // namespace orvel::qt
