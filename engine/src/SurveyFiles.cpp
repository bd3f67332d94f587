#include "SurveyFiles.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "FileBounds.hpp"
#include "NumberParsing.hpp"
#include "PositionIdentity.hpp"
#include "orvel/DataTools.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel::survey_files {

std::optional<std::vector<Point>> topographyBlock(const std::vector<std::string>& lines, std::size_t t,
                                                  const std::filesystem::path& file, bool typeLineRead) {
    if (t >= lines.size()) return std::nullopt;
    const auto count = parsing::integer(text::trim(lines[t]));
    if (!count || *count < 1 || static_cast<unsigned long long>(*count) > lines.size() - 1 - t) return std::nullopt;
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(*count));
    for (std::size_t i = t + 1; i <= t + static_cast<std::size_t>(*count); ++i) {
        const std::vector<double> v = parsing::numbers(lines[i], true, parsing::location(file, i + 1));
        if (v.size() < 2) {
            std::string detail = "expected x and z of point " + std::to_string(i - t) + " of the " +
                                 std::to_string(*count) + " that line " + std::to_string(t + 1) + " announces, " +
                                 parsing::found(v.size());
            // A layout that puts a type line before the count ("2", then "61").
            if (!typeLineRead && i == t + 1 && v.size() == 1 && v[0] >= 1.0 && v[0] == std::trunc(v[0])) {
                detail = "line " + std::to_string(t + 1) + " (" + text::trim(lines[t]) +
                         ") is read as the number of topography points, and line " + std::to_string(i + 1) + " (" +
                         text::trim(lines[i]) + ") as its first point; a type line before the count is not read";
            }
            throw parsing::refusal("Invalid topography", file, i + 1, detail);
        }
        bounds::checkLength(v[0], file, i + 1, "topography position");
        bounds::checkLength(v[1], file, i + 1, "topography position");
        points.emplace_back(v[0], v[1]);
    }
    return points;
}

namespace {

// The first step between neighbouring points of a profile along the surface
// that is no slope: no distance along the surface, or a rise as large as that
// distance or larger. A rise equal to the distance is a vertical wall, which
// the conversion would take for a 65-degree slope: a line laid on it is no
// line the model can follow (a zigzag of such walls gives negative
// resistivities on a uniform earth).
std::optional<std::size_t> steepStep(const std::vector<Point>& points) {
    for (std::size_t q = 1; q < points.size(); ++q) {
        const double d = points[q].x - points[q - 1].x;
        const double slope = (points[q].z - points[q - 1].z) / d;
        if (d == 0.0 || std::isnan(slope) || std::fabs(slope) >= 1.0) return q;
    }
    return std::nullopt;
}

// What is wrong with the step from a to b, in words.
std::string stepFault(const Point& a, const Point& b) {
    if (a.x == b.x) return "stand at one distance along the surface";
    if (std::fabs((b.z - a.z) / (b.x - a.x)) > 1.0) return "rise more than the distance between them along the surface";
    return "rise as much as the distance between them along the surface, a vertical wall";
}

}  // namespace

namespace {

// The indices of the points in order of x (compared to the micrometre, ties
// in the order listed), a point listed twice once. Two points at one x with
// different z are handed to `twoHeights` (the earlier kept point first); when
// it returns, both stay.
template <class TwoHeights>
std::vector<std::size_t> groundOrder(const std::vector<Point>& points, TwoHeights twoHeights) {
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return identity::micrometre(points[a].x) < identity::micrometre(points[b].x);
    });
    std::vector<std::size_t> kept;
    for (const std::size_t i : order) {
        if (!kept.empty() && identity::samePlace(points[kept.back()], points[i])) {
            continue;  // the same point listed twice (to the micrometre)
        }
        if (!kept.empty() && identity::micrometre(points[kept.back()].x) == identity::micrometre(points[i].x)) {
            twoHeights(kept.back(), i);
        }
        kept.push_back(i);
    }
    return kept;
}

}  // namespace

Ground groundOf(const std::vector<Point>& block, std::size_t countLine, const std::filesystem::path& file) {
    const auto line = [&](std::size_t i) { return countLine + i + 2; };
    Ground ground;
    for (const std::size_t i : groundOrder(block, [&](std::size_t a, std::size_t b) {
             const std::size_t first = std::min(a, b), second = std::max(a, b);
             throw parsing::refusal(
                 "Two heights at one topography position", file, line(second),
                 "points " + std::to_string(first + 1) + " and " + std::to_string(second + 1) + " (lines " +
                     std::to_string(line(first)) + " and " + std::to_string(line(second)) + ") at x " +
                     text::shortest(identity::micrometre(block[b].x)) + " m give z " + text::shortest(block[first].z) +
                     " m and " + text::shortest(block[second].z) + " m");
         })) {
        ground.points.push_back(block[i]);
        ground.lines.push_back(line(i));
    }
    return ground;
}

