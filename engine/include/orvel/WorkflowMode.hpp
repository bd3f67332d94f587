#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvel {

// The calculation modes. The raw value is at once the identity, the text shown
// to the user and the serialised form.
enum class WorkflowMode { normal, pci, mdsm, timeLapse, forward };

// Every mode in declaration order.
inline constexpr std::array<WorkflowMode, 5> allWorkflowModes = {
    WorkflowMode::normal, WorkflowMode::pci, WorkflowMode::mdsm, WorkflowMode::timeLapse, WorkflowMode::forward};

// "Normal", "Pattern-Constrained", "Multi Data Single Model", "Time Lapse", "Forward".
std::string_view rawValue(WorkflowMode mode);

// The mode whose raw value is exactly the text (case-sensitive, no trimming).
std::optional<WorkflowMode> workflowMode(std::string_view rawValue);

// JSON form: the raw value; reading any other text fails.
void to_json(nlohmann::json& j, WorkflowMode mode);
void from_json(const nlohmann::json& j, WorkflowMode& mode);

}  // namespace orvel
