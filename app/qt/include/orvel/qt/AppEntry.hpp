#pragma once

#include <QApplication>

namespace orvel::qt {

// The look every window of the application shares: the Fusion style and a
// fixed light palette, so that a dark desktop theme does not leak in.
void applyLightAppearance(QApplication& application);

// The application: one state object, one main window with its menu bar, until
// the window's event loop ends. Returns the loop's exit code.
int runApplication(int argc, char** argv);

}  // namespace orvel::qt
