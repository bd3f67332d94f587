#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvel/ModelMask.hpp"
#include "orvel/NativeEvent.hpp"
#include "orvel/PseudoSectionGrid.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/SectionLine.hpp"
#include "orvel/SolverSettings.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Workflow.hpp"
#include "orvel/app/AppServices.hpp"
#include "orvel/app/BoringImage.hpp"
#include "orvel/app/FigureInput.hpp"
#include "orvel/app/InversionInput.hpp"
#include "orvel/app/PlotOptions.hpp"

namespace orvel::app {

// The sections of the settings sheet, in the order of its switch.
enum class SettingsTab { Solver, Plot, Overlays };
inline constexpr SettingsTab settingsTabs[] = {SettingsTab::Solver, SettingsTab::Plot, SettingsTab::Overlays};
// The text of the section's switch segment.
const char* settingsTabLabel(SettingsTab tab);

// The workspaces, in the order of the tab bar.
enum class Workspace { Inversion, Plotting };
inline constexpr Workspace workspaces[] = {Workspace::Inversion, Workspace::Plotting};
// The text of the workspace's tab.
const char* workspaceLabel(Workspace workspace);

// The name of a plot type ("Observed", "Response", "Model", "Data / Response",
// "All"); the Plot Type menu's entries carry titles of their own.
const char* plotTypeLabel(PlotType type);

// The observers of one object, told after every published change.
class ChangeNotifier {
public:
    using ObserverID = std::size_t;

    ObserverID add(std::function<void()> changed);
    void remove(ObserverID id);
    // Calls every observer registered at this moment, in registration order.
    void announce() const;

private:
    ObserverID next_ = 1;
    std::vector<std::pair<ObserverID, std::function<void()>>> observers_;
};

// A field whose every write is announced to the owner's observers (after the
// value has changed, and after the owner's own follow-up such as the grid
// refresh). Read it by calling it: app.surveys().
template <class T>
class Published {
public:
    Published(const ChangeNotifier& notifier, T initial) : notifier_(notifier), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& operator()() const { return value_; }
    const T& get() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        written();
    }
    // Changes the value in place; one announcement.
    template <class F>
    void edit(F&& change) {
        change(value_);
        written();
    }

    // Runs after each write, before the announcement (owner's follow-up).
    void onWrite(std::function<void(const T&)> followUp) { followUp_ = std::move(followUp); }

private:
    void written() {
        if (followUp_) followUp_(value_);
        notifier_.announce();
    }

    const ChangeNotifier& notifier_;
    T value_;
    std::function<void(const T&)> followUp_;
};

// The application's single state object: open surveys, model and response on
// show, settings, plot options, overlays, the results and report of the last
// calculation, and the user's choices of workspace and plot type. Every view
// reads it and every command is one of its operations. Main thread only; the
// calculation runs on a thread of its own, whose events come back through the
// services' poster. Nothing of it is stored between launches.
class AppModel {
    // Declared first: every published field refers to it.
    ChangeNotifier notifier_;

public:
    using Clock = AppServices::Clock;

    // The cached result of the last single-survey Normal inversion.
    struct NormalInversionSession {
        std::string dataSessionID;
        std::string surveyID;
        std::uint64_t revision = 0;
        WorkflowResult result;
    };

    explicit AppModel(AppServices services = {});
    // Cancels a running calculation and waits a bounded time for its thread,
    // so that no calculation thread outlives the object.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    ChangeNotifier::ObserverID observe(std::function<void()> changed) { return notifier_.add(std::move(changed)); }
    void removeObserver(ChangeNotifier::ObserverID id) { notifier_.remove(id); }

