// The DAT survey file: conventional arrays (position, spacing, separation) and
// the general four-electrode layout, with an optional topography block.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "FileBounds.hpp"
#include "NumberParsing.hpp"
#include "PositionIdentity.hpp"
#include "SurveyFiles.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace {

// DAT files of resistances hold the physical V/I of the instrument; the
// engine's resistance is that of the solver's unit source, twice as large.
constexpr double datResistanceScale = 2.0;

bool isSupportedArray(long long code) {
    return code == ArrayCode::wenner || code == ArrayCode::dipoleDipole || code == ArrayCode::wennerSchlumberger ||
           code == ArrayCode::gradient;
}

// Electrode positions C1, C2, P1, P2 of a conventional row with first-electrode
// position y, spacing a and separation n, kept to the micrometre: the sums
// carry binary noise that alone would make one electrode two.
std::array<Point, 4> conventionalPositions(int array, double y, double a, double n) {
    const auto at = [&](double steps) { return Point(identity::micrometre(y + steps * a), 0); };
    switch (array) {
        case ArrayCode::wenner:
            return {at(0), at(3), at(1), at(2)};
        case ArrayCode::dipoleDipole:
            return {at(1), at(0), at(n + 1), at(n + 2)};
        default:  // Wenner-Schlumberger and gradient share the layout
            return {at(0), at(2 * n + 1), at(n), at(n + 1)};
    }
}

// Width of a conventional array in units of a, to move a centre position to the
// first electrode.
double conventionalWidth(int array, double n) {
    switch (array) {
        case ArrayCode::wenner:
            return 3;
        case ArrayCode::dipoleDipole:
            return n + 2;
        default:
            return 2 * n + 1;
    }
}

// The z a saved file gives a point of depth z. The reader takes a file's z as
// depths when its lowest electrode z is 0 and as elevations otherwise, and
// rows all at 0 leave the ground to the topography block. Depths below the
// highest electrode read back as they stand when that electrode is the
// summit of the ground and the rows do not all sit at 0 above a ground that
// is not level with them. Any other ground (a summit between electrodes or
// beyond the line, a level line below a hill) is given as heights above a
// datum 100 m below its lowest point: every electrode stands above 0, so the
// reader takes them as elevations, and measured down from the summit again
// they are the depths saved.
std::function<double(double)> savedHeight(const std::vector<Point>& electrodes, const std::vector<Point>& topography) {
    if (electrodes.empty()) return [](double z) { return z; };
    const auto [top, bottom] = std::minmax_element(electrodes.begin(), electrodes.end(),
                                                   [](const Point& a, const Point& b) { return a.z < b.z; });
    const double highest = top->z;
    const bool summit =
        std::all_of(topography.begin(), topography.end(), [&](const Point& p) { return p.z >= highest; });
    const bool levelRows = bottom->z == highest;
    const bool levelGround =
        std::all_of(topography.begin(), topography.end(), [&](const Point& p) { return p.z == highest; });
    if (summit && (!levelRows || levelGround)) {
        if (highest == 0.0) return [](double z) { return z; };
        return [highest](double z) { return identity::micrometre(z - highest); };
    }
    double lowest = bottom->z;
    for (const Point& p : topography) lowest = std::max(lowest, p.z);
    const double datum = lowest + 100.0;
    return [datum](double z) { return identity::micrometre(datum - z); };
}

struct Row {
    std::array<Point, 4> points;
    double value = 0.0;
    std::optional<double> ip;
};

