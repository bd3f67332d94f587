/*
 * Splits a progress message into three display lines.
 */
#include "orvel/app/ProgressPanel.hpp"

#include <algorithm>

namespace orvel::app {

// The first line is the text before the first newline, and the third is the text after the last
// one. Example: "a\nb\nc\nd" gives {"a", "b c", "d"}, and "a\nb" gives {"a", "b", ""}.
std::array<std::string, 3> progressLines(const std::string& text) {
    const std::size_t first = text.find('\n');
    if (first == std::string::npos) return {text, "", ""};
    const std::size_t last = text.rfind('\n');
    if (last == first) return {text.substr(0, first), text.substr(first + 1), ""};
    std::string status = text.substr(first + 1, last - first - 1);
    // Inner newlines and carriage returns become spaces, so the status stays on one line.
    std::replace_if(
        status.begin(), status.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return {text.substr(0, first), status, text.substr(last + 1)};
}

}  // namespace orvel::app
