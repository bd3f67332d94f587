/*
 * Reads, writes and combines a 2-D resistivity model held as x nodes, z nodes and cell
 * resistivities. read expects the RMS after the last colon of the first line and two cell counts
 * on the second line. Three titled blocks follow, found by their title lines. block collects and
 * checks the numbers of each block, and read then checks that the nodes increase and start at or
 * below the surface. write produces the same layout, with "None" for a missing RMS. combinePCI
 * averages two models on one grid in log space, and the JSON conversion carries the same four
 * fields.
 */
#include "orvel/ResistivityModel.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "JsonFields.hpp"
#include "FileBounds.hpp"
#include "NumberParsing.hpp"
#include "SurveyFiles.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace {

// Cell counts must stay below this, which bounds the size of every block read.
constexpr double countLimit = 100000.0;

// The numbers on the `count` lines after the block title, wherever they stand;
// `check` sees each with its line number (counted from 1), and `where` gets
// those lines when given. The values are separated by white space only: a
// model file has one value per line, so "1,5" is a resistivity written with a
// decimal comma, not two values.
template <class Check>
std::vector<double> block(const std::vector<std::string>& lines, const std::filesystem::path& path,
                          std::string_view title, std::size_t count, Check check,
                          std::vector<std::size_t>* where = nullptr) {
    // Only the first line whose trimmed text equals the title counts; a later repeat of the title
    // is ignored.
    const auto it =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return text::trim(line) == title; });
    const auto at = static_cast<std::size_t>(it - lines.begin());
    const std::string missing = "Missing " + std::string(title);
    if (it == lines.end()) throw parsing::refusal(missing, path, ": no such line");
    // lines.size() - 1 - at is the number of lines after the title, and it cannot underflow
    // because the title was found. Example: with 10 lines and the title at index 6, only 3 lines
    // follow, so a count of 4 is refused.
    if (count > lines.size() - 1 - at) {
        throw parsing::refusal(missing, path, at + 1,
                               "the " + std::to_string(count) +
                                   " lines of the block run past the end of the file at line " +
                                   std::to_string(lines.size()));
    }
    std::vector<double> values;
    values.reserve(count);
    // i is a 0-based index into lines, so i + 1 is the line number reported in messages.
    for (std::size_t i = at + 1; i <= at + count; ++i) {
        for (double v : parsing::numbers(lines[i], false, parsing::location(path, i + 1))) {
            check(v, i + 1);
            values.push_back(v);
            if (where) where->push_back(i + 1);
        }
    }
    // A line may hold several numbers or none, so the total is checked rather than the number of
    // lines.
    if (values.size() != count) {
        throw EngineError("Invalid model values: the " + std::to_string(count) + " lines after \"" +
                          std::string(title) + "\" (" + parsing::location(path, at + 2) + " on) hold " +
                          std::to_string(values.size()) + " values, " + std::to_string(count) + " expected");
    }
    return values;
}

// The number after the last colon of the first line; "None" and anything else
// that is not a number give no RMS.
std::optional<double> rmsOf(const std::string& line) {
    // Keeps the last non-empty piece between colons. "RMS: 2.5" leaves " 2.5", while "RMS:" leaves
    // "RMS", because the empty piece after the trailing colon is skipped.
    std::string_view rest = line;
    std::string_view last;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        if (!piece.empty()) last = piece;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return parsing::finiteNumber(text::trim(last));
}

}  // namespace