double groundAt(const std::vector<Point>& ground, double x) {
    const double at = identity::micrometre(x);
    const auto next = std::lower_bound(ground.begin(), ground.end(), at,
                                       [](const Point& p, double v) { return identity::micrometre(p.x) < v; });
    if (next == ground.end()) return ground.back().z;
    if (identity::micrometre(next->x) == at || next == ground.begin()) return next->z;
    const Point& a = *(next - 1);
    const Point& b = *next;
    return identity::micrometre(a.z + (b.z - a.z) * ((x - a.x) / (b.x - a.x)));
}

bool levelAtZero(const std::vector<Point>& electrodes) {
    return std::all_of(electrodes.begin(), electrodes.end(), [](const Point& p) { return p.z == 0.0; });
}

void standOnTopography(std::vector<Point>& electrodes, const std::vector<Point>& topography, bool fileSaysNothing) {
    if (topography.empty()) return;
    for (Point& e : electrodes) {
        const auto ground = std::find_if(topography.begin(), topography.end(), [&](const Point& t) {
            return identity::micrometre(t.x) == identity::micrometre(e.x);
        });
        if (ground != topography.end()) {
            e.z = ground->z;
        } else if (fileSaysNothing) {
            e.z = groundAt(topography, e.x);
        }
    }
}

std::vector<Point> horizontalProfile(const std::vector<Point>& points, const std::vector<std::size_t>& lines,
                                     const std::string& what, const std::filesystem::path& file) {
    const std::optional<std::size_t> step = steepStep(points);
    if (!step) return DataTools::horizontal(points);
    const std::size_t q = *step;
    const Point& a = points[q - 1];
    const Point& b = points[q];
    std::string detail = what + " " + std::to_string(q) + " and " + std::to_string(q + 1);
    if (lines.size() == points.size()) {
        detail += " (lines " + std::to_string(lines[q - 1]) + " and " + std::to_string(lines[q]) + ")";
    }
    detail += ", x " + text::shortest(a.x) + " m z " + text::shortest(a.z) + " m and x " + text::shortest(b.x) +
              " m z " + text::shortest(b.z) + " m, " + stepFault(a, b);
    const std::string message = "Invalid along-surface electrode coordinates";
    if (lines.size() == points.size()) throw parsing::refusal(message, file, lines[q], detail);
    throw parsing::refusal(message, file, ": " + detail);
}

namespace {

// The electrodes as a ground: in order of x, each place once, with the index
// of each point's electrode.
std::vector<std::size_t> electrodeGround(const std::vector<Point>& electrodes) {
    return groundOrder(electrodes, [](std::size_t, std::size_t) {});
}

// The points of that ground.
std::vector<Point> ownGround(const std::vector<Point>& electrodes) {
    std::vector<Point> own;
    for (const std::size_t i : electrodeGround(electrodes)) own.push_back(electrodes[i]);
    return own;
}

}  // namespace

void placeTopography(Survey& survey, const Ground& ground, const std::vector<std::size_t>& electrodeLines,
                     const std::filesystem::path& file) {
    Ground profile = ground;
    if (profile.points.empty()) {
        for (const std::size_t i : electrodeGround(survey.electrodes)) {
            profile.points.push_back(survey.electrodes[i]);
            if (!electrodeLines.empty()) profile.lines.push_back(electrodeLines[i]);
        }
    }
    survey.topography = profile.points;
    survey.topographyAlongSurface.clear();
    if (!survey.alongSurface) return;
    survey.topography = horizontalProfile(profile.points, profile.lines,
                                          ground.points.empty() ? "electrodes" : "topography points", file);
    survey.topographyAlongSurface = ground.points;
}

std::optional<std::vector<Point>> groundAlongSurface(const Survey& survey) {
    if (!survey.alongSurface || survey.topography.empty()) return std::nullopt;
    try {
        if (DataTools::horizontal(ownGround(survey.electrodes)) == survey.topography) return std::nullopt;
    } catch (const EngineError&) {
        // Electrodes that do not convert are no ground of this survey.
    }
    // The ground as its file gave it, while it is the topography's: a step
    // taken as 65 degrees does not give back its length along the surface.
    if (!survey.topographyAlongSurface.empty()) {
        try {
            if (DataTools::horizontal(survey.topographyAlongSurface) == survey.topography) {
                return survey.topographyAlongSurface;
            }
        } catch (const EngineError&) {
            // A ground that does not convert is no longer the topography's.
        }
    }
    return DataTools::alongSurface(survey.topography);
}

