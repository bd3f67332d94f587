#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "orvel/NativeEvent.hpp"
#include "orvel/NativeRequest.hpp"
#include "orvel/SolverSettings.hpp"
#include "orvel/Survey.hpp"
#include "orvel/WorkflowResult.hpp"

namespace orvel {

class Cancellation;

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
