#include "orvel/figure/FigureRenderer.hpp"

#include <algorithm>
#include <cmath>

#include "orvel/figure/Axes.hpp"
#include "orvel/figure/ColorScale.hpp"
#include "orvel/figure/Labels.hpp"
#include "orvel/figure/Layout.hpp"
#include "orvel/figure/Overlays.hpp"

namespace orvel::figure {

namespace {

// Stroke widths of the axes, points.
constexpr double frameWidth = 1.5 * 100 / 72;
constexpr double plotLabelSize = 15.0 * 100 / 72;

// Where one panel is drawn: its slot, visible window and fitted box, and the
// room its colour bar gets.
struct PanelPlan {
    PanelSlot slot;
    const app::PlotOptions* options = nullptr;  // not owned
    Mapping map;
    bool model = false;
    double barGap = rightBarGap;
    double titleRoom = INFINITY;       // of the colour bar's title
    double panelTitleRoom = INFINITY;  // of the panel's title
    double titleEnd = INFINITY;        // where the title of a bar on top ends at the latest
};

// The placement of a panel's colour bar as drawn.
ColorbarPlacement barPlacement(const PanelPlan& plan) {
    ColorbarPlacement placement =
        colorbarPlacement(plan.map.fitted, plan.slot.box, plan.slot.barCentre, *plan.options, plan.barGap);
    placement.titleRoom = plan.titleRoom;
    return placement;
}

// The elevation of depth 0 on the left axis, when it shows elevations.
std::optional<double> elevationOffset(const app::FigureInput& app, const app::PlotOptions& options) {
    if (!options.elevation) return std::nullopt;
    const std::vector<Point> electrodes = plotElectrodes(app);
    return options.firstElevation + (electrodes.empty() ? 0 : electrodes.front().z);
}

// The major ticks of a panel's left axis.
std::vector<VerticalTick> leftAxisTicks(const app::FigureInput& app, const PanelPlan& plan) {
    const PanelWindow& w = plan.map.window;
    return verticalTicks(w.yStart, w.yEnd, elevationOffset(app, *plan.options),
                         verticalTickCount(plan.map.fitted.height));
}

// The centre of the y-axis name, left of the fitted box: clear of the widest
// tick label, at least 44 points.
double yNameOffset(const std::vector<VerticalTick>& ticks, const app::PlotOptions& options,
                   const TextMeasure& measure) {
    const double s = std::min(textSize(options.fontSize), Scene::maximumTextSize);
    double widest = -1;
    for (const VerticalTick& tick : ticks) widest = std::max(widest, measure.width(tickLabel(tick.value), s));
    const double labelOffset = ticks.empty() ? 22 : widest + 10 + 12;
    return std::max(labelOffset + measure.height(s) / 2, 44.0);
}

// How far a panel's left axis (tick labels and name) reaches left of its box.
double leftAxisReach(const app::FigureInput& app, const PanelPlan& plan, const TextMeasure& measure) {
    const double s = std::min(textSize(plan.options->fontSize), Scene::maximumTextSize);
    return yNameOffset(leftAxisTicks(app, plan), *plan.options, measure) + measure.height(s) / 2;
}

// Everything one panel needs to draw itself.
class PanelPainter {
public:
    PanelPainter(Scene& scene, const app::FigureInput& app, const TextMeasure& measure, const PanelPlan& plan)
        : scene_(scene), app_(app), measure_(measure), plan_(plan) {}

