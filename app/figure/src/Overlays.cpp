/*
 * Places overlays on the sections and decides which model cells are drawn. Electrode numbers,
 * which may be fractional, become x positions; that conversion drives x labels, section lines and,
 * through the mode text, their coordinates. Line colour names become colours, and boring images
 * become rectangles through a mapping. ModelCellRule is built once per model from its options, an
 * optional mask and an optional reference. For each cell it returns the resistivity, the
 * percentage difference from the reference, or none for a blank cell.
 */
#include "orvel/figure/Overlays.hpp"

#include <algorithm>
#include <cmath>

#include "orvel/Text.hpp"
#include "orvel/app/FigureInput.hpp"

namespace orvel::figure {

namespace {

std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// Electrode numbers start at 1. A fractional number averages its two neighbours: 2.5 gives the
// mean x of electrodes 2 and 3, while 3 gives electrode 3 itself. Numbers outside 1 to the
// electrode count, and non-finite ones, give none.
std::optional<double> electrodeX(const std::vector<Point>& electrodes, double number) {
    if (!std::isfinite(number)) return std::nullopt;
    const double lo = std::floor(number);
    const double hi = std::ceil(number);
    const double count = static_cast<double>(electrodes.size());
    if (lo < 1 || hi > count) return std::nullopt;
    return (electrodes[std::size_t(lo) - 1].x + electrodes[std::size_t(hi) - 1].x) / 2;
}

// An interval below 1 marks every number. Otherwise only multiples are marked: interval 5 marks 5,
// 10, 15 and so on.
bool electrodeMarked(int number, int interval) { return interval < 1 || number % interval == 0; }

// Labels whose key is not a valid electrode number are dropped. The rest come out in ascending key
// order, because they are read from the map.
std::vector<std::pair<double, std::string>> placedXLabels(const std::map<double, std::string>& xLabels,
                                                          const std::vector<Point>& electrodes) {
    std::vector<std::pair<double, std::string>> out;
    for (const auto& [number, text] : xLabels) {
        if (const auto x = electrodeX(electrodes, number)) out.emplace_back(*x, text);
    }
    return out;
}

// Modes are matched without regard to case. In "xref" mode the position is compared for exact
// equality with each label's text read as a number, in key order, and the first match's key is
// used as an electrode number. When nothing matches, as with any other mode, the position is taken
// as x unchanged.
std::optional<double> sectionLineX(const SectionLine& line, double position,
                                   const std::map<double, std::string>& xLabels, const std::vector<Point>& electrodes) {
    const std::string mode = lowercase(line.xMode);
    if (mode == "electrode") return electrodeX(electrodes, position);
    if (mode == "xref") {
        for (const auto& [number, text] : xLabels) {
            const auto value = text::parseNumber(text);
            if (value && *value == position) return electrodeX(electrodes, number);
        }
    }
    return position;
}

std::optional<SectionSegment> sectionSegment(const SectionLine& line, const std::map<double, std::string>& xLabels,
                                             const std::vector<Point>& electrodes, const app::PlotOptions& options) {
    // The four positions are x1, x2, z1 and z2; any other count gives no segment.
    if (line.positions.size() != 4) return std::nullopt;
    const auto x1 = sectionLineX(line, line.positions[0], xLabels, electrodes);
    const auto x2 = sectionLineX(line, line.positions[1], xLabels, electrodes);
    if (!x1 || !x2) return std::nullopt;
    double z1 = line.positions[2];
    double z2 = line.positions[3];
    // An elevation becomes a depth below the first electrode's z. Example: with top 0 and
    // firstElevation 120, elevation 100 becomes 20.
    if (lowercase(line.zMode) == "elevation") {
        const double top = electrodes.empty() ? 0 : electrodes.front().z;
        z1 = top + (options.firstElevation - z1);
        z2 = top + (options.firstElevation - z2);
    }
    return SectionSegment{*x1, z1, *x2, z2, lineColor(line.color)};
}

// Any unknown name gives black.
Color lineColor(const std::string& name) {
    const std::string n = lowercase(name);
    if (n == "red") return Color::hex(0xff0000);
    if (n == "blue") return Color::hex(0x0000ff);
    if (n == "green") return Color::hex(0x00ff00);
    if (n == "yellow") return Color::hex(0xffff00);
    if (n == "white") return colors::white;
    return colors::black;
}

// When fitted to the model bounds, the image fills the plot's full height, takes its width from
// the image's own aspect ratio, and is centred on the overlay's mapped middle. Otherwise its two
// corners are mapped, so the width or height can come out negative if the mapping flips an axis.
Rect boringImageRect(const app::ImageOverlay& overlay, const app::PlotOptions& options, const Rect& fullPlot,
                     const Mapping& mapping) {
    if (overlay.fitModelBounds) {
        const double height = fullPlot.height;
        const double width = height * (overlay.image.width / std::max(double(overlay.image.height), 1.0));
        const double centre = mapping.X(overlay.x + overlay.width / 2 + options.boringOffset);
        return {centre - width / 2, fullPlot.minY(), width, height};
    }
    const PointF a = mapping(overlay.x, overlay.z + options.boringOffset);
    const PointF b = mapping(overlay.x + overlay.width, overlay.z + options.boringOffset + overlay.height);
    return {a.x, a.y, b.x - a.x, b.y - a.y};
}

// Counts the equal leading values and returns one less. Example: {0,1,2,5} and {0,1,2,6} share 3
// values, so the result is 2; nothing shared gives 0.
std::size_t commonRows(const std::vector<double>& a, const std::vector<double>& b) {
    std::size_t equal = 0;
    while (equal < a.size() && equal < b.size() && a[equal] == b[equal]) ++equal;
    return equal == 0 ? 0 : equal - 1;
}

ModelCellRule::ModelCellRule(const ResistivityModel& model, const app::PlotOptions& options, const ModelMask* mask,
                             const ResistivityModel* reference, bool difference)
    : model_(model), options_(options), difference_(difference) {
    // A mask of another grid is ignored.
    if (mask && mask->x() == model.x && mask->z() == model.z) mask_ = mask;
    // A reference of another horizontal grid leaves every difference cell white.
    if (difference && reference && reference->x == model.x) {
        // A reference is kept only in difference mode. commonRows_ limits which rows can be
        // compared.
        reference_ = reference;
        commonRows_ = commonRows(model.z, reference->z);
    }
}

// Cells are stored column by column, with index j + i·nz. Non-positive values, infinite values and
// values above airResistivity are hidden, and NaN is hidden too because both comparisons fail. A
// mask shorter than the grid only hides cells it covers. In difference mode, r 150 against
// reference 100 gives 50.
std::optional<double> ModelCellRule::value(int i, int j) const {
    if (options_.soilOnly) return std::nullopt;
    const std::size_t nz = std::size_t(model_.nz());
    const std::size_t k = std::size_t(j) + std::size_t(i) * nz;
    if (k >= model_.rho.size()) return std::nullopt;
    const double r = model_.rho[k];
    if (!(r > 0) || std::isinf(r) || !(r <= options_.airResistivity)) return std::nullopt;
    if (mask_ && k < mask_->values().size()) {
        const double m = mask_->values()[k];
        if (!std::isfinite(m) || m < options_.maskLevel) return std::nullopt;
    }
    if (!difference_) return r;
    if (!reference_ || std::size_t(j) >= commonRows_) return std::nullopt;
    // Clamping to 0 keeps a negative count from wrapping when converted to size_t.
    const std::size_t refNz = std::size_t(std::max(reference_->nz(), 0));
    const std::size_t q = std::size_t(j) + std::size_t(i) * refNz;
    if (q >= reference_->rho.size()) return std::nullopt;
    const double ref = reference_->rho[q];
    if (!std::isfinite(ref) || !(ref > 0)) return std::nullopt;
    return (r - ref) / ref * 100;
}

}  // namespace orvel::figure
