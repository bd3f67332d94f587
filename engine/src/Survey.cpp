#include "orvel/Survey.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "JsonFields.hpp"
#include "NumberParsing.hpp"
#include "SurveyFiles.hpp"
#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel {

// Every default-constructed Survey draws a new id, including the temporary built by from_json,
// which then overwrites it.
Survey::Survey() : id(text::makeUUID()) {}

Survey::Survey(std::string name, double spacing, int array, std::vector<Point> electrodes,
               std::vector<Point> topography, std::vector<Measurement> measurements,
               std::optional<std::filesystem::path> source)
    : id(text::makeUUID()),
      name(std::move(name)),
      spacing(spacing),
      array(array),
      electrodes(std::move(electrodes)),
      topography(std::move(topography)),
      measurements(std::move(measurements)),
      source(source),
      originalSource(std::move(source)) {}

// The indices must be exactly four, in the order C1, C2, P1, P2, and each must fall within
// electrodes; anything else throws before any position is read.
double Survey::factor(const std::vector<int>& indices) const {
    if (indices.size() != 4) throw EngineError("Invalid electrode index");
    for (int i : indices) {
        if (i < 0 || static_cast<std::size_t>(i) >= electrodes.size()) throw EngineError("Invalid electrode index");
    }
    // The distances are those between the electrodes where they stand: an
    // along-surface x taken with the rise would make every step on a slope
    // longer than the ground it spans.
    const std::vector<Point> horizontal = alongSurface ? horizontalElectrodes() : std::vector<Point>{};
    const std::vector<Point>& at = alongSurface ? horizontal : electrodes;
    const Point& c1 = at[static_cast<std::size_t>(indices[0])];
    const Point& c2 = at[static_cast<std::size_t>(indices[1])];
    const Point& p1 = at[static_cast<std::size_t>(indices[2])];
    const Point& p2 = at[static_cast<std::size_t>(indices[3])];
    // The distances in the x-z plane are C1-P1, C1-P2, C2-P1 and C2-P2, in that order, which the
    // formula below relies on.
    const double r[4] = {std::hypot(c1.x - p1.x, c1.z - p1.z), std::hypot(c1.x - p2.x, c1.z - p2.z),
                         std::hypot(c2.x - p1.x, c2.z - p1.z), std::hypot(c2.x - p2.x, c2.z - p2.z)};
    // !(distance > 0.0) also catches a NaN distance, not only zero.
    for (double distance : r) {
        if (!(distance > 0.0)) throw EngineError("Coincident current/potential electrodes");
    }
    // Worked Wenner example with spacing a=1: C1 at 0, P1 at 1, P2 at 2, C2 at 3 gives r = 1, 2,
    // 2, 1. Then d = 1 - 0.5 - 0.5 + 1 = 1, and the factor is pi.
    const double d = 1.0 / r[0] - 1.0 / r[1] - 1.0 / r[2] + 1.0 / r[3];
    // The unit source of the solver carries pi, not 2 pi, in the numerator.
    if (std::fabs(d) > 1e-15) return std::numbers::pi / d;
    throw EngineError("Zero geometric factor");
}

double Survey::apparent(const Measurement& measurement) const {
    // A stored geometric factor takes precedence over the positions, so neither the indices nor
    // the geometry are checked in that case.
    if (measurement.geometricFactor) return *measurement.geometricFactor * measurement.resistance;
    return factor(measurement.electrodes) * measurement.resistance;
}

std::vector<Point> Survey::horizontalElectrodes() const {
    if (!alongSurface) return electrodes;
    try {
        return survey_files::standOnGround(*this, DataTools::horizontal(electrodes));
    } catch (const EngineError&) {
        return electrodes;
    }
}

std::vector<double> Survey::nums(std::string_view line) { return parsing::numbers(line, true); }

// JSON forms -----------------------------------------------------------------

void to_json(nlohmann::json& j, const Measurement& m) {
    // ip and geometricFactor are written only when present, so reading treats their absence as
    // nullopt.
    j = nlohmann::json{{"electrodes", m.electrodes}, {"resistance", m.resistance}, {"error", m.error}};
    if (m.ip) j["ip"] = *m.ip;
    if (m.geometricFactor) j["geometricFactor"] = *m.geometricFactor;
}

