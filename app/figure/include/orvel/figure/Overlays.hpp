#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvel/ModelMask.hpp"
#include "orvel/Point.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/SectionLine.hpp"
#include "orvel/app/FigureInput.hpp"
#include "orvel/figure/Layout.hpp"
#include "orvel/figure/Scene.hpp"

namespace orvel::figure {

// The x of a 1-based, possibly fractional, electrode number: the midpoint of
// electrodes floor(n) and ceil(n); none unless both exist.
std::optional<double> electrodeX(const std::vector<Point>& electrodes, double number);

// Electrode V is marked (dark green, numbered) when the interval is below 1
// or V is a multiple of it.
bool electrodeMarked(int number, int interval);

// The x labels that name electrodes, with their x in metres, in key order.
std::vector<std::pair<double, std::string>> placedXLabels(const std::map<double, std::string>& xLabels,
                                                          const std::vector<Point>& electrodes);

// One x position of a section line by its x mode ("electrode", "xref" or
// metres); none when it names no electrode.
std::optional<double> sectionLineX(const SectionLine& line, double position,
                                   const std::map<double, std::string>& xLabels, const std::vector<Point>& electrodes);

// A section line in metres and depth; none unless it has four positions that
// all place.
struct SectionSegment {
    double x1 = 0;
    double z1 = 0;
    double x2 = 0;
    double z2 = 0;
    Color color;
};
std::optional<SectionSegment> sectionSegment(const SectionLine& line, const std::map<double, std::string>& xLabels,
                                             const std::vector<Point>& electrodes, const app::PlotOptions& options);

// Colour of a section line by name; black for unknown names.
Color lineColor(const std::string& name);

// Where a boring image is drawn, in view points.
Rect boringImageRect(const app::ImageOverlay& overlay, const app::PlotOptions& options, const Rect& fullPlot,
                     const Mapping& mapping);

// Which model cells are drawn and with which value: the resistivity, or the
// percent difference from the reference model; none for a cell left white.
class ModelCellRule {
public:
    // mask and reference may be null; reference is used only for a difference.
    ModelCellRule(const ResistivityModel& model, const app::PlotOptions& options, const ModelMask* mask,
                  const ResistivityModel* reference, bool difference);

    // Value of cell (i, j): column i from the left, row j from the top.
    std::optional<double> value(int i, int j) const;

private:
    const ResistivityModel& model_;
    const app::PlotOptions& options_;
    const ModelMask* mask_ = nullptr;
    const ResistivityModel* reference_ = nullptr;
    bool difference_ = false;
    std::size_t commonRows_ = 0;
};

// Rows of the shared depth grid of two models: the leading equal nodes of the
// two z lists, less one (0 when none).
std::size_t commonRows(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace orvel::figure
