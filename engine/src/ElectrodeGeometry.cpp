#include "orvel/ElectrodeGeometry.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "FileBounds.hpp"
#include "MeasurementOrder.hpp"
#include "NumberParsing.hpp"
#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel::DataTools {

namespace fs = std::filesystem;

namespace {

// The refusals of these files give the fixed text first, then the file (and the
// line, counted from 1 as an editor counts it) and what is wrong there.
using parsing::refusal;

std::string atLine(std::size_t line) { return ", line " + std::to_string(line); }

// The numbers of one line; a token that is not a number is named with its line.
std::vector<double> numbersOf(std::string_view text, const fs::path& file, std::size_t line) {
    try {
        return Survey::nums(text);
    } catch (const EngineError& e) {
        throw refusal(e.message(), file, atLine(line));
    }
}

struct TerrainFile {
    std::vector<Point> points;  // x, depth below the highest elevation
    bool alongSurface = false;  // a line "2" declares taped along-surface x
};

TerrainFile readTerrain(const fs::path& location) {
    struct Record {
        double x;
        double elevation;
    };
    std::vector<Record> records;
    std::vector<std::size_t> recordLines;
    TerrainFile file;
    // Blank lines are no records, so a CR LF pair may count as one line break
    // and the line numbers of messages are those of an editor.
    const std::vector<std::string> lines = text::splitLines(text::readFile(location));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed = text::trim(lines[i]);
        if (trimmed == "2") file.alongSurface = true;
        // Titles, counts and blank lines hold no comma; ";" starts a comment.
        if (trimmed.find(',') == std::string::npos || trimmed.front() == ';') continue;
        const std::vector<double> numbers = numbersOf(trimmed, location, i + 1);
        if (numbers.size() < 2) continue;
        bounds::checkLength(numbers[0], location, i + 1, "terrain position");
        bounds::checkLength(numbers[1], location, i + 1, "elevation");
        records.push_back({numbers[0], numbers[1]});
        recordLines.push_back(i + 1);
    }
    if (records.empty()) {
        throw refusal("TRN has no electrode positions", location,
                      ": no line holds a position and an elevation separated by a comma");
    }
    if (records.size() < 2) {
        throw refusal("TRN has no electrode positions", location,
                      atLine(recordLines.front()) + " is its only position; a line needs two");
    }
    // The electrodes of a survey stand in x order, and so do the positions
    // that replace them: a file listed from the far end reads the same.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return order::numberLess(a.x, b.x); });
    // Elevations as surveyed: the depths follow the ground, and so do geometric
    // factors and levelled positions at any electrode spacing.
    double top = records.front().elevation;
    for (const Record& r : records) top = std::max(top, r.elevation);
    file.points.reserve(records.size());
    for (const Record& r : records) file.points.emplace_back(r.x, top - r.elevation);
    return file;
}

struct UtmRecord {
    double easting;
    double northing;
    double elevation;
    std::size_t line;  // in the file, counted from 1
};

constexpr std::array<std::string_view, 3> utmNames = {"Easting", "Northing", "Elevation"};

// The values of a record by column. Commas and blanks both separate numbers;
// an empty cell between two commas still counts as a column, so a blank remark
// never moves the elevation into the northing's place.
std::vector<std::optional<double>> recordColumns(std::string_view line, const fs::path& file, std::size_t number) {
    std::vector<std::optional<double>> columns;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        const std::string_view cell = line.substr(start, comma == std::string_view::npos ? comma : comma - start);
        const std::vector<double> values = numbersOf(cell, file, number);
        if (values.empty()) columns.emplace_back();
        for (double v : values) columns.emplace_back(v);
        if (comma == std::string_view::npos) return columns;
        start = comma + 1;
    }
}

std::vector<UtmRecord> readUtm(const fs::path& location) {
    // Empty lines are dropped, so a CR LF pair may count as one line break and
    // the line numbers of messages (counted from 1) are those of an editor.
    std::vector<std::string> lines;
    std::vector<std::size_t> lineNumbers;
    const std::vector<std::string> all = text::splitLines(text::readFile(location));
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].empty()) continue;
        lines.push_back(all[i]);
        lineNumbers.push_back(i + 1);
    }
    if (lines.empty()) throw refusal("Empty UTM CSV", location, ": no line");

    // The header is split at commas only; its names match in any letter case.
    std::array<std::optional<std::size_t>, 3> columns;
    std::size_t c = 0;
    for (std::size_t start = 0;; ++c) {
        const std::size_t comma = lines.front().find(',', start);
        const std::string field =
            parsing::lowercase(text::trim(std::string_view(lines.front()).substr(start, comma - start)));
        for (std::size_t k = 0; k < utmNames.size(); ++k) {
            if (!columns[k] && field == parsing::lowercase(utmNames[k])) columns[k] = c;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::string missing;
    for (std::size_t k = 0; k < utmNames.size(); ++k) {
        if (!columns[k]) missing += (missing.empty() ? "" : ", ") + std::string(utmNames[k]);
    }
    if (!missing.empty()) {
        throw refusal("UTM CSV requires Easting, Northing, Elevation", location,
                      atLine(lineNumbers.front()) + ": no " + missing + " column among names separated by commas");
    }

    std::vector<UtmRecord> records;
    records.reserve(lines.size() - 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t line = lineNumbers[i];
        const std::vector<std::optional<double>> cells = recordColumns(lines[i], location, line);
        std::array<double, 3> v{};
        for (std::size_t k = 0; k < utmNames.size(); ++k) {
            const std::size_t at = *columns[k];
            if (at >= cells.size() || !cells[at]) {
                throw refusal(
                    "Invalid UTM records", location,
                    atLine(line) + ": no " + std::string(utmNames[k]) + " in column " + std::to_string(at + 1));
            }
            v[k] = *cells[at];
            bounds::checkLength(v[k], location, line, parsing::lowercase(utmNames[k]));
        }
        records.push_back({v[0], v[1], v[2], line});
    }
    if (records.size() < 2) {
        throw refusal("Invalid UTM records", location,
                      records.empty() ? ": no record below the header"
                                      : atLine(records.front().line) + " is its only record; a line needs two");
    }
    return records;
}

std::vector<Point> utmPoints(const std::vector<UtmRecord>& records) {
    double top = records.front().elevation;
    for (const UtmRecord& r : records) top = std::max(top, r.elevation);
    // A step that is exactly zero in one direction is lengthened a little, so
    // that two records at one place never give the same x.
    auto step = [](double d) { return d == 0.0 ? 0.0001 : d; };
    std::vector<Point> points;
    points.reserve(records.size());
    double x = 0.0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            const double de = step(records[i].easting - records[i - 1].easting);
            const double dn = step(records[i].northing - records[i - 1].northing);
            x += std::sqrt(de * de + dn * dn);
        }
        // Depths as surveyed: the three-dimensional factors and the positions
        // follow the ground at any electrode spacing.
        points.emplace_back(x, top - records[i].elevation);
    }
    return points;
}

}  // namespace

