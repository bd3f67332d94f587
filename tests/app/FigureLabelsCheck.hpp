#pragma once

// Builds the figures a user meets for a survey (the "All" view and the model
// with its variants) and checks that their texts neither overlap nor leave
// the figure. Shared by the figure tests with a fixed measure and the Qt
// tests with the real font.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>

#include "app/FigureFixtures.hpp"
#include "app/FigureTestSupport.hpp"
#include "orvel/app/AppModel.hpp"
#include "orvel/app/MainWindowLayout.hpp"
#include "orvel/figure/ColorScale.hpp"
#include "orvel/figure/FigureRenderer.hpp"
#include "orvel/figure/Labels.hpp"
#include "orvel/figure/Layout.hpp"
#include "support/SharedData.hpp"

namespace orvel::figure::testing {

inline std::string describe(const Text& t, const Rect& r) {
    std::ostringstream out;
    out << '"' << t.text << "\" [" << r.minX() << ", " << r.minY() << " – " << r.maxX() << ", " << r.maxY() << ']';
    return out.str();
}

// No two texts of the scene stand crowded (side by side on a line they keep
// a word space, else 2 points of air) and none leaves it.
inline void expectLabelsApartAndInside(const Scene& scene, const TextMeasure& measure, const std::string& what) {
    std::vector<std::pair<Text, Rect>> texts;
    for (const Primitive& p : scene.primitives()) {
        if (const Text* t = std::get_if<Text>(&p); t && !t->text.empty()) texts.emplace_back(*t, textBox(*t, measure));
    }
    const Rect figure{0, 0, scene.width(), scene.height()};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Rect& a = texts[i].second;
        EXPECT_TRUE(a.minX() >= figure.minX() && a.maxX() <= figure.maxX() && a.minY() >= figure.minY() &&
                    a.maxY() <= figure.maxY())
            << what << ": " << describe(texts[i].first, a) << " leaves the figure";
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            EXPECT_FALSE(crowded(texts[i].first, a, texts[j].first, texts[j].second))
                << what << ": " << describe(texts[i].first, a) << " crowds "
                << describe(texts[j].first, texts[j].second);
        }
    }
}

