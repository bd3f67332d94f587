#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvel {

// One reference line drawn over the sections, as read from a LIN file. Colour
// and position modes stay text; the plotting code interprets them.
struct SectionLine {
    std::string name;
    std::string color;
    std::string xMode;
    std::string zMode;
    // x start, x end, z start, z end.
    std::vector<double> positions;

    // A line with a new id.
    SectionLine(std::string name, std::string color, std::string xMode, std::string zMode,
                std::vector<double> positions);

    // Upper-case UUID text, fixed for the life of the line.
    const std::string& id() const noexcept { return id_; }

    // Reads every block of a LIN file, in file order (none for a file without
    // blocks).
    static std::vector<SectionLine> read(const std::filesystem::path& location);

    bool operator==(const SectionLine&) const = default;

private:
    std::string id_;
};

}  // namespace orvel
