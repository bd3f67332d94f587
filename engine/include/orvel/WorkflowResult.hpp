#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

namespace orvel {

// The outcome of one solver run.
struct WorkflowResult {
    std::filesystem::path model;
    // One response file per input survey, in input order.
    std::vector<std::filesystem::path> responses;
    // The surveys handed to the solver, as read back from their files.
    std::vector<Survey> inputSurveys;
    // Where the results are (the run folder until they are published).
    std::filesystem::path directory;
    // The corrected input file after an automatic correction.
    std::optional<std::filesystem::path> automaticCorrectionInput;
    // The reference model of a time-lapse difference pass.
    std::optional<ResistivityModel> differenceReference;

    bool operator==(const WorkflowResult&) const = default;
};

}  // namespace orvel