// Some writers put a label and a type line before the topography count:
// "Topography in separate list", then "2", then the count and its points.
// A label is the line right after the data rows when it names the
// topography (the word, in any letter case) and holds no digit. The type
// line after it must be a whole number (how the writer measured x; the
// reader passes it over), and the count and its points must follow whole: a
// count of at least 1 with that many lines after it, or 0 for no points.
// The block is then read as if the label and the type line were not there.
// Any other line after the data rows is the count itself, or no block.
bool topographyLabel(std::string_view line) {
    return parsing::lowercase(line).find("topography") != std::string::npos &&
           std::none_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The index (from 0) of the topography count of a file whose data rows end
// before line t: t, or two lines further on after a label and a type line.
// A label without a readable type line, count and points fails with
// "Invalid topography", naming the line at fault.
std::size_t topographyCountLine(const std::vector<std::string>& lines, std::size_t t,
                                const std::filesystem::path& url) {
    if (t >= lines.size() || !topographyLabel(lines[t])) return t;
    const auto refuse = [&](std::size_t at, const std::string& fault) {
        return parsing::refusal("Invalid topography", url, at + 1,
                                "line " + std::to_string(t + 1) + " " + parsing::quoted(text::trim(lines[t])) +
                                    " announces a topography block, but " + fault);
    };
    if (t + 1 >= lines.size()) throw refuse(t, "the file ends there");
    if (!parsing::integer(text::trim(lines[t + 1]))) {
        throw refuse(t + 1, "its type line " + parsing::quoted(text::trim(lines[t + 1])) + " is not a whole number");
    }
    if (t + 2 >= lines.size()) throw refuse(t + 1, "the file ends after its type line, before the number of points");
    const auto count = parsing::integer(text::trim(lines[t + 2]));
    if (!count || *count < 0) {
        throw refuse(t + 2, "its number of points " + parsing::quoted(text::trim(lines[t + 2])) +
                                " is not a whole number of at least 0");
    }
    if (static_cast<unsigned long long>(*count) > lines.size() - 1 - (t + 2)) {
        throw refuse(t + 2, "its " + std::to_string(*count) + " points from line " + std::to_string(t + 4) +
                                " run past the end of the file at line " + std::to_string(lines.size()));
    }
    return t + 2;
}

}  // namespace

