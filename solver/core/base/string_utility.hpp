#pragma once

#include <cstddef>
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

// Length in bytes of the white-space character at byte `i` of UTF-8 text, or
// 0: the ASCII blank, tab and the other ASCII white space, and the Unicode
// spaces (no-break space U+00A0, the spaces U+2000 to U+200A, U+202F, U+205F,
// the ideographic space U+3000 and the rest of Unicode's white space). A
// spreadsheet or a word processor puts these between the numbers of a file;
// the engine's readers separate numbers at the same characters.
std::size_t white_space_length(std::string_view text, std::size_t i);

// The text without white space (as above) at either end.
std::string_view trim_white_space(std::string_view text);

// The text without its trailing blanks (the significant part of a field).
std::string_view trim_trailing(std::string_view text);
// The text cut to at most `width` characters, without its trailing blanks: the
// content of a blank-padded field of that width.
std::string fixed_text(std::string_view text, std::size_t width);

}  // namespace string_utility
