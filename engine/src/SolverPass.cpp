/*
 * Prepares and runs one forward or inversion pass of the solver and collects its output files.
 * solve writes a list naming the input survey files and builds the worker's arguments from the
 * pass options and the context's base options. It then runs the worker through NativeRunner, and
 * during an inversion it enriches progress events with that iteration's model and responses, read
 * back from disk. Afterwards it checks that the final model and one response per input exist, and
 * returns them with the input surveys. Static helpers fix the staging file names so that writing
 * and reading agree.
 */
#include "orvel/SolverPass.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

#include "orvel/EngineError.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace fs = std::filesystem;

namespace {

// Error percentage given to surveys read back from a pass's files.
constexpr double readErrorPercent = 3.0;

// Inversion options in the order the worker receives them.
constexpr std::string_view inversionOptions[] = {"-e",         "-sgrid",    "-initial_rho", "-lambda",   "-fixlambda",
                                                 "-maxiter",   "-ndiverge", "-pci",         "-pcisign",  "-d0",
                                                 "-timelapse", "-r0",       "-tlcutoff",    "-tlrepair", "-target"};

// The value of an option in a list of pairs (exact name), if any.
const std::string* valueOf(const std::vector<std::string>& pairs, std::string_view option) {
    // Reads the list as option/value pairs; the first match wins, and a trailing unpaired entry is
    // never read as an option.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (pairs[i] == option) return &pairs[i + 1];
    }
    return nullptr;
}

std::string lowercaseExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    // Drops the leading dot and lowers ASCII letters only, so ".KPR" becomes "kpr".
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::vector<Survey> readSurveys(const std::vector<fs::path>& files) {
    std::vector<Survey> out;
    out.reserve(files.size());
    for (const fs::path& f : files) out.push_back(Survey::read(f, readErrorPercent));
    return out;
}

}  // namespace

std::string SolverPass::iterationText(std::int64_t iteration) {
    char buffer[32];
    // Pads to three digits: 7 gives "007", while 1234 stays "1234". The model and response names
    // of each iteration use this text.
    std::snprintf(buffer, sizeof buffer, "%03lld", static_cast<long long>(iteration));
    return buffer;
}

fs::path SolverPass::writtenSurvey(const fs::path& stagingFolder, const std::string& name, std::size_t k) {
    // write numbers the files from 1, so the first survey of pass "p" becomes "p-1.kpr".
    return stagingFolder / (name + "-" + std::to_string(k) + ".kpr");
}

std::string SolverPass::dataListName(const std::string& name) { return name + "-DATA"; }

fs::path SolverPass::resultPrefix(const fs::path& stagingFolder, const std::string& name, bool forward) {
    // Example: staging/p/result_inv. Forward and inversion output share one folder per pass name,
    // under different prefixes.
    return stagingFolder / name / (forward ? "result" : "result_inv");
}

void SolverPass::requireFits(const fs::path& path, std::size_t maxBytes) {
    // A longer path would be cut by the solver and name another file.
    if (path.string().size() > maxBytes) {
        throw EngineError("Path too long for the solver (at most " + std::to_string(maxBytes) +
                          " bytes): " + text::lossyUtf8(path.string()));
    }
}

std::vector<fs::path> SolverPass::write(const std::vector<Survey>& surveys, const std::string& name,
                                        bool reuseSource) const {
    std::vector<fs::path> files;
    for (std::size_t k = 0; k < surveys.size(); ++k) {
        // When asked, a survey that still has its source file is passed as that file instead of
        // being written again.
        if (reuseSource && surveys[k].source) {
            files.push_back(*surveys[k].source);
            continue;
        }
        const fs::path file = writtenSurvey(context_.stagingFolder, name, k + 1);
        surveys[k].writeKPR(file);
        files.push_back(file);
    }
    return files;
}

fs::path SolverPass::listFile(const std::vector<fs::path>& files, const std::string& name) const {
    // A single input goes to the solver directly, with no list file and no length check.
    if (files.size() == 1) return files.front();
    // The list holds a "File: N" header and then one path per line.
    std::string content = "File: " + std::to_string(files.size()) + "\n";
    for (const fs::path& f : files) {
        requireFits(f, maxListedPathBytes);
        content += f.string() + "\n";
    }
    if (files.empty()) content += "\n";
    const fs::path list = context_.stagingFolder / name;
    text::writeFileAtomically(list, content);
    return list;
}

std::vector<std::string> SolverPass::arguments(const fs::path& data, const fs::path& resultPrefix,
                                               const std::vector<std::string>& options, bool forward) const {
    std::vector<std::string> args = {"-d", data.string()};
    // A model given with -m comes before -r in both forward and inversion runs.
    if (const std::string* model = valueOf(options, "-m")) args.insert(args.end(), {"-m", *model});
    args.insert(args.end(), {"-r", resultPrefix.string()});
    if (!forward) {
        for (std::string_view option : inversionOptions) {
            const std::string* value = valueOf(options, option);
            // A value in the pass options overrides the same option in the base options.
            if (!value) value = valueOf(context_.baseOptions, option);
            static const std::string no = "no";
            static const std::string minus = "minus";
            // For an inversion, -pci and -pcisign are always sent, defaulting to "no" and "minus".
            if (!value && option == "-pci") value = &no;
            if (!value && option == "-pcisign") value = &minus;
            if (value) args.insert(args.end(), {std::string(option), *value});
        }
    }
    // -np is added only for a positive core count.
    if (context_.settings.cores > 0) args.insert(args.end(), {"-np", std::to_string(context_.settings.cores)});
    return args;
}

