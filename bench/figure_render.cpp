// Time to draw the "Model" figure of a 96-electrode line over a model of
// about 5000 cells into a 1140 x 590 image, the size of an exported figure:
// layout alone (the primitive list) and layout plus painting.
//
//   figure_render                      runs the benchmarks
//   figure_render --screenshots DIR    writes example figures as PNG into DIR
//   figure_render --screenshots DIR SURVEY...
//                                      also the "All" and "Model" views of each
//                                      survey file, as after an inversion, and
//                                      every plot type of both workspaces as the
//                                      main window shows it at its smallest, two
//                                      small and its opening size, and the
//                                      whole window at those sizes, unzoomed
//                                      and zoomed
//   figure_render --screenshots DIR --worker WORKER SURVEY...
//                                      the same views of each survey after a
//                                      real inversion of a few iterations by
//                                      WORKER (run folders in DIR/runs)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QToolButton>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/FigureFixtures.hpp"
#include "orvel/Cancellation.hpp"
#include "orvel/Workflow.hpp"
#include "orvel/app/MainWindowLayout.hpp"
#include "orvel/figure/FigureRenderer.hpp"
#include "orvel/figure/Layout.hpp"
#include "orvel/qt/FigureAppearance.hpp"
#include "orvel/qt/FigureExport.hpp"
#include "orvel/qt/FigurePainter.hpp"
#include "orvel/qt/FigureView.hpp"
#include "orvel/qt/MainWindow.hpp"

namespace {

using namespace orvel;
namespace fx = orvel::figure::fixtures;

void loadLine(app::AppModel& app, int electrodes, double relief) {
    Survey observed = fx::sectionSurvey(electrodes, 1.0, relief);
    Survey response = observed;
    response.id = Survey().id;
    for (Measurement& m : response.measurements) m.resistance *= 1.05;
    app.surveys.set({observed});
    app.response.set(response);
    app.model.set(fx::groundModel(electrodes, 1.0, 26, 12));
    app::PlotOptions data = app.dataPlot();
    data.minValue = 40;
    data.maxValue = 400;
    data.maxDepth = 8;
    app.dataPlot.set(data);
    app::PlotOptions model = app.modelPlot();
    model.minValue = 20;
    model.maxValue = 700;
    model.maxDepth = 12;
    app.modelPlot.set(model);
}

void renderModel(benchmark::State& state, bool paint) {
    app::AppModel app;
    loadLine(app, 96, 0);
    app.setPlotType(app::PlotType::Model);
    const auto measure = qt::figureTextMeasure();
    QImage image(1140, 590, QImage::Format_RGB32);
    std::size_t primitives = 0;
    for (auto _ : state) {
        const figure::Scene scene = figure::renderFigure(app.figureInput(), {}, 1140, 590, measure);
        primitives = scene.primitives().size();
        if (paint) {
            QPainter painter(&image);
            qt::paintScene(painter, scene);
        }
        benchmark::DoNotOptimize(primitives);
    }
    state.counters["cells"] = double(app.model()->rho.size());
    state.counters["primitives"] = double(primitives);
}

void BM_FigureLayout(benchmark::State& state) { renderModel(state, false); }
void BM_FigureLayoutAndPaint(benchmark::State& state) { renderModel(state, true); }
BENCHMARK(BM_FigureLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FigureLayoutAndPaint)->Unit(benchmark::kMillisecond);

void write(const app::AppModel& app, const figure::ModelPlotViewport& viewport, const std::filesystem::path& file) {
    if (const auto failure = qt::FigureExport::write(app, viewport, file)) {
        std::cerr << file << ": " << *failure << '\n';
        std::exit(1);
    }
    std::cout << file.string() << '\n';
}

int screenshots(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    {
        app::AppModel app;
        loadLine(app, 48, 1.5);
        app.workspace.set(app::Workspace::Plotting);
        app.setPlotType(app::PlotType::All);
        app::PlotOptions model = app.modelPlot();
        model.minDepth = -2;
        model.annotation = "Line 1";
        model.annotationX = 0.02;
        model.annotationZ = 0.75;
        app.modelPlot.set(model);
        write(app, {}, folder / "all.png");
        write(app, {}, folder / "all.pdf");

        // The observed data with the bar on the right and an elevation axis.
        app.setPlotType(app::PlotType::Observed);
        app::PlotOptions data = app.dataPlot();
        data.colorbarTop = false;
        data.elevation = true;
        data.firstElevation = 250;
        data.dataCells = false;
        app.dataPlot.set(data);
        write(app, {}, folder / "observed-elevation.png");
    }
    {
        app::AppModel app;
        loadLine(app, 48, 0);
        app.workspace.set(app::Workspace::Plotting);
        app.setPlotType(app::PlotType::Model);
        app.referenceModel.set(*app.model());
        ResistivityModel changed = *app.model();
        const int nz = changed.nz();
        for (int i = 0; i < changed.nx(); ++i) {
            for (int j = 0; j < nz; ++j) {
                const double x = (changed.x[i] + changed.x[i + 1]) / 2;
                const double z = (changed.z[j] + changed.z[j + 1]) / 2;
                double f = 1 + 0.6 * std::exp(-std::pow((x - 15) / 5, 2) - std::pow((z - 4) / 2, 2));
                f *= 1 - 0.5 * std::exp(-std::pow((x - 32) / 4, 2) - std::pow((z - 6) / 2, 2));
                changed.rho[j + i * nz] *= f;
            }
        }
        app.model.set(changed);
        write(app, {}, folder / "model-difference.png");
    }
    {
        app::AppModel app;
        loadLine(app, 48, 1.5);
        app.workspace.set(app::Workspace::Plotting);
        app.setPlotType(app::PlotType::Model);
        app::PlotOptions model = app.modelPlot();
        model.minDepth = -2;
        model.colorbarTop = false;
        model.showGrid = true;
        model.showMinorTicks = true;
        model.minorTick = 1;
        model.electrodeInterval = 2;
        model.colors = 17;
        model.title = "Zoomed model";
        app.modelPlot.set(model);
        app.xLabels.set({{10, "A"}, {20.5, "B"}, {30, "C"}});
        app.lines.set({SectionLine("fault", "red", "electrode", "depth", {12, 28, 0, 9})});
        app::ImageOverlay boring;
        boring.id = "b1";
        boring.name = "boring.png";
        boring.image.width = 20;
        boring.image.height = 80;
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 20; ++x) {
                const bool band = (y / 10) % 2 == 0;
                boring.image.pixels.insert(boring.image.pixels.end(),
                                           {std::uint8_t(band ? 120 : 200), std::uint8_t(band ? 80 : 170),
                                            std::uint8_t(40), std::uint8_t(255)});
            }
        }
        boring.x = 22;
        boring.width = 1;
        app.overlays.set({boring});
        figure::ModelPlotViewport zoomed;
        zoomed.zoom(2, 0.45, 0);
        write(app, zoomed, folder / "model-zoomed.png");

