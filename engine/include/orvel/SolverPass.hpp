#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvel/Cancellation.hpp"
#include "orvel/NativeRunner.hpp"
#include "orvel/SolverSettings.hpp"
#include "orvel/Survey.hpp"
#include "orvel/WorkflowResult.hpp"

namespace orvel {

// What every solver pass of one calculation shares.
struct PassContext {
    std::filesystem::path stagingFolder;
    SolverSettings settings;               // only `cores` is read by a pass
    std::vector<std::string> baseOptions;  // SolverSettings::arguments(), made once per calculation
    std::filesystem::path worker;          // the orvelert-worker executable
    std::shared_ptr<Cancellation> cancellation;
    EventSink event;
    // Sees each request before its worker starts; a throw ends the pass.
    std::function<void(const NativeRequest&)> captureRequest;
};

// One solver pass: its input files, its argument list, the worker run with
// previews of the iterations, and the check of the files it produced.
class SolverPass {
public:
    explicit SolverPass(PassContext context) : context_(std::move(context)) {}

    const PassContext& context() const { return context_; }

    // One file per survey: the survey's own file when reuseSource is set and it
    // has one, else the survey written as stagingFolder/name-k.kpr (k from 1).
    std::vector<std::filesystem::path> write(const std::vector<Survey>& surveys, const std::string& name,
                                             bool reuseSource) const;

    // The data argument of several files: the single file itself, or a data
    // list file stagingFolder/name ("File: n", then one path per line). Fails
    // with an EngineError when a path does not fit the solver's 256-byte
    // record.
    std::filesystem::path listFile(const std::vector<std::filesystem::path>& files, const std::string& name) const;

    // The solver reads each line of a data list file as a 256-byte record.
    static constexpr std::size_t maxListedPathBytes = 256;

    // Where the pass `name` puts what the solver is given and what it writes:
    // the file `write` makes of survey k (from 1), the name of the data list
    // file of several inputs, and the result prefix in the run folder
    // stagingFolder/name ("result" for a forward calculation, else "result_inv").
    static std::filesystem::path writtenSurvey(const std::filesystem::path& stagingFolder, const std::string& name,
                                               std::size_t k);
    static std::string dataListName(const std::string& name);
    static std::filesystem::path resultPrefix(const std::filesystem::path& stagingFolder, const std::string& name,
                                              bool forward);

    // Refuses a path longer than the solver takes where it is given:
    // "Path too long for the solver (at most N bytes): " + path.
    static void requireFits(const std::filesystem::path& path, std::size_t maxBytes);

    // The worker's argument list of a pass: "-d", the own "-m", "-r", the
    // inversion options (own value, else base value, else the default of
    // "-pci"/"-pcisign"), and "-np" when cores is above 0.
    std::vector<std::string> arguments(const std::filesystem::path& data, const std::filesystem::path& resultPrefix,
                                       const std::vector<std::string>& options, bool forward) const;

    // Runs the pass `name` (also its run folder stagingFolder/name) on the
    // input files with its own option pairs. A forward pass's own options hold
    // "-m" with the model file. Throws CancellationError, EngineError
    // ("Missing solver files after ...", the runner's and the request's
    // messages) or file-system errors.
    WorkflowResult solve(const std::vector<std::filesystem::path>& inputs, const std::string& name,
                         const std::vector<std::string>& options, bool forward) const;

    // Moves a produced file, replacing the destination. A missing source fails
    // with "Missing solver output: " + path when required, else is skipped.
    static void moveOutput(const std::filesystem::path& source, const std::filesystem::path& destination,
                           bool required);

    // Iteration number as the solver writes it in file names: "%03d".
    static std::string iterationText(std::int64_t iteration);

private:
    PassContext context_;
};

}  // namespace orvel
