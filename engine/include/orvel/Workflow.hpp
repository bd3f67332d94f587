#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvel/Cancellation.hpp"
#include "orvel/NativeEvent.hpp"
#include "orvel/NativeRequest.hpp"
#include "orvel/SolverSettings.hpp"
#include "orvel/Survey.hpp"
#include "orvel/WorkflowResult.hpp"

// The calculation workflow: open surveys and solver settings become the solver
// passes of a mode, each run in a worker process, and the results are published
// into the output folder.
namespace orvel::Workflow {

// Every refusal a run can make before its first worker starts, made before
// anything is created on disk: no surveys ("Open data first"), invalid
// settings or save name ("Invalid output name"), a mode without what it needs
// (a forward model, the time-lapse references or a second survey), names the
// solver cannot be given ("... name is not valid UTF-8: <name>", invalid bytes
// shown as U+FFFD) and inputs it would be given that are missing or no regular
// file: the surveys' own files, the prior or forward model, the time-lapse
// reference files and an inversion's vertical grid, and every path a pass would
// give the solver that it cannot take ("Path too long for the solver (at most N
// bytes): <path>": 255 for an option value, 240 for a result prefix inside the
// staging folder, 256 for a line of a data list file). Surveys without a file are
// written by the run itself, as are a corrected, merged or aligned copy: each
// of those must save faithfully (the KPR writer's reason otherwise). `run`
// calls it first; a caller that prepares
// files of its own for a run (the application's output folder) calls it before.
// Fails with EngineError.
void checkBeforeRun(const std::vector<Survey>& surveys, const SolverSettings& settings,
                    const std::filesystem::path& output);

// Whether the prior model (or the model of a forward calculation) can take the
// surveys: the solver puts every electrode that a reading uses on a node column
// of the model's grid. Refuses a model made for another line, or for this line
// at other coordinates, with "The model's grid does not fit this survey's
// electrodes or ground (model file <path>: electrode N at x = X m lies on no
// node of its grid)" or "... lies outside its grid, which spans x = A to B m)".
// A node holds an electrode within a millionth of the grid's narrowest cell,
// and never less than a micrometre, so a line far from x = 0 fits its own
// model. Depths and the ground surface are left to the solver, and so is a
// model file that does not read. A time-lapse run without both reference files
// uses no prior model and is not checked. The application calls it before a run;
// `run` does not, and the solver's own refusal starts with the same sentence.
// Fails with EngineError.
void checkModelFitsElectrodes(const std::vector<Survey>& surveys, const SolverSettings& settings);

// Runs every solver pass of settings.mode synchronously on the calling thread
// and returns one result per published result (never empty on success; the
// application shows the last one). The passes run in a staging folder
// ".orvelert-staging-XXXXXXXX" inside `output`, which is removed after the
// last publication; a failed or cancelled run leaves it for inspection.
// `cachedNormalResult` (the last single-survey Normal result of the session)
// and `activeAutomaticCorrection` (the corrected data file of an earlier run)
// are read only by automatic correction. `captureRequest` (may be empty) sees
// every worker request before its worker starts; a throw fails the run.
// `event` is called from the run's thread and from the log-tail thread.
// A run that checkBeforeRun refuses makes nothing.
// Fails with EngineError, CancellationError or a file-system error.
std::vector<WorkflowResult> run(const std::vector<Survey>& surveys, const SolverSettings& settings,
                                const std::filesystem::path& output, const std::filesystem::path& worker,
                                Cancellation& cancellation, const std::optional<WorkflowResult>& cachedNormalResult,
                                const std::optional<std::filesystem::path>& activeAutomaticCorrection,
                                const std::function<void(const NativeRequest&)>& captureRequest,
                                const std::function<void(const NativeEvent&)>& event);

// The default output folder: beside the last survey's file (its
// originalSource, else its source), named after that file + "_inv" for one
// survey and "DATA_inv" for several; nothing without surveys or file.
std::optional<std::filesystem::path> defaultOutputDirectory(const std::vector<Survey>& surveys);

// The base name of a survey's result files: the file name without extension
// of its source, else of its originalSource, else its name; made safe for a
// file name ("/", "\" and NUL become "_", "." and ".." alone become "_").
std::string currentDataBaseName(const Survey& survey);

// A base name made safe for a file name by the rule above.
std::string safeFileBaseName(std::string name);

// The survey the solver actually inverted for `result` (its first input
// survey) with the file fields of `survey`. Fails with "Automatic Correction
// input does not match the solver input" when it is missing or its array or
// measurement electrodes differ from the survey's.
Survey inputSurveyForAutomaticCorrection(const Survey& survey, const WorkflowResult& result);

}  // namespace orvel::Workflow