// Every colour bar of the scene (a rectangle stroked 1 wide; panel frames are
// stroked wider) keeps its title and its lowest and highest labelled values,
// one of the given scales'. A vertical bar's title stands nearer to its bar
// and its values than to the next panel on its right and that panel's axis
// name, and every panel keeps its axis names (and its title when its bar is
// on the right), so no title reads as another panel's.
inline void expectEveryBarReadable(const Scene& scene, const TextMeasure& measure,
                                   const std::vector<ColorbarScale>& scales, const std::string& what) {
    std::vector<Rect> bars, frames;
    for (const StrokeRect& r : primitivesOf<StrokeRect>(scene)) (r.width == 1 ? bars : frames).push_back(r.rect);
    EXPECT_EQ(bars.size(), frames.size()) << what << ": a panel without its colour bar";
    const std::vector<Text> texts = primitivesOf<Text>(scene);
    for (const Rect& frame : frames) {
        const bool named = std::any_of(texts.begin(), texts.end(), [&](const Text& t) {
            return t.rank == TextRank::Name && t.rotation == -90 && std::abs(t.at.y - frame.midY()) < 0.5 &&
                   t.at.x < frame.minX();
        });
        EXPECT_TRUE(named) << what << ": the panel at " << frame.minX() << ", " << frame.minY()
                           << " lost its y-axis name";
        const bool xNamed = std::any_of(texts.begin(), texts.end(), [&](const Text& t) {
            return t.rank == TextRank::Name && t.rotation == 0 && std::abs(t.at.x - frame.midX()) < 0.5 &&
                   t.at.y > frame.maxY();
        });
        EXPECT_TRUE(xNamed) << what << ": the panel at " << frame.minX() << ", " << frame.minY()
                            << " lost its x-axis name";
        // A panel whose bar stands on its right has its title above it.
        const bool barOnRight = std::any_of(bars.begin(), bars.end(), [&](const Rect& bar) {
            return bar.height > bar.width && std::abs(bar.minY() - frame.minY()) < 0.5 && bar.minX() > frame.maxX();
        });
        const bool titled = std::any_of(texts.begin(), texts.end(), [&](const Text& t) {
            return t.rank == TextRank::Title && std::abs(t.at.x - frame.midX()) < 0.5 && t.at.y < frame.minY();
        });
        EXPECT_TRUE(!barOnRight || titled)
            << what << ": the panel at " << frame.minX() << ", " << frame.minY() << " lost its title";
    }
    for (const Rect& bar : bars) {
        const bool vertical = bar.height > bar.width;
        std::vector<std::string> values;
        std::vector<const Text*> titles;
        for (const Text& t : texts) {
            if (t.rank == TextRank::Value) {
                const bool beside = vertical ? t.anchor == TextAnchor::LeftCentre && t.at.x > bar.maxX() &&
                                                   t.at.x <= bar.maxX() + 9 + 1e-9 && t.at.y >= bar.minY() - 1e-6 &&
                                                   t.at.y <= bar.maxY() + 1e-6
                                             : t.at.y < bar.minY() && t.at.y > bar.minY() - 30 &&
                                                   t.at.x >= bar.minX() - 1e-6 && t.at.x <= bar.maxX() + 1e-6;
                if (beside) values.push_back(t.text);
            } else if (t.rank == TextRank::Name) {
                const Rect box = textBox(t, measure);
                const bool beside = vertical ? std::abs(t.at.y - bar.midY()) < 0.5 && box.minX() > bar.maxX()
                                             : std::abs(t.at.x - bar.midX()) < 0.5 && box.maxY() < bar.minY();
                if (beside) titles.push_back(&t);
            }
        }
        const auto shown = [&](const std::string& text) {
            return std::find(values.begin(), values.end(), text) != values.end();
        };
        const auto scale = std::find_if(scales.begin(), scales.end(), [&](const ColorbarScale& c) {
            return !c.labels.empty() && shown(c.labels.front().text) && shown(c.labels.back().text) &&
                   std::any_of(titles.begin(), titles.end(), [&](const Text* t) { return t->text == c.title; });
        });
        EXPECT_NE(scale, scales.end()) << what << ": the bar at " << bar.minX() << ", " << bar.minY()
                                       << " lacks its title or an end value (" << values.size() << " values, "
                                       << titles.size() << " titles)";
        if (!vertical || titles.empty()) continue;
        // Its title stands nearer to its own values than to the next panel's
        // axis name, and nearer to its bar than to that panel.
        const Rect title = textBox(*titles.front(), measure);
        double valuesEnd = bar.maxX();
        for (const Text& t : texts) {
            const Rect box = textBox(t, measure);
            if (t.rank == TextRank::Value && box.minX() > bar.maxX() && box.maxX() < title.minX() &&
                box.minY() >= bar.minY() - box.height && box.maxY() <= bar.maxY() + box.height)
                valuesEnd = std::max(valuesEnd, box.maxX());
        }
        for (const Rect& frame : frames) {
            if (frame.minX() < bar.maxX() || frame.maxY() < title.minY() || frame.minY() > title.maxY()) continue;
            EXPECT_LT(title.minX() - bar.maxX(), frame.minX() - title.maxX())
                << what << ": the title of the bar at " << bar.minX() << ", " << bar.minY()
                << " stands nearer to the panel at " << frame.minX() << ", " << frame.minY();
            for (const Text& t : texts) {
                if (t.rank != TextRank::Name || t.rotation != -90 || std::abs(t.at.y - frame.midY()) >= 0.5 ||
                    t.at.x >= frame.minX() || t.at.x <= title.maxX())
                    continue;
                EXPECT_LT(title.minX() - valuesEnd, textBox(t, measure).minX() - title.maxX())
                    << what << ": the title of the bar at " << bar.minX() << ", " << bar.minY()
                    << " stands nearer to \"" << t.text << "\" than to its values";
            }
        }
    }
}

// No text of the scene comes near the box (the zoom buttons over the figure).
inline void expectTextsClearOf(const Scene& scene, const TextMeasure& measure, const Rect& box,
                               const std::string& what) {
    for (const Text& t : primitivesOf<Text>(scene)) {
        const Rect r = textBox(t, measure);
        const bool under = !t.text.empty() && r.minX() < box.maxX() + textGap && box.minX() < r.maxX() + textGap &&
                           r.minY() < box.maxY() + textGap && box.minY() < r.maxY() + textGap;
        EXPECT_FALSE(under) << what << ": " << describe(t, r) << " stands under the zoom buttons";
    }
}