        // The widget as on screen, with its zoom buttons.
        qt::FigureView view(app);
        view.resize(1000, 640);
        view.setViewport(zoomed);
        view.grab().save(QString::fromStdString((folder / "view-zoomed.png").string()));
        std::cout << (folder / "view-zoomed.png").string() << '\n';
    }
    return 0;
}

// The main window's content sizes a user meets: the smallest it allows, two
// small ones and the size it opens at.
constexpr std::pair<int, int> windowSizes[] = {{800, 600}, {900, 650}, {1000, 700}, {1512, 920}};

// A model zoomed in once and panned right and down.
figure::ModelPlotViewport zoomedAndPanned() { return {0.1, 0.3, 2.0 / 3}; }

// The figure of the main window at the content sizes a user meets, in each
// workspace and plot type: the work area below the 30-point tab bar, less the
// left pane and the divider. A zoomed viewport names the files "-zoomed".
void windowScreenshots(app::AppModel& app, const std::filesystem::path& folder, const std::string& stem,
                       const figure::ModelPlotViewport& viewport = {}) {
    namespace Layout = app::MainWindowLayout;
    const auto measure = qt::figureTextMeasure();
    const std::string zoom = viewport.isReset() ? "" : "-zoomed";
    for (const auto& [W, H] : windowSizes) {
        for (const app::Workspace workspace : app::workspaces) {
            app.workspace.set(workspace);
            const double width = W - Layout::leftPaneWidth(W, workspace, std::nullopt) - Layout::dividerWidth;
            const double height = H - 30;
            for (const app::PlotType type : app::plotTypes) {
                app.setPlotType(type);
                QImage image(int(width), int(height), QImage::Format_RGB32);
                QPainter painter(&image);
                const app::FigureInput input = app.figureInput();
                qt::paintScene(painter, figure::renderFigure(input, viewport, width, height, measure,
                                                             figure::zoomButtonsBox(input, width)));
                painter.end();
                std::string name = app::plotTypeLabel(type);
                std::erase_if(name, [](char c) { return c == ' ' || c == '/'; });
                const std::filesystem::path file =
                    folder / (stem + "-" + app::workspaceLabel(workspace) + "-" + name + "-" + std::to_string(W) + "x" +
                              std::to_string(H) + zoom + ".png");
                image.save(QString::fromStdString(file.string()));
                std::cout << file.string() << '\n';
            }
        }
    }
}

