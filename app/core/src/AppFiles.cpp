// Survey files and the output folder: opening, adding and saving data, models
// and responses, the active survey, and fitting the data figure to a survey.

#include <algorithm>
#include <cmath>

#include "AppSupport.hpp"
#include "orvel/Text.hpp"
#include "orvel/app/AppModel.hpp"
#include "orvel/app/ValueField.hpp"

namespace orvel::app {

std::vector<std::filesystem::path> AppModel::choose(const std::vector<std::string>& types, bool multiple) {
    if (!services_.chooseFiles) return {};
    return services_.chooseFiles(types, multiple);
}

void AppModel::loadData(const std::vector<std::filesystem::path>& urls, bool add) {
    if (running()) return;
    for (const std::filesystem::path& url : urls) {
        // Opening data afresh in the Inversion workspace starts from the
        // default settings, so the file is read with the default error floor.
        const bool fresh = !add && workspace() == Workspace::Inversion;
        Survey survey;
        try {
            survey = Survey::read(url, fresh ? SolverSettings().errorFloor : settings().errorFloor);
        } catch (const std::exception& failure) {
            error.set(support::fileFailure(url, failure));
            return;
        }
        if (fresh) settings.set(SolverSettings());
        if (!add) {
            surveys.set({});
            editedSurveys.clear();
            surveyRevisions.clear();
        }
        if (workspace() == Workspace::Inversion) beginDataSession();
        surveys.edit([&](std::vector<Survey>& list) { list.push_back(survey); });
        surveyRevisions[survey.id] = 0;
        selected.set(survey.id);
        configureDataPlot(survey);
    }
    outputOverride.set(std::nullopt);
    setPlotType(PlotType::Observed);
}

void AppModel::selectActiveSurvey(const Survey& survey, const std::string& displayPath) {
    selected.set(survey.id);
    configureDataPlot(survey);
    setPlotType(PlotType::Observed);
    log.set(log() + "Switch to " + displayPath + "\n\n");
}

void AppModel::beginDataSession() {
    activeAutomaticCorrection.reset();
    dataSessionID = text::makeUUID();
    normalInversionSession.reset();
    response.set(std::nullopt);
    model.set(std::nullopt);
    results.set({});
    resultIndex.set(0);
    responseIndex.set(0);
    previewObserved.set(std::nullopt);
    inversionReferenceModel.set(std::nullopt);
    priorOnShow_.reset();
    shownBeforePrior_.reset();
    log.set("");
}

void AppModel::configureDataPlot(const Survey& survey) {
    const auto cached = grids.find(survey.id);
    const PseudoSectionGrid grid = cached != grids.end() ? cached->second : PseudoSectionGrid(survey);
    // Named values, not structured bindings: clang before 16 cannot capture those.
    const std::pair<double, double> range = automaticDataRange(grid);
    const double lower = range.first;
    const double upper = range.second;
    dataPlot.edit([&](PlotOptions& options) { options.minDepth = grid.zMin; });
    dataPlot.edit([&](PlotOptions& options) { options.maxDepth = grid.zMax; });
    dataPlot.edit([&](PlotOptions& options) { options.minValue = lower; });
    dataPlot.edit([&](PlotOptions& options) { options.maxValue = upper; });
    dataPlot.edit([&](PlotOptions& options) { options.colorbarTop = grid.valueMax <= 1000 && options.colors < 11; });

    // The model section reaches from its first electrode's depth down by the
    // deepest pseudo-depth. Its x is no depth: a line that starts at a chainage
    // or a map coordinate keeps the window of the same line at x = 0.
    const std::vector<Point> positions = electrodePositions(survey);
    const double firstDepth = positions.empty() ? 0.0 : positions.front().z;
    modelPlot.edit([&](PlotOptions& options) { options.maxDepth = firstDepth + grid.deepestCentre; });
}

void AppModel::openModel(bool reference) {
    const std::vector<std::filesystem::path> chosen = choose({"m2d"});
    if (!chosen.empty()) {
        loadModel(chosen.front(), reference);
    } else if (reference) {
        referenceModel.set(std::nullopt);
        setPlotType(PlotType::Model);
    } else if (workspace() == Workspace::Inversion) {
        settings.edit([](SolverSettings& s) { s.priorModel.reset(); });
    }
}

void AppModel::loadModel(const std::filesystem::path& url, bool reference) {
    ResistivityModel loaded;
    try {
        loaded = ResistivityModel::read(url);
    } catch (const std::exception& failure) {
        error.set(support::fileFailure(url, failure));
        return;
    }
    if (reference) {
        referenceModel.set(std::move(loaded));
        setPlotType(PlotType::Model);
        return;
    }
    const std::vector<double> rho = loaded.rho;
    if (workspace() == Workspace::Inversion) {
        // The opened model is the prior model of the next inversion. It was made
        // for other data, or by another run: the response, the difference
        // reference and the misfit on show belong to no calculation of it on
        // these data, so it is shown alone. What it replaces comes back when the
        // setting stops naming it.
        if (!shownBeforePrior_) shownBeforePrior_ = shownModel();
        priorOnShow_ = url;
        loaded.rms.reset();
        model.set(std::move(loaded));
        response.set(std::nullopt);
        inversionReferenceModel.set(std::nullopt);
        settings.edit([&](SolverSettings& s) { s.priorModel = url; });
    } else {
        priorOnShow_.reset();
        shownBeforePrior_.reset();
        model.set(std::move(loaded));
    }
    setPlotType(PlotType::Model);
    setModelColourRange(rho);
}

void AppModel::followPriorSetting() {
    if (!shownBeforePrior_ || running() || settings().priorModel == priorOnShow_) return;
    ShownModel shown = std::move(*shownBeforePrior_);
    shownBeforePrior_.reset();
    priorOnShow_.reset();
    putBack(std::move(shown), false);
}

void AppModel::openResponse() {
    const std::vector<std::filesystem::path> chosen = choose({"dat", "kpr"});
    if (!chosen.empty()) loadResponse(chosen.front());
}

void AppModel::loadResponse(const std::filesystem::path& url) {
    Survey survey;
    try {
        survey = Survey::read(url, 3.0);
    } catch (const std::exception& failure) {
        error.set(support::fileFailure(url, failure));
        return;
    }
    response.set(survey);
    if (!active()) configureDataPlot(survey);
    setPlotType(PlotType::Response);
}

void AppModel::selectOutput() {
    // Cancelling returns the output folder to its default.
    std::optional<std::filesystem::path> folder;
    if (services_.chooseFolder) folder = services_.chooseFolder();
    outputOverride.set(folder);
}

namespace {

// Whether a DAT file loses the survey's errors: it holds none, and opens with
// errors of `percent` of each resistance, so errors from the survey's own file
// or from edits are lost.
bool errorsNotKept(const Survey& survey, double percent) {
    if (survey.sourceIncludesError.value_or(false)) return true;
    return std::any_of(survey.measurements.begin(), survey.measurements.end(), [percent](const Measurement& m) {
        const double opened = percent * std::fabs(m.resistance) / 100.0;
        return !(std::fabs(m.error - opened) <= 1e-9 * opened);
    });
}

}  // namespace

void AppModel::saveData() {
    const Survey* current = active();
    if (!current || !services_.chooseSaveFile) return;
    const Survey survey = *current;
    const std::optional<std::filesystem::path> file = services_.chooseSaveFile(survey.name + ".kpr");
    if (!file) return;
    try {
        // Written at exactly the chosen path: "dat" in any case gives DAT, anything else KPR.
        if (support::lowercase(file->extension().string()) == ".dat") {
            survey.writeDAT(*file);
            // The save stands; the user learns what the format could not hold.
            // Opened afresh (in the Inversion workspace) the file starts from
            // the default settings, so its errors are the default floor's;
            // added to open data, or opened for plotting, the floor set now.
            const double opened = SolverSettings().errorFloor;
            if (errorsNotKept(survey, opened)) {
                std::string message = "Saved " + file->filename().string() + " without the errors of its " +
                                      std::to_string(survey.measurements.size()) +
                                      " data: a DAT file has no error column, so opened afresh it reads with errors "
                                      "of " +
                                      fieldText(opened) + " % of each value, the default error floor";
                if (settings().errorFloor != opened) {
                    message += " (" + fieldText(settings().errorFloor) +
                               " %, the error floor set now, when added to open data or opened for plotting)";
                }
                error.set(message + ". Save as KPR to keep the errors.");
            }
        } else {
            survey.writeKPR(*file);
        }
    } catch (const std::exception& failure) {
        error.set(support::description(failure));
    }
}

// ---- Automatic colour ranges ----

std::pair<double, double> automaticDataRange(const PseudoSectionGrid& grid) {
    // Two decimals, halves away from zero.
    auto hundredths = [](double v) { return std::round(v * 100) / 100; };
    double lower = hundredths(grid.valueMin);
    if (!(lower >= 0.01)) lower = 0.01;
    return {lower, hundredths(grid.valueMax)};
}

std::optional<std::pair<double, double>> AppModel::automaticModelRhoRange(const std::vector<double>& rho) const {
    const double air = modelPlot().airResistivity;
    std::vector<double> logs;
    for (double v : rho) {
        if (v > 0 && v < air && std::isfinite(v)) logs.push_back(std::log10(v));
    }
    if (logs.empty()) return std::nullopt;
    const double n = static_cast<double>(logs.size());
    double sum = 0;
    for (double l : logs) sum += l;
    const double mean = sum / n;
    double squares = 0;
    for (double l : logs) squares += (l - mean) * (l - mean);
    const double spread = std::max(3 * std::sqrt(squares / n), 0.001);
    const auto [smallest, largest] = std::minmax_element(logs.begin(), logs.end());
    const double a = std::pow(10.0, std::max(mean - spread, *smallest));
    const double b = std::pow(10.0, std::min(mean + spread, *largest));
    if (b > a) return std::make_pair(a, b);
    return std::make_pair(a / 10, b * 10);
}

void AppModel::setModelColourRange(const std::vector<double>& rho) {
    if (const auto range = automaticModelRhoRange(rho)) {
        modelPlot.edit([&](PlotOptions& options) { options.minValue = range->first; });
        modelPlot.edit([&](PlotOptions& options) { options.maxValue = range->second; });
    }
}

std::optional<double> AppModel::resetDataLimit(bool upper) {
    const Survey* survey = active() ? active() : (response() ? &*response() : nullptr);
    if (!survey) return std::nullopt;
    const auto cached = grids.find(survey->id);
    const auto range = automaticDataRange(cached != grids.end() ? cached->second : PseudoSectionGrid(*survey));
    const double value = upper ? range.second : range.first;
    dataPlot.edit([&](PlotOptions& options) { (upper ? options.maxValue : options.minValue) = value; });
    return value;
}

std::optional<double> AppModel::resetModelLimit(bool upper) {
    if (!model()) return std::nullopt;
    const auto range = automaticModelRhoRange(model()->rho);
    if (!range) return std::nullopt;
    const double value = upper ? range->second : range->first;
    modelPlot.edit([&](PlotOptions& options) { (upper ? options.maxValue : options.minValue) = value; });
    return value;
}

std::optional<double> AppModel::resetDataRhoaMinimum() { return resetDataLimit(false); }
std::optional<double> AppModel::resetDataRhoaMaximum() { return resetDataLimit(true); }
std::optional<double> AppModel::resetModelRhoMinimum() { return resetModelLimit(false); }
std::optional<double> AppModel::resetModelRhoMaximum() { return resetModelLimit(true); }

}  // namespace orvel::app
