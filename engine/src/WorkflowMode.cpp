/*
 * Maps each workflow mode to its display name and back. JSON holds a mode as that name, and
 * reading a name that matches no mode is reported through json_fields::fail.
 */
#include "orvel/WorkflowMode.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "JsonFields.hpp"

namespace orvel {

namespace {

// Indexed by the enum's integer value, so the order must match the enumerators.
constexpr std::array<std::string_view, 5> modeNames = {"Normal", "Pattern-Constrained", "Multi Data Single Model",
                                                       "Time Lapse", "Forward"};

}  // namespace

std::string_view rawValue(WorkflowMode mode) { return modeNames[static_cast<std::size_t>(mode)]; }

std::optional<WorkflowMode> workflowMode(std::string_view raw) {
    for (WorkflowMode mode : allWorkflowModes) {
        // Exact, case-sensitive comparison.
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, WorkflowMode mode) { j = std::string(rawValue(mode)); }

void from_json(const nlohmann::json& j, WorkflowMode& mode) {
    const std::string raw = json_fields::string(j);
    const auto found = workflowMode(raw);
    if (!found) json_fields::fail(j, "unknown calculation mode \"" + raw + "\"");
    mode = *found;
}

}  // namespace orvel
