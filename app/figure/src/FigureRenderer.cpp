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

// Everything one panel needs to draw itself.
class PanelPainter {
public:
    PanelPainter(Scene& scene, const app::FigureInput& app, const TextMeasure& measure, const PanelSlot& slot)
        : scene_(scene), app_(app), measure_(measure), slot_(slot) {}

    void dataPanel(const Survey& survey, const PseudoSectionGrid* grid) {
        const app::PlotOptions& options = app_.dataPlot;
        const PanelWindow window = dataWindow(grid, options);
        const Mapping map{fittedBox(slot_.box, options, window.width, window.height), window};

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
        colorbar(map.fitted, options, false);
        if (!options.colorbarTop) {
            title(map.fitted, options, isResponse ? options.responseTitle : options.observedTitle);
        }
        plotLabel(map.fitted, options, isResponse ? options.responseLabel : options.observedLabel);
    }

    void modelPanel(const ResistivityModel& model, const Rect& extent, const ModelPlotViewport& viewport) {
        const app::PlotOptions& options = app_.modelPlot;
        const PanelWindow window = modelWindow(extent, viewport);
        const Mapping map{fittedBox(slot_.box, options, window.width, window.height), window};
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
        colorbar(map.fitted, options, difference);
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

        std::optional<double> elevationOffset;
        if (options.elevation) {
            const std::vector<Point> electrodes = plotElectrodes(app_);
            elevationOffset = options.firstElevation + (electrodes.empty() ? 0 : electrodes.front().z);
        }
        const std::vector<VerticalTick> major =
            verticalTicks(w.yStart, w.yEnd, elevationOffset, verticalTickCount(F.height));
        double widest = -1;
        std::vector<Text> yTickLabels;
        for (const VerticalTick& tick : major) {
            const double Y = map.Y(tick.depth);
            const std::string label = tickLabel(tick.value);
            scene_.line({F.minX() - 5, Y}, {F.minX(), Y}, colors::black, frameWidth);
            yTickLabels.push_back({label, {F.minX() - 10, Y}, s, TextAnchor::RightCentre});
            if (options.showGrid) scene_.line({F.minX(), Y}, {F.maxX(), Y}, colors::gridGray, 0.5);
            widest = std::max(widest, measure_.width(label, std::min(s, Scene::maximumTextSize)));
        }
        drawLabelRow(scene_, measure_, yTickLabels);
        const double labelOffset = major.empty() ? 22 : widest + 10 + 12;

        const double m = options.minorTick;
        if (isModel && options.showMinorTicks && m > 0.001) {
            for (const VerticalTick& minor : minorTicks(w.yStart, w.yEnd, elevationOffset, m)) {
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
        const double h = measure_.height(std::min(s, Scene::maximumTextSize));
        scene_.text(options.yLabel, {F.minX() - std::max(labelOffset + h / 2, 44.0), F.midY()}, s, TextAnchor::Centre,
                    -90, TextRank::Name);
    }

    void colorbar(const Rect& fitted, const app::PlotOptions& options, bool difference) {
        drawColorbar(scene_, colorbarPlacement(fitted, slot_.box, slot_.barCentre, options), options, difference,
                     measure_);
    }

    void title(const Rect& fitted, const app::PlotOptions& options, const std::string& text) {
        scene_.text(text, {fitted.midX(), fitted.minY() - 16}, textSize(options.fontSize), TextAnchor::Centre, 0,
                    TextRank::Title);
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
    const PanelSlot& slot_;
};

}  // namespace

Scene renderFigure(const app::FigureInput& app, const ModelPlotViewport& viewport, double width, double height,
                   const TextMeasure& measure) {
    Scene scene(width, height);
    scene.fillRect({0, 0, scene.width(), scene.height()}, colors::white);
    for (const PanelSlot& slot : panelSlots(app.plotType, scene.width(), scene.height(), app.modelPlot)) {
        PanelPainter painter(scene, app, measure, slot);
        switch (slot.kind) {
            case PanelKind::Observed:
                if (app.data) painter.dataPanel(*app.data, app.dataGrid);
                break;
            case PanelKind::Response:
                if (app.response) painter.dataPanel(*app.response, app.responseGrid);
                break;
            case PanelKind::Model:
                if (app.model) {
                    if (const auto extent = modelExtent(app)) painter.modelPanel(*app.model, *extent, viewport);
                }
                break;
        }
    }
    // Panels laid out for a wide view crowd each other in a small one.
    dropCrowdedTexts(scene, measure);
    return scene;
}

}  // namespace orvel::figure
