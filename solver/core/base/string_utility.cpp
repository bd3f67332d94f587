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

bool isnumeric_string(std::string_view text) {
    if (trim_trailing(text).empty()) return false;
    constexpr std::string_view allowed = "1234567890.ed+- ";
    for (char c : strlowcase(text))
        if (allowed.find(c) == std::string_view::npos) return false;
    return true;
}

std::string_view trim_trailing(std::string_view text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string fixed_text(std::string_view text, std::size_t width) {
    return std::string(trim_trailing(text.substr(0, width)));
}

}  // namespace string_utility
