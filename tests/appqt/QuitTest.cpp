// Quitting during a calculation, in every way a user or the system can: the
// event loop ends, the run is cancelled within the bounded wait, no worker
// process is left and nothing of the cancelled run is applied after the quit.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QShortcut>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "appqt/QtTestSupport.hpp"
#include "orvel/qt/AppEntry.hpp"
#include "orvel/qt/MainWindow.hpp"
#include "orvel/qt/MenuBar.hpp"
#include "orvel/qt/QtServices.hpp"
#include "support/TestFolder.hpp"

namespace orvel::qt::testing {
namespace {

namespace fs = std::filesystem;

// The processes whose parent is this test program and that have not ended.
std::vector<int> childProcesses() {
    std::vector<int> children;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the command may hold spaces and brackets.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && state != 'Z') children.push_back(std::stoi(name));
    }
    return children;
}

enum class Way { closeButton, quitShortcut, terminateSignal, interruptSignal };

void quitBy(Way way, MainWindow& window) {
    switch (way) {
        case Way::closeButton:
            window.close();
            return;
        case Way::quitShortcut:
            for (QShortcut* shortcut : window.findChildren<QShortcut*>()) {
                if (shortcut->key() == QKeySequence(QKeySequence::Quit)) emit shortcut->activated();
            }
            return;
        case Way::terminateSignal:
            std::raise(SIGTERM);
            return;
        case Way::interruptSignal:
            std::raise(SIGINT);
            return;
    }
}

// Starts a run of a 24-electrode line with the worker found beside a program
// in `folder`, quits by `way` once the worker process runs and returns the
// event loop's exit code (2 when it did not end within a minute).
int quitDuringRun(const TestFolder& folder, const fs::path& worker, Way way) {
    application();
    fs::create_directories(folder.path() / "bin");
    fs::create_symlink(worker, folder.path() / "bin" / "orvelert-worker");
    QtServices services;
    app::AppServices s = services.services();
    s.executablePath = [&folder] { return folder.path() / "bin" / "Orvel-ERT"; };
    auto app = std::make_unique<app::AppModel>(s);
    const fs::path data = folder / "line.kpr";
    figure::fixtures::sectionSurvey(24, 1).writeKPR(data);
    app->loadData({data}, false);
    app->outputOverride.set(folder.path() / "out");

    int code = -1;
    std::optional<ResistivityModel> modelAtQuit;
    {
        // As in the application: the menu bar shows the progress window,
        // which refuses to close while the calculation runs.
        MainWindow window(*app);
        services.setParentWindow(&window);
        MenuBar menus(*app, window.menuBar(), &window, &quitApplication);
        // What the run had shown when the application began to quit: an
        // iteration's model may arrive before the quit on a busy machine and is
        // shown as usual; nothing may change it afterwards. Connected before
        // the quit handling, so it sees the state before the cancel.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &window,
                         [&] { modelAtQuit = app->model(); });
        QuitHandling quitting(*app, window);
        window.show();
        app->beginRun();
        EXPECT_TRUE(app->running()) << app->error().value_or("");

        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            if (childProcesses().empty()) return;
            poll.stop();
            quitBy(way, window);
        });
        poll.start();
        QTimer::singleShot(0, &window, [&] { EXPECT_NE(menus.progressWindow(), nullptr); });
        QTimer::singleShot(std::chrono::minutes(1), &window, [] { QCoreApplication::exit(2); });
        code = QCoreApplication::exec();
    }
    // Whatever the cancelled run still posted is applied now, or dropped.
    for (int k = 0; k < 10; ++k) QCoreApplication::processEvents();
    EXPECT_EQ(app->status(), "Cancelling…");
    EXPECT_TRUE(app->results().empty());
    EXPECT_EQ(app->model().has_value(), modelAtQuit.has_value());
    if (app->model() && modelAtQuit) {
        EXPECT_EQ(app->model()->rho, modelAtQuit->rho);
    }
    EXPECT_EQ(app->error(), std::nullopt);
    EXPECT_TRUE(childProcesses().empty());
    app.reset();
    return code;
}

TEST(Quit, EveryWayOfQuittingDuringAFakeRunEndsTheLoopAndTheWorker) {
    // The fake worker ignores the terminate signal, so the runner has to kill it.
    TestFolder folder;
    const std::string plan = folder.write("plan.json", R"({"*": {"hang": 60}})");
    setenv("ORVEL_FAKE_PLAN", plan.c_str(), 1);
    for (const Way way : {Way::closeButton, Way::quitShortcut, Way::terminateSignal, Way::interruptSignal}) {
        SCOPED_TRACE(static_cast<int>(way));
        TestFolder run;
        EXPECT_EQ(quitDuringRun(run, ORVEL_FAKE_WORKER, way), 0);
    }
    unsetenv("ORVEL_FAKE_PLAN");
    // The handlers are gone with the window: the default actions are back.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(Quit, ClosingTheWindowDuringARealRunEndsTheLoopAndTheWorker) {
    TestFolder folder;
    EXPECT_EQ(quitDuringRun(folder, ORVEL_WORKER, Way::closeButton), 0);
}

}  // namespace
}  // namespace orvel::qt::testing