// The whole main window at each of its sizes, in each workspace, with the
// "All" view as opened and with the model zoomed and panned.
void mainWindowScreenshots(app::AppModel& app, const std::filesystem::path& folder, const std::string& stem) {
    qt::MainWindow window(app);
    for (const auto& [W, H] : windowSizes) {
        window.resize(W, H);
        for (const app::Workspace workspace : app::workspaces) {
            app.workspace.set(workspace);
            app.setPlotType(app::PlotType::All);
            window.show();
            for (const figure::ModelPlotViewport& viewport : {figure::ModelPlotViewport{}, zoomedAndPanned()}) {
                for (qt::FigureView* view : window.findChildren<qt::FigureView*>()) view->setViewport(viewport);
                QApplication::processEvents();
                const std::filesystem::path file =
                    folder / (stem + "-window-" + app::workspaceLabel(workspace) + "-" + std::to_string(W) + "x" +
                              std::to_string(H) + (viewport.isReset() ? "" : "-zoomed") + ".png");
                window.grab().save(QString::fromStdString(file.string()));
                std::cout << file.string() << '\n';
            }
        }
    }
}

// Opens a survey, inverts it with the worker (a few iterations) and opens
// the model and response the run wrote, as a user does after a run.
bool openInverted(app::AppModel& app, const std::filesystem::path& file, const std::filesystem::path& worker,
                  const std::filesystem::path& output) {
    try {
        SolverSettings settings;
        settings.iterations = 4;
        settings.cores = 3;
        Cancellation never;
        const std::vector<WorkflowResult> results = Workflow::run({Survey::read(file, 3.0)}, settings, output, worker,
                                                                  never, std::nullopt, std::nullopt, {}, {});
        app.loadData({file}, false);
        app.loadModel(results.back().model, false);
        app.loadResponse(results.back().responses.at(0));
    } catch (const std::exception& error) {
        std::cerr << file.filename().string() << ": " << error.what() << '\n';
        return false;
    }
    if (app.error()) std::cerr << file.filename().string() << ": " << *app.error() << '\n';
    app.setPlotType(app::PlotType::All);
    return !app.error();
}

// The views of a survey file after a real inversion, unzoomed and zoomed.
int invertedScreenshots(const std::filesystem::path& folder, const std::filesystem::path& file,
                        const std::filesystem::path& worker) {
    app::AppModel app;
    const std::string stem = file.stem().string() + "-inverted";
    if (!openInverted(app, file, worker, folder / "runs" / file.stem())) return 1;
    windowScreenshots(app, folder, stem);
    windowScreenshots(app, folder, stem, zoomedAndPanned());
    mainWindowScreenshots(app, folder, stem);
    return 0;
}

// The views of a survey file as a user meets them after an inversion.
int surveyScreenshots(const std::filesystem::path& folder, const std::filesystem::path& file) {
    app::AppModel app;
    // A file the reader refuses is reported like the application's alert and
    // the remaining files are still drawn.
    Survey survey;
    try {
        survey = Survey::read(file, 3.0);
    } catch (const std::exception& error) {
        std::cerr << file.filename().string() << ": " << error.what() << '\n';
        return 1;
    }
    fx::showInverted(app, survey);
    const std::string stem = file.stem().string();
    write(app, {}, folder / (stem + "-all.png"));
    app.setPlotType(app::PlotType::Model);
    app::PlotOptions model = app.modelPlot();
    model.colorbarTop = false;
    model.electrodeInterval = 1;
    app.modelPlot.set(model);
    write(app, {}, folder / (stem + "-model-right.png"));
    app::AppModel opened;
    fx::showInverted(opened, survey);
    windowScreenshots(opened, folder, stem);
    windowScreenshots(opened, folder, stem, zoomedAndPanned());
    mainWindowScreenshots(opened, folder, stem);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    qt::FigureAppearance::registerFonts();
    if (argc >= 5 && std::strcmp(argv[1], "--screenshots") == 0 && std::strcmp(argv[3], "--worker") == 0) {
        std::filesystem::create_directories(argv[2]);
        int failed = 0;
        for (int k = 5; k < argc; ++k) failed |= invertedScreenshots(argv[2], argv[k], argv[4]);
        return failed;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--screenshots") == 0) {
        if (const int failed = screenshots(argv[2])) return failed;
        int failed = 0;
        for (int k = 3; k < argc; ++k) failed |= surveyScreenshots(argv[2], argv[k]);
        return failed;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