    void dataPanel(const Survey& survey, const PseudoSectionGrid* grid) {
        const app::PlotOptions& options = app_.dataPlot;
        const Mapping& map = plan_.map;

        scene_.clip(map.fitted);
        if (grid) {
            for (const PseudoSectionGrid::Cell& cell : grid->cells) {
                const double x0 = map.X(cell.x0);
                const double x1 = map.X(cell.x1);
                const double y0 = map.Y(cell.z0);
                const double y1 = map.Y(cell.z1);
                const Color c = color(cell.value, false, options);
                if (options.dataCells) {
                    scene_.fillRect({x0, y0, x1 - x0 + 0.1, y1 - y0 + 0.1}, c);
                } else {
                    scene_.fillCircle({(x0 + x1) / 2, (y0 + y1) / 2}, 2, c);
                }
            }
        }
        scene_.clip(std::nullopt);

        const bool isResponse = app_.response && app_.response->id == survey.id;
        axes(map, options, false);
        drawColorbar(scene_, barPlacement(plan_), options, false, measure_);
        if (!options.colorbarTop) {
            title(map.fitted, options, isResponse ? options.responseTitle : options.observedTitle);
        }
        plotLabel(map.fitted, options, isResponse ? options.responseLabel : options.observedLabel);
    }

    void modelPanel(const ResistivityModel& model, const Rect& extent) {
        const app::PlotOptions& options = app_.modelPlot;
        const Mapping& map = plan_.map;
        const PanelWindow& window = map.window;
        const bool difference = app_.modelShowsDifference;
        const std::vector<Point> electrodes = plotElectrodes(app_);

        scene_.clip(map.fitted);
        modelCells(model, options, map, difference);
        electrodeMarks(electrodes, options, map);
        const Rect fullPlot{map.X(extent.minX()), map.Y(extent.minY()), map.fitted.width / window.span,
                            map.fitted.height / window.span};
        sectionLines(electrodes, options, map);
        boringImages(options, fullPlot, map);
        scene_.clip(std::nullopt);
        xLabels(electrodes, options, map);

        axes(map, options, true);
        drawColorbar(scene_, barPlacement(plan_), options, difference, measure_);
        if (!options.colorbarTop) title(map.fitted, options, options.title);
        plotLabel(map.fitted, options, options.annotation);
    }

private:
    void modelCells(const ResistivityModel& model, const app::PlotOptions& options, const Mapping& map,
                    bool difference) {
        const int nx = model.nx();
        const int nz = model.nz();
        if (nx < 1 || nz < 1 || options.soilOnly) return;
        const ModelCellRule rule(model, options, app_.mask, app_.referenceModel, difference);
        const PanelWindow& w = map.window;
        std::vector<int> rows;
        for (int j = 0; j < nz; ++j) {
            if (model.z[j + 1] >= w.yStart && model.z[j] <= w.yEnd) rows.push_back(j);
        }
        for (int i = 0; i < nx; ++i) {
            if (!(model.x[i + 1] >= w.xStart && model.x[i] <= w.xEnd)) continue;
            const double x0 = map.X(model.x[i]);
            const double x1 = map.X(model.x[i + 1]);
            for (int j : rows) {
                const auto v = rule.value(i, j);
                if (!v) continue;
                const double y0 = map.Y(model.z[j]);
                const double y1 = map.Y(model.z[j + 1]);
                scene_.fillRect({x0, y0, x1 - x0 + 0.1, y1 - y0 + 0.1}, color(*v, difference, options));
            }
        }
    }

    // The mark of an electrode: a small triangle whose tip is at the electrode.
    void electrodeMark(PointF p, bool marked) {
        scene_.fillPolygon({{p.x - 4, p.y - 3}, {p.x + 4, p.y - 3}, {p.x, p.y + 5}},
                           marked ? colors::darkGreen : colors::black);
    }

    // Whether the whole mark of an electrode at p lies in the box.
    static bool markInside(PointF p, const Rect& box) {
        return p.x - 4 >= box.minX() && p.x + 4 <= box.maxX() && p.y - 3 >= box.minY() && p.y + 5 <= box.maxY();
    }

    // Whether the electrode itself is in the visible window (with a rounding margin).
    static bool inWindow(PointF p, const Rect& box) {
        constexpr double e = 0.01;
        return p.x >= box.minX() - e && p.x <= box.maxX() + e && p.y >= box.minY() - e && p.y <= box.maxY() + e;
    }

