#pragma once

// Strict, locale-independent reading of the numbers and words of text lines,
// shared by the engine's file readers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/EngineError.hpp"

namespace orvel::parsing {

// The whole text read by std::from_chars (no sign "+", no white space), with
// an overflow as infinity and an underflow as the tiny value or zero; none when
// from_chars refuses the text or leaves part of it.
std::optional<double> wholeDecimal(std::string_view text);

// A finite decimal number: optional sign ("+" too), digits with an optional
// point, an optional exponent with E, e, D or d. Infinite, NaN, hexadecimal and
// overflowing pieces are rejected; an underflow reads as the tiny value or zero.
std::optional<double> finiteNumber(std::string_view piece);

// The solver's fixed formats drop the exponent letter when the exponent needs
// three digits: 1e-100 is written "0.1000000000-100". Such a token (a plain
// decimal followed directly by a signed exponent of `exponentDigits` digits, or
// of any count when 0) gets its "E" back; any other token is returned unchanged.
std::string withExponentLetter(std::string_view token, std::size_t exponentDigits);

// The numbers of a line: its pieces (below) split at white space, and at
// commas when asked, each a finite number by finiteNumber or in the solver's
// fixed form of a three-digit exponent ("9.89102-301", withExponentLetter).
// Fails with "Invalid number: " and the piece as it stands in the line,
// followed by " (<where>)" when `where` (a file name and line) is given.
std::vector<double> numbers(std::string_view line, bool commas, std::string_view where = {});

// The text with its control characters written out ("1.0\x00" for a NUL
// byte after 1.0), so that a message quoting it shows it whole wherever it
// is shown: a NUL would end the message at that point.
std::string visible(std::string_view text);

// "<file name>, line <line>" for messages; `line` counts from 1.
std::string location(const std::filesystem::path& file, std::size_t line);

// A reader's refusal: its fixed text first (callers and users match its
// start), then the file with where and what is wrong in parentheses. The
// detail follows the file name as it stands (", line 4: no Elevation in
// column 3", ": no line"); the second form puts ", line <line>: " before it.
// "Invalid topography (line.dat, line 27: expected x and z, found 1 number)".
EngineError refusal(std::string_view text, const std::filesystem::path& file, std::string_view detail);
EngineError refusal(std::string_view text, const std::filesystem::path& file, std::size_t line,
                    std::string_view detail);

// A piece of a file's text as a message quotes it: in quotation marks, cut
// to 40 characters and "..." where longer.
std::string quoted(std::string_view text);

// Fails with the message and the line of the first value that is not greater
// than the one before it, as refusal gives them: "Model depths do not
// increase (m.m2d, line 30: 2.0 follows 5.0)". `lines` holds each value's line.
void checkIncreasing(const std::vector<double>& values, const std::vector<std::size_t>& lines, std::string_view message,
                     const std::filesystem::path& file);

// "found 1 number", "found 3 numbers": what a short row of a file holds.
std::string found(std::size_t numbers);

// An optional sign and decimal digits only, within the range of long long.
std::optional<long long> integer(std::string_view text);

// Length in bytes of the Unicode white-space character (White_Space property:
// blank, tab, the line breaks, U+00A0, U+2000..U+200A, U+3000, ...) at byte i
// of UTF-8 text, or 0. Spreadsheets and word processors put such spaces
// between numbers; the solver's readers take the same set as blanks.
std::size_t whiteSpaceLength(std::string_view text, std::size_t i);

// Pieces of a line split at Unicode white space (and at commas when asked);
// empty pieces are dropped.
std::vector<std::string> pieces(std::string_view line, bool commas);

// ASCII lower case (the file keywords are ASCII; other bytes stay as they are).
std::string lowercase(std::string_view text);

}  // namespace orvel::parsing
