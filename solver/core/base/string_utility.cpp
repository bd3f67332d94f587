/*
 * Converts ASCII letter case, tests whether text looks numeric, and trims text. trim_trailing
 * removes only the ASCII blank that pads fixed-width fields, while trim_white_space steps through
 * UTF-8 with white_space_length so that multi-byte spaces are removed whole.
 */
#include "core/base/string_utility.hpp"

namespace string_utility {

std::string strlowcase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string strupcase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void strlowcase(std::string& out, std::string_view text) { out = strlowcase(text); }

void strupcase(std::string& out, std::string_view text) { out = strupcase(text); }

// Only trailing blanks count as blank here: a text of tabs passes this check but fails below,
// since a tab is not an allowed character.
bool isnumeric_string(std::string_view text) {
    if (trim_trailing(text).empty()) return false;
    constexpr std::string_view allowed = "1234567890.ed+- ";
    for (char c : strlowcase(text))
        if (allowed.find(c) == std::string_view::npos) return false;
    return true;
}

std::size_t white_space_length(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // A byte past the end reads as 0, so a space sequence cut short at the end of the text (a lone
    // 0xC2, say) is not white space.
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;    // U+1680
    if (c == 0xE2 && at(1) == 0x80) {
        const unsigned d = at(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)
            return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (const std::size_t n = white_space_length(text, begin)) begin += n;
    std::size_t end = begin;
    // end is one past the last byte that is not white space, so "  ab  " gives begin 2 and end 4,
    // which is "ab".
    for (std::size_t i = begin; i < text.size();) {
        if (const std::size_t n = white_space_length(text, i)) {
            i += n;
        } else {
            end = ++i;
        }
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_trailing(std::string_view text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string fixed_text(std::string_view text, std::size_t width) {
    // substr clamps a width beyond the text: "ab   x" with width 4 gives "ab  ", then "ab".
    return std::string(trim_trailing(text.substr(0, width)));
}

}  // namespace string_utility
