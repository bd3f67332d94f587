#include "SurveyFiles.hpp"

#include <algorithm>
#include <cmath>

#include "NumberParsing.hpp"
#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel::survey_files {

std::optional<std::vector<Point>> topographyBlock(const std::vector<std::string>& lines, std::size_t t) {
    if (t >= lines.size()) return std::nullopt;
    const auto count = parsing::integer(text::trim(lines[t]));
    if (!count || *count < 1 || static_cast<unsigned long long>(*count) > lines.size() - 1 - t) return std::nullopt;
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(*count));
    for (std::size_t i = t + 1; i <= t + static_cast<std::size_t>(*count); ++i) {
        const std::vector<double> v = Survey::nums(lines[i]);
        if (v.size() < 2) throw EngineError("Invalid topography");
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

}  // namespace

void checkSavable(const Survey& survey) {
    const EngineError tooClose("Electrodes too close together to be saved");
    std::vector<Point> stored;
    stored.reserve(survey.electrodes.size());
    for (const Point& p : survey.electrodes) stored.push_back(asKprWrites(p));
    const Survey kpr(survey.name, survey.spacing, survey.array, stored, {}, {});
    // Along-surface electrodes are the profile of a KPR file and become
    // horizontal positions in a DAT file. Positions that do not convert even
    // as they stand are no matter of closeness and are left as they are.
    std::optional<Survey> dat;
    if (survey.alongSurface) {
        std::optional<std::vector<Point>> horizontal;
        try {
            horizontal = DataTools::horizontal(survey.electrodes);
        } catch (const EngineError&) {}
        if (horizontal) {
            try {
                DataTools::horizontal(stored);
            } catch (const EngineError&) {
                throw tooClose;
            }
            dat.emplace(survey.name, survey.spacing, survey.array, std::move(*horizontal), std::vector<Point>{},
                        std::vector<Measurement>{});
        }
    }
    for (const Measurement& m : survey.measurements) {
        const double exact = survey.factor(m.electrodes);
        double written = 0.0;
        try {
            written = kpr.factor(m.electrodes);
            if (dat) dat->factor(m.electrodes);
        } catch (const EngineError&) {
            throw tooClose;
        }
        // A factor of the other sign would flip the sign of the datum's
        // resistance (or, in a file of resistances, of its apparent
        // resistivity, and the reader would drop it).
        if ((written > 0.0) != (exact > 0.0)) throw tooClose;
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
