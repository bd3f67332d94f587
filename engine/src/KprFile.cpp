// The KPR survey file: keyed header, electrode block, data list and optional
// topography block.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <optional>
#include <tuple>

#include "FileBounds.hpp"
#include "NumberParsing.hpp"
#include "PositionIdentity.hpp"
#include "SurveyFiles.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace {

constexpr std::size_t headerLines = 11;

struct Header {
    std::map<std::string, std::string> values;  // by lower-cased key
    std::map<std::string, std::size_t> lines;   // where each value stands, counted from 1
    std::size_t examined = 0;                   // the lines read as the header
    // The first line with a key no KPR header has, counted from 1 (0: none).
    // Such a line takes the place of a key the header then lacks.
    std::size_t unknown = 0;
};

// The keys of a KPR header, lower-cased.
bool knownKey(const std::string& key) {
    static const std::set<std::string> keys = {
        "survey type", "profile name", "array type",    "electrode spacing", "number of data", "number of electrode",
        "rho type",    "ip include",   "error include", "position type",     "data pattern"};
    return keys.contains(key);
}

// A header line: its key as written and lower-cased, and its value; the
// line split at its first colon (colons at its very start skipped), both
// sides trimmed of white space.
struct KeyLine {
    std::string written;
    std::string key;
    std::string value;
};

// The line as a header line; none without a colon.
std::optional<KeyLine> keyLine(std::string_view line) {
    const std::size_t start = line.find_first_not_of(':');
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string written = text::trim(line.substr(0, colon));
    std::string key = parsing::lowercase(written);
    return KeyLine{std::move(written), std::move(key), text::trim(line.substr(colon + 1))};
}

// Header values by lower-cased key, from the first eleven lines and, as the
// solver reads the header up to the first line without a key, from any line
// of an unbroken run of key lines beyond them. A key no KPR header has is
// passed over, as the solver passes it over (an instrument's own "Operator:"
// line). A key given twice with two values is refused, naming both lines:
// which of them the file means is not for a reader to guess. Given twice
// alike, it stands where it stands first.
Header readHeader(const std::vector<std::string>& lines, const std::filesystem::path& url) {
    std::size_t run = 0;
    while (run < lines.size() && keyLine(lines[run])) ++run;
    Header header;
    header.examined = std::max(std::min(lines.size(), headerLines), run);
    for (std::size_t i = 0; i < header.examined; ++i) {
        const auto entry = keyLine(lines[i]);
        if (!entry) continue;
        if (!knownKey(entry->key) && header.unknown == 0) header.unknown = i + 1;
        const auto [at, added] = header.values.try_emplace(entry->key, entry->value);
        if (added) {
            header.lines[entry->key] = i + 1;
        } else if (at->second != entry->value) {
            throw parsing::refusal("Repeated KPR header key", url, i + 1,
                                   parsing::quoted(entry->written) + " stands on lines " +
                                       std::to_string(header.lines.at(entry->key)) + " and " + std::to_string(i + 1) +
                                       " with two values, " + parsing::quoted(at->second) + " and " +
                                       parsing::quoted(entry->value));
        }
    }
    return header;
}

std::optional<std::string> value(const Header& header, const std::string& key) {
    const auto it = header.values.find(key);
    if (it == header.values.end()) return std::nullopt;
    return it->second;
}

// First line whose trimmed text is exactly the marker.
std::optional<std::size_t> findMarker(const std::vector<std::string>& lines, std::string_view marker) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (text::trim(lines[i]) == marker) return i;
    }
    return std::nullopt;
}

std::optional<int> arrayCode(const std::string& name) {
    static const std::map<std::string, int> codes = {{"wenner", ArrayCode::wenner},
                                                     {"wenner-alpha", ArrayCode::wenner},
                                                     {"dipole-dipole", ArrayCode::dipoleDipole},
                                                     {"wenner-schlumberger", ArrayCode::wennerSchlumberger},
                                                     {"gradient", ArrayCode::gradient}};
    const auto it = codes.find(name);
    if (it == codes.end()) return std::nullopt;
    return it->second;
}