WorkflowResult SolverPass::solve(const std::vector<fs::path>& inputs, const std::string& name,
                                 const std::vector<std::string>& options, bool forward) const {
    Cancellation& cancellation = *context_.cancellation;
    // Checked before anything is written to the staging folder.
    if (cancellation.isCancelled()) throw CancellationError();
    const fs::path prefix = resultPrefix(context_.stagingFolder, name, forward);
    const fs::path runFolder = prefix.parent_path();
    fs::create_directories(runFolder);
    // The list is written first; readSurveys then needs every input to be readable as a survey.
    const fs::path data = listFile(inputs, dataListName(name));
    const std::vector<Survey> surveys = readSurveys(inputs);

    std::optional<ResistivityModel> reference;
    // A time-lapse run with a model reads that model as the reference, which is attached to
    // previews and to the result.
    if (valueOf(options, "-timelapse") && valueOf(options, "-m")) {
        reference = ResistivityModel::read(*valueOf(options, "-m"));
    }
    const std::vector<std::string> args = arguments(data, prefix, options, forward);
    const fs::path log = runFolder / "solver.log";

    const auto responseFile = [&](std::size_t k, const std::string& iteration) {
        // Example: prefix ".../result_inv", k = 0, iteration "003" and input "a.KPR" give
        // ".../result_inv_1_003.kpr". A forward run gives ".../result_1.kpr".
        std::string file = prefix.string() + "_" + std::to_string(k + 1);
        if (!forward) file += "_" + iteration;
        return fs::path(file + "." + lowercaseExtension(inputs[k]));
    };
    const auto modelFile = [&](const std::string& iteration) {
        return fs::path(prefix.string() + "_" + iteration + ".m2d");
    };

    context_.event(NativeEvent::withMessage("output", prefix.string()));
    context_.event(NativeEvent::withMessage("log", "! Starting " + name));

    const NativeRequest request(args, forward ? 1 : 0, log.string(), runFolder.string());
    if (context_.captureRequest) context_.captureRequest(request);

    // Progress of an inversion carries the iteration's model and responses
    // once all of them can be read.
    const EventSink preview = [&](const NativeEvent& event) {
        // Only inversion progress at stages 1 to 3 with an iteration number is enriched; every
        // other event passes through unchanged.
        if (forward || event.type != "progress" || !event.iteration || !event.stage || *event.stage < 1 ||
            *event.stage > 3) {
            context_.event(event);
            return;
        }
        NativeEvent enriched = event;
        try {
            const std::string iteration = iterationText(*event.iteration);
            ResistivityModel model = ResistivityModel::read(modelFile(iteration));
            std::vector<Survey> responses;
            for (std::size_t k = 0; k < inputs.size(); ++k) {
                responses.push_back(Survey::read(responseFile(k, iteration), readErrorPercent));
            }
            enriched.previewInputs = surveys;
            enriched.previewModel = std::move(model);
            enriched.previewResponses = std::move(responses);
            enriched.previewReferenceModel = reference;
        } catch (const std::exception&) {
            enriched = event;
        }
        context_.event(enriched);
    };
    // run returns the number of the final iteration, which names the result files.
    const std::int64_t final = NativeRunner::run(request, context_.worker, cancellation, preview);

    const std::string iteration = iterationText(final);
    WorkflowResult result;
    // A forward pass reports the model it was given with -m as its model.
    result.model = forward ? fs::path(*valueOf(options, "-m")) : modelFile(iteration);
    for (std::size_t k = 0; k < inputs.size(); ++k) result.responses.push_back(responseFile(k, iteration));
    std::string missing;
    std::vector<fs::path> expected = {result.model};
    expected.insert(expected.end(), result.responses.begin(), result.responses.end());
    for (const fs::path& f : expected) {
        std::error_code ec;
        // The error_code overload makes an unreadable path count as missing rather than throw.
        if (fs::exists(f, ec)) continue;
        if (!missing.empty()) missing += ", ";
        missing += f.filename().string();
    }
    if (!missing.empty()) {
        throw EngineError("Missing solver files after " + name + ": " + missing + "\nLog: " + log.string());
    }
    result.inputSurveys = surveys;
    result.directory = runFolder;
    result.differenceReference = reference;
    return result;
}

void SolverPass::moveOutput(const fs::path& source, const fs::path& destination, bool required) {
    std::error_code ec;
    // symlink_status lets a link be moved as the link itself, without following it.
    if (fs::exists(fs::symlink_status(source, ec))) {
        // Renaming replaces a file in one step; a folder in the way goes first.
        if (fs::is_directory(fs::symlink_status(destination, ec))) fs::remove_all(destination);
        fs::rename(source, destination);
        return;
    }
    // A missing output that is not required is skipped without error.
    if (required) throw EngineError("Missing solver output: " + source.string());
}

}  // namespace orvel