std::vector<Point> savedProfile(const Survey& survey) {
    if (!survey.alongSurface) return survey.topography;
    return groundAlongSurface(survey).value_or(survey.electrodes);
}

std::vector<Point> groundAsGiven(const Survey& survey) {
    if (!survey.alongSurface || survey.topography.empty()) return survey.topography;
    if (std::optional<std::vector<Point>> along = groundAlongSurface(survey)) return *std::move(along);
    return ownGround(survey.electrodes);  // the topography is their horizontal ground
}

std::vector<Point> standOnGround(const Survey& survey, std::vector<Point> horizontal) {
    const std::optional<std::vector<Point>> along = groundAlongSurface(survey);
    if (!along) return horizontal;
    std::vector<std::pair<double, double>> places;  // along-surface x to the micrometre, horizontal x
    for (std::size_t j = 0; j < along->size(); ++j) {
        places.emplace_back(identity::micrometre((*along)[j].x), survey.topography[j].x);
    }
    std::stable_sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < horizontal.size(); ++i) {
        const double at = identity::micrometre(survey.electrodes[i].x);
        const auto p =
            std::lower_bound(places.begin(), places.end(), at, [](const auto& a, double v) { return a.first < v; });
        if (p != places.end() && p->first == at) horizontal[i].x = p->second;
    }
    return horizontal;
}

void fromHighestPoint(std::vector<Point>& electrodes, std::vector<Point>& topography) {
    double highest = INFINITY;
    for (const Point& p : electrodes) highest = std::min(highest, p.z);
    for (const Point& p : topography) highest = std::min(highest, p.z);
    if (!std::isfinite(highest) || highest == 0.0) return;
    for (Point& p : electrodes) p.z = identity::micrometre(p.z - highest);
    for (Point& p : topography) p.z = identity::micrometre(p.z - highest);
}

void keepPositive(Survey& survey, const std::filesystem::path& file, const std::vector<std::size_t>& lines) {
    std::vector<Measurement> kept;
    kept.reserve(survey.measurements.size());
    for (std::size_t i = 0; i < survey.measurements.size(); ++i) {
        Measurement& m = survey.measurements[i];
        if (m.resistance * datumFactor(survey, m.electrodes, file, lines.at(i)) > 0.0) kept.push_back(std::move(m));
    }
    if (kept.empty()) {
        const std::string message = "No positive apparent resistivity";
        if (lines.size() == 1) throw parsing::refusal(message, file, lines.front(), "the only datum is not positive");
        throw parsing::refusal(message, file,
                               ": none of the " + std::to_string(lines.size()) + " data on lines " +
                                   std::to_string(lines.front()) + " to " + std::to_string(lines.back()) +
                                   " is positive");
    }
    survey.measurements = std::move(kept);
}

void checkNoFurtherRow(const std::vector<std::string>& lines, std::size_t t, std::size_t numbers, std::size_t countLine,
                       long long count, const std::filesystem::path& file) {
    if (t >= lines.size()) return;
    std::vector<double> v;
    try {
        v = parsing::numbers(lines[t], true);
    } catch (const EngineError&) {
        return;  // text, not a row
    }
    if (v.size() < numbers) return;
    throw parsing::refusal("More data rows than announced", file, t + 1,
                           "line " + std::to_string(countLine) + " announces " + std::to_string(count) +
                               (count == 1 ? " data row; line " : " data rows; line ") + std::to_string(t + 1) +
                               " after them holds another");
}

std::optional<EngineError> twoHeights(const std::vector<Point>& given, const std::vector<std::size_t>& lines,
                                      const std::vector<Point>& ground, const std::filesystem::path& file) {
    std::map<double, std::size_t> first;  // by x to the micrometre: the first electrode there
    for (std::size_t i = 0; i < given.size(); ++i) {
        const double at = identity::micrometre(given[i].x);
        if (std::any_of(ground.begin(), ground.end(),
                        [&](const Point& p) { return identity::micrometre(p.x) == at; })) {
            continue;  // the block's point gives the ground there
        }
        const auto [it, added] = first.try_emplace(at, i);
        const Point& a = given[it->second];
        if (added || identity::micrometre(a.z) == identity::micrometre(given[i].z)) continue;
        const std::size_t la = lines[it->second], lb = lines[i];
        return parsing::refusal("Two heights at one electrode position", file, lb,
                                "electrodes at x " + text::shortest(at) + " m on " +
                                    (la == lb ? "line " + std::to_string(lb)
                                              : "lines " + std::to_string(la) + " and " + std::to_string(lb)) +
                                    " stand at z " + text::shortest(a.z) + " m and " + text::shortest(given[i].z) +
                                    " m, and no topography point there gives the ground");
    }
    return std::nullopt;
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

// The roles (0 to 3 for C1, C2, P1, P2) of the first two electrodes of a
// measurement at one position: a current and a potential electrode in the
// order the geometric factor takes their distances, then the two current and
// the two potential electrodes, either of which leaves no factor.
std::optional<std::pair<std::size_t, std::size_t>> coincidentRoles(const std::vector<Point>& positions,
                                                                   const std::vector<int>& e) {
    constexpr std::pair<std::size_t, std::size_t> pairs[] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}, {0, 1}, {2, 3}};
    for (const auto& [a, b] : pairs) {
        const Point& p = positions[static_cast<std::size_t>(e[a])];
        const Point& q = positions[static_cast<std::size_t>(e[b])];
        if (!(std::hypot(p.x - q.x, p.z - q.z) > 0.0)) return std::pair{a, b};
    }
    return std::nullopt;
}