    void electrodeMarks(const std::vector<Point>& electrodes, const app::PlotOptions& options, const Mapping& map) {
        const bool numbers = options.showLabels && options.showElectrodes && app_.plottingWorkspace;
        const double s = textSize(options.fontSize);
        const double h = measure_.height(std::min(s, Scene::maximumTextSize));
        const Rect& box = map.fitted;
        std::vector<Text> labels;
        for (std::size_t k = 0; k < electrodes.size(); ++k) {
            const int number = static_cast<int>(k + 1);
            const bool marked = electrodeMarked(number, options.electrodeInterval);
            const PointF p = map(electrodes[k].x, electrodes[k].z);
            // An electrode on the window's edge keeps its whole mark.
            if (inWindow(p, box) && !markInside(p, box)) {
                scene_.clip(std::nullopt);
                electrodeMark(p, marked);
                scene_.clip(box);
            } else {
                electrodeMark(p, marked);
            }
            if (!numbers || !marked) continue;
            const std::string text = std::to_string(number);
            double y = map.Y(electrodes[k].z - options.electrodeOffset);
            // A number that would leave the top of the window (the window
            // starts at the electrodes) goes just below its mark instead.
            if (inWindow(p, box) && y - h / 2 < box.minY()) y = p.y + 5 + 1 + h / 2;
            const double width = measure_.width(text, std::min(s, Scene::maximumTextSize));
            const double x =
                inWindow(p, box) ? keptInside(p.x, width, TextAnchor::Centre, box.minX(), box.maxX()) : p.x;
            const Text label{text, {x, y}, s, TextAnchor::Centre};
            // Numbers the window hides take no part in thinning the row.
            if (paintedBox(label, box, measure_)) labels.push_back(label);
        }
        drawLabelRow(scene_, measure_, labels);
    }

    void xLabels(const std::vector<Point>& electrodes, const app::PlotOptions& options, const Mapping& map) {
        const double s = textSize(options.fontSize);
        std::vector<Text> labels;
        for (const auto& [x, text] : placedXLabels(app_.xLabels, electrodes)) {
            const double X = map.X(x);
            if (X >= map.fitted.minX() - 0.001 && X <= map.fitted.maxX() + 0.001) {
                labels.push_back({text, {X, map.fitted.maxY() + 15}, s, TextAnchor::Centre});
            }
        }
        // Ordered along the axis, so that thinning keeps the outer ones.
        std::sort(labels.begin(), labels.end(), [](const Text& a, const Text& b) { return a.at.x < b.at.x; });
        drawLabelRow(scene_, measure_, labels);
    }

    void sectionLines(const std::vector<Point>& electrodes, const app::PlotOptions& options, const Mapping& map) {
        for (const SectionLine& line : app_.lines) {
            const auto segment = sectionSegment(line, app_.xLabels, electrodes, options);
            if (!segment) continue;
            scene_.line(map(segment->x1, segment->z1), map(segment->x2, segment->z2), segment->color, 2, {6, 3});
        }
    }

    void boringImages(const app::PlotOptions& options, const Rect& fullPlot, const Mapping& map) {
        if (!options.showBoringImages) return;
        if (!app_.overlays) return;
        for (const app::ImageOverlay& overlay : *app_.overlays) {
            if (!overlay.visible) continue;
            scene_.image(overlay.image, boringImageRect(overlay, options, fullPlot, map));
        }
    }

