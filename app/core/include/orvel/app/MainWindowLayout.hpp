#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvel/SolverSettings.hpp"

namespace orvel::app {

class AppModel;
enum class Workspace;

// The rules of the main window that need no toolkit: the left pane's width,
// the divider drag, the output-path panel's lines and the report pane's text.
namespace MainWindowLayout {

inline constexpr double minimumPaneWidth = 180;
// Room always left for the divider handle and the figure.
inline constexpr double figureReserve = 360;
inline constexpr double dividerWidth = 6;

// Left-pane width in a work area W wide: the stored (dragged) width of the
// workspace, else its share of W (33 % in Plotting, 24.5 % in Inversion),
// never below 180 and always leaving 360 for the handle and the figure.
double leftPaneWidth(double W, Workspace workspace, std::optional<double> stored);
// The width a divider drag gives: the width when the drag began plus its
// horizontal translation, clamped as above.
double dragWidth(double W, double dragStart, double translation);

// One line of the output-path panel; warning lines are drawn in red. A line
// naming a chosen file ends in its name and carries its whole path.
struct StatusLine {
    std::string text;
    bool warning = false;
    std::optional<std::filesystem::path> file;

    bool operator==(const StatusLine&) const = default;
};

// "Title: " and the file's name, else "Warning: " and the warning, else "Not selected".
StatusLine referenceStatus(const std::string& title, const std::optional<std::filesystem::path>& file,
                           const std::optional<std::string>& warning);
// The reference lines shown in time-lapse mode (none in other modes).
std::vector<StatusLine> referenceLines(const SolverSettings& settings);

// Whether the work area shows only white: no visible plot, or nothing open and
// no output folder chosen.
bool workAreaBlank(const AppModel& app);
// The report pane's text: the data information, then a blank line and the log
// when there is one.
std::string reportText(const AppModel& app);

// What the report pane does with a new text.
enum class ReportUpdate { none, replace, replaceAndScroll };
ReportUpdate reportUpdate(const std::string& old, const std::string& text);

// The window's title.
std::string windowTitle();

// Sizes and places in pixels of the screen.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowRect&) const = default;
};
// What the window manager adds around the window (title bar, borders).
struct WindowFrame {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

inline constexpr int defaultWindowWidth = 1512;
inline constexpr int defaultWindowHeight = 920;

// Where a fresh window goes, its frame excluded: 1512 x 920, narrowed to what
// the screen's available area leaves inside the frame, never below the
// window's minimum; centred in the area, and a window larger than the area
// starts at its top-left corner so that its title bar stays on the screen.
WindowRect freshWindowGeometry(const WindowRect& available, const WindowFrame& frame, int minimumWidth,
                               int minimumHeight);

}  // namespace MainWindowLayout

}  // namespace orvel::app
