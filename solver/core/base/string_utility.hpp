#pragma once

#include <string>
#include <string_view>

// ASCII text helpers. Solver texts are blank-padded fixed-width fields in the
// file formats; in memory they are held without their trailing blanks, which
// are not significant.
namespace string_utility {

// Copies of the text with the 26 ASCII letters converted; every other byte
// (non-ASCII bytes included) is kept.
std::string strlowcase(std::string_view text);
std::string strupcase(std::string_view text);
void strlowcase(std::string& out, std::string_view text);
void strupcase(std::string& out, std::string_view text);

// True when the text is not blank and every character, lower-cased, is one of
// "1234567890.ed+- ". Tells a number apart from a file name (it accepts texts
// such as "e" or "--" that are no number at all).
bool isnumeric_string(std::string_view text);

// The text without its trailing blanks (the significant part of a field).
std::string_view trim_trailing(std::string_view text);
// The text cut to at most `width` characters, without its trailing blanks: the
// content of a blank-padded field of that width.
std::string fixed_text(std::string_view text, std::size_t width);

}  // namespace string_utility