    // ---- State (published fields announce every write) ----
    // Open surveys in the order opened or added; each write refreshes grids.
    Published<std::vector<Survey>> surveys{notifier_, {}};
    // Pseudo-section grid of every survey shown, by survey id.
    std::map<std::string, PseudoSectionGrid> grids;
    Published<std::optional<std::string>> selected{notifier_, std::nullopt};
    Published<std::optional<Survey>> response{notifier_, std::nullopt};
    Published<std::optional<ResistivityModel>> model{notifier_, std::nullopt};
    // Difference reference of the Plotting workspace.
    Published<std::optional<ResistivityModel>> referenceModel{notifier_, std::nullopt};
    Published<SolverSettings> settings{notifier_, SolverSettings()};
    Published<PlotOptions> dataPlot{notifier_, PlotOptions()};
    Published<PlotOptions> modelPlot{notifier_, PlotOptions()};
    // "Model" makes plot() the model record; any other text the data record.
    Published<std::string> settingsPlotTarget{notifier_, "Model"};
    Published<std::optional<std::filesystem::path>> outputOverride{notifier_, std::nullopt};
    // Output folder when neither a chosen nor a data folder exists.
    std::filesystem::path fallbackOutput;
    Published<bool> running{notifier_, false};
    Published<std::string> status{notifier_, "Ready"};
    Published<std::string> log{notifier_, ""};
    // Seconds since started, refreshed by refreshElapsed() while running.
    Published<double> elapsed{notifier_, 0.0};
    Published<Clock::time_point> lastUpdate{notifier_, Clock::time_point()};
    // One-line failure text, or a warning about a command that went through
    // with a loss (a DAT save of data with errors of their own); the main
    // window shows it until the user clears it.
    Published<std::optional<std::string>> error{notifier_, std::nullopt};
    // The purpose of the one-value input sheet while it is shown.
    Published<std::optional<InversionInput>> inversionInput{notifier_, std::nullopt};
    Published<bool> showSettings{notifier_, false};
    Published<bool> showDataTools{notifier_, false};
    Published<SettingsTab> settingsTab{notifier_, SettingsTab::Solver};
    Published<Workspace> workspace{notifier_, Workspace::Inversion};
    Published<PlotType> inversionPlotType{notifier_, PlotType::Observed};
    Published<std::optional<PlotType>> plottingPlotType{notifier_, std::nullopt};
    Published<bool> showPlotLabels{notifier_, true};
    Published<std::vector<ImageOverlay>> overlays{notifier_, {}};
    Published<std::optional<ModelMask>> mask{notifier_, std::nullopt};
    Published<std::vector<SectionLine>> lines{notifier_, {}};
    // Labels along the model's x axis by 1-based, possibly fractional, electrode number.
    Published<std::map<double, std::string>> xLabels{notifier_, {}};
    Published<std::vector<WorkflowResult>> results{notifier_, {}};
    Published<int> resultIndex{notifier_, 0};
    Published<int> responseIndex{notifier_, 0};
    // Token of the current (after it ends: the last) calculation.
    std::shared_ptr<Cancellation> cancellation;
    Clock::time_point started;
    // Observed survey of the latest run preview.
    Published<std::optional<Survey>> previewObserved{notifier_, std::nullopt};
    // Difference reference of the latest preview or result, for the Inversion workspace.
    Published<std::optional<ResistivityModel>> inversionReferenceModel{notifier_, std::nullopt};
    std::optional<std::filesystem::path> activeAutomaticCorrection;
    // Surveys edited but not yet saved; the next run writes them.
    std::set<std::string> editedSurveys;
    // Edit count per survey id.
    std::map<std::string, std::uint64_t> surveyRevisions;
    std::string dataSessionID;
    std::optional<NormalInversionSession> normalInversionSession;

    // ---- Derived values ----
    // The record the settings sheet edits.
    const PlotOptions& plot() const;
    void setPlot(PlotOptions options);
    // Chosen folder, else the folder derived from the surveys, else fallbackOutput.
    std::filesystem::path output() const;
    // The plot type of the current workspace (Observed in Plotting until chosen).
    PlotType plotType() const;
    void setPlotType(PlotType type);
    bool hasVisiblePlot() const;
    // The selected survey, else the first; null without surveys.
    const Survey* active() const;
    // The preview's observed survey while running, else active().
    const Survey* plottedData() const;
    double modelElevation(double depth) const;
    double modelDepth(double elevation) const;
    void setModelElevationReference(bool elevation);
    const ResistivityModel* plottedReferenceModel() const;
    bool modelShowsDifference() const;
    // What the figure is drawn from now; refers to this state.
    FigureInput figureInput() const;
    // Heading text of the report pane for the active survey; empty without one.
    std::string dataInformation() const;
    std::vector<std::string> plottingSummary() const;
    // Location of orvelert-worker: beside the running program.
    std::filesystem::path worker() const;

    // ---- Toolkit services for the menus and sheets ----
    // The modal one-line prompt; none when cancelled or without a toolkit.
    std::optional<std::string> prompt(const std::string& message, const std::string& informative,
                                      const std::string& initial);
    // Queues the work on the main thread's next turn; without a poster it runs at once.
    void post(std::function<void()> work);

    // ---- Survey files and output folder ----
    std::vector<std::filesystem::path> choose(const std::vector<std::string>& types, bool multiple = false);
    void loadData(const std::vector<std::filesystem::path>& urls, bool add);
    void selectActiveSurvey(const Survey& survey, const std::string& displayPath);
    void configureDataPlot(const Survey& survey);
    void openModel(bool reference);
    void loadModel(const std::filesystem::path& url, bool reference);
    void openResponse();
    void loadResponse(const std::filesystem::path& url);
    void selectOutput();
    void saveData();

    // ---- Automatic colour ranges ----
    std::optional<std::pair<double, double>> automaticModelRhoRange(const std::vector<double>& rho) const;
    std::optional<double> resetDataRhoaMinimum();
    std::optional<double> resetDataRhoaMaximum();
    std::optional<double> resetModelRhoMinimum();
    std::optional<double> resetModelRhoMaximum();

