#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvel/WorkflowMode.hpp"

namespace orvel {

// Everything the user chooses before a calculation. Plain value: the
// application edits a copy and hands it to the workflow when a run starts.
struct SolverSettings {
    WorkflowMode mode = WorkflowMode::normal;
    // Homogeneous starting resistivity, ohm-metres ("-initial_rho").
    std::optional<double> initialResistivity;
    double initialLambda = 100.0;  // "-lambda"
    double errorFloor = 1.0;       // percent, "-e"
    double target = 1.0;           // target RMS misfit, "-target"
    std::int64_t iterations = 20;  // "-maxiter"
    std::int64_t divergence = 1;   // "-ndiverge"
    std::int64_t cores = 0;        // "-np" when not 0; 0 lets the solver choose
    bool fixedLambda = false;      // "-fixlambda"
    double threshold = 10.0;       // time-lapse threshold, percent
    bool repair = true;            // time-lapse repair
    std::optional<std::filesystem::path> priorModel;
    std::optional<std::filesystem::path> referenceData;
    std::optional<std::filesystem::path> referenceResponse;
    std::optional<std::filesystem::path> verticalGrid;  // "-sgrid"
    bool automaticCorrection = false;
    double acTolerance = 5.0;
    bool initialPCI = false;
    std::string saveName;

    // The checked base option list, options and values alternating:
    // "-e", "-lambda", "-fixlambda", "-maxiter", "-ndiverge", then "-initial_rho"
    // and "-sgrid" when set, "-target", and "-np" when cores is not 0.
    // Fails with "Invalid solver settings: " followed by the first unusable
    // setting, by its settings-sheet name, and the values it takes
    // ("Maximum iterations must be from 1 to 99"), or with "Initial
    // resistivity must be positive".
    std::vector<std::string> arguments() const;

    // The lambda-search switch: fixedLambda becomes !on; switching the search
    // off also sets divergence to 3.
    void setLambdaSearching(bool on);

    bool operator==(const SolverSettings&) const = default;
};

// Keyed JSON form with the field names as keys; the optional fields are
// written only when present (the paths as file URLs).
void to_json(nlohmann::json& j, const SolverSettings& settings);
void from_json(const nlohmann::json& j, SolverSettings& settings);

}  // namespace orvel