    void axes(const Mapping& map, const app::PlotOptions& options, bool isModel) {
        const Rect& F = map.fitted;
        const PanelWindow& w = map.window;
        const double s = textSize(options.fontSize);
        scene_.strokeRect(F, colors::black, frameWidth);

        const bool xNumbers = !(isModel && !app_.xLabels.empty());
        std::vector<Text> xTickLabels;
        for (double v : ticks(w.xStart, w.xEnd, 5)) {
            const double X = map.X(v);
            scene_.line({X, F.maxY()}, {X, F.maxY() + 5}, colors::black, frameWidth);
            if (xNumbers) xTickLabels.push_back({tickLabel(v), {X, F.maxY() + 15}, s, TextAnchor::Centre});
        }
        drawLabelRow(scene_, measure_, xTickLabels);

        const std::vector<VerticalTick> major = leftAxisTicks(app_, plan_);
        std::vector<Text> yTickLabels;
        for (const VerticalTick& tick : major) {
            const double Y = map.Y(tick.depth);
            scene_.line({F.minX() - 5, Y}, {F.minX(), Y}, colors::black, frameWidth);
            yTickLabels.push_back({tickLabel(tick.value), {F.minX() - 10, Y}, s, TextAnchor::RightCentre});
            if (options.showGrid) scene_.line({F.minX(), Y}, {F.maxX(), Y}, colors::gridGray, 0.5);
        }
        drawLabelRow(scene_, measure_, yTickLabels);

        const double m = options.minorTick;
        if (isModel && options.showMinorTicks && m > 0.001) {
            for (const VerticalTick& minor : minorTicks(w.yStart, w.yEnd, elevationOffset(app_, options), m)) {
                const double Y = map.Y(minor.depth);
                scene_.line({F.minX() - 3, Y}, {F.minX(), Y}, colors::black, 1);
                const bool onMajor = std::any_of(major.begin(), major.end(), [&](const VerticalTick& t) {
                    return std::abs(t.value - minor.value) < m * 1e-8;
                });
                if (options.showGrid && !onMajor) {
                    scene_.line({F.minX(), Y}, {F.maxX(), Y}, colors::gridGray, 0.5, {1, 2});
                }
            }
        }

        scene_.text(options.xLabel, {F.midX(), F.maxY() + 36}, s, TextAnchor::Centre, 0, TextRank::Name);
        scene_.text(options.yLabel, {F.minX() - yNameOffset(major, options, measure_), F.midY()}, s, TextAnchor::Centre,
                    -90, TextRank::Name);
    }

    void title(const Rect& fitted, const app::PlotOptions& options, const std::string& text) {
        const double s = fittedTextSize(text, textSize(options.fontSize), plan_.panelTitleRoom, measure_);
        scene_.text(text, {fitted.midX(), fitted.minY() - 16}, s, TextAnchor::Centre, 0, TextRank::Title);
    }

    void plotLabel(const Rect& fitted, const app::PlotOptions& options, const std::string& text) {
        if (!app_.plottingWorkspace || !app_.showPlotLabels) return;
        scene_.text(
            text,
            {fitted.minX() + fitted.width * options.annotationX, fitted.minY() + fitted.height * options.annotationZ},
            plotLabelSize, TextAnchor::TopLeft, 0, TextRank::Title);
    }

