#pragma once

#include <array>
#include <string>

namespace orvel::app {

// The lines of the "Calculation running" panel: the state word with the
// elapsed seconds, the latest status and the seconds since the last update.
// Line breaks inside the status show as spaces, so the panel always has
// exactly three lines and keeps one height for the whole run.
std::array<std::string, 3> progressLines(const std::string& progressText);

}  // namespace orvel::app
