#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "orvel/NativeEvent.hpp"
#include "orvel/NativeRequest.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/SolverSettings.hpp"
#include "orvel/Survey.hpp"

namespace orvel {

class Cancellation;

// The outcome of one published solver run.
struct WorkflowResult {
    // The published model file (for a forward calculation: the model given to
    // the solver).
    std::filesystem::path model;
    // The published calculated responses, one per input survey of the pass;
    // the first is the one the application shows.
    std::vector<std::filesystem::path> responses;
    // The surveys the pass read as its input, in the order of responses.
    std::vector<Survey> inputSurveys;
    // The folder that holds the result's files.
    std::filesystem::path directory;
    // The corrected data file the result was computed from.
    std::optional<std::filesystem::path> automaticCorrectionInput;
    // The reference model of a time-lapse difference pass.
    std::optional<ResistivityModel> differenceReference;

    bool operator==(const WorkflowResult&) const = default;
};

namespace Workflow {

// Runs every solver pass of the settings' mode synchronously on the calling
// thread and returns one result per published result (never empty on success).
// The event function is called from the workflow's own threads as well.
// Fails with an EngineError, a worker's error message or the cancellation error;
// a failed or cancelled run leaves its staging folder in the output folder.
std::vector<WorkflowResult> run(const std::vector<Survey>& surveys, const SolverSettings& settings,
                                const std::filesystem::path& output, const std::filesystem::path& worker,
                                Cancellation& cancellation, const std::optional<WorkflowResult>& cachedNormalResult,
                                const std::optional<std::filesystem::path>& activeAutomaticCorrection,
                                const std::function<void(const NativeRequest&)>& captureRequest,
                                const std::function<void(const NativeEvent&)>& event);

}  // namespace Workflow

}  // namespace orvel
