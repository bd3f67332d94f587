#include "orvel/ElectrodeGeometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "FileBounds.hpp"
#include "NumberParsing.hpp"
#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel::DataTools {

namespace fs = std::filesystem;

namespace {

// Nearest multiple of 0.5 m. Remainders of exactly 0.25 and 0.75 both go to the
// half metre; floor keeps the rule the same for negative values.
double roundToHalfMetre(double value) {
    const double whole = std::floor(value);
    const double remainder = value - whole;
    if (remainder < 0.25) return whole;
    if (remainder > 0.75) return whole + 1.0;
    return whole + 0.5;
}

// Every comma separates a cell, so empty cells keep their column.
std::vector<std::string_view> splitCells(std::string_view line) {
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            cells.push_back(line.substr(start));
            return cells;
        }
        cells.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

struct TerrainFile {
    std::vector<Point> points;  // x, depth below the highest rounded elevation
    bool alongSurface = false;  // a line "2" declares taped along-surface x
};

TerrainFile readTerrain(const fs::path& location) {
    struct Record {
        double x;
        double elevation;
    };
    std::vector<Record> records;
    TerrainFile file;
    // Blank lines are no records, so a CR LF pair may count as one line break
    // and the line numbers of messages are those of an editor.
    const std::vector<std::string> lines = text::splitLines(text::readFile(location));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed = text::trim(lines[i]);
        if (trimmed == "2") file.alongSurface = true;
        // Titles, counts and blank lines hold no comma; ";" starts a comment.
        if (trimmed.find(',') == std::string::npos || trimmed.front() == ';') continue;
        const std::vector<double> numbers = Survey::nums(trimmed);
        if (numbers.size() < 2) continue;
        bounds::checkLength(numbers[0], location, i + 1, "terrain position");
        bounds::checkLength(numbers[1], location, i + 1, "elevation");
        records.push_back({numbers[0], roundToHalfMetre(numbers[1])});
    }
    if (records.size() < 2) throw EngineError("TRN has no electrode positions");
    // One record per electrode along the line: a position that does not
    // increase would reorder the electrodes or put two at one place.
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (!(records[i].x > records[i - 1].x)) throw EngineError("TRN x positions do not increase");
    }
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
};

// The value of one needed cell: exactly one number, else the record is unusable.
std::optional<double> cellValue(const std::vector<std::string_view>& cells, std::size_t column) {
    if (column >= cells.size()) return std::nullopt;
    const std::vector<double> numbers = Survey::nums(cells[column]);
    if (numbers.size() != 1) return std::nullopt;
    return numbers.front();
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
    if (lines.empty()) throw EngineError("Empty UTM CSV");

    std::array<std::optional<std::size_t>, 3> columns;
    const std::array<std::string_view, 3> names = {"easting", "northing", "elevation"};
    const std::vector<std::string_view> header = splitCells(lines.front());
    for (std::size_t c = 0; c < header.size(); ++c) {
        const std::string field = parsing::lowercase(text::trim(header[c]));
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (!columns[k] && field == names[k]) columns[k] = c;
        }
    }
    if (!columns[0] || !columns[1] || !columns[2]) {
        throw EngineError("UTM CSV requires Easting, Northing, Elevation");
    }

    // Every token of every record must be a number, used column or not.
    for (std::size_t i = 1; i < lines.size(); ++i) Survey::nums(lines[i]);
    if (lines.size() < 3) throw EngineError("Invalid UTM records");

    std::vector<UtmRecord> records;
    records.reserve(lines.size() - 1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string_view> cells = splitCells(lines[i]);
        const std::optional<double> e = cellValue(cells, *columns[0]);
        const std::optional<double> n = cellValue(cells, *columns[1]);
        const std::optional<double> h = cellValue(cells, *columns[2]);
        if (!e || !n || !h) throw EngineError("Invalid UTM records");
        bounds::checkLength(*e, location, lineNumbers[i], "easting");
        bounds::checkLength(*n, location, lineNumbers[i], "northing");
        bounds::checkLength(*h, location, lineNumbers[i], "elevation");
        records.push_back({*e, *n, *h});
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
        points.emplace_back(x, roundToHalfMetre(top - records[i].elevation));
        // Coordinates near the largest number overflow in the steps.
        if (!std::isfinite(points.back().x) || !std::isfinite(points.back().z)) {
            throw EngineError("Non-finite electrode position");
        }
    }
    return points;
}

}  // namespace

std::vector<Point> terrain(const fs::path& location) { return readTerrain(location).points; }

std::vector<Point> utm(const fs::path& location) { return utmPoints(readUtm(location)); }

Survey applyTerrain(const Survey& survey, const fs::path& url) {
    TerrainFile file = readTerrain(url);
    if (file.points.size() != survey.electrodes.size()) {
        throw EngineError("TRN needs one row per electrode");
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
    for (Measurement& m : result.measurements) m.geometricFactor.reset();
    return result;
}

Survey applyUTM(const Survey& survey, const fs::path& url) {
    const std::vector<UtmRecord> records = readUtm(url);
    std::vector<Point> points = utmPoints(records);
    if (points.size() != survey.electrodes.size()) {
        throw EngineError("UTM needs one row per electrode");
    }
    Survey result = survey;
    result.electrodes = points;
    result.topography = std::move(points);
    result.alongSurface = false;

    const std::size_t count = records.size();
    auto squaredDistance = [&](std::size_t a, std::size_t b) {
        const double de = records[a].easting - records[b].easting;
        const double dn = records[a].northing - records[b].northing;
        const double dz = result.electrodes[a].z - result.electrodes[b].z;
        return de * de + dn * dn + dz * dz;
    };
    for (Measurement& m : result.measurements) {
        if (m.electrodes.size() != 4) throw EngineError("Invalid electrode index");
        std::array<std::size_t, 4> e{};
        for (std::size_t k = 0; k < 4; ++k) {
            const auto index = m.electrodes[k];
            if (index < 0 || static_cast<std::size_t>(index) >= count) {
                throw EngineError("Invalid electrode index");
            }
            e[k] = static_cast<std::size_t>(index);
        }
        const auto [c1, c2, p1, p2] = e;
        const std::array<std::pair<std::size_t, std::size_t>, 4> pairs = {std::pair{c1, p1}, std::pair{c1, p2},
                                                                          std::pair{c2, p1}, std::pair{c2, p2}};
        std::array<double, 4> r{};
        for (std::size_t k = 0; k < 4; ++k) {
            const double squared = squaredDistance(pairs[k].first, pairs[k].second);
            if (!(squared > 0.0)) throw EngineError("Coincident UTM electrodes");
            r[k] = std::sqrt(squared);
        }
        const double den = (1.0 / r[0] - 1.0 / r[1]) - 1.0 / r[2] + 1.0 / r[3];
        if (std::abs(den) <= 1e-15) throw EngineError("Invalid UTM geometric factor");
        m.geometricFactor = std::numbers::pi / den;
    }
    return result;
}

}  // namespace orvel::DataTools
