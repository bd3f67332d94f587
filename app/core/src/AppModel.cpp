/*
 * Holds the application's view state and answers what to plot: observable values such as surveys,
 * response, settings and the two plot option sets live on AppModel, and ChangeNotifier keeps a
 * list of callbacks to tell about changes. The constructor wires write hooks so the cached
 * pseudo-section grids follow every survey, response and preview that is written. Plot options and
 * plot type are each kept twice: plot options are chosen by the settings plot target, and plot
 * type by the workspace. figureInput gathers these values into one structure of pointers for
 * drawing. Services such as the clock, prompts, main-thread posting and the executable path are
 * injected, and each has a fallback when it is absent.
 */
#include "orvel/Workflow.hpp"
#include "orvel/app/AppModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "AppSupport.hpp"
#include "orvel/DataComparison.hpp"
#include "orvel/Text.hpp"

namespace orvel::app {

// IDs come from a counter that only goes up, so an ID is not handed out twice unless the counter
// wraps. Observers are told in the order they were added.
ChangeNotifier::ObserverID ChangeNotifier::add(std::function<void()> changed) {
    observers_.emplace_back(next_, std::move(changed));
    return next_++;
}

// Removing an ID that is unknown or already removed does nothing.
void ChangeNotifier::remove(ObserverID id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ChangeNotifier::announce() const {
    // A copy, so an observer may add or remove observers while being told.
    const auto observers = observers_;
    for (const auto& entry : observers) entry.second();
}

// self_ wraps this model's address in a shared_ptr; the calculation thread holds it only through a
// weak_ptr, so work it posts can check whether the model still exists.
AppModel::AppModel(AppServices services) : services_(std::move(services)), self_(std::make_shared<AppModel*>(this)) {
    // An unset or empty HOME falls back to the current directory, giving ./Documents/Orvel
    // Results.
    const char* home = std::getenv("HOME");
    fallbackOutput = std::filesystem::path(home && *home ? home : ".") / "Documents" / "Orvel Results";
    started = now();
    lastUpdate.set(started);
    dataSessionID = text::makeUUID();

    // Each write rebuilds the grid of every survey written, keyed by survey id, so figureInput
    // finds a grid that matches the data it draws.
    surveys.onWrite([this](const std::vector<Survey>& list) {
        for (const Survey& survey : list) refreshGrid(survey);
    });
    response.onWrite([this](const std::optional<Survey>& survey) {
        if (survey) refreshGrid(*survey);
    });
    previewObserved.onWrite([this](const std::optional<Survey>& survey) {
        if (survey) refreshGrid(*survey);
    });
    // A prior model on show leaves with the setting that names it (the Prior
    // Model chooser cancelled, the settings sheet's Clear, another file).
    settings.onWrite([this](const SolverSettings&) { followPriorSetting(); });

    dataPlot.edit([](PlotOptions& options) { options.yLabel = "Pseudo-Depth (m)"; });
    dataPlot.edit([](PlotOptions& options) { options.colorLabel = "Apparent Resistivity (Ωm)"; });
    modelPlot.edit([](PlotOptions& options) { options.minDepth = -10; });
}

// When services_.now is set, it supplies the time instead of Clock::now.
AppModel::Clock::time_point AppModel::now() const { return services_.now ? services_.now() : Clock::now(); }

// insert_or_assign replaces an older grid with the same survey id.
void AppModel::refreshGrid(const Survey& survey) { grids.insert_or_assign(survey.id, PseudoSectionGrid(survey)); }

// Any target other than "Model" reads and writes dataPlot.
const PlotOptions& AppModel::plot() const { return settingsPlotTarget() == "Model" ? modelPlot() : dataPlot(); }

void AppModel::setPlot(PlotOptions options) {
    if (settingsPlotTarget() == "Model") {
        modelPlot.set(std::move(options));
    } else {
        dataPlot.set(std::move(options));
    }
}

// Precedence: an explicit override, then the folder Workflow derives from the surveys, then
// fallbackOutput.
std::filesystem::path AppModel::output() const {
    if (outputOverride()) return *outputOverride();
    if (auto derived = Workflow::defaultOutputDirectory(surveys())) return *derived;
    return fallbackOutput;
}

PlotType AppModel::plotType() const {
    // In Plotting the type may be unset. Reading it then gives Observed, while hasVisiblePlot
    // reports false.
    if (workspace() == Workspace::Plotting) return plottingPlotType().value_or(PlotType::Observed);
    return inversionPlotType();
}

void AppModel::setPlotType(PlotType type) {
    if (workspace() == Workspace::Plotting) {
        plottingPlotType.set(type);
    } else {
        inversionPlotType.set(type);
    }
}

bool AppModel::hasVisiblePlot() const { return workspace() != Workspace::Plotting || plottingPlotType().has_value(); }

// No selection, or a selected id missing from the list, falls back to the first survey. The
// pointer points into surveys(), so it is valid only until that list is written again.
const Survey* AppModel::active() const {
    const std::vector<Survey>& list = surveys();
    if (list.empty()) return nullptr;
    if (selected()) {
        for (const Survey& survey : list) {
            if (survey.id == *selected()) return &survey;
        }
    }
    return &list.front();
}

const Survey* AppModel::plottedData() const {
    // During a run with a preview, the observed data the worker used is plotted in place of the
    // active survey.
    if (running() && previewObserved()) return &*previewObserved();
    return active();
}

// Example: first electrode z = 100 and firstElevation = 0; depth 15 gives 85, and modelDepth(85)
// gives back 15.
double AppModel::modelElevation(double depth) const {
    const Survey* survey = plottedData();
    // With no data, the response's electrodes supply z0; with neither, z0 is 0.
    if (!survey && response()) survey = &*response();
    // The horizontal conversion keeps z, so the stored first electrode serves.
    const double z0 = survey && !survey->electrodes.empty() ? survey->electrodes.front().z : 0.0;
    return z0 + modelPlot().firstElevation - depth;
}

// One formula serves both directions: depth and elevation mirror each other
// about z0 + firstElevation.
double AppModel::modelDepth(double elevation) const { return modelElevation(elevation); }

void AppModel::setModelElevationReference(bool elevation) {
    modelPlot.edit([elevation](PlotOptions& options) {
        options.elevation = elevation;
        // Only the two default labels are switched, so a label the user typed is left as it is.
        if (options.yLabel == "Depth (m)" || options.yLabel == "Elevation (m)") {
            options.yLabel = elevation ? "Elevation (m)" : "Depth (m)";
        }
    });
}

// The Inversion workspace shows the reference model from the run; Plotting shows the one loaded
// for plotting.
const ResistivityModel* AppModel::plottedReferenceModel() const {
    const std::optional<ResistivityModel>& reference =
        workspace() == Workspace::Inversion ? inversionReferenceModel() : referenceModel();
    return reference ? &*reference : nullptr;
}

bool AppModel::modelShowsDifference() const {
    const PlotType type = plotType();
    return (type == PlotType::Model || type == PlotType::All) && plottedReferenceModel() != nullptr;
}

FigureInput AppModel::figureInput() const {
    FigureInput in;
    in.plotType = plotType();
    in.plottingWorkspace = workspace() == Workspace::Plotting;
    in.showPlotLabels = showPlotLabels();
    in.dataPlot = dataPlot();
    in.modelPlot = modelPlot();
    // A survey without a cached grid gives null rather than a grid built on the spot.
    const auto gridOf = [this](const Survey& survey) -> const PseudoSectionGrid* {
        const auto cached = grids.find(survey.id);
        return cached != grids.end() ? &cached->second : nullptr;
    };
    // The grid is looked up only when there is data to plot.
    if ((in.data = plottedData())) in.dataGrid = gridOf(*in.data);
    if (response()) {
        in.response = &*response();
        in.responseGrid = gridOf(*in.response);
    }
    if (model()) in.model = &*model();
    if (mask()) in.mask = &*mask();
    in.referenceModel = plottedReferenceModel();
    in.modelShowsDifference = modelShowsDifference();
    in.xLabels = xLabels();
    in.lines = lines();
    // FigureInput holds pointers into this model's values, so it stays valid only until those
    // values are next written.
    in.overlays = &overlays();
    return in;
}

std::string AppModel::dataInformation() const {
    const Survey* survey = active();
    if (!survey) return "";

    std::string type = "resistivity";
    // The extension is compared in lower case, so ".KPR" counts too.
    if (survey->source && support::lowercase(survey->source->extension().string()) == ".kpr") {
        // The file's header is read once per survey and file, not on every redraw.
        const auto key = std::make_pair(survey->id, *survey->source);
        auto cached = measurementTypes_.find(key);
        if (cached == measurementTypes_.end()) {
            std::string found = "resistivity";
            try {
                const std::vector<std::string> lines = text::splitAtLineBreaks(text::readFile(*survey->source));
                // Only the first 11 lines are searched for the header.
                for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 11); ++i) {
                    if (!support::lowercase(lines[i]).starts_with("rho type:")) continue;
                    // The text after the last colon, trimmed and lowercased: "Rho Type:
                    // Chargeability" becomes "chargeability".
                    found = support::lowercase(text::trim(lines[i].substr(lines[i].rfind(':') + 1)));
                    break;
                }
            } catch (const std::exception&) {
                found = "resistivity";
            }
            cached = measurementTypes_.emplace(key, found).first;
        }
        type = cached->second;
    }