Survey Survey::readDAT(const std::vector<std::string>& lines, const std::filesystem::path& url, double errorPercent) {
    // Header values of line n (counted from 1), blanks and tabs trimmed.
    const auto line = [&](std::size_t n) { return text::trim(lines[n - 1]); };
    // A complete file may be shorter than ten lines (three conventional rows
    // without a topography line); its header is what must be whole: 6 lines,
    // 9 in the general layout.
    const auto shortHeader = [&](std::size_t needed) {
        if (lines.size() >= needed) return;
        throw parsing::refusal(
            "Invalid DAT header", url,
            ": " + std::to_string(lines.size()) + " lines, where the header takes " + std::to_string(needed));
    };
    if (lines.size() < 3) shortHeader(6);  // the shortest header
    const auto spacing = parsing::finiteNumber(line(2));
    const auto code = parsing::integer(line(3));
    if (!spacing || !(*spacing > 0.0)) {
        throw parsing::refusal(
            "Invalid DAT header", url, 2,
            "electrode spacing " + parsing::quoted(line(2)) + " is not a finite number greater than 0");
    }
    if (!code) {
        throw parsing::refusal("Invalid DAT header", url, 3,
                               "array code " + parsing::quoted(line(3)) + " is not a whole number");
    }
    bounds::checkLength(*spacing, url, 2, "electrode spacing");

    const bool general = *code == ArrayCode::general;
    shortHeader(general ? 9 : 6);
    const long long array = general ? parsing::integer(line(4)).value_or(0) : *code;
    if (!isSupportedArray(array)) {
        const std::string arrays = "1 (Wenner), 3 (dipole-dipole), 7 (Wenner-Schlumberger)";
        throw parsing::refusal("Unsupported DAT array " + std::to_string(array), url, general ? 4 : 3,
                               general ? "the general layout's sub-array " + parsing::quoted(line(4)) +
                                             " is none of the codes read: " + arrays + " and 15 (gradient)"
                                       : "array code " + line(3) + " is none of the codes read: " + arrays +
                                             ", 15 (gradient) and 11 (the general layout)");
    }

    const auto count = parsing::integer(line(general ? 7 : 4));
    const std::size_t first = general ? 9 : 6;  // index of the first data line
    if (!count || *count < 1) {
        throw parsing::refusal(
            "Incomplete DAT measurements", url, general ? 7 : 4,
            "number of data " + parsing::quoted(line(general ? 7 : 4)) + " is not a whole number of at least 1");
    }
    if (static_cast<unsigned long long>(*count) > lines.size() - first) {
        throw parsing::refusal("Incomplete DAT measurements", url, general ? 7 : 4,
                               "the " + std::to_string(*count) + " data lines from line " + std::to_string(first + 1) +
                                   " run past the end of the file at line " + std::to_string(lines.size()));
    }
    const auto n = static_cast<std::size_t>(*count);
    const bool resistanceForm = general && line(6) == "1";
    const bool alongSurface = general ? line(8) == "2" : true;
    const bool centre = !general && line(5) == "1";

    std::vector<Row> rows;
    rows.reserve(n);
    for (std::size_t i = first; i < first + n; ++i) {
        const std::vector<double> v = parsing::numbers(lines[i], true, parsing::location(url, i + 1));
        Row row;
        if (general) {
            if (v.size() < 10 || v[0] != 4) {
                throw parsing::refusal("DAT requires four-electrode general records", url, i + 1,
                                       v.size() < 10 ? "expected 4, x and z of C1, C2, P1 and P2, and the value, " +
                                                           parsing::found(v.size())
                                                     : "the electrode count is " + text::shortest(v[0]) + ", not 4");
            }
            for (std::size_t k = 0; k < 4; ++k) row.points[k] = Point(v[1 + 2 * k], v[2 + 2 * k]);
            row.value = v[9];
            if (v.size() > 10) row.ip = v[10];
        } else {
            const bool wenner = array == ArrayCode::wenner;
            const std::size_t valueAt = wenner ? 2 : 3;
            if (v.size() < valueAt + 1) {
                throw parsing::refusal(
                    "Invalid conventional DAT record", url, i + 1,
                    std::string(wenner ? "expected x, a and the value" : "expected x, a, n and the value") + ", " +
                        parsing::found(v.size()));
            }
            const double a = v[1];
            if (!(a > 0.0)) {
                throw parsing::refusal("Invalid conventional DAT spacing", url, i + 1,
                                       "spacing a = " + text::shortest(a) + " m is not greater than 0");
            }
            const double separation = wenner ? 1.0 : v[2];
            const int code = static_cast<int>(array);
            const double y = centre ? v[0] - conventionalWidth(code, separation) * a / 2 : v[0];
            row.points = conventionalPositions(code, y, a, separation);
            row.value = v[valueAt];
            if (v.size() > valueAt + 1) row.ip = v[valueAt + 1];
        }
        // Conventional positions are checked as they come out of position,
        // spacing and separation together.
        for (const Point& p : row.points) {
            bounds::checkLength(p.x, url, i + 1, "electrode position");
            bounds::checkLength(p.z, url, i + 1, "electrode position");
        }
        bounds::checkValue(row.value, url, i + 1, resistanceForm ? "resistance" : "apparent resistivity");
        if (row.ip) bounds::checkValue(*row.ip, url, i + 1, "chargeability");
        rows.push_back(row);
    }

    // One electrode per distinct position, then numbered in x order.
    std::vector<Point> electrodes;
    std::unordered_map<Point, int> indexOf;
    std::vector<std::array<int, 4>> rowIndices;
    rowIndices.reserve(rows.size());
    for (const Row& row : rows) {
        std::array<int, 4> indices{};
        for (std::size_t k = 0; k < 4; ++k) {
            const auto [it, added] = indexOf.try_emplace(row.points[k], static_cast<int>(electrodes.size()));
            if (added) electrodes.push_back(row.points[k]);
            indices[k] = it->second;
        }
        rowIndices.push_back(indices);
    }
    std::vector<int> order(electrodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Point& p = electrodes[static_cast<std::size_t>(a)];
        const Point& q = electrodes[static_cast<std::size_t>(b)];
        return p.x < q.x || (p.x == q.x && p.z < q.z);
    });
    std::vector<int> renumbered(electrodes.size());
    std::vector<Point> sorted;
    sorted.reserve(electrodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        renumbered[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(electrodes[static_cast<std::size_t>(order[i])]);
    }
    electrodes = std::move(sorted);

    // The block's ground in x order. Elevations become depths below the
    // highest point, kept to the micrometre like computed positions: 13.38 -
    // 13.03 is not 0.35. The rows' z decide, and the topography follows them;
    // rows that all give z = 0 (conventional rows give no z) say nothing of
    // the ground, so there the topography decides and the electrodes stand on it.
    survey_files::checkNoFurtherRow(lines, first + n,
                                    general                      ? 10
                                    : array == ArrayCode::wenner ? 3
                                                                 : 4,
                                    general ? 7 : 4, *count, url);
    const std::size_t countLine = topographyCountLine(lines, first + n, url);
    const std::optional<std::vector<Point>> block =
        survey_files::topographyBlock(lines, countLine, url, countLine != first + n);
    survey_files::Ground ground = block ? survey_files::groundOf(*block, countLine, url) : survey_files::Ground{};
    std::vector<Point> given;
    std::vector<std::size_t> givenLines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const Point& p : rows[i].points) {
            given.push_back(p);
            givenLines.push_back(first + i + 1);
        }
    }
    const std::optional<EngineError> twoHeights = survey_files::twoHeights(given, givenLines, ground.points, url);
    const bool rowsSayNothing = survey_files::levelAtZero(electrodes);
    std::vector<double> heights;
    for (const Point& p : rowsSayNothing ? ground.points : electrodes) heights.push_back(p.z);
    if (!heights.empty() && *std::min_element(heights.begin(), heights.end()) != 0.0) {
        double top = *std::max_element(heights.begin(), heights.end());
        for (const Point& p : ground.points) top = std::max(top, p.z);
        for (Point& p : ground.points) p.z = identity::micrometre(top - p.z);
        if (!rowsSayNothing) {
            for (Point& p : electrodes) p.z = identity::micrometre(top - p.z);
        }
    }
    survey_files::standOnTopography(electrodes, ground.points, rowsSayNothing);
    survey_files::fromHighestPoint(electrodes, ground.points);

    bounds::checkSpacing(*spacing, electrodes, url, 2);
    Survey survey(lines[0], *spacing, static_cast<int>(array), electrodes, electrodes, {}, url);
    survey.alongSurface = alongSurface;
    survey.sourceUsesResistance = resistanceForm;
    // The ground first: along-surface electrodes on it stand where it puts them.
    if (twoHeights) throw *twoHeights;
    survey_files::placeTopography(survey, ground, {}, url);
    survey.measurements.reserve(rows.size());
    std::vector<std::size_t> dataLines(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        dataLines[i] = first + i + 1;
        std::vector<int> indices(4);
        for (std::size_t k = 0; k < 4; ++k) indices[k] = renumbered[static_cast<std::size_t>(rowIndices[i][k])];
        const double resistance = resistanceForm
                                      ? rows[i].value * datResistanceScale
                                      : rows[i].value / survey_files::datumFactor(survey, indices, url, dataLines[i]);
        survey.measurements.emplace_back(std::move(indices), resistance, errorPercent * std::fabs(resistance) / 100.0,
                                         rows[i].ip);
    }

    survey_files::keepPositive(survey, url, dataLines);
    survey_files::checkFinitePositions(survey);
    return survey;
}