// The electrodes of those roles, in increasing order.
std::optional<std::vector<int>> coincidentPair(const std::vector<Point>& positions, const std::vector<int>& e) {
    const auto roles = coincidentRoles(positions, e);
    if (!roles) return std::nullopt;
    const int a = e[roles->first], b = e[roles->second];
    return std::vector<int>{std::min(a, b), std::max(a, b)};
}

// Why the electrodes of a datum give it no geometric factor.
std::string geometryFault(const std::vector<Point>& positions, const std::vector<int>& e) {
    const bool inside = e.size() == 4 && std::all_of(e.begin(), e.end(), [&](int i) {
                            return i >= 0 && static_cast<std::size_t>(i) < positions.size();
                        });
    if (!inside) return "an electrode outside the electrode list";
    if (const auto roles = coincidentRoles(positions, e)) {
        static constexpr const char* names[] = {"C1", "C2", "P1", "P2"};
        const Point& p = positions[static_cast<std::size_t>(e[roles->first])];
        return std::string(names[roles->first]) + " and " + names[roles->second] + " at one position, x " +
               text::shortest(p.x) + " m, z " + text::shortest(p.z) + " m";
    }
    return "the distances of P1 and P2 from C1 and C2 cancel, so P1 and P2 lie at one potential";
}

}  // namespace

double datumFactor(const Survey& survey, const std::vector<int>& electrodes, const std::filesystem::path& file,
                   std::size_t line) {
    try {
        return survey.factor(electrodes);
    } catch (const EngineError& e) {
        throw parsing::refusal(e.message(), file, line, geometryFault(survey.electrodes, electrodes));
    }
}

void checkAlongSurface(const Survey& survey, SavedForm form) {
    if (!survey.alongSurface) return;
    if (form == SavedForm::kpr) {
        // The file gives along-surface electrodes back as its profile, which
        // the reader converts to horizontal positions.
        if (const auto q = steepStep(survey.electrodes)) {
            throw refusal({static_cast<int>(*q - 1), static_cast<int>(*q)},
                          stepFault(survey.electrodes[*q - 1], survey.electrodes[*q]),
                          "an along-surface file of them cannot be read back");
        }
        return;
    }
    // A DAT file gives along-surface electrodes at their horizontal positions,
    // which must still leave every measurement a geometric factor.
    const std::vector<Point> stored = survey.horizontalElectrodes();
    if (stored == survey.electrodes) return;
    const std::string why = "a DAT file gives along-surface positions as horizontal ones";
    const Survey written(survey.name, survey.spacing, survey.array, stored, {}, {});
    for (const Measurement& m : survey.measurements) {
        try {
            survey.factor(m.electrodes);
        } catch (const EngineError&) {
            if (!m.geometricFactor) continue;  // the writer fails on it as it stands
        }
        try {
            written.factor(m.electrodes);
        } catch (const EngineError&) {
            if (const auto pair = coincidentPair(stored, m.electrodes)) {
                throw refusal(*pair, "would coincide when saved", why);
            }
            throw refusal(m.electrodes, "would give no geometric factor when saved", why);
        }
    }
}

void checkSavable(const Survey& survey, SavedForm form) {
    if (form == SavedForm::kpr) {
        kprLines(survey);
    } else {
        datLines(survey);
    }
}

void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                const std::optional<std::string>& encoding) {
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + 1;
    std::string content;
    content.reserve(size);
    for (const auto& line : lines) {
        content += line;
        content += '\n';
    }
    // A character the file's own encoding has no byte for (a name edited
    // since) leaves the text in UTF-8.
    const std::optional<std::string> bytes = encoding ? text::encoded(content, *encoding) : std::nullopt;
    text::writeFileAtomically(path, bytes.value_or(content));
}

}  // namespace orvel::survey_files