// Every electrode mark (a filled triangle) is drawn whole: not cut by a clip.
inline void expectWholeElectrodeMarks(const Scene& scene, const std::string& what) {
    std::optional<Rect> clip;
    int marks = 0;
    for (const Primitive& p : scene.primitives()) {
        if (const SetClip* c = std::get_if<SetClip>(&p)) clip = c->rect;
        const FillPolygon* polygon = std::get_if<FillPolygon>(&p);
        if (!polygon || polygon->points.size() != 3) continue;
        ++marks;
        for (const PointF& point : polygon->points) {
            EXPECT_TRUE(!clip || clip->contains(point)) << what << ": a mark is cut at " << point.x << ", " << point.y;
        }
    }
    EXPECT_GT(marks, 0) << what;
}

// A figure size in points; the main window's figure has zoom buttons over it.
struct FigureSize {
    double width = 0;
    double height = 0;
    bool zoomButtons = false;
};

// The figure of the main window whose content is W x H: the work area below
// the tab bar and its separator, less the left pane and the divider handle.
inline FigureSize windowFigureSize(double W, double H, app::Workspace workspace) {
    namespace Layout = app::MainWindowLayout;
    constexpr double tabBarAndSeparator = 29 + 1;
    return {W - Layout::leftPaneWidth(W, workspace, std::nullopt) - Layout::dividerWidth, H - tabBarAndSeparator, true};
}

// The main window's content sizes a user meets: the smallest the window
// allows, two small ones and the size it opens at.
inline constexpr FigureSize windowSizes[] = {{800, 600}, {900, 650}, {1000, 700}, {1512, 920}};

// Every main-window size from the smallest the window allows up to beyond
// the size it opens at, short and tall.
inline std::vector<FigureSize> everyWindowSize(app::Workspace workspace) {
    std::vector<FigureSize> sizes;
    for (double W = 800; W <= 1700; W += 25) {
        for (const double H : {600.0, 640.0, 920.0}) sizes.push_back(windowFigureSize(W, H, workspace));
    }
    return sizes;
}

// A change to the figure's options after the survey is opened.
struct FigureVariant {
    const char* label;
    std::function<void(app::AppModel&)> apply;
};

// As opened, with the model from above the surface (minimum depth below 0),
// the bars on the right, every electrode numbered and the difference scale.
inline std::vector<FigureVariant> figureVariants() {
    return {
        {"as opened", [](app::AppModel&) {}},
        {"model from above the surface",
         [](app::AppModel& a) { a.modelPlot.edit([](app::PlotOptions& o) { o.minDepth = -2; }); }},
        {"bars on the right",
         [](app::AppModel& a) {
             a.modelPlot.edit([](app::PlotOptions& o) { o.colorbarTop = false; });
             a.dataPlot.edit([](app::PlotOptions& o) { o.colorbarTop = false; });
         }},
        {"every electrode numbered",
         [](app::AppModel& a) { a.modelPlot.edit([](app::PlotOptions& o) { o.electrodeInterval = 1; }); }},
        {"difference to a reference",
         [](app::AppModel& a) {
             ResistivityModel reference = *a.model();
             for (std::size_t k = 0; k < reference.rho.size(); ++k) reference.rho[k] *= 1 + 0.3 * std::sin(double(k));
             a.referenceModel.set(reference);
         }},
    };
}

// The figures of a survey, in each variant, workspace and plot type, at the
// sizes the workspace's figure takes for that plot type.
inline void checkFiguresOf(const Survey& survey, const TextMeasure& measure, const std::string& name,
                           const std::vector<FigureVariant>& variants,
                           const std::function<std::vector<FigureSize>(app::PlotType, app::Workspace)>& sizes) {
    for (const FigureVariant& variant : variants) {
        app::AppModel shown;
        fixtures::showInverted(shown, survey);
        variant.apply(shown);
        for (const app::Workspace workspace : app::workspaces) {
            shown.workspace.set(workspace);
            for (const app::PlotType type : app::plotTypes) {
                shown.setPlotType(type);
                for (const FigureSize& size : sizes(type, workspace)) {
                    const app::FigureInput input = shown.figureInput();
                    const std::optional<Rect> buttons =
                        size.zoomButtons ? zoomButtonsBox(input, size.width) : std::nullopt;
                    const Scene scene = renderFigure(input, {}, size.width, size.height, measure, buttons);
                    std::ostringstream what;
                    what << name << ", " << variant.label << ", " << app::workspaceLabel(workspace) << ", "
                         << app::plotTypeLabel(type) << " " << size.width << "x" << size.height;
                    expectLabelsApartAndInside(scene, measure, what.str());
                    if (buttons) expectTextsClearOf(scene, measure, *buttons, what.str());
                    expectEveryBarReadable(scene, measure,
                                           {colorbarScale(input.dataPlot, false),
                                            colorbarScale(input.modelPlot, input.modelShowsDifference)},
                                           what.str());
                    if (isModelPlotType(type)) expectWholeElectrodeMarks(scene, what.str());
                }
            }
        }
    }
}

