// One calculation from the application's side: starting it, applying its events
// on the main thread, and its completion, failure or cancellation.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "AppSupport.hpp"
#include "orvel/Cancellation.hpp"
#include "orvel/DataComparison.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"
#include "orvel/Workflow.hpp"
#include "orvel/app/AppModel.hpp"

namespace orvel::app {

namespace {

// The report text is kept below this many characters, cut to its last
// logKeep characters; characters are Unicode scalar values, so a cut never
// falls inside a UTF-8 sequence.
constexpr std::size_t logLimit = 250'001;
constexpr std::size_t logKeep = 200'000;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void capLog(std::string& log) {
    if (log.size() < logLimit) return;  // bytes bound characters from above
    std::size_t characters = 0;
    for (char c : log) characters += isContinuationByte(c) ? 0 : 1;
    if (characters < logLimit) return;
    std::size_t kept = 0;
    std::size_t start = log.size();
    while (start > 0 && kept < logKeep) {
        --start;
        if (!isContinuationByte(log[start])) ++kept;
    }
    log.erase(0, start);
}

bool isExecutableFile(const std::filesystem::path& file) {
    std::error_code failed;
    return std::filesystem::is_regular_file(file, failed) && ::access(file.c_str(), X_OK) == 0;
}

// How long quitting waits for the calculation thread: the runner kills a
// worker that ignores the terminate signal 2 s after the cancel.
constexpr auto quitWait = std::chrono::milliseconds(3000);

}  // namespace

// What a run captures when it starts; the thread never reads the state object.
struct AppModel::RunContext {
    std::vector<Survey> surveys;
    SolverSettings settings;
    std::filesystem::path output;
    std::filesystem::path worker;
    std::shared_ptr<Cancellation> cancellation;
    std::optional<WorkflowResult> cachedResult;
    std::optional<std::filesystem::path> automaticCorrectionInput;
    bool cacheFlag = false;
    std::optional<std::uint64_t> revision;
    std::string sessionID;
    // The misfit of the run's last forward calculation, as the worker reported
    // it (NaN until then). A Forward run leaves the user's model file as it was,
    // so its misfit comes from here rather than from the file's RMS line.
    std::atomic<double> forwardMisfit{std::numeric_limits<double>::quiet_NaN()};

    // The misfit to show for the result's model: the reported one of a Forward
    // run, none otherwise.
    std::optional<double> misfit() const {
        const double value = forwardMisfit;
        if (settings.mode != WorkflowMode::forward || !std::isfinite(value)) return std::nullopt;
        return value;
    }
};

