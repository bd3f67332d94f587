#pragma once

#include <QByteArray>

#include <filesystem>
#include <optional>
#include <string>

#include "orvel/app/AppModel.hpp"
#include "orvel/figure/Viewport.hpp"

namespace orvel::qt::FigureExport {

// The file name offered in the save panel.
inline const char* const suggestedName = "Orvel-section.png";

enum class Format { Png, Jpeg, Pdf };

// By the lower-cased extension: "png", "jpg"/"jpeg", anything else PDF.
Format formatFor(const std::filesystem::path& file);

// The figure at its fixed export size, with the given zoom and no controls,
// encoded in memory; fails with "Cannot create plot image" or "Cannot encode
// image" (as EngineError).
QByteArray render(const app::AppModel& app, const figure::ModelPlotViewport& viewport, Format format);

// Renders and writes the file atomically: an existing file of that name is
// replaced only by a complete new one. Returns the failure text, or none.
std::optional<std::string> write(const app::AppModel& app, const figure::ModelPlotViewport& viewport,
                                 const std::filesystem::path& file);

}  // namespace orvel::qt::FigureExport
