#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by every engine reader and writer and by the
// application: whole files, lines and the decimal forms of numbers.
namespace orvel::text {

// The encoding of a file whose bytes are not UTF-8: the code page of the
// instrument's computer, whose letters past ASCII are Latin-1's and a few more.
inline constexpr std::string_view windows1252 = "windows-1252";

// The text of a file as UTF-8, and the encoding of its bytes: "UTF-8", or
// windows1252 for any bytes that are not UTF-8 (a title with an accented
// letter in Latin-1). A leading UTF-8 byte-order mark is dropped.
struct FileText {
    std::string text;
    std::string_view encoding;
};

// Reads a whole file as FileText. File-system failures pass through as
// std::filesystem::filesystem_error. Text in UTF-16 or UTF-32 fails with the
// EngineError "Unsupported text encoding (<file>: the file is UTF-16 text;
// save it as UTF-8 or plain text)", and bytes of which 1 % or more are control
// characters (a program, a picture) with "Not a text file (<file>, line <n>:
// ...)", n the line of the first of them.
FileText readText(const std::filesystem::path& path);

// The text of readText alone.
std::string readFile(const std::filesystem::path& path);

// UTF-8 text in the encoding a file came in (readText), to write it back as
// it came: none when a character has no byte there.
std::optional<std::string> encoded(std::string_view text, std::string_view encoding);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8 text, each byte that begins no well-formed sequence
// replaced by U+FFFD: for showing a name or a log that may not be UTF-8.
std::string lossyUtf8(std::string_view bytes);

// Splits the text of a file into lines at LF, CR and CR LF (the rule of the
// file readers, the solver's too). Other line-break characters (VT, FF, NEL,
// LS, PS) are white space inside a line: a form feed a spreadsheet left in a
// row does not split it into two. A terminator at the very end adds no empty
// last line.
std::vector<std::string> splitLines(std::string_view text);

// Splits text at every line-break character on its own: LF, VT, FF, CR, NEL,
// LS and PS (so CR LF gives an empty line between). Like splitLines, a break at
// the very end adds no empty last line.
std::vector<std::string> splitAtLineBreaks(std::string_view text);

// Removes white space (blanks, tabs, line breaks and the other Unicode white
// space such as U+00A0 and U+3000) from both ends.
std::string trim(std::string_view text);

// Writes the whole content atomically: a temporary file in the same folder is
// written, flushed and synced, then renamed over the target. On failure the
// temporary file is removed and the old file stays unchanged. Errors pass
// through as std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

// Shortest decimal text that reads back to the same double, always with a
// decimal point or an exponent: 1.0, 2.5, 1e-05, 1e+20, -0.0.
std::string shortest(double value);

// A number as the user types it: optional sign, digits with an optional
// decimal point and exponent, nothing else (no white space, no "inf", "nan" or
// hexadecimal form); independent of the locale. An overflow reads as infinity,
// which the caller refuses where it must; an underflow as the tiny value or 0.
// Unlike the file readers it takes no Fortran "D" exponent.
std::optional<double> parseNumber(std::string_view text);

// printf's "%.*f" and "%.*e" forms, independent of the process locale (always a
// decimal point): fixed(-0.001, 2) is "-0.00", scientific(1e-7, 16) is
// "1.0000000000000000e-07".
std::string fixed(double value, int decimals);
std::string scientific(double value, int decimals);

// "file://" URL text of an absolute path, and the path of such a URL text.
std::string fileURL(const std::filesystem::path& path);
std::filesystem::path pathFromFileURL(std::string_view url);

// A random version-4 UUID as upper-case text.
std::string makeUUID();

}  // namespace orvel::text