// The calculation thread and whether its body has returned.
struct AppModel::RunThread {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

void AppModel::appendLog(const std::string& text) { log.set(log() + text); }

void AppModel::beginRun() {
    if (surveys().empty()) {
        error.set("Open survey data first");
        return;
    }
    const std::filesystem::path out = output();
    // The run's settings: several surveys make one model in Normal and
    // Pattern-Constrained mode.
    SolverSettings runSettings = settings();
    const std::size_t count = surveys().size();
    if (count > 1 && (runSettings.mode == WorkflowMode::normal || runSettings.mode == WorkflowMode::pci)) {
        runSettings.mode = WorkflowMode::mdsm;
    }
    // What the workflow would refuse before its first worker is refused here,
    // before the output folder is made or an edit saved. An edited survey's
    // file is the one saved below, so its old file is not checked.
    try {
        std::vector<Survey> planned = surveys();
        for (Survey& survey : planned) {
            if (editedSurveys.contains(survey.id)) survey.source.reset();
        }
        Workflow::checkBeforeRun(planned, runSettings, out);
        // A prior model of another line would stop the solver at its first
        // electrode; it is refused here, naming the file.
        Workflow::checkModelFitsElectrodes(planned, runSettings);
    } catch (const std::exception& failure) {
        // Reported as a failed run is: status, report and alert.
        const std::string description = support::description(failure);
        status.set("Failed");
        appendLog("\n" + description + "\n");
        error.set(description);
        return;
    }
    try {
        std::filesystem::create_directories(out);
    } catch (const std::exception& failure) {
        error.set(support::description(failure));
        return;
    }

    auto context = std::make_shared<RunContext>();
    context->surveys = surveys();
    // Surveys edited with a deferred save are written into the output folder first.
    std::vector<std::pair<std::size_t, std::filesystem::path>> saved;
    std::set<std::filesystem::path> claimed;
    for (std::size_t i = 0; i < context->surveys.size(); ++i) {
        Survey& survey = context->surveys[i];
        if (!editedSurveys.contains(survey.id)) continue;
        try {
            const std::filesystem::path file = correctedFile(out, survey, claimed);
            survey.writeKPR(file);
            survey.source = file;
            saved.emplace_back(i, file);
        } catch (const std::exception& failure) {
            error.set(support::description(failure));
            return;
        }
    }
    for (const auto& [index, file] : saved) {
        // Structured bindings are captured through named copies: clang before 16 cannot capture them.
        surveys.edit([&, i = index, &f = file](std::vector<Survey>& list) { list[i].source = f; });
        editedSurveys.erase(context->surveys[index].id);
    }
    outputOverride.set(out);

    context->settings = runSettings;
    context->output = out;
    context->worker = worker();
    if (context->settings.automaticCorrection && count == 1 && normalInversionSession &&
        normalInversionSession->dataSessionID == dataSessionID &&
        normalInversionSession->surveyID == context->surveys.front().id) {
        const auto revision = surveyRevisions.find(context->surveys.front().id);
        if (revision != surveyRevisions.end() && revision->second == normalInversionSession->revision) {
            context->cachedResult = normalInversionSession->result;
        }
    }
    context->automaticCorrectionInput = activeAutomaticCorrection;
    context->cacheFlag =
        context->settings.mode == WorkflowMode::normal && count == 1 && !context->settings.automaticCorrection;
    if (count == 1) {
        const auto revision = surveyRevisions.find(context->surveys.front().id);
        if (revision != surveyRevisions.end()) context->revision = revision->second;
    }
    context->sessionID = dataSessionID;
    context->cancellation = std::make_shared<Cancellation>();
    if (!isExecutableFile(context->worker)) {
        error.set("Build orvelert-worker before running calculations");
        return;
    }
    if (!services_.runWorkflow || !services_.postToMain) {
        error.set("The calculation workflow is not available");
        return;
    }

    joinFinishedRun();
    shownBeforeRun_ = shownModel();
    cancellation = context->cancellation;
    running.set(true);
    started = now();
    lastUpdate.set(started);
    elapsed.set(0);
    log.set("Inversion Starting\n");
    previewObserved.set(std::nullopt);
    inversionReferenceModel.set(std::nullopt);
    status.set("Starting");

    auto runThread = std::make_shared<RunThread>();
    runThread_ = runThread;
    const std::weak_ptr<AppModel*> owner = self_;
    const WorkflowRunner runner = services_.runWorkflow;
    const std::function<void(std::function<void()>)> poster = services_.postToMain;
    runThread->thread = std::thread([context, runThread, owner, runner, poster] {
        const std::shared_ptr<Cancellation> token = context->cancellation;
        // Every event is applied on the main thread, and only while this run's
        // token is still the state object's.
        const auto event = [owner, token, poster, context](const NativeEvent& e) {
            if (e.type == "progress" && e.stage == 3 && e.rms) context->forwardMisfit = *e.rms;
            poster([owner, token, e] {
                const auto app = owner.lock();
                if (app && (*app)->cancellation == token) (*app)->receive(e);
            });
        };
        std::function<void()> ending;
        try {
            std::vector<WorkflowResult> results =
                runner(context->surveys, context->settings, context->output, context->worker, *token,
                       context->cachedResult, context->automaticCorrectionInput, {}, event);
            if (results.empty()) throw EngineError("The calculation returned no result");
            if (results.back().responses.empty()) throw EngineError("The calculation returned no response file");
            ResistivityModel model = ResistivityModel::read(results.back().model);
            if (const std::optional<double> misfit = context->misfit()) model.rms = misfit;
            Survey response = Survey::read(results.back().responses.front(), 3.0);
            ending = [owner, context, results = std::move(results), model = std::move(model),
                      response = std::move(response)]() mutable {
                const auto app = owner.lock();
                if (app && (*app)->cancellation == context->cancellation) {
                    (*app)->complete(*context, results, std::move(model), std::move(response));
                }
            };
        } catch (const std::exception& failure) {
            ending = [owner, context, description = support::description(failure)] {
                const auto app = owner.lock();
                if (app && (*app)->cancellation == context->cancellation) (*app)->fail(*context, description);
            };
        }
        poster(std::move(ending));
        std::lock_guard<std::mutex> lock(runThread->mutex);
        runThread->finished = true;
        runThread->done.notify_all();
    });
}

void AppModel::receive(const NativeEvent& event) {
    if (!running() || event.type == "output") return;
    lastUpdate.set(now());

    if (event.type == "log" && event.message) {
        const std::string& message = *event.message;
        const std::size_t start = message.find_first_not_of("!-> ");
        const std::string rest = text::trim(start == std::string::npos ? "" : message.substr(start));
        if (!rest.empty() && rest.find_first_not_of('-') != std::string::npos) status.set(rest);
        appendLog(message + "\n");
    } else if (event.type == "progress") {
        const std::int64_t stage = event.stage.value_or(0);
        static const char* const labels[] = {"Starting", "Initial model", "Iteration", "Final model"};
        const std::string label = stage >= 0 && stage <= 3 ? labels[stage] : "Calculating";
        std::string text = label + " " + std::to_string(event.iteration.value_or(0));
        if (event.rms) text += ", RMS " + text::fixed(*event.rms, 4);
        status.set(stage == 0 ? "Starting" : text);
        appendLog("Inversion: " + status() + "\n");

        if (event.previewModel && event.previewResponses && !event.previewResponses->empty()) {
            const std::vector<Survey>& responses = *event.previewResponses;
            std::size_t f = 0;
            if (const Survey* current = active()) {
                const auto position = std::find_if(surveys().begin(), surveys().end(),
                                                   [&](const Survey& s) { return s.id == current->id; });
                f = static_cast<std::size_t>(position - surveys().begin());
                if (f >= responses.size()) f = 0;
            }
            model.set(event.previewModel);
            response.set(responses[f]);
            inversionReferenceModel.set(event.previewReferenceModel);
            if (event.previewInputs && event.previewInputs->size() > f) {
                previewObserved.set((*event.previewInputs)[f]);
            } else {
                previewObserved.set(active() ? std::optional<Survey>(*active()) : std::nullopt);
            }
            if (previewObserved()) configureDataPlot(*previewObserved());
            setModelColourRange(event.previewModel->rho);
            setPlotType(PlotType::All);
        }
    }
    std::string capped = log();
    capLog(capped);
    if (capped.size() != log().size()) log.set(std::move(capped));
}

void AppModel::complete(const RunContext& context, const std::vector<WorkflowResult>& rs, ResistivityModel m,
                        Survey r) {
    results.set(rs);
    const WorkflowResult& last = rs.back();
    if (last.automaticCorrectionInput && !last.inputSurveys.empty()) {
        Survey corrected = last.inputSurveys.front();
        corrected.id = context.surveys.front().id;
        corrected.originalSource = context.surveys.front().originalSource;
        corrected.source = last.automaticCorrectionInput;
        surveys.edit([&](std::vector<Survey>& list) {
            if (!list.empty()) list.front() = corrected;
        });
        activeAutomaticCorrection = last.automaticCorrectionInput;
        normalInversionSession.reset();
        configureDataPlot(corrected);
    }
    if (context.cacheFlag && context.revision && dataSessionID == context.sessionID) {
        normalInversionSession =
            NormalInversionSession{context.sessionID, context.surveys.front().id, *context.revision, rs.front()};
    }
    resultIndex.set(static_cast<int>(rs.size()) - 1);
    responseIndex.set(0);
    const std::vector<double> rho = m.rho;
    model.set(std::move(m));
    response.set(std::move(r));
    inversionReferenceModel.set(last.differenceReference);
    setPlotType(PlotType::All);
    setModelColourRange(rho);
    shownBeforeRun_.reset();
    // The run's model replaces a prior model on show.
    priorOnShow_.reset();
    shownBeforePrior_.reset();
    running.set(false);
    status.set("Completed");
    std::string report = "\n";
    report += inversionSummary(rs, context.surveys, context.misfit());
    report += "\nResults: " + last.directory.string() + "\n";
    appendLog(report);
}

void AppModel::fail(const RunContext& context, const std::string& description) {
    // A preview is one iteration of a run that gave no result: it is withdrawn.
    restoreShownBeforeRun();
    running.set(false);
    // The prior model setting may have changed while the run went on.
    followPriorSetting();
    const bool cancelled = context.cancellation->isCancelled();
    status.set(cancelled ? "Cancelled" : "Failed");
    appendLog("\n" + description + "\n");
    if (!cancelled) error.set(description);
}

AppModel::ShownModel AppModel::shownModel() const {
    return ShownModel{model(), response(), inversionReferenceModel(), plotType(), dataPlot(), modelPlot()};
}

void AppModel::putBack(ShownModel shown, bool fittedPlots) {
    model.set(std::move(shown.model));
    response.set(std::move(shown.response));
    inversionReferenceModel.set(std::move(shown.referenceModel));
    setPlotType(shown.plotType);
    if (fittedPlots) {
        dataPlot.edit([&](PlotOptions& options) {
            options.minDepth = shown.dataPlot.minDepth;
            options.maxDepth = shown.dataPlot.maxDepth;
            options.minValue = shown.dataPlot.minValue;
            options.maxValue = shown.dataPlot.maxValue;
            options.colorbarTop = shown.dataPlot.colorbarTop;
        });
    }
    modelPlot.edit([&](PlotOptions& options) {
        if (fittedPlots) options.maxDepth = shown.modelPlot.maxDepth;
        options.minValue = shown.modelPlot.minValue;
        options.maxValue = shown.modelPlot.maxValue;
    });
}

void AppModel::restoreShownBeforeRun() {
    if (!shownBeforeRun_) return;
    ShownModel shown = std::move(*shownBeforeRun_);
    shownBeforeRun_.reset();
    putBack(std::move(shown), true);
}

std::string AppModel::inversionSummary(const std::vector<WorkflowResult>& results, const std::vector<Survey>& surveys,
                                       const std::optional<double>& lastMisfit) {
    std::vector<std::string> lines{"Inversion Summary:"};
    const std::size_t nR = results.size();
    const std::size_t nS = surveys.size();
    for (std::size_t i = 0; i < nR; ++i) {
        const WorkflowResult& result = results[i];
        for (std::size_t j = 0; j < result.responses.size(); ++j) {
            std::optional<std::size_t> c;
            if (result.responses.size() == nS) {
                c = j;
            } else if (nR == nS) {
                c = i;
            } else if (nS == 1) {
                c = 0;
            }
            if (!c || *c >= nS) {
                lines.push_back("Data difference unavailable: cannot match results to input surveys.");
                continue;
            }
            const std::string prefix = result.responses.size() > 1 || nR > 1 ? surveys[*c].name + ": " : "";
            try {
                if (j >= result.inputSurveys.size()) throw EngineError("Missing observed data for result response");
                ResistivityModel model = ResistivityModel::read(result.model);
                if (lastMisfit && i + 1 == nR) model.rms = lastMisfit;
                const Survey response = Survey::read(result.responses[j], 3.0);
                const double d = DataTools::dataDifferencePercent(response, result.inputSurveys[j]);
                if (model.rms && std::isfinite(*model.rms)) {
                    lines.push_back(prefix + "The RMS misfit is " + text::fixed(*model.rms, 2) +
                                    ", which corresponds to a data difference of " + text::fixed(d, 2) + "%.");
                } else {
                    lines.push_back(prefix + "RMS misfit unavailable; data difference is " + text::fixed(d, 2) + "%.");
                }
            } catch (const std::exception& failure) {
                lines.push_back(prefix + "Inversion summary unavailable: " + support::description(failure));
            }
        }
    }
    std::string summary;
    for (const std::string& line : lines) summary += line + "\n";
    return summary;
}

void AppModel::cancelRun() {
    status.set("Cancelling…");
    if (cancellation) cancellation->cancel();
}

std::string AppModel::progressText(Clock::time_point at) const {
    const auto seconds = [](double value) { return std::to_string(static_cast<long long>(value)); };
    const double sinceUpdate = std::chrono::duration<double>(at - lastUpdate()).count();
    return std::string(status().starts_with("Cancelling") ? "Cancelling" : "Calculating") + " — " + seconds(elapsed()) +
           "s\nLatest update: " + status() +
           "\nTime since last update: " + std::to_string(std::max(0LL, static_cast<long long>(sinceUpdate))) + "s";
}

void AppModel::refreshElapsed() { elapsed.set(std::chrono::duration<double>(now() - started).count()); }

void AppModel::joinFinishedRun() {
    if (runThread_ && runThread_->thread.joinable()) runThread_->thread.join();
    runThread_.reset();
}

void AppModel::stopRunThread() {
    if (!runThread_ || !runThread_->thread.joinable()) return;
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(runThread_->mutex);
        finished = runThread_->done.wait_for(lock, quitWait, [&] { return runThread_->finished; });
    }
    // A thread still running after the wait holds only its own copies and
    // reaches the state object only through posted work, which checks that
    // the object still exists; it ends with the process.
    if (finished) {
        runThread_->thread.join();
    } else {
        runThread_->thread.detach();
    }
    runThread_.reset();
}

void AppModel::quit() {
    status.set("Cancelling…");
    // Without the token in the state, nothing the cancelled run still posts
    // (events, its result or its failure) is applied.
    const std::shared_ptr<Cancellation> token = std::move(cancellation);
    cancellation.reset();
    if (token) token->cancel();
    stopRunThread();
}

AppModel::~AppModel() {
    if (!runThread_) return;
    if (cancellation) cancellation->cancel();
    stopRunThread();
}

}  // namespace orvel::app