    // ---- Survey edits and mode switches ----
    // Applies the edit to a copy of the active survey and commits it whole, or
    // reports the failure in error and changes nothing.
    void editActive(bool deferSave, const std::function<void(Survey&)>& edit);
    void errorFloor(double percent);
    void filter(double min, double max);
    void filterDepth(double min, double max);
    void removeElectrode(int number);
    void flattenData(double tolerance, double errorPercent);
    void appendData(int first);
    void correctData(double tolerance, double errorPercent);
    void correctTerrain(bool utm);
    bool pciEnabled() const;
    void togglePCI();
    void toggleTimeLapse();

    // ---- Auxiliary files ----
    void autoGrid();
    void loadMask();
    void loadLines();
    void loadXLabels();

    // ---- Boring images ----
    void addOverlay();
    void addBoringImage(const RgbaImage& image, const std::string& name, double electrodeNumber);

    // ---- Calculation ----
    void beginRun();
    void receive(const NativeEvent& event);
    // lastMisfit, when given, stands for the RMS line of the last result's model
    // (a Forward run reports its misfit without writing it into the user's model).
    static std::string inversionSummary(const std::vector<WorkflowResult>& results, const std::vector<Survey>& surveys,
                                        const std::optional<double>& lastMisfit = std::nullopt);
    // The progress panel's cancel button.
    void cancelRun();
    // The progress panel's text at the given moment.
    std::string progressText(Clock::time_point now) const;
    // elapsed = now - started (the main view's timer while running).
    void refreshElapsed();
    // The application is about to terminate: cancel a running calculation and
    // wait a short while for its thread, so no worker or thread is left behind;
    // nothing of the cancelled run is applied afterwards.
    void quit();

private:
    struct RunContext;
    struct RunThread;

    Clock::time_point now() const;
    void beginDataSession();
    void refreshGrid(const Survey& survey);
    void setModelColourRange(const std::vector<double>& rho);
    // A second survey file chosen by the user, read with 3 % error; none when
    // cancelled or unreadable (then error says why).
    std::optional<Survey> chooseSecondSurvey();
    // Asks for one file of the types and loads it; a failure goes to error.
    void loadChosen(const std::vector<std::string>& types,
                    const std::function<void(const std::filesystem::path&)>& load);
    std::optional<double> resetDataLimit(bool upper);
    std::optional<double> resetModelLimit(bool upper);
    std::vector<Point> electrodePositions(const Survey& survey) const;
    std::filesystem::path correctedFile(const std::filesystem::path& folder, const Survey& survey,
                                        std::set<std::filesystem::path>& claimed) const;
    void complete(const RunContext& context, const std::vector<WorkflowResult>& results, ResistivityModel model,
                  Survey response);
    void fail(const RunContext& context, const std::string& description);
    void appendLog(const std::string& text);
    void joinFinishedRun();
    // Waits a bounded time for the calculation thread, then joins or detaches it.
    void stopRunThread();

    // What is on show of one model: the model, its response and difference
    // reference, the plot type and the plot ranges fitted to them.
    struct ShownModel {
        std::optional<ResistivityModel> model;
        std::optional<Survey> response;
        std::optional<ResistivityModel> referenceModel;
        PlotType plotType = PlotType::Observed;
        PlotOptions dataPlot;
        PlotOptions modelPlot;
    };
    ShownModel shownModel() const;
    // Puts the shown model back: its model, response, reference and plot type,
    // its model colour range and, with fittedPlots, the depth windows and data
    // ranges a run's preview fits (other plot options stay as the user set them).
    void putBack(ShownModel shown, bool fittedPlots);
    void restoreShownBeforeRun();
    // While a prior model opened from a file is on show and the prior model
    // setting no longer names that file, what was on show before it comes back.
    void followPriorSetting();

    AppServices services_;
    // What was on show when the current run started: its previews replace the
    // model, response and reference and re-range the plots. A run that fails or
    // is cancelled puts this back, so the figures, the misfit and the data
    // difference shown always belong to one model.
    std::optional<ShownModel> shownBeforeRun_;
    // While a model opened as the prior model is on show: that file, and what
    // was on show before it (the last run's model, or nothing).
    std::optional<std::filesystem::path> priorOnShow_;
    std::optional<ShownModel> shownBeforePrior_;
    // Measurement type of a KPR source file, by survey id and file.
    mutable std::map<std::pair<std::string, std::filesystem::path>, std::string> measurementTypes_;
    // Lets posted work find out whether the object still exists.
    std::shared_ptr<AppModel*> self_;
    std::shared_ptr<RunThread> runThread_;
};

// The automatic colour range of a pseudo-section: its smallest and largest
// apparent resistivity to two decimals, the lower one at least 0.01.
std::pair<double, double> automaticDataRange(const PseudoSectionGrid& grid);

// Depths of the automatic vertical grid for the largest pseudo-depth.
std::vector<int> autoGridDepths(const std::vector<double>& pseudoDepths);

// Labels of an x-label file by electrode number.
std::map<double, std::string> parseXLabels(std::string_view text);

}  // namespace orvel::app