    std::string array;
    switch (survey->array) {
        case ArrayCode::wenner:
            array = "wenner";
            break;
        case ArrayCode::dipoleDipole:
            array = "dipole-dipole";
            break;
        case ArrayCode::wennerSchlumberger:
            array = "wenner-schlumberger";
            break;
        case ArrayCode::gradient:
            array = "gradient";
            break;
        default:
            // Any other array code is shown as its number.
            array = std::to_string(survey->array);
    }
    // IP is reported as "yes" if at least one measurement carries an IP value.
    const bool ip = std::any_of(survey->measurements.begin(), survey->measurements.end(),
                                [](const Measurement& m) { return m.ip.has_value(); });
    return "Data Information:\nProject: " + survey->name +
           "\nNumber of data: " + std::to_string(survey->measurements.size()) +
           "\nNumber of electrodes: " + std::to_string(survey->electrodes.size()) + "\nType of measurement: " + type +
           "\nType of position: " + (survey->alongSurface ? "along surface" : "true horizon") +
           "\nIP: " + (ip ? "yes" : "no") + "\nSpacing: " + text::shortest(survey->spacing) + "m\nArray: " + array;
}

std::vector<std::string> AppModel::plottingSummary() const {
    std::vector<std::string> lines;
    const Survey* observed = active();
    if (observed && response()) {
        try {
            // A failed comparison becomes a line of the summary instead of escaping the call.
            const double d = DataTools::dataDifferencePercent(*response(), *observed);
            lines.push_back("Data Difference: " + text::fixed(d, 3) + "%");
        } catch (const std::exception& failure) {
            lines.push_back("Data Difference unavailable: " + support::description(failure));
        }
    }
    // A missing or non-finite misfit leaves out the RMS line.
    if (model() && model()->rms && std::isfinite(*model()->rms)) {
        lines.push_back("RMS Misfit: " + text::fixed(*model()->rms, 3) + "%");
    }
    return lines;
}