namespace {

// One point of the surface the solver joins from a survey's file: the x the
// file gives it (along the surface for a survey given so), where it stands,
// and the electrode it is, if it is one.
struct SurfacePoint {
    double given;
    Point at;
    std::optional<std::size_t> electrode;
};

// The surface the solver joins from the survey's KPR file, with the
// electrodes at their horizontal `positions`: the topography, then every
// electrode that stands on none of its points, in order of the x the file
// gives them, a point given twice once.
std::vector<SurfacePoint> joinedSurface(const Survey& s, const std::vector<Point>& positions) {
    const std::vector<Point> given = survey_files::groundAsGiven(s);
    std::vector<SurfacePoint> points;
    std::vector<double> onGround;
    for (std::size_t j = 0; j < given.size() && j < s.topography.size(); ++j) {
        points.push_back({given[j].x, s.topography[j], std::nullopt});
        onGround.push_back(identity::micrometre(given[j].x));
    }
    std::sort(onGround.begin(), onGround.end());
    for (std::size_t i = 0; i < s.electrodes.size(); ++i) {
        if (std::binary_search(onGround.begin(), onGround.end(), identity::micrometre(s.electrodes[i].x))) continue;
        points.push_back({s.electrodes[i].x, positions[i], i});
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const SurfacePoint& a, const SurfacePoint& b) { return a.given < b.given; });
    const auto twice = std::unique(points.begin(), points.end(), [](const SurfacePoint& a, const SurfacePoint& b) {
        return a.given == b.given && a.at == b.at;
    });
    points.erase(twice, points.end());
    return points;
}

