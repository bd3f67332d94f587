#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvel/Measurement.hpp"
#include "orvel/Point.hpp"

namespace orvel {

// Array codes of Survey::array.
namespace ArrayCode {
inline constexpr int wenner = 1;
inline constexpr int dipoleDipole = 3;
inline constexpr int wennerSchlumberger = 7;
inline constexpr int general = 11;  // general four-electrode layout of DAT files only
inline constexpr int gradient = 15;
}  // namespace ArrayCode

// One survey line: electrodes, topography and measurements, with where it came
// from and how its file was written (so it can be written back in that form).
struct Survey {
    // Upper-case UUID text; every reader and the initialiser make a new one.
    std::string id;
    std::string name;
    // Nominal electrode spacing, metres.
    double spacing = 0.0;
    int array = 0;
    std::vector<Point> electrodes;
    // Ground-surface profile; equals the electrodes when the file has none.
    std::vector<Point> topography;
    std::vector<Measurement> measurements;
    std::optional<std::filesystem::path> source;
    std::optional<std::filesystem::path> originalSource;
    // True when electrode x values are distances along the sloping surface.
    bool alongSurface = false;
    // The topography as the file gives it along the surface, for a survey
    // given along the surface with a topography block of its own; empty
    // otherwise. The topography is DataTools::horizontal of it, which does not
    // always turn back: a step steeper than 65 degrees is taken as 65 degrees
    // whatever its length along the surface. It stands for the topography
    // (when saved, and for the electrodes standing on it) while it converts to
    // the topography as it is.
    std::vector<Point> topographyAlongSurface;
    std::optional<bool> sourceUsesResistance;
    std::optional<std::vector<std::string>> sourcePattern;
    std::optional<bool> sourceIncludesError;
    // The encoding of the file's bytes when they were not UTF-8
    // (text::windows1252): saves write the survey's text back in it.
    std::optional<std::string> sourceEncoding;

    // An empty survey with a new id.
    Survey();
    Survey(std::string name, double spacing, int array, std::vector<Point> electrodes, std::vector<Point> topography,
           std::vector<Measurement> measurements, std::optional<std::filesystem::path> source = std::nullopt);

    // Signed geometric factor pi / (1/r1 - 1/r2 - 1/r3 + 1/r4) of four electrode
    // indices (C1, C2, P1, P2) on the horizontal positions (the stored ones
    // unless the line is given along the surface).
    double factor(const std::vector<int>& indices) const;
    // Apparent resistivity of a measurement: its own factor when set, else the
    // factor of its electrodes, times its resistance.
    double apparent(const Measurement& measurement) const;
    // Horizontal electrode positions: converted when alongSurface is set and the
    // conversion succeeds, else the stored positions. An along-surface
    // electrode at a point of a topography of its own stands where that point
    // stands. Never fails.
    std::vector<Point> horizontalElectrodes() const;
    // Pseudo-section point of a measurement: mean electrode position and median
    // depth of investigation (positive down), both to 1 mm. Never fails: a
    // measurement that cannot be placed gives NaN coordinates.
    Point pseudo(const Measurement& measurement) const;

    // Numbers of one text line, split at white space and commas; "D"/"d" are
    // accepted as exponent letters. Fails with "Invalid number: " + piece.
    static std::vector<double> nums(std::string_view line);

    // Reads a KPR file (extension "kpr", any case) or else a DAT file.
    static Survey read(const std::filesystem::path& path, double errorPercent);
    static Survey readKPR(const std::vector<std::string>& lines, const std::filesystem::path& url, double errorPercent);
    static Survey readDAT(const std::vector<std::string>& lines, const std::filesystem::path& url, double errorPercent);
    // Readers refuse positions beyond 1e7 m and values beyond 1e15, naming the
    // file and line. Writers replace the target atomically; nothing is written
    // on failure. Every position is written so that it reads back as the same
    // number (KPR: "%.2f" where that holds, else the shortest text), so a
    // survey reads back with its positions and apparent resistivities. They
    // refuse what no file can give back: numbers beyond the readers' bounds,
    // along-surface electrodes that do not convert to horizontal positions.
    void writeKPR(const std::filesystem::path& path) const;
    void writeDAT(const std::filesystem::path& path) const;

    bool operator==(const Survey&) const = default;
};

void to_json(nlohmann::json& j, const Survey& survey);
void from_json(const nlohmann::json& j, Survey& survey);

}  // namespace orvel