const char* arrayName(int code) {
    switch (code) {
        case ArrayCode::wenner:
            return "wenner";
        case ArrayCode::dipoleDipole:
            return "dipole-dipole";
        case ArrayCode::wennerSchlumberger:
            return "wenner-schlumberger";
        case ArrayCode::gradient:
            return "gradient";
        default:
            throw EngineError("Unsupported electrode array " + std::to_string(code));
    }
}

// A pattern column's name as files write it, for messages: "EC1".
std::string columnName(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

// Number text: the fixed field of the format where it reads back as the same
// number, else the shortest text that does. Electrodes a few millimetres apart
// (a lab tank) or carrying any digit past the centimetre keep their place in
// the file, while ordinary lines keep the familiar field.
std::string exactText(double v, int decimals) {
    std::string out = text::fixed(v, decimals);
    if (parsing::finiteNumber(out) != v) out = text::shortest(v);
    return out;
}

// RHO and ERR text of a stored resistance or error: the fixed field at the
// precision where the reader, which divides by the factor of the positions,
// takes it back to the stored number, else the fewest significant digits that
// do (a value read from a file and written again keeps its text, and
// 0.0123456 is not cut to 0.0123), else the shortest text of the value.
std::string valueText(double v, int precision, double factor, double stored) {
    const auto takesBack = [&](const std::string& t) {
        const auto back = parsing::finiteNumber(t);
        return back && (*back == v || std::fabs(*back / factor) == std::fabs(stored));
    };
    const std::string out = text::fixed(v, precision);
    if (takesBack(out)) return out;
    for (int digits = 1; digits <= 17; ++digits) {
        char t[64];
        std::snprintf(t, sizeof t, "%.*g", digits, v);
        if (takesBack(t)) return t;
    }
    return text::shortest(v);
}

std::string positionText(double v) { return exactText(v, 2); }

// How much deeper than stored the file gives every depth. Electrodes all at
// depth 0 say nothing of the ground to the reader, which stands them on the
// topography block; where the block would move one of them (electrodes level
// above a sparse block with a ditch between its points), every depth is
// given 1 m deeper, and the reader, measuring from the highest point again,
// takes back the depths saved.
double depthBelow(const Survey& s, std::vector<Point> profile) {
    if (profile.empty() || !survey_files::levelAtZero(s.electrodes)) return 0.0;
    std::stable_sort(profile.begin(), profile.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    std::vector<Point> standing = s.electrodes;
    survey_files::standOnTopography(standing, profile, true);
    return standing == s.electrodes ? 0.0 : 1.0;
}

}  // namespace

Survey Survey::read(const std::filesystem::path& path, double errorPercent) {
    const text::FileText file = text::readText(path);
    const std::vector<std::string> lines = text::splitLines(file.text);
    Survey survey = parsing::lowercase(path.extension().string()) == ".kpr" ? readKPR(lines, path, errorPercent)
                                                                            : readDAT(lines, path, errorPercent);
    if (file.encoding == text::windows1252) survey.sourceEncoding = std::string(file.encoding);
    return survey;
}

Survey Survey::readKPR(const std::vector<std::string>& lines, const std::filesystem::path& url, double errorPercent) {
    const auto header = readHeader(lines, url);
    // A key the header lacks: named at a line with a key no header has, which
    // stands in the header in its place.
    const std::size_t unknown = header.unknown;
    // Where the header may stand: its first eleven lines, or its longer run of keys.
    const std::string headerReach = "the first " + std::to_string(std::max(headerLines, header.examined)) + " lines";
    const auto lacking = [&](const std::string& message, const std::string& name) {
        const std::string missing = "no \"" + name + "\" among " + headerReach;
        if (unknown == 0) return parsing::refusal(message, url, ": " + missing);
        return parsing::refusal(
            message, url, unknown,
            parsing::quoted(text::trim(lines[unknown - 1])) + " has no key of the header, and " + missing);
    };
    const auto incomplete = [&](const char* key, const std::string& name, const std::string& fault) {
        if (!header.values.contains(key)) return lacking("Incomplete KPR header", name);
        return parsing::refusal("Incomplete KPR header", url, header.lines.at(key),
                                name + " " + parsing::quoted(header.values.at(key)) + " " + fault);
    };
    const auto count = [&](const char* key, const char* name) -> long long {
        const auto v = value(header, key);
        const auto n = v ? parsing::integer(*v) : std::nullopt;
        if (!n || *n < 1) throw incomplete(key, name, "is not a whole number of at least 1");
        return *n;
    };
    // A survey of another kind (DCR3D) is no line; a file that does not say
    // is taken for one.
    if (const auto type = value(header, "survey type"); type && parsing::lowercase(*type) != "dcr2d") {
        throw parsing::refusal("Incorrect survey type", url, header.lines.at("survey type"),
                               parsing::quoted(*type) + " is not DCR2D");
    }
    const long long dataCount = count("number of data", "Number of Data");
    const long long electrodeCount = count("number of electrode", "Number of Electrode");
    const auto spacingText = value(header, "electrode spacing");
    const auto spacing = spacingText ? parsing::finiteNumber(*spacingText) : std::nullopt;
    if (!spacing || !(*spacing > 0.0) || lines.empty()) {
        throw incomplete("electrode spacing", "Electrode Spacing", "is not a finite number greater than 0");
    }
    bounds::checkLength(*spacing, url, header.lines.at("electrode spacing"), "electrode spacing");

    const auto positionLine = findMarker(lines, "Electrode Position");
    const auto listLine = findMarker(lines, "List");
    const std::size_t last = lines.size() - 1;
    for (const auto& [marker, at, rows, what] :
         {std::tuple{"Electrode Position", positionLine, electrodeCount, "electrode rows"},
          std::tuple{"List", listLine, dataCount, "data rows"}}) {
        if (!at) throw parsing::refusal("Incomplete KPR header", url, std::string(": no line \"") + marker + "\"");
        if (static_cast<unsigned long long>(rows) > last - *at) {
            throw parsing::refusal("Incomplete KPR header", url, *at + 1,
                                   "the " + std::to_string(rows) + " " + what + " after \"" + marker +
                                       "\" run past the end of the file at line " + std::to_string(last + 1));
        }
    }
    const auto array = arrayCode(parsing::lowercase(value(header, "array type").value_or("")));
    if (!array) {
        const std::string names = "wenner, wenner-alpha, dipole-dipole, wenner-schlumberger or gradient";
        if (!header.values.contains("array type")) {
            throw parsing::refusal("Unsupported KPR array", url,
                                   ": no \"Array Type\" among " + headerReach + "; the array is one of " + names);
        }
        throw parsing::refusal(
            "Unsupported KPR array", url, header.lines.at("array type"),
            "Array Type " + parsing::quoted(header.values.at("array type")) + " is none of " + names);
    }

    std::vector<Point> electrodes;
    electrodes.reserve(static_cast<std::size_t>(electrodeCount));
    for (std::size_t i = 1; i <= static_cast<std::size_t>(electrodeCount); ++i) {
        const std::vector<double> v =
            parsing::numbers(lines[*positionLine + i], true, parsing::location(url, *positionLine + i + 1));
        if (v.size() < 3) {
            throw parsing::refusal("Invalid electrode", url, *positionLine + i + 1,
                                   "expected the electrode's number, x and z, " + parsing::found(v.size()));
        }
        bounds::checkLength(v[1], url, *positionLine + i + 1, "electrode position");
        bounds::checkLength(v[2], url, *positionLine + i + 1, "electrode position");
        electrodes.emplace_back(v[1], v[2]);
    }

    // Electrodes stand on the file's ground, and depths are measured from the
    // highest point, as the solver places them.
    // Electrodes that the file gives all at z = 0 leave the ground to the
    // topography block and stand on it.
    const std::size_t countLine = *listLine + static_cast<std::size_t>(dataCount) + 1;
    const std::size_t patternColumns = parsing::pieces(value(header, "data pattern").value_or(""), false).size();
    survey_files::checkNoFurtherRow(lines, countLine, std::max<std::size_t>(patternColumns, 3),
                                    header.lines.at("number of data"), dataCount, url);
    const std::optional<std::vector<Point>> block = survey_files::topographyBlock(lines, countLine, url);
    survey_files::Ground ground = block ? survey_files::groundOf(*block, countLine, url) : survey_files::Ground{};
    std::vector<std::size_t> electrodeLines;
    for (std::size_t i = 1; i <= electrodes.size(); ++i) electrodeLines.push_back(*positionLine + i + 1);
    const std::optional<EngineError> twoHeights =
        survey_files::twoHeights(electrodes, electrodeLines, ground.points, url);
    survey_files::standOnTopography(electrodes, ground.points, survey_files::levelAtZero(electrodes));
    survey_files::fromHighestPoint(electrodes, ground.points);

    bounds::checkSpacing(*spacing, electrodes, url, header.lines.at("electrode spacing"));
    // A header without a name, or with an empty one, names the line after its file.
    const std::string name = value(header, "profile name").value_or("");
    Survey survey(name.empty() ? url.filename().string() : name, *spacing, *array, electrodes, electrodes, {}, url);
    const std::string rhoType = parsing::lowercase(value(header, "rho type").value_or(""));
    // "as" is the short form the solver reads too.
    const std::string positionType = parsing::lowercase(value(header, "position type").value_or(""));
    survey.alongSurface = positionType == "along surface" || positionType == "as";
    survey.sourceUsesResistance = rhoType == "resistance";
    // The ground first: along-surface electrodes on it stand where it puts them.
    if (twoHeights) throw *twoHeights;
    survey_files::placeTopography(survey, ground, electrodeLines, url);
    std::vector<std::string> columns;
    if (const auto pattern = value(header, "data pattern")) {
        survey.sourcePattern = parsing::pieces(*pattern, false);
        for (const auto& name : *survey.sourcePattern) columns.push_back(parsing::lowercase(name));
    }
    const auto has = [&](const std::string& name) {
        return std::find(columns.begin(), columns.end(), name) != columns.end();
    };
    // The ERR column carries the errors unless the header says it does not,
    // as the solver reads the file: under "Error Include: No" the column holds
    // something else (an instrument's placeholder), and the errors come from
    // the error percentage. The solver reads the value's first three letters.
    std::string errorInclude = parsing::lowercase(value(header, "error include").value_or("")).substr(0, 3);
    errorInclude = text::trim(errorInclude);
    const bool errors = has("err") && errorInclude != "no";
    survey.sourceIncludesError = errors;

    survey.measurements.reserve(static_cast<std::size_t>(dataCount));
    std::vector<std::size_t> dataLines;
    dataLines.reserve(static_cast<std::size_t>(dataCount));
    for (std::size_t row = 1; row <= static_cast<std::size_t>(dataCount); ++row) {
        const std::size_t lineNumber = *listLine + row + 1;
        const std::vector<double> v =
            parsing::numbers(lines[*listLine + row], true, parsing::location(url, lineNumber));
        const auto column = [&](const std::string& name) {
            const auto it = std::find(columns.begin(), columns.end(), name);
            const auto at = static_cast<std::size_t>(it - columns.begin());
            if (it == columns.end()) {
                if (!header.values.contains("data pattern") && unknown != 0)
                    throw lacking("Missing KPR " + name, "Data Pattern");
                // An empty pattern is the fault of its own line.
                if (columns.empty() && header.values.contains("data pattern")) {
                    throw parsing::refusal("Missing KPR " + name, url, header.lines.at("data pattern"),
                                           "the Data Pattern has no " + columnName(name) + " column");
                }
                throw parsing::refusal("Missing KPR " + name, url, lineNumber,
                                       "the Data Pattern has no " + columnName(name) + " column");
            }
            if (at >= v.size()) {
                throw parsing::refusal("Missing KPR " + name, url, lineNumber,
                                       columnName(name) + " is column " + std::to_string(at + 1) +
                                           " of the Data Pattern, " + parsing::found(v.size()));
            }
            return v[at];
        };
        std::vector<int> indices;
        for (const char* name : {"ec1", "ec2", "ep1", "ep2"}) {
            const double number = column(name);
            if (!(number > 0.0) || number != std::trunc(number) || number > static_cast<double>(electrodeCount)) {
                throw parsing::refusal("Invalid electrode", url, lineNumber,
                                       columnName(name) + " " +
                                           (std::fabs(number) < 1e15 && number == std::trunc(number)
                                                ? std::to_string(static_cast<long long>(number))
                                                : text::shortest(number)) +
                                           " is not an electrode number from 1 to " + std::to_string(electrodeCount));
            }
            indices.push_back(static_cast<int>(number) - 1);
        }
        double r = column("rho");
        bounds::checkValue(r, url, lineNumber, rhoType == "resistivity" ? "apparent resistivity" : "resistance");
        if (errors) bounds::checkValue(column("err"), url, lineNumber, "error");
        // A negative error is a sign slip of the instrument or an editor: its size
        // is what the data carry, and keeping the sign would make the survey
        // impossible to write back.
        double e = errors ? std::fabs(column("err")) : errorPercent * std::fabs(r) / 100.0;
        if (rhoType == "resistivity") {
            const double k = survey_files::datumFactor(survey, indices, url, lineNumber);
            r = r / k;
            e = std::fabs(e / k);
        }
        const std::optional<double> ip = has("ip") ? std::optional<double>(column("ip")) : std::nullopt;
        if (ip) bounds::checkValue(*ip, url, lineNumber, "chargeability");
        survey.measurements.emplace_back(std::move(indices), r, e, ip);
        dataLines.push_back(lineNumber);
    }

    survey_files::keepPositive(survey, url, dataLines);
    survey_files::checkFinitePositions(survey);
    return survey;
}

std::vector<std::string> survey_files::kprLines(const Survey& s) {
    const std::string array = arrayName(s.array);
    bounds::checkSavedLength(s.spacing, "The electrode spacing");
    survey_files::checkElectrodeIndices(s);
    survey_files::checkFinitePositions(s);
    survey_files::checkAlongSurface(s, survey_files::SavedForm::kpr);
    const bool resistanceForm = s.sourceUsesResistance.value_or(false);
    const bool errorColumn = s.sourceIncludesError.value_or(true);
    const bool ipPresent = std::any_of(s.measurements.begin(), s.measurements.end(),
                                       [](const Measurement& m) { return m.ip.has_value(); });
    const int precision = resistanceForm ? 15 : 4;

    std::vector<std::string> pattern;
    if (s.sourcePattern) {
        pattern = *s.sourcePattern;
    } else {
        pattern = {"EC1", "EP1", "EP2", "EC2", "RHO"};
        if (errorColumn) pattern.emplace_back("ERR");
        if (ipPresent) pattern.emplace_back("IP");
    }
    std::string patternText;
    for (const auto& name : pattern) patternText += (patternText.empty() ? "" : " ") + name;

    std::vector<std::string> lines = {
        "Survey Type: DCR2D",
        // The reader trims the value: a title's trailing tabs would not come back.
        "Profile Name: " + text::trim(s.name),
        "Array Type: " + array,
        "Electrode Spacing: " + text::shortest(s.spacing),
        "Number of Data: " + std::to_string(s.measurements.size()),
        "Number of Electrode: " + std::to_string(s.electrodes.size()),
        std::string("RHO Type: ") + (resistanceForm ? "resistance" : "resistivity"),
        std::string("IP Include: ") + (ipPresent ? "yes" : "no"),
        std::string("Error Include: ") + (errorColumn ? "Yes" : "No"),
        std::string("Position Type: ") + (s.alongSurface ? "along surface" : "true horizon"),
        "Data Pattern: " + patternText,
        "",
        "Electrode Position",
    };
    const std::vector<Point> profile = survey_files::savedProfile(s);
    const double below = depthBelow(s, profile);
    const auto depth = [below](double z) { return below == 0.0 ? z : identity::micrometre(z + below); };
    for (std::size_t i = 0; i < s.electrodes.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        const double z = depth(s.electrodes[i].z);
        bounds::checkSavedLength(s.electrodes[i].x, "Electrode " + number);
        bounds::checkSavedLength(z, "Electrode " + number);
        lines.push_back(number + " " + positionText(s.electrodes[i].x) + " " + positionText(z));
    }
    lines.emplace_back("");
    lines.emplace_back("List");
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        const Measurement& m = s.measurements[i];
        double r = m.resistance;
        double e = m.error;
        if (!std::isfinite(r) || !std::isfinite(e) || e < 0.0) throw EngineError("Non-finite measurement or error");
        const double k = m.geometricFactor ? *m.geometricFactor : s.factor(m.electrodes);
        // A file of resistances has no room for a datum's own factor: the
        // reader takes that of the positions, so the resistance written is the
        // one that gives the datum's apparent resistivity back with it.
        if (resistanceForm && m.geometricFactor) {
            const double scale = k / s.factor(m.electrodes);
            r *= scale;
            e *= std::fabs(scale);
        }
        if (!std::isfinite(r * k) || !std::isfinite(std::fabs(e * k))) {
            throw EngineError("Non-finite apparent resistivity or error");
        }
        // The reader turns apparent resistivities back with the factor of the
        // positions (a datum's own factor is that of no position).
        const double read = resistanceForm || m.geometricFactor ? 1.0 : k;
        const std::string datum = "Datum " + std::to_string(i + 1);
        bounds::checkSavedValue(resistanceForm ? r : r * k, datum,
                                resistanceForm ? "resistance" : "apparent resistivity");
        bounds::checkSavedValue(resistanceForm ? e : e * k, datum, "error");
        bounds::checkSavedValue(m.ip.value_or(0.0), datum, "chargeability");
        const std::map<std::string, std::string> values = {
            {"ec1", std::to_string(m.electrodes[0] + 1)},
            {"ec2", std::to_string(m.electrodes[1] + 1)},
            {"ep1", std::to_string(m.electrodes[2] + 1)},
            {"ep2", std::to_string(m.electrodes[3] + 1)},
            {"rho", valueText(resistanceForm ? r : r * k, precision, read, r)},
            {"err", valueText(resistanceForm ? e : std::fabs(e * k), precision, read, e)},
            {"ip", text::fixed(m.ip.value_or(0.0), 2)},
        };
        std::string row;
        for (const auto& column : pattern) {
            const auto it = values.find(parsing::lowercase(column));
            if (it == values.end()) continue;
            row += (row.empty() ? "" : " ") + it->second;
        }
        lines.push_back(std::move(row));
    }
    lines.push_back(std::to_string(profile.size()));
    for (std::size_t i = 0; i < profile.size(); ++i) {
        const Point& p = profile[i];
        const double z = depth(p.z);
        bounds::checkSavedLength(p.x, "Topography point " + std::to_string(i + 1));
        bounds::checkSavedLength(z, "Topography point " + std::to_string(i + 1));
        lines.push_back(positionText(p.x) + " " + positionText(z));
    }
    return lines;
}

void Survey::writeKPR(const std::filesystem::path& path) const {
    survey_files::writeLines(path, survey_files::kprLines(*this), sourceEncoding);
}

}  // namespace orvel
