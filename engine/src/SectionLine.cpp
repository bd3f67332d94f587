/*
 * Reads section lines from a text file made of blocks of "key: value" records separated by blank
 * lines. read passes each record and its line number to a BlockReader, which gathers one block's
 * fields. At each blank line and at the end of the file, finish checks for the required keys,
 * parses pos into four numbers and appends a SectionLine. A malformed record or block throws with
 * the file and line. Each SectionLine built gets a fresh identifier from text::makeUUID.
 */
#include "orvel/SectionLine.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "NumberParsing.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel {

namespace {

// Splits "key: value" at the first colon that has text before it (leading
// colons are skipped). Further colons belong to the value; nothing after the
// colon gives no value at all.
std::optional<std::pair<std::string, std::string>> keyAndValue(std::string_view line) {
    // Example: "::name: a:b" gives key "name" and value "a:b", while "name:" gives nothing. "name:
    // " is accepted with an empty value, because only a colon at the very end is refused.
    std::size_t start = 0;
    while (start < line.size() && line[start] == ':') ++start;
    const std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos || colon + 1 == line.size()) return std::nullopt;
    return std::pair{text::trim(line.substr(start, colon - start)), text::trim(line.substr(colon + 1))};
}

class BlockReader {
public:
    explicit BlockReader(const std::filesystem::path& file) : file_(file) {}

    // The value of a key on line `line` (counted from 1).
    void add(std::string key, std::string value, std::size_t line) {
        // Remembers where the block began, for the missing-key message.
        if (fields_.empty()) first_ = line;
        // A repeated key keeps its last value and the line of that last occurrence.
        lines_[key] = line;
        fields_[std::move(key)] = std::move(value);
    }

    void finish(std::vector<SectionLine>& lines) {
        if (fields_.empty()) return;
        std::string missing;
        // These five keys are required; any other keys are accepted and ignored.
        for (const char* key : {"name", "color", "xpos", "zpos", "pos"}) {
            if (!fields_.contains(key)) missing += (missing.empty() ? "" : ", ") + std::string(key);
        }
        if (!missing.empty()) {
            throw parsing::refusal("Invalid LIN block", file_, first_,
                                   "the block from here has no " + missing + " (keys are case-sensitive)");
        }
        std::string pos = fields_["pos"];
        // Brackets are removed so that "[0, 10, 0, 5]" reads as four numbers.
        std::erase_if(pos, [](char c) { return c == '[' || c == ']'; });
        std::vector<double> positions = parsing::numbers(pos, true, parsing::location(file_, lines_["pos"]));
        if (positions.size() != 4) {
            throw parsing::refusal("LIN requires x start/end and z start/end", file_, lines_["pos"],
                                   "pos " + parsing::quoted(fields_["pos"]) + " holds " +
                                       std::to_string(positions.size()) + " numbers, 4 expected");
        }
        lines.emplace_back(fields_["name"], fields_["color"], fields_["xpos"], fields_["zpos"], std::move(positions));
        // Clearing readies the reader for the next block; first_ is set again by the next add.
        fields_.clear();
        lines_.clear();
    }

private:
    std::filesystem::path file_;
    std::map<std::string, std::string> fields_;
    std::map<std::string, std::size_t> lines_;  // where each key stands
    std::size_t first_ = 0;                     // the block's first line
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
    BlockReader block(location);
    // CR LF is one line break, so a file with Windows line ends keeps its blocks.
    const std::vector<std::string> fileLines = text::splitLines(text::readFile(location));
    for (std::size_t i = 0; i < fileLines.size(); ++i) {
        const std::string& line = fileLines[i];
        // A whitespace-only line also ends a block. Several blank lines in a row finish an empty
        // block, which adds nothing.
        if (text::trim(line).empty()) {
            block.finish(lines);
            continue;
        }
        auto pair = keyAndValue(line);
        if (!pair) {
            throw parsing::refusal("Invalid LIN record", location, i + 1,
                                   parsing::quoted(text::trim(line)) + " is not a key, a colon and a value");
        }
        block.add(std::move(pair->first), std::move(pair->second), i + 1);
    }
    // Closes the last block when the file does not end with a blank line.
    block.finish(lines);
    return lines;
}

}  // namespace orvel