ResistivityModel ResistivityModel::read(const std::filesystem::path& path) {
    // CR LF is one line break: a model saved with Windows line ends reads alike.
    const std::vector<std::string> lines = text::splitLines(text::readFile(path));
    if (lines.size() < 6) {
        throw parsing::refusal("Incomplete model", path,
                               ": " + std::to_string(lines.size()) + " lines, where a model takes at least 6");
    }
    const std::vector<double> counts = parsing::numbers(lines[1], true, parsing::location(path, 2));
    // Each count must be a whole number above 0 and below countLimit, so 0 and 3.5 are both
    // refused.
    const auto validCount = [](double c) { return c > 0.0 && c < countLimit && c == std::trunc(c); };
    if (counts.size() != 2 || !validCount(counts[0]) || !validCount(counts[1])) {
        throw EngineError("Invalid grid (" + parsing::location(path, 2) + ")");
    }
    const auto nx = static_cast<std::size_t>(counts[0]);
    const auto nz = static_cast<std::size_t>(counts[1]);

    const auto node = [&](double v, std::size_t line) { bounds::checkLength(v, path, line, "model node"); };
    const auto resistivity = [&](double v, std::size_t line) {
        // Written as !(v > 0.0) so that NaN is refused as well.
        if (!(v > 0.0)) {
            throw EngineError("Invalid model values: resistivity " + text::shortest(v) + " (" +
                              parsing::location(path, line) + ") is not greater than 0");
        }
        bounds::checkValue(v, path, line, "resistivity");
    };
    ResistivityModel model;
    std::vector<std::size_t> xLines, zLines;
    // nx cells need nx + 1 nodes, and the resistivity block holds one value per cell, nx * nz in
    // all.
    model.x = block(lines, path, "Horizontal Grid:", nx + 1, node, &xLines);
    model.z = block(lines, path, "Vertical Grid:", nz + 1, node, &zLines);
    model.rho = block(lines, path, "Resistivity:", nx * nz, resistivity);
    // Cells of zero or negative size, or above the surface, describe no ground.
    parsing::checkIncreasing(model.x, xLines, "Model x nodes do not increase", path);
    parsing::checkIncreasing(model.z, zLines, "Model depths do not increase", path);
    // After the increasing check, front() is the shallowest depth.
    if (model.z.front() < 0.0) {
        throw parsing::refusal("Negative model depth", path, zLines.front(),
                               "the first depth " + text::shortest(model.z.front()) + " lies above the surface");
    }
    model.rms = rmsOf(lines[0]);
    return model;
}

void ResistivityModel::write(const std::filesystem::path& path) const {
    std::vector<std::string> lines;
    // The extra 5 lines are the RMS line, the count line and the three block titles.
    lines.reserve(x.size() + z.size() + rho.size() + 5);
    lines.push_back("RMS: " + (rms ? text::shortest(*rms) : std::string("None")));
    lines.push_back(std::to_string(nx()) + " " + std::to_string(nz()));
    lines.emplace_back("Horizontal Grid:");
    for (double v : x) lines.push_back(text::shortest(v));
    lines.emplace_back("Vertical Grid:");
    for (double v : z) lines.push_back(text::shortest(v));
    lines.emplace_back("Resistivity:");
    for (double v : rho) lines.push_back(text::shortest(v));
    survey_files::writeLines(path, lines);
}

ResistivityModel ResistivityModel::combinePCI(const ResistivityModel& a, const ResistivityModel& b) {
    // Both grids must match exactly, both RMS values must be present, and the weights must not sum
    // to about zero, because their sum is the divisor below.
    if (a.x != b.x || a.z != b.z || !a.rms || !b.rms || !(std::fabs(2.0 - *a.rms - *b.rms) > 1e-12)) {
        throw EngineError("PCI models have incompatible grids or weights");
    }
    // Each model counts by one minus its misfit.
    const double wa = 1.0 - *a.rms;
    const double wb = 1.0 - *b.rms;
    // Example: RMS 0.2 and 0.6 give weights 0.8 and 0.4 with a total of 1.2. Resistivities 10 and
    // 1000 then give 10^((0.8*1 + 0.4*3)/1.2), about 46.4.
    const double total = 2.0 - *a.rms - *b.rms;
    // If the two rho vectors differ in length, only the shorter length is combined.
    const std::size_t cells = std::min(a.rho.size(), b.rho.size());
    std::vector<double> rho(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        rho[i] = std::pow(10.0, (wa * std::log10(a.rho[i]) + wb * std::log10(b.rho[i])) / total);
        // A non-positive input, or a negative weight from an RMS above 1, can give a NaN, zero or
        // infinite cell. Any such cell throws.
        if (!(rho[i] > 0.0) || !std::isfinite(rho[i])) throw EngineError("Invalid combined PCI model");
    }
    // The combined model keeps a's grid and a's RMS.
    return ResistivityModel(a.x, a.z, std::move(rho), a.rms);
}

void to_json(nlohmann::json& j, const ResistivityModel& model) {
    j = nlohmann::json{{"x", model.x}, {"z", model.z}, {"rho", model.rho}};
    if (model.rms) j["rms"] = *model.rms;
}

void from_json(const nlohmann::json& j, ResistivityModel& model) {
    using namespace json_fields;
    // The model is built in a temporary first, so a missing or bad field throws before `model` is
    // touched.
    ResistivityModel out;
    out.x = numbers(j.at("x"));
    out.z = numbers(j.at("z"));
    out.rho = numbers(j.at("rho"));
    out.rms = optionalNumber(j, "rms");
    model = std::move(out);
}

}  // namespace orvel