// Whether the surface goes along the line in the order the file gives it, as
// a file of horizontal positions gives it to the reader, which orders its
// points by x.
bool inLineOrder(const std::vector<SurfacePoint>& surface) {
    for (std::size_t q = 1; q < surface.size(); ++q) {
        const Point& a = surface[q - 1].at;
        const Point& b = surface[q].at;
        if (!identity::samePlace(a, b) && !(identity::micrometre(a.x) < identity::micrometre(b.x))) return false;
    }
    return true;
}

// The electrodes no datum uses.
std::vector<bool> unusedElectrodes(const Survey& s) {
    std::vector<bool> unused(s.electrodes.size(), true);
    for (const Measurement& m : s.measurements) {
        for (int index : m.electrodes) unused[static_cast<std::size_t>(index)] = false;
    }
    return unused;
}

// The topography block of a DAT file of horizontal positions: the
// topography, with every electrode no datum uses that shapes the surface
// (one standing on no topography point) as a point of its own, since the
// reader meets only the electrodes of the data.
std::vector<Point> horizontalBlock(const Survey& s, const std::vector<SurfacePoint>& surface) {
    const std::vector<bool> unused = unusedElectrodes(s);
    const auto shapes = [&](const SurfacePoint& p) { return p.electrode && unused[*p.electrode]; };
    if (std::none_of(surface.begin(), surface.end(), shapes)) return s.topography;
    std::vector<Point> block;
    for (const SurfacePoint& p : surface) {
        if (!p.electrode || shapes(p)) block.push_back(p.at);
    }
    return block;
}

// The lines of a DAT file of the survey in the general layout: each datum on
// its electrodes at `written` (horizontal positions, or distances along the
// surface when `alongSurface`) with the resistance that gives back its
// apparent resistivity on the `horizontal` positions, then the block.
std::vector<std::string> generalLines(const Survey& s, const std::vector<Point>& horizontal,
                                      const std::vector<Point>& written, const std::vector<Point>& block,
                                      bool alongSurface) {
    const bool ipPresent = std::any_of(s.measurements.begin(), s.measurements.end(),
                                       [](const Measurement& m) { return m.ip.has_value(); });
    std::vector<std::string> lines = {
        s.name,
        text::shortest(s.spacing),
        std::to_string(ArrayCode::general),
        std::to_string(s.array),
        "Type of measurement (0=app. resistivity,1=resistance)",
        "1",
        std::to_string(s.measurements.size()),
        alongSurface ? "2" : "1",
        ipPresent ? "1" : "0",
    };
    // Where a measurement carries a factor of its own, the resistance is the
    // one that gives back its apparent resistivity with the factor of the
    // positions the reader takes.
    const Survey reader(s.name, s.spacing, s.array, horizontal, {}, {});
    // The reader meets only the electrodes of the rows.
    std::vector<Point> used;
    for (const Measurement& m : s.measurements) {
        for (int index : m.electrodes) used.push_back(written[static_cast<std::size_t>(index)]);
    }
    const std::function<double(double)> height = savedHeight(used, block);
    for (std::size_t i = 0; i < s.measurements.size(); ++i) {
        const Measurement& m = s.measurements[i];
        std::string row = "4";
        const auto add = [&row](double v) {
            if (!std::isfinite(v)) throw EngineError("Non-finite measurement or error");
            row += ' ';
            row += text::shortest(v);
        };
        for (int index : m.electrodes) {
            const Point& p = written[static_cast<std::size_t>(index)];
            const double z = height(p.z);
            add(p.x);
            add(z);
            bounds::checkSavedLength(p.x, "Electrode " + std::to_string(index + 1));
            bounds::checkSavedLength(z, "Electrode " + std::to_string(index + 1));
        }
        const double resistance = m.geometricFactor ? s.apparent(m) / reader.factor(m.electrodes) : m.resistance;
        add(resistance / datResistanceScale);
        const std::string datum = "Datum " + std::to_string(i + 1);
        bounds::checkSavedValue(resistance / datResistanceScale, datum, "resistance");
        if (m.ip) add(*m.ip);
        if (m.ip) bounds::checkSavedValue(*m.ip, datum, "chargeability");
        lines.push_back(std::move(row));
    }
    lines.push_back(std::to_string(block.size()));
    for (std::size_t i = 0; i < block.size(); ++i) {
        const Point& p = block[i];
        const double z = height(p.z);
        bounds::checkSavedLength(p.x, "Topography point " + std::to_string(i + 1));
        bounds::checkSavedLength(z, "Topography point " + std::to_string(i + 1));
        lines.push_back(text::shortest(p.x) + " " + text::shortest(z));
    }
    return lines;
}