void from_json(const nlohmann::json& j, Measurement& m) {
    using namespace json_fields;
    const auto& electrodes = j.at("electrodes");
    // Only the array type is checked here; the count of four and the index range are checked later
    // by factor.
    if (!electrodes.is_array()) fail(electrodes, "type must be array, but is " + std::string(electrodes.type_name()));
    // Unlike the Survey reader, fields go straight into m, so an exception part-way leaves m
    // partly updated.
    m.electrodes.clear();
    for (const auto& e : electrodes) m.electrodes.push_back(integer(e));
    m.resistance = number(j.at("resistance"));
    m.error = number(j.at("error"));
    m.ip = optionalNumber(j, "ip");
    m.geometricFactor = optionalNumber(j, "geometricFactor");
}

namespace {

// Hyphens are required at positions 8, 13, 18 and 23, and each of the other 32 characters must be
// a hex digit of either case.
bool isUUID(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<std::filesystem::path> optionalURL(const nlohmann::json& j, const char* key) {
    const nlohmann::json* v = json_fields::optionalField(j, key);
    if (!v) return std::nullopt;
    const std::string url = json_fields::string(*v);
    // rfind with position 0 tests for a prefix only.
    if (url.rfind("file://", 0) != 0) json_fields::fail(*v, "not a file URL: " + url);
    return text::pathFromFileURL(url);
}

}  // namespace

void to_json(nlohmann::json& j, const Survey& s) {
    j = nlohmann::json{{"id", s.id},
                       {"name", s.name},
                       {"spacing", s.spacing},
                       {"array", s.array},
                       {"electrodes", s.electrodes},
                       {"topography", s.topography},
                       {"measurements", s.measurements},
                       {"alongSurface", s.alongSurface}};
    // Optional fields are left out when empty, matching the optional reads in from_json.
    if (s.source) j["source"] = text::fileURL(*s.source);
    if (s.originalSource) j["originalSource"] = text::fileURL(*s.originalSource);
    if (s.sourceUsesResistance) j["sourceUsesResistance"] = *s.sourceUsesResistance;
    if (s.sourcePattern) j["sourcePattern"] = *s.sourcePattern;
    if (s.sourceIncludesError) j["sourceIncludesError"] = *s.sourceIncludesError;
    if (s.sourceEncoding) j["sourceEncoding"] = *s.sourceEncoding;
    // An empty list is omitted, and a missing key reads back as empty, so the value round-trips.
    if (!s.topographyAlongSurface.empty()) j["topographyAlongSurface"] = s.topographyAlongSurface;
}

void from_json(const nlohmann::json& j, Survey& s) {
    using namespace json_fields;
    Survey out;
    const auto& id = j.at("id");
    out.id = string(id);
    if (!isUUID(out.id)) fail(id, "invalid UUID: " + out.id);
    // Ids are stored in upper case, so a lower-case id in the file reads back equal to an
    // upper-case one.
    std::transform(out.id.begin(), out.id.end(), out.id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    out.name = string(j.at("name"));
    out.spacing = number(j.at("spacing"));
    out.array = integer(j.at("array"));
    out.electrodes = j.at("electrodes").get<std::vector<Point>>();
    out.topography = j.at("topography").get<std::vector<Point>>();
    out.measurements = j.at("measurements").get<std::vector<Measurement>>();
    out.alongSurface = boolean(j.at("alongSurface"));
    out.source = optionalURL(j, "source");
    out.originalSource = optionalURL(j, "originalSource");
    out.sourceUsesResistance = optionalBoolean(j, "sourceUsesResistance");
    if (const nlohmann::json* pattern = optionalField(j, "sourcePattern")) {
        // Each element of sourcePattern must be a string, or the read fails on that element.
        if (!pattern->is_array()) fail(*pattern, "type must be array, but is " + std::string(pattern->type_name()));
        std::vector<std::string> names;
        for (const auto& name : *pattern) names.push_back(string(name));
        out.sourcePattern = std::move(names);
    }
    out.sourceIncludesError = optionalBoolean(j, "sourceIncludesError");
    if (const nlohmann::json* encoding = optionalField(j, "sourceEncoding")) out.sourceEncoding = string(*encoding);
    if (const nlohmann::json* along = optionalField(j, "topographyAlongSurface")) {
        out.topographyAlongSurface = along->get<std::vector<Point>>();
    }
    // Moving in only here keeps s untouched if any field above throws.
    s = std::move(out);
}

}  // namespace orvel
