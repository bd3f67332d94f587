#include "orvel/Workflow.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "SurveyFiles.hpp"
#include "orvel/DataComparison.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/OutlierCorrection.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/SolverPass.hpp"
#include "orvel/SurveyPreparation.hpp"
#include "orvel/Text.hpp"

namespace orvel::Workflow {

namespace fs = std::filesystem;
using Options = std::vector<std::string>;

namespace {

// Error percentage of surveys read back from files the run did not write itself.
constexpr double readErrorPercent = 3.0;
// The correction after an inversion always repairs at these levels; the
// user's tolerance only decides whether it runs.
constexpr double correctionTolerance = 5.0;
constexpr double correctionErrorPercent = 10.0;
// Longest save name, in UTF-8 bytes.
constexpr std::size_t maxSaveNameBytes = 64;

constexpr const char* singleSurveyCorrectionOnly =
    "! Automatic Correction is available only for single-survey Normal/PCI inversion.";
constexpr const char* maskName = "Jk_Homo.mask";
constexpr const char* differenceReportName = "data_difference.txt";

const Options plusOptions = {"-pci", "yes", "-pcisign", "plus"};
const Options minusOptions = {"-pci", "yes", "-pcisign", "minus"};

Options joined(Options a, const Options& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

fs::path withExtension(fs::path file, const char* extension) { return file.replace_extension(extension); }

// "<name>" followed by the response's own extension (".kpr", ".dat").
std::string responseName(const std::string& base, const fs::path& response) {
    return base + response.extension().string();
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The required sources of a publication, checked before the first move, so
// a missing one leaves every earlier published file of the same names alone.
void requireSources(const std::vector<fs::path>& sources) {
    for (const fs::path& source : sources) {
        if (!entryExists(source)) throw EngineError("Missing solver output: " + source.string());
    }
}

// How many of the three time-lapse reference files (model, data, response) are given.
int timeLapseReferenceCount(const SolverSettings& settings) {
    return int(bool(settings.priorModel)) + int(bool(settings.referenceData)) + int(bool(settings.referenceResponse));
}

// The staging folder's name is this followed by 8 hexadecimal digits.
constexpr const char* stagingPrefix = ".orvelert-staging-";
constexpr std::size_t stagingIdLength = 8;

// Names shared by the passes of a run and the check of its paths before it.

std::string numbered(const std::string& stem, std::size_t k) { return stem + "-" + std::to_string(k); }

// The data base name of survey k (the last survey's beyond the list).
std::string baseNameOf(const std::vector<Survey>& surveys, std::size_t k) {
    return currentDataBaseName(surveys[std::min(k, surveys.size() - 1)]);
}

// The corrected data of an automatic correction, published beside the results.
fs::path correctedFile(const fs::path& output, const Survey& survey) {
    return output / (currentDataBaseName(survey) + "_auto.kpr");
}

// The combined model of the pattern-constrained sequence `name`.
fs::path combinedModelFile(const fs::path& staging, const std::string& name) { return staging / (name + "_inv.m2d"); }

// The copy of a model that the forward pass `name` is given.
fs::path modelCopyFile(const fs::path& staging, const std::string& name) { return staging / (name + "-model.m2d"); }

std::string timeLapseSuffix(bool repair) { return std::string("_merged_removed_") + (repair ? "repaired" : "rmdata"); }

// Aligned time-lapse input k (0-based in the list of surveys and references)
// of the list entry whose data base name is `base`.
fs::path alignedFile(const fs::path& staging, std::size_t k, const std::string& base, const std::string& suffix) {
    return staging / ("aligned-" + std::to_string(k) + "-" + base + suffix + ".kpr");
}

// Plain words for a run whose output folder, or the hidden staging folder in
// it, was removed or turned read-only under it: the solver or the
// publication then fails on a file of the staging folder, which the user
// never chose. Nothing when both are as they were.
std::optional<std::string> outputFolderLost(const fs::path& output, const fs::path& staging) {
    std::error_code ec;
    if (!fs::is_directory(output, ec)) {
        return "The output folder " + output.string() +
               " was removed or moved during the calculation; its results could not be saved.";
    }
    if (::access(output.c_str(), W_OK | X_OK) != 0) {
        const std::string reason = std::strerror(errno);
        return "The output folder " + output.string() + " can no longer be written (" + reason +
               "); the calculation's results could not be saved.";
    }
    if (!fs::is_directory(staging, ec)) {
        return "The calculation's working folder in the output folder " + output.string() +
               " was removed during the calculation; its results could not be saved.";
    }
    return std::nullopt;
}

// Whether `path` lies in `folder`.
bool within(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !path.empty() && !relative.empty() && *relative.begin() != "..";
}

// A file of the run that could not be made or moved in the output folder (a
// full disc, a folder that refuses one file), said with the output folder's
// name and the system's reason; nothing for a failure on a file of the
// user's elsewhere, such as a model that cannot be read.
std::optional<std::string> outputFileFailed(const fs::path& output, const fs::filesystem_error& failure) {
    std::error_code ec;
    const bool about =
        within(failure.path1(), output) || (within(failure.path2(), output) && fs::exists(failure.path1(), ec));
    if (!about) return std::nullopt;
    return "The calculation's results could not be saved in the output folder " + output.string() + ": " +
           failure.code().message() + ".";
}

// One calculation: its surveys, settings, folders and the pass runner that
// all of its sequences share.
class Run {
public:
    Run(const std::vector<Survey>& surveys, const SolverSettings& settings, fs::path output, std::string saveName,
        PassContext context, const std::optional<WorkflowResult>& cachedNormalResult,
        const std::optional<fs::path>& activeAutomaticCorrection)
        : surveys_(surveys),
          settings_(settings),
          output_(std::move(output)),
          staging_(context.stagingFolder),
          saveName_(std::move(saveName)),
          pass_(std::move(context)),
          cached_(cachedNormalResult),
          activeCorrection_(activeAutomaticCorrection) {}

    std::vector<WorkflowResult> execute() {
        switch (settings_.mode) {
            case WorkflowMode::normal:
                return normal();
            case WorkflowMode::pci:
                return patternConstrained();
            case WorkflowMode::mdsm:
                return multiData();
            case WorkflowMode::timeLapse:
                return timeLapse();
            case WorkflowMode::forward:
                return forward();
        }
        throw EngineError("Unknown calculation mode");
    }

private:
    const std::vector<Survey>& surveys_;
    const SolverSettings& settings_;
    const fs::path output_;
    const fs::path staging_;
    const std::string saveName_;
    const SolverPass pass_;
    const std::optional<WorkflowResult>& cached_;
    const std::optional<fs::path>& activeCorrection_;

    void log(const std::string& message) const { pass_.context().event(NativeEvent::withMessage("log", message)); }

    fs::path published(const std::string& name) const { return output_ / name; }

    std::string baseName(std::size_t survey) const { return baseNameOf(surveys_, survey); }

    // "-m" with the prior model when the user chose one.
    Options priorOptions() const {
        if (!settings_.priorModel) return {};
        return {"-m", settings_.priorModel->string()};
    }

    void removeStaging() const { fs::remove_all(staging_); }

    WorkflowResult inversion(const fs::path& input, const std::string& name, const Options& options) const {
        return pass_.solve({input}, name, options, false);
    }

    // Normal mode: one inversion per survey.
    std::vector<WorkflowResult> normal() {
        const std::vector<fs::path> inputs = pass_.write(surveys_, "input", true);
        if (settings_.automaticCorrection && surveys_.size() == 1) return correctedRun(inputs[0], false);
        if (settings_.automaticCorrection) log(singleSurveyCorrectionOnly);
        std::vector<WorkflowResult> results;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            results.push_back(inversion(inputs[k], numbered("normal", k + 1), priorOptions()));
        }
        return publishNormal(results, std::nullopt, true);
    }

    // Forward mode: the user's model through every survey in one pass.
    std::vector<WorkflowResult> forward() {
        if (settings_.automaticCorrection) log(singleSurveyCorrectionOnly);
        const std::vector<fs::path> inputs = pass_.write(surveys_, "input", true);
        WorkflowResult result = forwardOfCopy(inputs, "forward", *settings_.priorModel);
        const std::string base = saveName_.empty() ? baseName(0) : saveName_;
        std::vector<fs::path> destinations;
        for (std::size_t k = 0; k < result.responses.size(); ++k) {
            destinations.push_back(
                published(responseName(base + "_" + std::to_string(k + 1) + "_inv", result.responses[k])));
        }
        publishResponses(result, destinations);
        removeStaging();
        return {result};
    }

    // The forward pass `name` of `model` through a copy: the solver writes its
    // misfit into the model it is given, and the user's model or a published
    // inversion model keeps its own. The solver's messages name the file the
    // user knows, not the copy. The result's model is `model`.
    WorkflowResult forwardOfCopy(const std::vector<fs::path>& inputs, const std::string& name,
                                 const fs::path& model) const {
        const fs::path copy = modelCopyFile(staging_, name);
        fs::copy_file(model, copy, fs::copy_options::overwrite_existing);
        WorkflowResult result;
        try {
            result = pass_.solve(inputs, name, {"-m", copy.string()}, true);
        } catch (const EngineError& e) {
            std::string message = e.message();
            const std::string from = copy.string();
            const std::string to = model.string();
            for (std::size_t at = message.find(from); at != std::string::npos;
                 at = message.find(from, at + to.size())) {
                message.replace(at, from.size(), to);
            }
            throw EngineError(message);
        }
        result.model = model;
        return result;
    }

    // Moves every response of a result to its destination (all required) and
    // points the result at the output folder.
    void publishResponses(WorkflowResult& result, const std::vector<fs::path>& destinations) const {
        requireSources(result.responses);
        for (std::size_t k = 0; k < destinations.size(); ++k) {
            SolverPass::moveOutput(result.responses[k], destinations[k], true);
        }
        result.responses = destinations;
        result.directory = output_;
    }

    // Publishes Normal inversions in survey order under each survey's data
    // base name ("_auto" added for a corrected input).
    std::vector<WorkflowResult> publishNormal(std::vector<WorkflowResult> results,
                                              const std::optional<fs::path>& correctedInput, bool cleanup) const {
        for (std::size_t i = 0; i < results.size(); ++i) {
            WorkflowResult& result = results[i];
            const std::string base = baseName(i) + (correctedInput ? "_auto" : "");
            const fs::path model = published(base + "_inv.m2d");
            const fs::path lambdaSource = withExtension(result.model, ".lr");
            if (result.responses.empty()) throw EngineError("Solver returned no response file");
            const fs::path response = published(responseName(base + "_1_inv", result.responses[0]));
            requireSources({result.model, result.responses[0]});
            SolverPass::moveOutput(result.model, model, true);
            SolverPass::moveOutput(result.responses[0], response, true);
            SolverPass::moveOutput(lambdaSource, published(base + "_inv.lr"), false);
            SolverPass::moveOutput(result.directory / maskName, published(maskName), false);
            result.model = model;
            result.responses = {response};
            if (!correctedInput) result.inputSurveys = {surveys_[std::min(i, surveys_.size() - 1)]};
            result.automaticCorrectionInput = correctedInput;
            result.directory = output_;
        }
        if (cleanup) removeStaging();
        return results;
    }

    // The plus and minus inversions of one data file, their combined model
    // and its forward calculation. With `publish` the lambda tables, the plus
    // mask, the combined model and the response go to the output folder; else
    // only the tables and the mask do and the result stays in the staging folder.
    WorkflowResult pci(const std::vector<fs::path>& inputs, const std::string& name,
                       const std::optional<std::string>& modelBaseName,
                       const std::optional<std::string>& responseBaseName, bool publish,
                       const Options& baselineOptions) const {
        const WorkflowResult plus =
            pass_.solve(inputs, name + "-plus", joined(joined(priorOptions(), plusOptions), baselineOptions), false);
        const WorkflowResult minus =
            pass_.solve(inputs, name + "-minus", joined(joined(priorOptions(), minusOptions), baselineOptions), false);
        const ResistivityModel combined =
            ResistivityModel::combinePCI(ResistivityModel::read(plus.model), ResistivityModel::read(minus.model));
        const fs::path combinedFile = combinedModelFile(staging_, name);
        combined.write(combinedFile);
        WorkflowResult result = pass_.solve(inputs, name + "-forward", {"-m", combinedFile.string()}, true);
        if (!ResistivityModel::read(combinedFile).rms) {
            throw EngineError("PCI forward solve did not write RMS to the combined model");
        }
        const std::string modelBase = modelBaseName.value_or(name);
        const std::string responseBase = responseBaseName.value_or(modelBase);
        const fs::path plusTable = withExtension(plus.model, ".lr");
        const fs::path minusTable = withExtension(minus.model, ".lr");
        // An inversion that completed no iteration wrote no lambda table.
        const auto iterated = [](const fs::path& model) {
            const std::string stem = model.stem().string();
            return !(stem.size() >= 4 && stem.compare(stem.size() - 4, 4, "_000") == 0);
        };
        if (!publish) {
            SolverPass::moveOutput(plusTable, published(modelBase + "_hnp.lr"), false);
            SolverPass::moveOutput(minusTable, published(modelBase + "_hnm.lr"), false);
            SolverPass::moveOutput(plus.directory / maskName, published(maskName), false);
            return result;
        }
        if (result.responses.empty()) throw EngineError("PCI forward solve returned no response file");
        std::vector<fs::path> required = {combinedFile, result.responses[0]};
        if (iterated(plus.model)) required.push_back(plusTable);
        if (iterated(minus.model)) required.push_back(minusTable);
        requireSources(required);
        SolverPass::moveOutput(plusTable, published(modelBase + "_hnp.lr"), iterated(plus.model));
        SolverPass::moveOutput(minusTable, published(modelBase + "_hnm.lr"), iterated(minus.model));
        SolverPass::moveOutput(plus.directory / maskName, published(maskName), false);
        const fs::path model = published(modelBase + "_inv.m2d");
        SolverPass::moveOutput(combinedFile, model, true);
        const fs::path response = published(responseName(responseBase + "_inv", result.responses[0]));
        SolverPass::moveOutput(result.responses[0], response, true);
        result.model = model;
        result.responses = {response};
        result.directory = output_;
        result.automaticCorrectionInput.reset();
        result.differenceReference.reset();
        return result;
    }

    // Pattern-constrained mode: one plus/minus/forward sequence per survey.
    std::vector<WorkflowResult> patternConstrained() {
        const std::size_t n = surveys_.size();
        if (n == 1 && settings_.automaticCorrection && activeCorrection_ && surveys_[0].source &&
            *activeCorrection_ == *surveys_[0].source) {
            log("! Using previously automatically corrected data.");
            const std::string base = baseName(0);
            WorkflowResult result = pci({*activeCorrection_}, "pci-1-auto", base, base, true, {});
            removeStaging();
            return {result};
        }
        const std::vector<fs::path> inputs = pass_.write(surveys_, "input", true);
        if (settings_.automaticCorrection && n == 1) return correctedRun(inputs[0], true);
        if (settings_.automaticCorrection) log(singleSurveyCorrectionOnly);
        std::vector<WorkflowResult> results;
        for (std::size_t k = 0; k < n; ++k) {
            const std::string number = std::to_string(k + 1);
            // Several surveys under one save name get their number, so no
            // published model replaces another.
            std::string modelBase = baseName(k);
            if (!saveName_.empty()) modelBase = n == 1 ? saveName_ : saveName_ + "-" + number;
            results.push_back(pci({inputs[k]}, numbered("pci", k + 1), modelBase, baseName(k), true, {}));
        }
        removeStaging();
        return results;
    }

    // The single-survey run with automatic correction (Normal or
    // pattern-constrained): a Normal inversion, reused from the session when
    // still valid, judged by its misfit; the corrected data inverted again.
    std::vector<WorkflowResult> correctedRun(const fs::path& input, bool patternConstrainedMode) {
        const Survey& survey = surveys_[0];
        const std::optional<WorkflowResult> cached = validatedCachedNormalResult(survey);
        const WorkflowResult normalResult = cached ? *cached : inversion(input, "normal-1", priorOptions());
        const std::optional<fs::path> corrected = correctedInput(survey, normalResult);
        if (!corrected) {
            if (!cached) return publishNormal({normalResult}, std::nullopt, true);
            removeStaging();
            return {*cached};
        }
        std::optional<WorkflowResult> freshNormal;
        if (!cached) freshNormal = publishNormal({normalResult}, std::nullopt, false)[0];
        if (!patternConstrainedMode) {
            return publishNormal({inversion(*corrected, "normal-1-auto", priorOptions())}, corrected, true);
        }
        const std::string modelBase = saveName_.empty() ? baseName(0) : saveName_;
        WorkflowResult result = pci({*corrected}, "pci-1-auto", modelBase, corrected->stem().string(), true, {});
        result.automaticCorrectionInput = corrected;
        // The fresh Normal response no longer belongs to the published model.
        if (freshNormal) {
            const fs::path stale = freshNormal->responses[0];
            if (stale != result.responses[0] && entryExists(stale)) fs::remove(stale);
        }
        removeStaging();
        return {result};
    }

    std::optional<WorkflowResult> validatedCachedNormalResult(const Survey& survey) const {
        if (!cached_ || cached_->responses.empty()) return std::nullopt;
        if (!entryExists(cached_->model) || !entryExists(cached_->responses[0])) return std::nullopt;
        ResistivityModel::read(cached_->model);
        const Survey response = Survey::read(cached_->responses[0], readErrorPercent);
        DataTools::dataDifferencePercent(response, survey);
        log("! Reusing the previous Normal inversion response from this session: " + cached_->responses[0].string());
        return cached_;
    }

    // The corrected data file of the survey, or nothing when the inversion's
    // misfit stays below the tolerance.
    std::optional<fs::path> correctedInput(const Survey& survey, const WorkflowResult& result) const {
        const ResistivityModel model = ResistivityModel::read(result.model);
        if (!model.rms || !std::isfinite(*model.rms)) {
            log("! Automatic Correction skipped: inversion RMS is unavailable.");
            return std::nullopt;
        }
        const std::string rms = text::fixed(*model.rms, 2);
        const std::string tolerance = text::shortest(settings_.acTolerance);
        if (*model.rms < settings_.acTolerance) {
            log("! Automatic Correction skipped: RMS " + rms + " is below AC tolerance " + tolerance + ".");
            return std::nullopt;
        }
        log("! RMS " + rms + " meets AC tolerance " + tolerance + "; applying Automatic Correction.");
        const Survey input = inputSurveyForAutomaticCorrection(survey, result);
        log("! Automatic Correction input is the solver's serialized survey (" +
            std::to_string(input.measurements.size()) +
            " measurements): " + (input.source ? input.source->string() : input.name));
        if (result.responses.empty()) throw EngineError("Solver returned no response file");
        const Survey response = Survey::read(result.responses[0], readErrorPercent);
        const Survey corrected =
            DataTools::automaticCorrection(input, response, correctionTolerance, correctionErrorPercent);
        const fs::path file = correctedFile(output_, survey);
        corrected.writeKPR(file);
        log("! Automatically corrected data saved to: " + file.string());
        return file;
    }

    // Multi-data mode: every survey on common electrodes into one model, then
    // that model's response for each survey as measured.
    std::vector<WorkflowResult> multiData() {
        if (settings_.automaticCorrection) log(singleSurveyCorrectionOnly);
        const std::vector<fs::path> merged = pass_.write(SurveyPreparation::merge(surveys_), "merged", false);
        const WorkflowResult inverted = pass_.solve(merged, "mdsm", priorOptions(), false);
        const std::vector<fs::path> originals = pass_.write(surveys_, "original", true);
        const std::string base = saveName_.empty() ? "DATA_inv" : saveName_;
        const fs::path model = published(base + ".m2d");
        requireSources({inverted.model});
        SolverPass::moveOutput(withExtension(inverted.model, ".lr"), published(base + ".lr"), false);
        SolverPass::moveOutput(inverted.directory / maskName, published(maskName), false);
        SolverPass::moveOutput(inverted.model, model, true);
        WorkflowResult result = forwardOfCopy(originals, "mdsm-forward", model);
        std::vector<fs::path> destinations;
        for (std::size_t k = 0; k < result.responses.size(); ++k) {
            destinations.push_back(published(responseName(baseName(k) + "_inv", result.responses[k])));
        }
        publishResponses(result, destinations);
        removeStaging();
        return {result};
    }

    // Time-lapse mode: a baseline (or three reference files), a chain of
    // difference inversions, and a forward pass of every model.
    std::vector<WorkflowResult> timeLapse() {
        if (settings_.automaticCorrection) log(singleSurveyCorrectionOnly);
        const std::size_t n = surveys_.size();
        const bool references = timeLapseReferenceCount(settings_) == 3;

        std::vector<Survey> list = surveys_;
        if (references) {
            list.push_back(Survey::read(*settings_.referenceData, readErrorPercent));
            list.push_back(Survey::read(*settings_.referenceResponse, readErrorPercent));
        }
        const std::vector<Survey> aligned = SurveyPreparation::align(list, settings_.repair);
        const std::string suffix = timeLapseSuffix(settings_.repair);
        const auto alignedName = [&](std::size_t k) { return currentDataBaseName(list[k]) + suffix; };
        std::vector<fs::path> alignedFiles;
        for (std::size_t k = 0; k < aligned.size(); ++k) {
            alignedFiles.push_back(alignedFile(staging_, k, currentDataBaseName(list[k]), suffix));
            aligned[k].writeKPR(alignedFiles.back());
        }
        const Options timeLapseOptions = {"-tlcutoff", text::shortest(settings_.threshold), "-tlrepair",
                                          settings_.repair ? "yes" : "no"};

        std::vector<WorkflowResult> results;
        fs::path model, data, response;
        std::size_t first = 0;
        if (references) {
            model = *settings_.priorModel;
            data = alignedFiles[n];
            response = alignedFiles[n + 1];
        } else {
            const WorkflowResult baseline = settings_.initialPCI
                                                ? pci({alignedFiles[0]}, "baseline-pci", baseName(0) + suffix,
                                                      std::nullopt, false, timeLapseOptions)
                                                : inversion(alignedFiles[0], "baseline", timeLapseOptions);
            results.push_back(baseline);
            model = baseline.model;
            response = baseline.responses.at(0);
            data = alignedFiles[0];
            first = 1;
        }

        std::string report;
        for (std::size_t f = first; f < n; ++f) {
            const std::size_t partner = f == 0 ? n : f - 1;
            report += differenceLine(aligned[f], aligned[partner], alignedName(f), alignedName(partner));
            const Options options = joined(
                {"-m", model.string(), "-d0", data.string(), "-r0", response.string(), "-timelapse", "difference"},
                timeLapseOptions);
            results.push_back(inversion(alignedFiles[f], numbered("timelapse", f + 1), options));
            model = results.back().model;
            response = results.back().responses.at(0);
            data = alignedFiles[f];
        }

        const std::vector<fs::path> originals = pass_.write(surveys_, "original", true);
        std::vector<WorkflowResult> finals;
        for (std::size_t k = 0; k < results.size(); ++k) {
            const WorkflowResult& inverted = results[k];
            const bool baseline = k == 0 && !references;
            const std::string base = n == 1 && references && !saveName_.empty() ? saveName_ : baseName(k);
            const fs::path publishedModel = published(base + "_inv.m2d");
            requireSources({inverted.model});
            if (!baseline)
                SolverPass::moveOutput(withExtension(inverted.model, ".lr"), published(base + "_inv.lr"), false);
            if (references || (baseline && !settings_.initialPCI)) {
                SolverPass::moveOutput(inverted.directory / maskName, published(maskName), false);
            }
            SolverPass::moveOutput(inverted.model, publishedModel, true);
            WorkflowResult result =
                forwardOfCopy({originals.at(k)}, numbered("timelapse-final", k + 1), publishedModel);
            publishResponses(result, {published(responseName(base + "_1_inv", result.responses.at(0)))});
            result.differenceReference = inverted.differenceReference;
            finals.push_back(std::move(result));
        }
        appendDifferenceReport(report);
        removeStaging();
        return finals;
    }

    // "A - B: mean" of one time-lapse pair: the mean absolute relative change
    // of the transfer resistances, in percent, measurement by measurement.
    static std::string differenceLine(const Survey& survey, const Survey& partner, const std::string& name,
                                      const std::string& partnerName) {
        const std::size_t count = survey.measurements.size();
        if (survey.electrodes != partner.electrodes || count == 0 || partner.measurements.size() < count) {
            throw EngineError("Time lapse inputs do not have aligned measurements");
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double a = survey.measurements[i].resistance;
            const double b = partner.measurements[i].resistance;
            sum += std::fabs((a - b) / b) * 100.0;
        }
        return name + ".kpr - " + partnerName + ".kpr: " + text::fixed(sum / double(count), 2) + "\n";
    }

    void appendDifferenceReport(const std::string& lines) const {
        const fs::path report = published(differenceReportName);
        const std::string earlier = entryExists(report) ? text::readFile(report) : std::string();
        text::writeFileAtomically(report, earlier + lines);
    }
};

}  // namespace

std::string safeFileBaseName(std::string name) {
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    }
    if (name == "." || name == "..") return "_";
    return name;
}

std::string currentDataBaseName(const Survey& survey) {
    if (survey.source) return safeFileBaseName(survey.source->stem().string());
    if (survey.originalSource) return safeFileBaseName(survey.originalSource->stem().string());
    return safeFileBaseName(survey.name);
}

std::optional<fs::path> defaultOutputDirectory(const std::vector<Survey>& surveys) {
    if (surveys.empty()) return std::nullopt;
    const Survey& last = surveys.back();
    const std::optional<fs::path>& file = last.originalSource ? last.originalSource : last.source;
    if (!file) return std::nullopt;
    if (surveys.size() == 1) return file->parent_path() / (file->stem().string() + "_inv");
    return file->parent_path() / "DATA_inv";
}

Survey inputSurveyForAutomaticCorrection(const Survey& survey, const WorkflowResult& result) {
    const auto mismatch = [] { return EngineError("Automatic Correction input does not match the solver input"); };
    if (result.inputSurveys.empty()) throw mismatch();
    Survey input = result.inputSurveys.front();
    if (input.array != survey.array || input.measurements.size() != survey.measurements.size()) throw mismatch();
    for (std::size_t i = 0; i < survey.measurements.size(); ++i) {
        if (input.measurements[i].electrodes != survey.measurements[i].electrodes) throw mismatch();
    }
    input.source = survey.source;
    input.originalSource = survey.originalSource;
    return input;
}

namespace {

// Every worker runs inside its own run folder, so a path the caller gave
// relative to its own working folder would name nothing there.
fs::path absolutePath(const fs::path& path) { return path.empty() ? path : fs::absolute(path).lexically_normal(); }

void makeAbsolute(std::optional<fs::path>& path) {
    if (path) path = absolutePath(*path);
}

void makeAbsolute(WorkflowResult& result) {
    result.model = absolutePath(result.model);
    for (fs::path& response : result.responses) response = absolutePath(response);
    for (Survey& survey : result.inputSurveys) {
        makeAbsolute(survey.source);
        makeAbsolute(survey.originalSource);
    }
    result.directory = absolutePath(result.directory);
    makeAbsolute(result.automaticCorrectionInput);
}

// A path the solver would be given: it must be UTF-8, as requests are JSON
// text (a survey file named with a Latin-1 byte cannot be named in one), and,
// for an input, a regular file (the solver reads it to its end).
void checkSolverPath(const fs::path& path, const char* what) {
    if (!text::isValidUtf8(path.string())) {
        throw EngineError(std::string(what) + " name is not valid UTF-8: " + text::lossyUtf8(path.string()));
    }
}

void checkInput(const fs::path& path) {
    checkSolverPath(path, "File");
    std::error_code ec;
    if (!fs::exists(path, ec)) throw EngineError("Input does not exist: " + path.string());
    if (!fs::is_regular_file(path, ec)) throw EngineError("Input is not a file: " + path.string());
}

// Every survey the run will write for the solver must be one a file can hold
// (no number beyond the bounds, along-surface electrodes that convert), so
// that such a run stops with the writer's reason before anything is made and
// before any worker starts. A survey whose own file goes to the solver
// unchanged is not written. The merged and aligned copies are made again by
// the run, which reports their own failures.
void checkSurveysToWrite(const std::vector<Survey>& surveys, const SolverSettings& settings) {
    const auto check = [](const Survey& s) { survey_files::checkSavable(s, survey_files::SavedForm::kpr); };
    for (const Survey& survey : surveys) {
        if (!survey.source) check(survey);
    }
    const auto copies = [](const auto& make) {
        try {
            return make();
        } catch (const EngineError&) {
            return std::vector<Survey>{};
        }
    };
    switch (settings.mode) {
        case WorkflowMode::normal:
        case WorkflowMode::pci:
            // The automatic correction saves a corrected copy of the survey.
            if (settings.automaticCorrection && surveys.size() == 1) check(surveys[0]);
            break;
        case WorkflowMode::mdsm:
            for (const Survey& s : copies([&] { return SurveyPreparation::merge(surveys); })) check(s);
            break;
        case WorkflowMode::timeLapse:
            // With reference files the run reads them first; their aligned
            // copies are still written before any worker starts.
            if (timeLapseReferenceCount(settings) == 0) {
                for (const Survey& s : copies([&] { return SurveyPreparation::align(surveys, settings.repair); })) {
                    check(s);
                }
            }
            break;
        case WorkflowMode::forward:
            break;
    }
}

// Every path the passes of a run give the solver, each refused when it is
// longer than the solver takes where it is given: an option value, a result
// prefix (the solver appends to it) or a line of a data list file. `staging`
// is the run's staging folder, whose name has a fixed length.
void checkSolverPaths(const std::vector<Survey>& surveys, const SolverSettings& settings, const fs::path& output,
                      const fs::path& staging) {
    const std::size_t n = surveys.size();
    const auto value = [](const fs::path& path) { SolverPass::requireFits(path, NativeRequest::maxValueBytes); };
    const auto pass = [&](const std::vector<fs::path>& inputs, const std::string& name, bool forward) {
        SolverPass::requireFits(SolverPass::resultPrefix(staging, name, forward), NativeRequest::maxResultPrefixBytes);
        if (inputs.size() == 1) return value(inputs[0]);
        value(staging / SolverPass::dataListName(name));
        for (const fs::path& input : inputs) SolverPass::requireFits(input, SolverPass::maxListedPathBytes);
    };
    const auto inversion = [&](const fs::path& input, const std::string& name) { pass({input}, name, false); };
    const auto pci = [&](const fs::path& input, const std::string& name) {
        inversion(input, name + "-plus");
        inversion(input, name + "-minus");
        value(combinedModelFile(staging, name));
        pass({input}, name + "-forward", true);
    };
    const auto forwardOfCopy = [&](const std::vector<fs::path>& inputs, const std::string& name) {
        value(modelCopyFile(staging, name));
        pass(inputs, name, true);
    };
    // Each survey's own file, else the file the run writes of it.
    const auto files = [&](const std::string& name) {
        std::vector<fs::path> out;
        for (std::size_t k = 0; k < n; ++k) {
            out.push_back(surveys[k].source ? *surveys[k].source : SolverPass::writtenSurvey(staging, name, k + 1));
        }
        return out;
    };
    if (settings.mode != WorkflowMode::forward) {
        if (settings.priorModel) value(*settings.priorModel);
        if (settings.verticalGrid) value(*settings.verticalGrid);
    }
    const bool corrected = settings.automaticCorrection && n == 1;
    switch (settings.mode) {
        case WorkflowMode::normal: {
            const std::vector<fs::path> inputs = files("input");
            for (std::size_t k = 0; k < n; ++k) inversion(inputs[k], numbered("normal", k + 1));
            if (corrected) inversion(correctedFile(output, surveys[0]), "normal-1-auto");
            break;
        }
        case WorkflowMode::pci: {
            const std::vector<fs::path> inputs = files("input");
            if (corrected) {
                // Either data corrected by an earlier run, which are the
                // survey's own file, or the Normal inversion and its correction.
                pci(inputs[0], "pci-1-auto");
                inversion(inputs[0], "normal-1");
                pci(correctedFile(output, surveys[0]), "pci-1-auto");
                break;
            }
            for (std::size_t k = 0; k < n; ++k) pci(inputs[k], numbered("pci", k + 1));
            break;
        }
        case WorkflowMode::mdsm: {
            std::vector<fs::path> merged;
            for (std::size_t k = 0; k < n; ++k) merged.push_back(SolverPass::writtenSurvey(staging, "merged", k + 1));
            pass(merged, "mdsm", false);
            forwardOfCopy(files("original"), "mdsm-forward");
            break;
        }
        case WorkflowMode::timeLapse: {
            const bool references = timeLapseReferenceCount(settings) == 3;
            const std::string suffix = timeLapseSuffix(settings.repair);
            std::vector<fs::path> aligned;
            for (std::size_t k = 0; k < n; ++k) {
                aligned.push_back(alignedFile(staging, k, currentDataBaseName(surveys[k]), suffix));
            }
            if (references) {
                // Read back, the reference files are named by their own stems.
                for (const fs::path& reference : {*settings.referenceData, *settings.referenceResponse}) {
                    const std::string base = safeFileBaseName(reference.stem().string());
                    aligned.push_back(alignedFile(staging, aligned.size(), base, suffix));
                }
            }
            // Each is the data, reference data or reference response of a pass.
            for (const fs::path& file : aligned) value(file);
            if (!references && settings.initialPCI) pci(aligned[0], "baseline-pci");
            if (!references && !settings.initialPCI) inversion(aligned[0], "baseline");
            for (std::size_t f = references ? 0 : 1; f < n; ++f) inversion(aligned[f], numbered("timelapse", f + 1));
            const std::vector<fs::path> originals = files("original");
            for (std::size_t k = 0; k < n; ++k) forwardOfCopy({originals[k]}, numbered("timelapse-final", k + 1));
            break;
        }
        case WorkflowMode::forward:
            forwardOfCopy(files("input"), "forward");
            break;
    }
}

// Absolute forms of every path a run is given, as the workers see them.
void makeAbsolute(std::vector<Survey>& surveys, SolverSettings& settings) {
    for (Survey& survey : surveys) {
        makeAbsolute(survey.source);
        makeAbsolute(survey.originalSource);
    }
    makeAbsolute(settings.priorModel);
    makeAbsolute(settings.referenceData);
    makeAbsolute(settings.referenceResponse);
    makeAbsolute(settings.verticalGrid);
}

// The checks of checkBeforeRun on absolute paths, with the run's staging folder.
void checkAbsolute(const std::vector<Survey>& surveys, const SolverSettings& settings, const fs::path& output,
                   const fs::path& staging) {
    if (surveys.empty()) throw EngineError("Open data first");
    // The solver options, built here only to be checked.
    (void)settings.arguments();
    const std::string saveName = text::trim(settings.saveName);
    if (saveName.size() > maxSaveNameBytes ||
        saveName.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        throw EngineError("Invalid output name");
    }
    const int references = timeLapseReferenceCount(settings);
    if (settings.mode == WorkflowMode::forward && !settings.priorModel) {
        throw EngineError("Select a model for forward calculation");
    }
    if (settings.mode == WorkflowMode::timeLapse && references != 0 && references != 3) {
        throw EngineError("Time lapse requires all three reference files, or none");
    }
    if (settings.mode == WorkflowMode::timeLapse && references == 0 && surveys.size() == 1) {
        throw EngineError("Time lapse needs a reference or multiple surveys");
    }
    checkSolverPath(output, "Output folder");
    for (const auto* file :
         {&settings.priorModel, &settings.referenceData, &settings.referenceResponse, &settings.verticalGrid}) {
        if (*file) checkSolverPath(**file, "File");
    }
    // The files the solver is given as they are: the surveys' own files, a
    // prior or forward model, the time-lapse references and the vertical grid
    // of an inversion. Surveys without a file are written by the run.
    for (const Survey& survey : surveys) {
        if (survey.source) checkInput(*survey.source);
    }
    if (settings.priorModel) checkInput(*settings.priorModel);
    if (settings.mode == WorkflowMode::timeLapse && references == 3) {
        checkInput(*settings.referenceData);
        checkInput(*settings.referenceResponse);
    }
    if (settings.verticalGrid && settings.mode != WorkflowMode::forward) checkInput(*settings.verticalGrid);
    checkSolverPaths(surveys, settings, output, staging);
    checkSurveysToWrite(surveys, settings);
}

}  // namespace

// Only x is compared: the solver measures depths and the ground surface from
// its own reading of the survey file, and reports a misfit there itself.
void checkModelFitsElectrodes(const std::vector<Survey>& surveys, const SolverSettings& settings) {
    // Time lapse takes the prior model only beside both reference files (the
    // model counts as one of three); otherwise it starts from its own baseline.
    if (!settings.priorModel || (settings.mode == WorkflowMode::timeLapse && timeLapseReferenceCount(settings) != 3)) {
        return;
    }
    ResistivityModel model;
    try {
        model = ResistivityModel::read(*settings.priorModel);
    } catch (const EngineError&) {
        return;  // a file the solver cannot take either: it reports why
    }
    std::vector<double> nodes = model.x;
    std::erase_if(nodes, [](double x) { return !std::isfinite(x); });
    if (nodes.size() < 2) return;
    std::sort(nodes.begin(), nodes.end());
    double narrowest = nodes.back() - nodes.front();
    for (std::size_t k = 1; k < nodes.size(); ++k) narrowest = std::min(narrowest, nodes[k] - nodes[k - 1]);
    const double tolerance = std::max(1e-6, 1e-6 * narrowest);
    const auto onNode = [&](double x) {
        const auto above = std::lower_bound(nodes.begin(), nodes.end(), x);
        return (above != nodes.end() && *above - x <= tolerance) ||
               (above != nodes.begin() && x - *(above - 1) <= tolerance);
    };
    for (const Survey& survey : surveys) {
        const std::vector<Point> positions = survey.horizontalElectrodes();
        std::vector<bool> used(positions.size(), false);
        for (const Measurement& m : survey.measurements) {
            for (int e : m.electrodes) {
                if (e >= 0 && static_cast<std::size_t>(e) < used.size()) used[static_cast<std::size_t>(e)] = true;
            }
        }
        for (std::size_t e = 0; e < positions.size(); ++e) {
            const double x = positions[e].x;
            if (!used[e] || !std::isfinite(x) || onNode(x)) continue;
            const bool outside = x < nodes.front() - tolerance || x > nodes.back() + tolerance;
            std::string detail = "electrode " + std::to_string(e + 1) +
                                 (surveys.size() > 1 ? " of " + survey.name : std::string()) +
                                 " at x = " + text::shortest(x) + " m lies ";
            // The grid's ends to the centimetre: padding cells grown by a factor
            // end anywhere, and their last digits say nothing.
            const auto centimetres = [](double v) { return text::shortest(std::round(v * 100.0) / 100.0); };
            detail += outside ? "outside its grid, which spans x = " + centimetres(nodes.front()) + " to " +
                                    centimetres(nodes.back()) + " m"
                              : "on no node of its grid";
            throw EngineError("The model's grid does not fit this survey's electrodes or ground (model file " +
                              settings.priorModel->string() + ": " + detail + ")");
        }
    }
}

void checkBeforeRun(const std::vector<Survey>& givenSurveys, const SolverSettings& givenSettings,
                    const fs::path& givenOutput) {
    std::vector<Survey> surveys = givenSurveys;
    SolverSettings settings = givenSettings;
    makeAbsolute(surveys, settings);
    const fs::path output = absolutePath(givenOutput);
    // Every staging folder's name has this length.
    checkAbsolute(surveys, settings, output, output / (stagingPrefix + std::string(stagingIdLength, 'X')));
}

std::vector<WorkflowResult> run(const std::vector<Survey>& givenSurveys, const SolverSettings& givenSettings,
                                const fs::path& givenOutput, const fs::path& givenWorker, Cancellation& cancellation,
                                const std::optional<WorkflowResult>& givenCachedNormalResult,
                                const std::optional<fs::path>& givenActiveAutomaticCorrection,
                                const std::function<void(const NativeRequest&)>& captureRequest,
                                const std::function<void(const NativeEvent&)>& event) {
    std::vector<Survey> surveys = givenSurveys;
    SolverSettings settings = givenSettings;
    makeAbsolute(surveys, settings);
    const fs::path output = absolutePath(givenOutput);
    const fs::path worker = absolutePath(givenWorker);
    std::optional<WorkflowResult> cachedNormalResult = givenCachedNormalResult;
    if (cachedNormalResult) makeAbsolute(*cachedNormalResult);
    std::optional<fs::path> activeAutomaticCorrection = givenActiveAutomaticCorrection;
    makeAbsolute(activeAutomaticCorrection);
    const fs::path staging = output / (stagingPrefix + text::makeUUID().substr(0, stagingIdLength));
    checkAbsolute(surveys, settings, output, staging);
    fs::create_directories(output);
    const std::string saveName = text::trim(settings.saveName);
    fs::create_directories(staging);

    PassContext context;
    context.stagingFolder = staging;
    context.settings = settings;
    context.baseOptions = settings.arguments();
    context.worker = worker;
    // The run is synchronous, so the caller's token outlives every pass.
    context.cancellation = std::shared_ptr<Cancellation>(&cancellation, [](Cancellation*) {});
    context.event = event ? event : [](const NativeEvent&) {};
    context.captureRequest = captureRequest;

    Run calculation(surveys, settings, output, safeFileBaseName(saveName), std::move(context), cachedNormalResult,
                    activeAutomaticCorrection);
    std::vector<WorkflowResult> results;
    try {
        results = calculation.execute();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        if (const std::optional<std::string> lost = outputFolderLost(output, staging)) throw EngineError(*lost);
        const auto* failure = dynamic_cast<const fs::filesystem_error*>(&e);
        if (const std::optional<std::string> failed = failure ? outputFileFailed(output, *failure) : std::nullopt) {
            throw EngineError(*failed);
        }
        throw;
    }
    if (results.empty()) throw EngineError("The calculation produced no result");
    for (const WorkflowResult& result : results) {
        if (result.responses.empty()) throw EngineError("Solver returned no response file");
    }
    return results;
}

}  // namespace orvel::Workflow