std::optional<std::string> AppModel::prompt(const std::string& message, const std::string& informative,
                                            const std::string& initial) {
    // Without a prompt service the caller gets no text.
    if (!services_.promptText) return std::nullopt;
    return services_.promptText(message, informative, initial);
}

void AppModel::post(std::function<void()> work) {
    // Without a main-thread poster, the work runs at once on the calling thread.
    if (services_.postToMain) {
        services_.postToMain(std::move(work));
    } else {
        work();
    }
}

std::filesystem::path AppModel::worker() const {
    std::filesystem::path program;
    if (services_.executablePath) {
        program = services_.executablePath();
    } else {
        // /proc/self/exe is Linux's link to the running program. If reading it fails, program
        // stays empty and the result is the bare relative name.
        std::error_code failed;
        program = std::filesystem::read_symlink("/proc/self/exe", failed);
    }
    return program.parent_path() / "orvelert-worker";
}

std::vector<Point> AppModel::electrodePositions(const Survey& survey) const { return survey.horizontalElectrodes(); }

// An empty label is returned for a value outside the listed enumerators.
const char* settingsTabLabel(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::Solver:
            return "Solver";
        case SettingsTab::Plot:
            return "Plot";
        case SettingsTab::Overlays:
            return "Overlays";
    }
    return "";
}

const char* workspaceLabel(Workspace workspace) {
    switch (workspace) {
        case Workspace::Inversion:
            return "Inversion";
        case Workspace::Plotting:
            return "Plotting";
    }
    return "";
}

const char* plotTypeLabel(PlotType type) {
    switch (type) {
        case PlotType::Observed:
            return "Observed";
        case PlotType::Response:
            return "Response";
        case PlotType::Model:
            return "Model";
        case PlotType::DataResponse:
            return "Data / Response";
        case PlotType::All:
            return "All";
    }
    return "";
}

}  // namespace orvel::app