std::vector<Point> terrain(const fs::path& location) { return readTerrain(location).points; }

std::vector<Point> utm(const fs::path& location) { return utmPoints(readUtm(location)); }

Survey applyTerrain(const Survey& survey, const fs::path& url) {
    TerrainFile file = readTerrain(url);
    if (file.points.size() != survey.electrodes.size()) {
        throw refusal("TRN needs one row per electrode", url,
                      ": " + std::to_string(file.points.size()) + " positions for " +
                          std::to_string(survey.electrodes.size()) + " electrodes");
    }
    Survey result = survey;
    result.topography = file.points;
    if (file.alongSurface) {
        try {
            result.topography = horizontal(file.points);
        } catch (const EngineError&) {
            // Positions that cannot be levelled are drawn as they are.
        }
    }
    result.electrodes = std::move(file.points);
    result.alongSurface = file.alongSurface;
    result.topographyAlongSurface.clear();  // the terrain is the electrodes' own ground
    for (Measurement& m : result.measurements) m.geometricFactor.reset();
    return result;
}

Survey applyUTM(const Survey& survey, const fs::path& url) {
    const std::vector<UtmRecord> records = readUtm(url);
    std::vector<Point> points = utmPoints(records);
    if (points.size() != survey.electrodes.size()) {
        throw refusal("UTM needs one row per electrode", url,
                      ": " + std::to_string(records.size()) + " records for " +
                          std::to_string(survey.electrodes.size()) + " electrodes");
    }
    Survey result = survey;
    result.electrodes = points;
    result.topography = std::move(points);
    result.alongSurface = false;
    result.topographyAlongSurface.clear();

    const std::size_t count = records.size();
    // Distances between the surveyed coordinates themselves.
    auto squaredDistance = [&](std::size_t a, std::size_t b) {
        const double de = records[a].easting - records[b].easting;
        const double dn = records[a].northing - records[b].northing;
        const double dz = records[a].elevation - records[b].elevation;
        return de * de + dn * dn + dz * dz;
    };
    auto lines = [&](std::initializer_list<std::size_t> electrodes) {
        std::string out;
        std::size_t k = 0;
        for (std::size_t e : electrodes) {
            out += (k == 0 ? "" : k + 1 == electrodes.size() ? " and " : ", ") + std::to_string(records[e].line);
            ++k;
        }
        return out;
    };
    for (std::size_t i = 0; i < result.measurements.size(); ++i) {
        Measurement& m = result.measurements[i];
        if (m.electrodes.size() != 4) throw EngineError("Invalid electrode index");
        std::array<std::size_t, 4> e{};
        for (std::size_t k = 0; k < 4; ++k) {
            const auto index = m.electrodes[k];
            if (index < 0 || static_cast<std::size_t>(index) >= count) {
                throw EngineError("Invalid electrode index");
            }
            e[k] = static_cast<std::size_t>(index);
        }
        const std::string datum = ": datum " + std::to_string(i + 1);
        const auto [c1, c2, p1, p2] = e;
        const std::array<std::pair<std::size_t, std::size_t>, 4> pairs = {std::pair{c1, p1}, std::pair{c1, p2},
                                                                          std::pair{c2, p1}, std::pair{c2, p2}};
        std::array<double, 4> r{};
        for (std::size_t k = 0; k < 4; ++k) {
            const auto [a, b] = pairs[k];
            const double squared = squaredDistance(a, b);
            if (!(squared > 0.0)) {
                throw refusal("Coincident UTM electrodes", url,
                              datum + " has a current and a potential electrode at one place, lines " +
                                  lines({std::min(a, b), std::max(a, b)}));
            }
            r[k] = std::sqrt(squared);
        }
        const double den = (1.0 / r[0] - 1.0 / r[1]) - 1.0 / r[2] + 1.0 / r[3];
        if (std::abs(den) <= 1e-15) {
            throw refusal("Invalid UTM geometric factor", url,
                          datum + " on lines " + lines({c1, c2, p1, p2}) +
                              " measures no potential difference over a uniform earth");
        }
        m.geometricFactor = std::numbers::pi / den;
    }
    return result;
}

}  // namespace orvel::DataTools
