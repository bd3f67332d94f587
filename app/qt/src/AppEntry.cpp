#include "orvel/qt/AppEntry.hpp"

#include <QKeySequence>
#include <QMenuBar>
#include <QPalette>
#include <QShortcut>
#include <QStyleFactory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orvel/app/AppModel.hpp"
#include "orvel/qt/FigureAppearance.hpp"
#include "orvel/qt/MainWindowStyle.hpp"
#include "orvel/qt/MainWindow.hpp"
#include "orvel/qt/MenuBar.hpp"
#include "orvel/qt/QtServices.hpp"

namespace orvel::qt {

void applyLightAppearance(QApplication& application) {
    application.setStyle(QStyleFactory::create("Fusion"));
    QPalette palette;
    const QColor window(236, 236, 236);
    const QColor text(0, 0, 0);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::AlternateBase, QColor(245, 245, 245));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, QColor(246, 246, 246));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 220));
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Highlight, QColor(48, 140, 198));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, QColor(128, 128, 128));
        palette.setColor(group, QPalette::Link, QColor(0, 102, 204));
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor(245, 245, 245));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(150, 150, 150));
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(240, 240, 240));
    application.setPalette(palette);
    application.setFont(interfaceFont());
}

namespace {

// The signal handler only writes a byte into this pair; the notifier on the
// other end quits on the event loop's thread.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    if (signalPipe[0] < 0) return;
    const ssize_t written = ::write(signalPipe[0], &byte, 1);
    static_cast<void>(written);  // a full pipe already holds a quit request
}

}  // namespace

// Not quit(): that first asks every window to close and gives up when one
// refuses, as the progress window does while a calculation runs.
void quitApplication() { QCoreApplication::exit(0); }

QuitHandling::QuitHandling(app::AppModel& app, MainWindow& window) : QObject(&window) {
    // Cancels and waits once the loop has ended, whatever ended it.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [&app] { app.quit(); });
    window.setCloseHandler(&quitApplication);
    auto* shortcut = new QShortcut(QKeySequence::Quit, &window);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, &quitApplication);

    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    for (const int end : signalPipe) ::fcntl(end, F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [] {
        char bytes[16];
        while (::read(signalPipe[1], bytes, sizeof bytes) > 0) {}
        quitApplication();
    });
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGINT, &action, &previousInt_);
}

QuitHandling::~QuitHandling() {
    if (!notifier_) return;
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
}

int runApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orvel-ERT");
    QApplication::setApplicationVersion("2.10.0");
    FigureAppearance::registerFonts();
    applyLightAppearance(application);

    // Declared in this order so the window goes before the state and the
    // state before the services its functions point into.
    QtServices services;
    app::AppModel model(services.services());
    MainWindow window(model);
    services.setParentWindow(&window);
    MenuBar menus(model, window.menuBar(), &window, &quitApplication);
    QuitHandling quitting(model, window);
    window.placeOnScreen();
    window.show();
    return QApplication::exec();
}

}  // namespace orvel::qt
