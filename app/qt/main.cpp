// Orvel-ERT: the desktop application.
#include "orvel/qt/AppEntry.hpp"

int main(int argc, char** argv) { return orvel::qt::runApplication(argc, argv); }
