#pragma once

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <functional>

namespace orvel::app {
class AppModel;
}

namespace orvel::qt {

class MainWindow;

// The look every window of the application shares: the Fusion style and a
// fixed light palette, so that a dark desktop theme does not leak in.
void applyLightAppearance(QApplication& application);

// Every way of quitting ends the event loop the same way: the main window's
// close button, the quit shortcut, File › Exit (through quitApplication) and
// SIGTERM or SIGINT. When the loop ends, the state cancels a running
// calculation and waits boundedly for it, so the process ends with no worker.
// Signal handlers are installed for the object's life and restored after it.
class QuitHandling : public QObject {
public:
    QuitHandling(app::AppModel& app, MainWindow& window);
    ~QuitHandling() override;

    QuitHandling(const QuitHandling&) = delete;
    QuitHandling& operator=(const QuitHandling&) = delete;

private:
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
};

// Ends the application's event loop (and so the application).
void quitApplication();

// The application: one state object, one main window with its menu bar, until
// the window's event loop ends. Returns the loop's exit code.
int runApplication(int argc, char** argv);

}  // namespace orvel::qt