// The places of the points, each less the smallest z among them (the
// readers measure depths from the highest point), to the micrometre.
std::vector<Point> fromTheTop(std::vector<Point> points) {
    double top = INFINITY;
    for (const Point& p : points) top = std::min(top, p.z);
    for (Point& p : points) p = identity::micrometre(Point(p.x, p.z - top));
    return points;
}

// What the solver models of a survey: the surface it joins and the
// electrodes of the data, each place once in order, depths from the top.
std::vector<Point> modelled(const Survey& s) {
    const std::vector<Point> positions = s.horizontalElectrodes();
    std::vector<Point> places;
    for (const SurfacePoint& p : joinedSurface(s, positions)) places.push_back(p.at);
    const std::size_t surface = places.size();
    const std::vector<bool> unused = unusedElectrodes(s);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (!unused[i]) places.push_back(positions[i]);
    }
    places = fromTheTop(std::move(places));
    std::sort(places.begin() + static_cast<std::ptrdiff_t>(surface), places.end(),
              [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.z < b.z); });
    places.erase(std::unique(places.begin() + static_cast<std::ptrdiff_t>(surface), places.end()), places.end());
    return places;
}

}  // namespace

std::vector<std::string> survey_files::datLines(const Survey& s) {
    bounds::checkSavedLength(s.spacing, "The electrode spacing");
    survey_files::checkElectrodeIndices(s);
    survey_files::checkFinitePositions(s);
    survey_files::checkAlongSurface(s, survey_files::SavedForm::dat);
    // The file gives horizontal positions (a level line keeps its own), whose
    // factor is the survey's own.
    const std::vector<Point> positions = s.horizontalElectrodes();
    const std::vector<SurfacePoint> surface = joinedSurface(s, positions);
    if (!s.alongSurface || inLineOrder(surface)) {
        return generalLines(s, positions, positions, horizontalBlock(s, surface), false);
    }
    // Electrodes given along the surface between topography points stand
    // where their own steps put them, off the topography converted along its
    // points: horizontal positions, which the reader puts in order of x,
    // would give another surface. The file then gives the distances along the
    // surface as the survey has them, which the reader converts as before,
    // when it reads back as the same line.
    std::vector<std::string> lines = generalLines(s, positions, s.electrodes, groundAsGiven(s), true);
    try {
        if (modelled(Survey::readDAT(lines, "saved.dat", 0.0)) == modelled(s)) return lines;
    } catch (const EngineError&) {
        // A file that does not read back is no file of this survey.
    }
    const std::vector<bool> unused = unusedElectrodes(s);
    std::vector<std::size_t> shaping;
    for (const SurfacePoint& p : surface) {
        if (p.electrode && unused[*p.electrode]) shaping.push_back(*p.electrode + 1);
    }
    const std::string why =
        " (its electrodes, converted to horizontal positions along their own steps, stand out of order among its "
        "topography points, converted along theirs); save it as KPR";
    if (shaping.empty()) throw EngineError("A DAT file cannot give the ground of this survey" + why);
    std::string list;
    for (std::size_t k = 0; k < shaping.size(); ++k) {
        list += (k == 0 ? "" : k + 1 == shaping.size() ? " and " : ", ") + std::to_string(shaping[k]);
    }
    const bool one = shaping.size() == 1;
    throw EngineError((one ? "Electrode " : "Electrodes ") + list + (one ? " shapes" : " shape") +
                      " the ground of this survey, but no datum uses " + (one ? "it" : "them") +
                      ": a DAT file cannot give that ground" + why);
}

void Survey::writeDAT(const std::filesystem::path& path) const {
    survey_files::writeLines(path, survey_files::datLines(*this), sourceEncoding);
}

}  // namespace orvel
