#include "orvel/qt/AppEntry.hpp"

#include <QMenuBar>
#include <QPalette>
#include <QStyleFactory>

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
    MenuBar menus(model, window.menuBar(), &window, [] { QApplication::quit(); });

    // Quitting cancels a running calculation and waits briefly for it.
    QObject::connect(&application, &QApplication::aboutToQuit, [&model] { model.quit(); });
    window.show();
    return QApplication::exec();
}

}  // namespace orvel::qt
