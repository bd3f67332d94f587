#include "SurveyFiles.hpp"

#include <algorithm>
#include <cmath>

#include "FileBounds.hpp"
#include "NumberParsing.hpp"
#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel::survey_files {

std::optional<std::vector<Point>> topographyBlock(const std::vector<std::string>& lines, std::size_t t,
                                                  const std::filesystem::path& file) {
    if (t >= lines.size()) return std::nullopt;
    const auto count = parsing::integer(text::trim(lines[t]));
    if (!count || *count < 1 || static_cast<unsigned long long>(*count) > lines.size() - 1 - t) return std::nullopt;
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(*count));
    for (std::size_t i = t + 1; i <= t + static_cast<std::size_t>(*count); ++i) {
        const std::vector<double> v = parsing::numbers(lines[i], true, parsing::location(file, i + 1));
        if (v.size() < 2) throw EngineError("Invalid topography");
        bounds::checkLength(v[0], file, i + 1, "topography position");
        bounds::checkLength(v[1], file, i + 1, "topography position");
        points.emplace_back(v[0], v[1]);
    }
    return points;
}

void keepPositive(Survey& survey) {
    std::vector<Measurement> kept;
    kept.reserve(survey.measurements.size());
    for (Measurement& m : survey.measurements) {
        if (m.resistance * survey.factor(m.electrodes) > 0.0) kept.push_back(std::move(m));
    }
    if (kept.empty()) throw EngineError("No positive apparent resistivity");
    survey.measurements = std::move(kept);
}

void checkElectrodeIndices(const Survey& survey) {
    for (const Measurement& m : survey.measurements) {
        if (m.electrodes.size() != 4) throw EngineError("Invalid electrode index");
        for (int i : m.electrodes) {
            if (i < 0 || static_cast<std::size_t>(i) >= survey.electrodes.size()) {
                throw EngineError("Invalid electrode index");
            }
        }
    }
}

void checkFinitePositions(const Survey& survey) {
    const auto finite = [](const std::vector<Point>& points) {
        return std::all_of(points.begin(), points.end(),
                           [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.z); });
    };
    if (!finite(survey.electrodes) || !finite(survey.topography)) throw EngineError("Non-finite electrode position");
}

namespace {

// The position as the KPR writer prints it and its reader reads it back.
Point asKprWrites(const Point& p) {
    const auto stored = [](double v) { return parsing::finiteNumber(text::fixed(v, 2)).value_or(v); };
    return Point(stored(p.x), stored(p.z));
}

// Electrode indices as the user counts them: "3 and 4", "1, 4, 2 and 3".
std::string electrodeList(const std::vector<int>& indices) {
    std::string out;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i > 0) out += i + 1 == indices.size() ? " and " : ", ";
        out += std::to_string(indices[i] + 1);
    }
    return out;
}

EngineError refusal(const std::vector<int>& electrodes, const std::string& what, const std::string& why) {
    return EngineError("Electrodes " + electrodeList(electrodes) + " " + what + " (" + why + ")");
}

// The first two electrodes of a measurement (C1, C2, P1, P2) at one position:
// a current and a potential electrode in the order the geometric factor takes
// their distances, then the two current and the two potential electrodes,
// either of which leaves no factor.
std::optional<std::vector<int>> coincidentPair(const std::vector<Point>& positions, const std::vector<int>& e) {
    const std::pair<int, int> pairs[] = {{e[0], e[2]}, {e[0], e[3]}, {e[1], e[2]},
                                         {e[1], e[3]}, {e[0], e[1]}, {e[2], e[3]}};
    for (const auto& [a, b] : pairs) {
        const Point& p = positions[static_cast<std::size_t>(a)];
        const Point& q = positions[static_cast<std::size_t>(b)];
        if (!(std::hypot(p.x - q.x, p.z - q.z) > 0.0)) return std::vector<int>{std::min(a, b), std::max(a, b)};
    }
    return std::nullopt;
}

// The first step between neighbouring electrodes that the along-surface
// conversion refuses: no distance along the surface, or a rise beyond it.
std::optional<std::size_t> steepStep(const std::vector<Point>& points) {
    for (std::size_t q = 1; q < points.size(); ++q) {
        const double d = points[q].x - points[q - 1].x;
        const double slope = (points[q].z - points[q - 1].z) / d;
        if (d == 0.0 || std::isnan(slope) || std::fabs(slope) > 1.0) return q;
    }
    return std::nullopt;
}

// A KPR file gives along-surface electrodes back as its profile, which the
// reader converts to horizontal positions.
void checkAlongSurfaceProfile(const Survey& survey, const std::vector<Point>& stored, const std::string& why) {
    try {
        DataTools::horizontal(survey.electrodes);
    } catch (const EngineError&) {
        const std::size_t q = steepStep(survey.electrodes).value_or(1);
        throw refusal({static_cast<int>(q - 1), static_cast<int>(q)},
                      "rise more than the distance between them along the surface",
                      "an along-surface file of them cannot be read back");
    }
    try {
        DataTools::horizontal(stored);
    } catch (const EngineError&) {
        const std::size_t q = steepStep(stored).value_or(1);
        const std::vector<int> pair = {static_cast<int>(q - 1), static_cast<int>(q)};
        if (stored[q] == stored[q - 1]) throw refusal(pair, "would coincide when saved", why);
        throw refusal(pair, "would rise more than the distance between them along the surface when saved", why);
    }
}

}  // namespace

void checkSavable(const Survey& survey, SavedForm form) {
    std::vector<Point> stored;
    std::string why;
    if (form == SavedForm::kpr) {
        why = "positions are kept to 0.01 m";
        stored.reserve(survey.electrodes.size());
        for (const Point& p : survey.electrodes) stored.push_back(asKprWrites(p));
        if (survey.alongSurface) checkAlongSurfaceProfile(survey, stored, why);
    } else {
        // A DAT file keeps every number exactly; only the levelling of
        // along-surface positions moves electrodes.
        why = "along-surface positions are levelled to 0.1 m";
        stored = survey.horizontalElectrodes();
        if (stored == survey.electrodes) return;
    }
    const Survey written(survey.name, survey.spacing, survey.array, stored, {}, {});
    for (const Measurement& m : survey.measurements) {
        double exact = 0.0;
        if (m.geometricFactor) {
            exact = *m.geometricFactor;
        } else {
            try {
                exact = survey.factor(m.electrodes);
            } catch (const EngineError&) {
                continue;  // the writer fails on it as it stands
            }
        }
        double factor = 0.0;
        try {
            factor = written.factor(m.electrodes);
        } catch (const EngineError&) {
            if (const auto pair = coincidentPair(stored, m.electrodes)) {
                throw refusal(*pair, "would coincide when saved", why);
            }
            throw refusal(m.electrodes, "would give no geometric factor when saved", why);
        }
        // A factor of the other sign would flip the sign of the datum's
        // resistance (or, in a file of resistances, of its apparent
        // resistivity, and the reader would drop it). The DAT writer turns
        // the resistance to fit the factor of the positions it writes.
        if (form == SavedForm::kpr && (factor > 0.0) != (exact > 0.0)) {
            throw refusal(m.electrodes, "would give a geometric factor of the other sign when saved", why);
        }
    }
}

void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + 1;
    std::string content;
    content.reserve(size);
    for (const auto& line : lines) {
        content += line;
        content += '\n';
    }
    text::writeFileAtomically(path, content);
}

}  // namespace orvel::survey_files