    Scene& scene_;
    const app::FigureInput& app_;
    const TextMeasure& measure_;
    const PanelPlan& plan_;
};

// The panels of the figure that have something to draw, each in its fitted box.
std::vector<PanelPlan> panelPlans(const app::FigureInput& app, const ModelPlotViewport& viewport, double width,
                                  double height) {
    std::vector<PanelPlan> plans;
    for (const PanelSlot& slot : panelSlots(app.plotType, width, height, app.modelPlot)) {
        PanelPlan plan;
        plan.slot = slot;
        PanelWindow window;
        if (slot.kind == PanelKind::Model) {
            const auto extent = modelExtent(app);
            if (!app.model || !extent) continue;
            plan.options = &app.modelPlot;
            plan.model = true;
            window = modelWindow(*extent, viewport);
        } else {
            const bool observed = slot.kind == PanelKind::Observed;
            if (!(observed ? app.data : app.response)) continue;
            plan.options = &app.dataPlot;
            window = dataWindow(observed ? app.dataGrid : app.responseGrid, app.dataPlot);
        }
        plan.map = Mapping{fittedBox(slot.box, *plan.options, window.width, window.height), window};
        plans.push_back(plan);
    }
    return plans;
}

// Whether two panels stand side by side.
bool sameRow(const PanelPlan& a, const PanelPlan& b) {
    return a.slot.box.minY() < b.slot.box.maxY() && b.slot.box.minY() < a.slot.box.maxY();
}

// The panel next to `plan` on its right in the same row of the figure; none
// for the last of a row.
const PanelPlan* rightNeighbour(const std::vector<PanelPlan>& plans, const PanelPlan& plan) {
    const PanelPlan* next = nullptr;
    for (const PanelPlan& other : plans) {
        const double x = other.slot.box.minX();
        if (sameRow(plan, other) && x > plan.slot.box.minX() && (!next || x < next->slot.box.minX())) next = &other;
    }
    return next;
}

// The texts a panel centres above and below its box: its title (drawn with a
// bar on the right) and its x-axis name.
std::vector<Rect> panelNameBoxes(const PanelPlan& plan, const TextMeasure& measure) {
    const Rect& F = plan.map.fitted;
    const double s = textSize(plan.options->fontSize);
    std::vector<Rect> boxes{textBox(Text{plan.options->xLabel, {F.midX(), F.maxY() + 36}, s}, measure)};
    if (!plan.options->colorbarTop) {
        const std::string& title = plan.slot.kind == PanelKind::Model      ? plan.options->title
                                   : plan.slot.kind == PanelKind::Response ? plan.options->responseTitle
                                                                           : plan.options->observedTitle;
        boxes.push_back(textBox(Text{title, {F.midX(), F.minY() - 16}, s}, measure));
    }
    return boxes;
}

// The length a vertical bar's title may take along the bar: it may run past
// the bar's ends, but not into a panel's title or x-axis name that reaches
// into its column (a narrow panel's name is wider than the panel), nor into
// `reserved`.
double verticalTitleRoom(const std::vector<PanelPlan>& plans, const PanelPlan& plan, const app::FigureInput& app,
                         const TextMeasure& measure, const std::optional<Rect>& reserved) {
    const app::PlotOptions& options = *plan.options;
    const bool difference = plan.model && app.modelShowsDifference;
    const Rect bar = barPlacement(plan).rect;
    const double s = std::min(textSize(options.colorbarFontSize), Scene::maximumTextSize);
    const double right = bar.maxX() + verticalBarReach(options, difference, measure);
    const double left = right - measure.height(s);
    const double space = std::max(textGap, 0.3 * s);
    double half = INFINITY;
    for (const PanelPlan& other : plans) {
        for (const Rect& name : panelNameBoxes(other, measure)) {
            if (name.maxX() + space <= left || name.minX() - space >= right) continue;
            if (name.minY() >= bar.midY()) half = std::min(half, name.minY() - textGap - bar.midY());
            if (name.maxY() <= bar.midY()) half = std::min(half, bar.midY() - name.maxY() - textGap);
        }
    }
    if (reserved && reserved->minX() - textGap < right && left < reserved->maxX() + textGap)
        half = std::min(half, bar.midY() - reserved->maxY() - textGap);
    return 2 * half;
}

// A panel no narrower than this gives no more room to its colour bar.
constexpr double narrowestPanel = 60;

// Air kept between a figure's texts and the view's edges, points.
constexpr double edgeMargin = 4;

// Narrows a panel's fitted box from the right (about its vertical centre to
// keep an aspect ratio it is fitted to).
void narrow(PanelPlan& plan, double width) {
    Rect& fitted = plan.map.fitted;
    if (!(width < fitted.width)) return;
    const app::PlotOptions& options = *plan.options;
    if (!options.aspectAutomatic && std::isfinite(options.aspect) && options.aspect > 0) {
        const double h = fitted.height * width / fitted.width;
        fitted.y += (fitted.height - h) / 2;
        fitted.height = h;
    }
    fitted.width = width;
}

// The room of the titles of bars on top: each keeps to the middle of the
// gaps beside its panel, and titles side by side keep a word space between
// them.
void setTopTitleRooms(std::vector<PanelPlan>& plans, double width) {
    for (PanelPlan& plan : plans) {
        const app::PlotOptions& options = *plan.options;
        if (!options.colorbarTop) continue;
        const Rect& fitted = plan.map.fitted;
        const PanelPlan* next = rightNeighbour(plans, plan);
        double left = edgeMargin;
        for (const PanelPlan& other : plans) {
            if (rightNeighbour(plans, other) == &plan) left = (other.map.fitted.maxX() + fitted.minX()) / 2;
        }
        const double right = next ? (fitted.maxX() + next->map.fitted.minX()) / 2 : width - edgeMargin;
        const double barSize = std::min(textSize(options.colorbarFontSize), Scene::maximumTextSize);
        const Rect bar = barPlacement(plan).rect;
        plan.titleRoom =
            std::min(2 * std::min(bar.midX() - left, right - bar.midX()) - std::max(textGap, 0.3 * barSize),
                     2 * (plan.titleEnd - bar.midX()));
    }
}

// Whether two boxes come closer than textGap.
bool near(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() + textGap && b.minX() < a.maxX() + textGap && a.minY() < b.maxY() + textGap &&
           b.minY() < a.maxY() + textGap;
}

// Lowers the top of a data panel's fitted box by d, and its bar on top with
// it (narrowing the box from the right to keep an aspect ratio it is fitted
// to).
void lowerTop(PanelPlan& plan, double d) {
    Rect& fitted = plan.map.fitted;
    const app::PlotOptions& options = *plan.options;
    if (!options.aspectAutomatic && std::isfinite(options.aspect) && options.aspect > 0) {
        fitted.width *= (fitted.height - d) / fitted.height;
    }
    fitted.y += d;
    fitted.height -= d;
}

// The shortest a data panel is made to clear the zoom buttons.
constexpr double shortestPanel = 40;

// The box of the title of a panel's bar on top.
Rect topTitleBox(const PanelPlan& plan, const app::FigureInput& app, const TextMeasure& measure) {
    const bool difference = plan.model && app.modelShowsDifference;
    return textBox(colorbarTitle(barPlacement(plan), *plan.options, difference, measure), measure);
}

// A title on top that would stand in `reserved` moves down with the bars of
// its row, the data panels below them giving up the top of their height
// (the model panel keeps its box, which the zoom surface lies over, and its
// bar moves only into the air above it); a title that still does not clear
// it ends before it, drawn smaller.
void keepTopBarsClearOf(std::vector<PanelPlan>& plans, const Rect& reserved, const app::FigureInput& app,
                        const TextMeasure& measure) {
    for (PanelPlan& plan : plans) {
        if (!plan.options->colorbarTop || !near(topTitleBox(plan, app, measure), reserved)) continue;
        double drop = reserved.maxY() + textGap - topTitleBox(plan, app, measure).minY();
        for (const PanelPlan& other : plans) {
            if (!other.options->colorbarTop || !sameRow(plan, other)) continue;
            const double room = other.model ? other.map.fitted.minY() - textGap - barPlacement(other).rect.maxY()
                                            : other.map.fitted.height - shortestPanel;
            drop = std::min(drop, std::max(room, 0.0));
        }
        for (PanelPlan& other : plans) {
            if (!other.options->colorbarTop || !sameRow(plan, other)) continue;
            if (other.model) {
                other.slot.barCentre += drop;
            } else {
                lowerTop(other, drop);
            }
        }
        if (near(topTitleBox(plan, app, measure), reserved)) plan.titleEnd = reserved.minX() - textGap;
    }
}

// Gives every colour bar room for its labels and title before the sections
// take theirs. A bar on the right ends a line's height before the next
// panel's left axis (or short of the figure's edge), so that its title never
// reads as that panel's axis name: its gap narrows first, then a data panel
// (the data panels of a row alike); the model panel keeps its box, which the
// zoom surface lies over. A title on top keeps to the middle of the gaps
// beside its panel, and no bar's title on top stands in `reserved`.
void makeRoomForBars(std::vector<PanelPlan>& plans, const app::FigureInput& app, double width,
                     const TextMeasure& measure, const std::optional<Rect>& reserved) {
    for (PanelPlan& plan : plans) {
        const PanelPlan* next = rightNeighbour(plans, plan);
        const app::PlotOptions& options = *plan.options;
        const Rect& fitted = plan.map.fitted;
        if (options.colorbarTop) continue;
        const double limit =
            next ? next->map.fitted.minX() - leftAxisReach(app, *next, measure) -
                       measure.height(std::min(textSize(next->options->fontSize), Scene::maximumTextSize))
                 : width - edgeMargin;
        const Rect bar = barPlacement(plan).rect;
        const bool difference = plan.model && app.modelShowsDifference;
        double excess = bar.maxX() + verticalBarReach(options, difference, measure) - limit;
        if (!(excess > 0)) continue;
        const double gapCut = std::min(excess, rightBarGap - smallestRightBarGap);
        plan.barGap -= gapCut;
        excess -= gapCut;
        if (!plan.model && excess > 0) narrow(plan, std::max(fitted.width - excess, narrowestPanel));
    }
    for (PanelPlan& plan : plans) {
        for (const PanelPlan& other : plans) {
            if (!plan.model && !other.model && sameRow(plan, other)) narrow(plan, other.map.fitted.width);
        }
    }
    setTopTitleRooms(plans, width);
    if (reserved) {
        keepTopBarsClearOf(plans, *reserved, app, measure);
        setTopTitleRooms(plans, width);
    }
    for (PanelPlan& plan : plans) {
        if (plan.options->colorbarTop) continue;
        plan.titleRoom = verticalTitleRoom(plans, plan, app, measure, reserved);
        // The panel's title keeps between its left axis and the values of
        // its bar, whose top one stands level with it.
        const Rect& F = plan.map.fitted;
        const Rect bar = barPlacement(plan).rect;
        const double s = std::min(textSize(plan.options->fontSize), Scene::maximumTextSize);
        const double half =
            std::min(F.midX() - (F.minX() - leftAxisReach(app, plan, measure)), bar.maxX() + 6 - F.midX());
        plan.panelTitleRoom = 2 * half - std::max(textGap, 0.3 * s);
    }
}

}  // namespace

Scene renderFigure(const app::FigureInput& app, const ModelPlotViewport& viewport, double width, double height,
                   const TextMeasure& measure, const std::optional<Rect>& reserved) {
    Scene scene(width, height);
    scene.fillRect({0, 0, scene.width(), scene.height()}, colors::white);
    std::vector<PanelPlan> plans = panelPlans(app, viewport, scene.width(), scene.height());
    makeRoomForBars(plans, app, scene.width(), measure, reserved);
    for (const PanelPlan& plan : plans) {
        PanelPainter painter(scene, app, measure, plan);
        switch (plan.slot.kind) {
            case PanelKind::Observed:
                painter.dataPanel(*app.data, app.dataGrid);
                break;
            case PanelKind::Response:
                painter.dataPanel(*app.response, app.responseGrid);
                break;
            case PanelKind::Model:
                painter.modelPanel(*app.model, *modelExtent(app));
                break;
        }
    }
    // Panels laid out for a wide view crowd each other in a small one.
    dropCrowdedTexts(scene, measure);
    return scene;
}

}  // namespace orvel::figure
