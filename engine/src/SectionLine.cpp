#include "orvel/SectionLine.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "orvel/EngineError.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace {

// Splits "key: value" at the first colon that has text before it (leading
// colons are skipped). Further colons belong to the value; nothing after the
// colon gives no value at all.
std::optional<std::pair<std::string, std::string>> keyAndValue(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && line[start] == ':') ++start;
    const std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos || colon + 1 == line.size()) return std::nullopt;
    return std::pair{text::trim(line.substr(start, colon - start)), text::trim(line.substr(colon + 1))};
}

class BlockReader {
public:
    void add(std::string key, std::string value) { fields_[std::move(key)] = std::move(value); }

    void finish(std::vector<SectionLine>& lines) {
        if (fields_.empty()) return;
        for (const char* key : {"name", "color", "xpos", "zpos", "pos"}) {
            if (!fields_.contains(key)) throw EngineError("Invalid LIN block");
        }
        std::string pos = fields_["pos"];
        std::erase_if(pos, [](char c) { return c == '[' || c == ']'; });
        std::vector<double> positions = Survey::nums(pos);
        if (positions.size() != 4) throw EngineError("LIN requires x start/end and z start/end");
        lines.emplace_back(fields_["name"], fields_["color"], fields_["xpos"], fields_["zpos"], std::move(positions));
        fields_.clear();
    }

private:
    std::map<std::string, std::string> fields_;
};

}  // namespace

SectionLine::SectionLine(std::string name, std::string color, std::string xMode, std::string zMode,
                         std::vector<double> positions)
    : name(std::move(name)),
      color(std::move(color)),
      xMode(std::move(xMode)),
      zMode(std::move(zMode)),
      positions(std::move(positions)),
      id_(text::makeUUID()) {}

std::vector<SectionLine> SectionLine::read(const std::filesystem::path& location) {
    std::vector<SectionLine> lines;
    BlockReader block;
    // Every line-break character ends a line, so each CR LF ends a block too.
    for (const std::string& line : text::splitAtLineBreaks(text::readFile(location))) {
        if (text::trim(line).empty()) {
            block.finish(lines);
            continue;
        }
        auto pair = keyAndValue(line);
        if (!pair) throw EngineError("Invalid LIN record");
        block.add(std::move(pair->first), std::move(pair->second));
    }
    block.finish(lines);
    return lines;
}

}  // namespace orvel
