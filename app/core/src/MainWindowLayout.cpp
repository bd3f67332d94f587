/*
 * Holds the geometry and text rules of the main window. Pane widths are clamped between a minimum
 * and the space kept for the figure. It also builds the status lines for time-lapse reference
 * files, decides when the work area is blank and how the report text changes, and places a fresh
 * window on screen.
 */
#include "orvel/app/MainWindowLayout.hpp"

#include <algorithm>

#include "orvel/app/AppModel.hpp"

namespace orvel::app::MainWindowLayout {

// A stored width wins; otherwise the width is a share of W, a third when plotting and about a
// quarter otherwise. The upper clamp is applied last, so when W − figureReserve is below
// minimumPaneWidth the smaller value wins.
double leftPaneWidth(double W, Workspace workspace, std::optional<double> stored) {
    const double fraction = workspace == Workspace::Plotting ? 0.33 : 0.245;
    return std::min(W - figureReserve, std::max(stored.value_or(W * fraction), minimumPaneWidth));
}

double dragWidth(double W, double dragStart, double translation) {
    return std::min(W - figureReserve, std::max(dragStart + translation, minimumPaneWidth));
}

StatusLine referenceStatus(const std::string& title, const std::optional<std::filesystem::path>& file,
                           const std::optional<std::string>& warning) {
    if (file) return {title + ": " + file->filename().string(), false, file};
    if (warning) return {title + ": Warning: " + *warning, true, std::nullopt};
    return {title + ": Not selected", false, std::nullopt};
}

// Only time-lapse mode has reference lines. Data and response each warn only when the other one is
// chosen without it. The prior model line appears once either of them is chosen.
std::vector<StatusLine> referenceLines(const SolverSettings& s) {
    if (s.mode != WorkflowMode::timeLapse) return {};
    auto when = [](bool condition, const char* text) {
        return condition ? std::optional<std::string>(text) : std::nullopt;
    };
    std::vector<StatusLine> lines = {
        referenceStatus("Reference Data", s.referenceData,
                        when(s.referenceResponse.has_value(), "Select reference data")),
        referenceStatus("Reference Response", s.referenceResponse,
                        when(s.referenceData.has_value(), "Select reference response")),
    };
    if (s.referenceData || s.referenceResponse) {
        lines.push_back(referenceStatus("Prior Model", s.priorModel, std::string("Select a prior model")));
    }
    return lines;
}

bool workAreaBlank(const AppModel& app) {
    if (!app.hasVisiblePlot()) return true;
    return !app.active() && !app.response() && !app.model() && !app.outputOverride();
}

std::string reportText(const AppModel& app) {
    std::string text = app.dataInformation();
    if (!app.log().empty()) text += "\n\n" + app.log();
    return text;
}

// Text that only grew at its end, such as a log that gained a line, is replaced and scrolled. Any
// other change is replaced without scrolling.
ReportUpdate reportUpdate(const std::string& old, const std::string& text) {
    if (old == text) return ReportUpdate::none;
    if (old.empty()) return ReportUpdate::replace;
    return text.starts_with(old) ? ReportUpdate::replaceAndScroll : ReportUpdate::replace;
}

std::string windowTitle() { return std::string("Orvel-TOMO2D v") + "2.10.0"; }

WindowRect freshWindowGeometry(const WindowRect& available, const WindowFrame& frame, int minimumWidth,
                               int minimumHeight) {
    const int frameWidth = frame.left + frame.right;
    const int frameHeight = frame.top + frame.bottom;
    const int width = std::max(minimumWidth, std::min(defaultWindowWidth, available.width - frameWidth));
    const int height = std::max(minimumHeight, std::min(defaultWindowHeight, available.height - frameHeight));
    // Centres the window, frame included, in the available area. It never starts left of or above
    // the area's origin, even when the window is larger than the area.
    const int left = available.x + std::max(0, (available.width - width - frameWidth) / 2);
    const int top = available.y + std::max(0, (available.height - height - frameHeight) / 2);
    // Returns the origin of the content, inside the frame.
    return {left + frame.left, top + frame.top, width, height};
}

}  // namespace orvel::app::MainWindowLayout