// The figures of a survey in every variant, plot type and workspace, at the
// export size and in the main window at each of its sizes.
inline void checkFiguresOf(const Survey& survey, const TextMeasure& measure, const std::string& name) {
    checkFiguresOf(survey, measure, name, figureVariants(), [](app::PlotType type, app::Workspace workspace) {
        const ExportSize exported = exportSize(type);
        std::vector<FigureSize> sizes{{exported.width, exported.height}};
        for (const FigureSize& window : windowSizes)
            sizes.push_back(windowFigureSize(window.width, window.height, workspace));
        return sizes;
    });
}

// The texts a figure keeps, apart from those that follow the model window
// (the model panel's tick values, x labels and electrode numbers): names and
// titles by their text, other values by their text and place.
inline std::multiset<std::string> textsBesideTheModelWindow(const Scene& scene, const Rect& model) {
    std::multiset<std::string> kept;
    for (const Text& t : primitivesOf<Text>(scene)) {
        if (t.rank != TextRank::Value) {
            kept.insert(t.text);
            continue;
        }
        const bool inWindow = model.contains(t.at);
        const bool xTick =
            std::abs(t.at.y - (model.maxY() + 15)) < 1e-6 && t.at.x >= model.minX() - 1 && t.at.x <= model.maxX() + 1;
        const bool yTick = t.anchor == TextAnchor::RightCentre && std::abs(t.at.x - (model.minX() - 10)) < 1e-6;
        if (inWindow || xTick || yTick) continue;
        std::ostringstream key;
        key << t.text << " at " << std::lround(t.at.x * 100) << ", " << std::lround(t.at.y * 100);
        kept.insert(key.str());
    }
    return kept;
}

// Zoomed and panned over a grid of origins and spans, the model plots of a
// survey keep every text they keep unzoomed, but those that follow the window.
inline void checkZoomKeepsLabels(const Survey& survey, const TextMeasure& measure, const std::string& name) {
    // The window as it opens and a small one.
    const std::vector<FigureSize> sizes{windowFigureSize(1512, 920, app::Workspace::Plotting),
                                        windowFigureSize(1000, 700, app::Workspace::Plotting)};
    app::AppModel shown;
    fixtures::showInverted(shown, survey);
    shown.modelPlot.edit([](app::PlotOptions& o) { o.electrodeInterval = 1; });
    for (const app::PlotType type : {app::PlotType::All, app::PlotType::Model}) {
        shown.setPlotType(type);
        const app::FigureInput input = shown.figureInput();
        for (const FigureSize& size : sizes) {
            const auto model = modelNavigationBox(input, size.width, size.height);
            ASSERT_TRUE(model) << name;
            const std::multiset<std::string> unzoomed =
                textsBesideTheModelWindow(renderFigure(input, {}, size.width, size.height, measure), *model);
            for (const double span : {2.0 / 3, 0.5, 0.25}) {
                for (double ox = 0; ox <= 1 - span + 1e-9; ox += 0.1) {
                    for (double oy = 0; oy <= 1 - span + 1e-9; oy += 0.1) {
                        const ModelPlotViewport viewport{ox, oy, span};
                        const std::multiset<std::string> zoomed = textsBesideTheModelWindow(
                            renderFigure(input, viewport, size.width, size.height, measure), *model);
                        for (const std::string& text : unzoomed) {
                            EXPECT_GE(zoomed.count(text), unzoomed.count(text))
                                << name << ", " << app::plotTypeLabel(type) << " " << size.width << "x" << size.height
                                << ", origin (" << ox << ", " << oy << "), span " << span << ": \"" << text
                                << "\" is lost";
                        }
                    }
                }
            }
        }
    }
}

// checkZoomKeepsLabels for the public survey files whose zoomed figures lost
// labels; false when none of them is here.
inline bool checkZoomKeepsLabelsOfPublicSurveys(const TextMeasure& measure) {
    bool checked = false;
    for (const char* name :
         {"resipy_general_ws_topoz.dat", "chiapas_nah2_dd_waterborne.dat", "resipy_general_multigradient.dat"}) {
        const std::filesystem::path file = shared_data_file(name);
        if (!std::filesystem::exists(file)) continue;
        checkZoomKeepsLabels(Survey::read(file, 3.0), measure, name);
        checked = true;
    }
    return checked;
}

}  // namespace orvel::figure::testing
