/*
 * Checks solver settings, turns them into the argument list the solver is started with, and reads
 * and writes them as JSON. arguments() runs unusableSetting first and throws before building
 * anything, so a returned list always comes from settings that passed every check. Optional
 * settings add their flags only when present. from_json fills a fresh SolverSettings and moves it
 * into the target only after every field has been read, so a field that throws leaves the target
 * as it was. Paths travel in JSON as file URLs.
 */
#include "orvel/SolverSettings.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "JsonFields.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace {

// The first setting the solver cannot use, named as the settings sheet names
// it, with the values it takes; none when every setting is usable.
std::optional<std::string> unusableSetting(const SolverSettings& s) {
    // std::isfinite excludes the infinities, which would pass v > 0 on their own; NaN already
    // fails every comparison.
    const auto above = [](double v) { return std::isfinite(v) && v > 0; };
    const auto atLeast = [](double v) { return std::isfinite(v) && v >= 0; };
    // Both bounds are inclusive: 99 iterations pass and 100 fail.
    const auto within = [](std::int64_t v, std::int64_t low, std::int64_t high) { return v >= low && v <= high; };
    // The checks run in this order and only the first failure is reported: lambda 0 with
    // iterations 0 names only the lambda.
    if (!above(s.initialLambda)) return "Initial lambda must be a number above 0";
    if (!within(s.iterations, 1, 99)) return "Maximum iterations must be from 1 to 99";
    if (!within(s.divergence, 1, 99)) return "Maximum divergence must be from 1 to 99";
    if (!atLeast(s.target)) return "Target RMS must be a number of at least 0";
    if (!above(s.errorFloor)) return "Error floor (%) must be a number above 0";
    // Zero threads is allowed; arguments() then leaves out -np.
    if (!within(s.cores, 0, 256)) return "CPU threads must be from 0 to 256";
    if (!atLeast(s.threshold)) return "Time-lapse threshold (%) must be a number of at least 0";
    if (!above(s.acTolerance)) return "AC Tolerance must be a number above 0";
    return std::nullopt;
}

}  // namespace

std::vector<std::string> SolverSettings::arguments() const {
    // Validation comes before the list is built, so no partial argument list is ever returned.
    if (const auto reason = unusableSetting(*this)) throw EngineError("Invalid solver settings: " + *reason);

    // Each flag is followed by its value, and these five pairs are always present and come first.
    std::vector<std::string> list = {
        "-e",         text::shortest(errorFloor), "-lambda",  text::shortest(initialLambda),
        "-fixlambda", fixedLambda ? "yes" : "no", "-maxiter", std::to_string(iterations),
        "-ndiverge",  std::to_string(divergence)};
    // unusableSetting does not look at the initial resistivity, so it is checked here, and only
    // when set: 0, a negative value or NaN throws.
    if (initialResistivity) {
        if (!std::isfinite(*initialResistivity) || *initialResistivity <= 0) {
            throw EngineError("Initial resistivity must be positive");
        }
        list.insert(list.end(), {"-initial_rho", text::shortest(*initialResistivity)});
    }
    // The vertical grid goes to the solver as a plain path string, while JSON stores it as a file
    // URL.
    if (verticalGrid) list.insert(list.end(), {"-sgrid", verticalGrid->string()});
    list.insert(list.end(), {"-target", text::shortest(target)});
    // For example, cores 4 adds "-np", "4", and cores 0 adds nothing.
    if (cores != 0) list.insert(list.end(), {"-np", std::to_string(cores)});
    return list;
}

// Turning the lambda search off fixes lambda and resets divergence to 3; turning it on leaves
// divergence as it was.
void SolverSettings::setLambdaSearching(bool on) {
    fixedLambda = !on;
    if (!on) divergence = 3;
}

namespace {

// A float such as 3.0 is refused because it is not a JSON integer. An unsigned value above
// INT64_MAX, such as 9223372036854775808, is refused before get<std::int64_t> could wrap it.
std::int64_t integer64(const nlohmann::json& j) {
    if (!j.is_number_integer()) json_fields::fail(j, "type must be an integer, but is " + std::string(j.type_name()));
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        json_fields::fail(j, "integer out of range");
    }
    return j.get<std::int64_t>();
}

// An absent path writes no key, which optionalURL reads back as nullopt.
void putURL(nlohmann::json& j, const char* key, const std::optional<std::filesystem::path>& path) {
    if (path) j[key] = text::fileURL(*path);
}

std::optional<std::filesystem::path> optionalURL(const nlohmann::json& j, const char* key) {
    if (const nlohmann::json* v = json_fields::optionalField(j, key)) {
        return text::pathFromFileURL(json_fields::string(*v));
    }
    return std::nullopt;
}

}  // namespace

// Nothing is validated on writing, so settings that arguments() would refuse can still be saved.
void to_json(nlohmann::json& j, const SolverSettings& s) {
    j = nlohmann::json::object();
    j["mode"] = s.mode;
    if (s.initialResistivity) j["initialResistivity"] = *s.initialResistivity;
    j["initialLambda"] = s.initialLambda;
    j["errorFloor"] = s.errorFloor;
    j["target"] = s.target;
    j["iterations"] = s.iterations;
    j["divergence"] = s.divergence;
    j["cores"] = s.cores;
    j["fixedLambda"] = s.fixedLambda;
    j["threshold"] = s.threshold;
    j["repair"] = s.repair;
    putURL(j, "priorModel", s.priorModel);
    putURL(j, "referenceData", s.referenceData);
    putURL(j, "referenceResponse", s.referenceResponse);
    putURL(j, "verticalGrid", s.verticalGrid);
    j["automaticCorrection"] = s.automaticCorrection;
    j["acTolerance"] = s.acTolerance;
    j["initialPCI"] = s.initialPCI;
    j["saveName"] = s.saveName;
}

void from_json(const nlohmann::json& j, SolverSettings& s) {
    using namespace json_fields;
    SolverSettings r;
    r.mode = j.at("mode").get<WorkflowMode>();
    r.initialResistivity = optionalNumber(j, "initialResistivity");
    r.initialLambda = number(j.at("initialLambda"));
    r.errorFloor = number(j.at("errorFloor"));
    r.target = number(j.at("target"));
    r.iterations = integer64(j.at("iterations"));
    r.divergence = integer64(j.at("divergence"));
    r.cores = integer64(j.at("cores"));
    r.fixedLambda = boolean(j.at("fixedLambda"));
    r.threshold = number(j.at("threshold"));
    r.repair = boolean(j.at("repair"));
    r.priorModel = optionalURL(j, "priorModel");
    r.referenceData = optionalURL(j, "referenceData");
    r.referenceResponse = optionalURL(j, "referenceResponse");
    r.verticalGrid = optionalURL(j, "verticalGrid");
    r.automaticCorrection = boolean(j.at("automaticCorrection"));
    r.acTolerance = number(j.at("acTolerance"));
    r.initialPCI = boolean(j.at("initialPCI"));
    r.saveName = string(j.at("saveName"));
    s = std::move(r);
}

}  // namespace orvel
