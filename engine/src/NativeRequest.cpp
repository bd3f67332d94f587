#include "orvel/NativeRequest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>
#include <system_error>

#include <nlohmann/json.hpp>

#include "JsonFields.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string_view>;

const Names admittedOptions = {
    "-d",       "-r",         "-m",          "-m0",        "-mi",       "-d0",        "-r0",          "-sgrid",
    "-update",  "-prelambda", "-np",         "-nx",        "-maxiter",  "-ndiverge",  "-initial_rho", "-lambda",
    "-target",  "-diffusion", "-z_criteria", "-minlambda", "-espacing", "-tlcutoff",  "-e",           "-pci",
    "-pcisign", "-fixlambda", "-msub",       "-rmtemp",    "-tlrepair", "-timelapse", "-approx",      "-jacobian"};
const Names pathOptions = {"-d", "-m", "-m0", "-mi", "-d0", "-r0", "-sgrid", "-update", "-prelambda"};
const Names integerOptions = {"-np", "-nx", "-maxiter", "-ndiverge"};
const Names numberOptions = {"-initial_rho", "-lambda",   "-target",   "-diffusion", "-z_criteria",
                             "-minlambda",   "-espacing", "-tlcutoff", "-e"};
const Names positiveOptions = {"-initial_rho", "-lambda", "-diffusion"};

// The solver reads these as "yes"/"no" after lower-casing the value.
const Names yesNoOptions = {"-pci", "-fixlambda", "-tlrepair", "-msub", "-rmtemp"};

// Options the solver reads as one word of a fixed set (compared lower-cased);
// any other word would be silently ignored by the solver.
struct WordOption {
    std::string_view option;
    Names words;
};
const std::vector<WordOption> wordOptions = {
    {"-pcisign", {"plus", "minus"}},
    {"-timelapse", {"cascaded", "difference"}},
    {"-approx", {"fd", "fe", "hy"}},
};

bool contains(const Names& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A whole decimal integer: optional sign, digits, nothing else.
std::optional<long long> wholeInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    long long value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// A whole finite floating-point number: optional sign, digits with an optional
// decimal point, optional exponent; no blanks.
std::optional<double> wholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The solver reads its inputs to their end: a FIFO would block it and a
// device such as /dev/zero never ends.
bool regularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Longest run folder name the system takes as a path.
constexpr std::size_t maxFolderBytes = 4095;

void checkPair(const std::string& option, const std::string& value) {
    if (value.find('\0') != std::string::npos ||
        value.size() > (option == "-r" ? NativeRequest::maxResultPrefixBytes : NativeRequest::maxValueBytes)) {
        throw EngineError("Solver path or option is too long");
    }
    // The request travels as JSON text, which has no form for other bytes.
    // The message travels as JSON too: the name is shown with U+FFFD for each bad byte.
    if (!text::isValidUtf8(value)) {
        throw EngineError("Solver path or option is not valid UTF-8: " + text::lossyUtf8(value));
    }
    if (contains(pathOptions, option) && !exists(value)) throw EngineError("Input does not exist: " + value);
    if (contains(pathOptions, option) && !regularFile(value)) throw EngineError("Input is not a file: " + value);
    if (option == "-r") {
        // The solver names its files by appending to the prefix: a prefix
        // ending in a folder would give hidden files such as "dir/_1.kpr".
        if (value.empty()) throw EngineError("Output name is missing");
        if (fs::path(value).filename().empty()) throw EngineError("Output name is missing in " + value);
        // The solver creates files under the prefix but never its folder.
        const fs::path folder = fs::path(value).parent_path();
        std::error_code ec;
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            throw EngineError("Output folder does not exist: " + folder.string());
        }
    }
    if (contains(integerOptions, option)) {
        const auto n = wholeInteger(value);
        if (!n || *n < 1 || *n > (option == "-np" ? 256 : 99)) throw EngineError("Invalid integer for " + option);
    }
    if (contains(numberOptions, option)) {
        const auto x = wholeNumber(value);
        if (!x) throw EngineError("Invalid number for " + option);
        if (contains(positiveOptions, option) && *x <= 0) throw EngineError(option + " must be positive");
    }
}

}  // namespace

void NativeRequest::validate() const {
    const std::size_t count = arguments.size();
    if ((mode != 0 && mode != 1) || count % 2 != 0 || count < 4 || count > 128) {
        throw EngineError("Invalid solver request");
    }
    if (workDirectory.empty() || workDirectory.size() > maxFolderBytes ||
        workDirectory.find('\0') != std::string::npos) {
        throw EngineError("Invalid run folder");
    }
    for (const std::string* name : {&workDirectory, &logPath}) {
        if (!text::isValidUtf8(*name)) {
            throw EngineError("Run folder or log name is not valid UTF-8: " + text::lossyUtf8(*name));
        }
    }
    // Options lower-cased with their values, in request order.
    std::vector<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < count; i += 2) {
        std::string option = lowercased(arguments[i]);
        const bool repeated = std::any_of(seen.begin(), seen.end(), [&](const auto& p) { return p.first == option; });
        if (!contains(admittedOptions, option) || repeated) {
            throw EngineError("Unknown or duplicate option: " + text::lossyUtf8(option));
        }
        checkPair(option, arguments[i + 1]);
        seen.emplace_back(std::move(option), arguments[i + 1]);
    }
    const auto valueOf = [&](std::string_view option) -> const std::string* {
        for (const auto& [name, value] : seen) {
            if (name == option) return &value;
        }
        return nullptr;
    };
    for (std::string_view option : yesNoOptions) {
        if (const std::string* value = valueOf(option)) {
            const std::string word = lowercased(*value);
            if (word != "yes" && word != "no") throw EngineError("Invalid yes/no option");
        }
    }
    for (const WordOption& w : wordOptions) {
        if (const std::string* value = valueOf(w.option)) {
            if (!contains(w.words, lowercased(*value))) throw EngineError("Invalid value for " + std::string(w.option));
        }
    }
    if (!valueOf("-d") || !valueOf("-r") || (mode == 1 && !valueOf("-m"))) {
        throw EngineError("Missing data, output or forward model");
    }
}

std::string NativeRequest::json() const { return nlohmann::json(*this).dump(); }

void to_json(nlohmann::json& j, const NativeRequest& r) {
    j = nlohmann::json{
        {"arguments", r.arguments}, {"mode", r.mode}, {"logPath", r.logPath}, {"workDirectory", r.workDirectory}};
}

void from_json(const nlohmann::json& j, NativeRequest& r) {
    using namespace json_fields;
    if (!j.is_object()) fail(j, "type must be object, but is " + std::string(j.type_name()));
    const nlohmann::json& list = j.at("arguments");
    if (!list.is_array()) fail(list, "type must be array, but is " + std::string(list.type_name()));
    NativeRequest out;
    for (const auto& a : list) out.arguments.push_back(string(a));
    out.mode = integer(j.at("mode"));
    out.logPath = string(j.at("logPath"));
    out.workDirectory = string(j.at("workDirectory"));
    r = std::move(out);
}

}  // namespace orvel
