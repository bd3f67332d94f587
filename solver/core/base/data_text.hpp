#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/array1.hpp"

// Text helpers of the solver's survey-data readers (KPR, DAT and data list
// files). These files come from the engine and from field instruments: lines
// may end in LF, CR LF or CR, numbers may be separated by blanks, tabs, the
// Unicode spaces a spreadsheet writes (U+00A0, U+2003, U+3000, ...) or commas. Anything the readers cannot take is a
// fatal condition whose message names the file, so a calculation never runs on half-read data.
namespace data_text {

// All lines of a text file without their terminators (LF, CR LF or a lone CR)
// and without a leading byte-order mark.
// A file that cannot be opened ends the process with "Cannot open <what>: <path>".
std::vector<std::string> read_lines(const std::string& path, std::string_view what);

// The text without white space (blanks, tabs, Unicode spaces) at either end.
std::string_view trim(std::string_view text);

// The numbers of one line: values separated by white space or commas, a
// slash ending the list (as in the solver's free-format reads), each read by
// fixed_format_io::parse_real. Returns the first piece that is not a finite
// number, or nothing when every piece is one.
std::optional<std::string> line_numbers(std::string_view line, std::vector<double>& out);

// The numbers of line `index` (from 0) of a file's lines, as line_numbers
// reads them; a piece that is no number ends the process with "Invalid number:
// <piece> in <file> at line <index + 1>".
std::vector<double> numbers(const std::vector<std::string>& lines, std::size_t index, std::string_view file);

// The first value of a text read as an integer, as a free-format read of one
// integer does (nothing when it is missing or not an integer).
std::optional<std::int32_t> first_integer(std::string_view text);
// The first value of a text read as a finite real.
std::optional<double> first_real(std::string_view text);
// The whole text, blanks and tabs around it removed, as an integer (optional
// sign and digits only).
std::optional<std::int32_t> whole_integer(std::string_view text);

// Replaces the file by the text (solver_files::replace: an existing file stays
// as it was unless the new one is complete). A failure ends the process with
// "Cannot write data file: <path> (<reason>)".
void write_file(const std::string& path, const std::string& text);

// The rows 1..n of a topography table sorted by x (column xcol) that a data
// file lists: the first row of each x. The solver's table may hold a file
// point and an electrode at one given x (converted to different horizontal
// positions); a surface has one height per position, and readers of the
// file reject a second one.
std::vector<std::ptrdiff_t> surface_rows(const Array2<double>& topo, std::int32_t n, std::int32_t xcol);

// Ends the process: "<message> in <file>".
[[noreturn]] void stop(std::string_view message, std::string_view file);

// Ends the process for a fault of the whole file: "<message> in <file>:
// <detail>", the message first, as readers and users match its start.
[[noreturn]] void stop(std::string_view message, std::string_view file, std::string_view detail);

// Ends the process for a fault of line `line` (counted from 1): "<message> in
// <file> at line <line>: <detail>" ("Invalid electrode in a.kpr at line 15:
// expected the electrode's number, x and z, found 2 numbers").
[[noreturn]] void stop_at(std::string_view message, std::string_view file, std::size_t line, std::string_view detail);

// Ends the process for line `line`, a data row after the `count` rows that
// line `count_line` announces: "More data rows than announced in <file> at
// line 41: line 5 announces 20 data rows; line 41 after them holds another".
// A wrong count would otherwise drop the last rows and take the next row's
// numbers for a topography block.
[[noreturn]] void more_rows_than_announced(std::string_view file, std::size_t line, std::size_t count_line,
                                           std::int64_t count);

// A piece of a file's text as a message quotes it: in quotation marks, its
// control characters written out, cut to 40 characters and "..." where longer.
std::string quoted(std::string_view text);

// "found 1 number", "found 3 numbers": what a short row of a file holds.
std::string found(std::size_t numbers);

// Whether the line holds at least `count` numbers and nothing else: a data
// row where a reader expects the line after the data rows to begin a
// topography block (or nothing).
bool holds_row(std::string_view line, std::size_t count);

// Ends the process for a topography row (index `row` of `lines`, from 0)
// without x and z, in the block whose count stands at index `count_line`:
// "Invalid topography in <file> at line <n>: ...". A single whole number on
// the block's first row is a count after a type line the reader took for the
// count, and the message says so, unless `type_line_read`: the reader has
// passed over a type line before the count.
[[noreturn]] void stop_topography(const std::vector<std::string>& lines, std::size_t count_line, std::size_t row,
                                  std::string_view file, bool type_line_read = false);

// Ends the process when a value of line `line` (counted from 1) has a fault
// (constants::position_fault and the like): "Value out of range at line <n>
// of <file>: <fault>".
void refuse(const std::optional<std::string>& fault, std::size_t line, std::string_view file);

// A point a file gives (an electrode or a topography point) and the line
// that gives it, counted from 1 (0: none of its own).
struct Given {
    double x, z;
    std::size_t line;
};

// The ground has one height at each position: two of the electrodes (in file
// order) at one x at two heights (both to the micrometre), where none of the
// topography block's x (`block_x`) stands to give the ground, end the process
// naming the file and both lines ("Two heights at one electrode position in
// <file> at line 17: electrodes at x 2 m on lines 16 and 17 stand at two
// heights, and no topography point there gives the ground").
void refuse_two_heights(const std::vector<Given>& electrodes, const std::vector<double>& block_x,
                        std::string_view file);

// The bounding box of a file's electrodes.
class Extent {
public:
    void add(double x, double z);
    // The box's diagonal, farther than any two electrodes lie apart (0 when empty).
    double diagonal() const;

private:
    bool empty_ = true;
    double xmin_ = 0.0, xmax_ = 0.0, zmin_ = 0.0, zmax_ = 0.0;
};

// Ends the process unless the electrodes lie at most 2147483647 spacings
// apart: a datum's level is the distance of its electrodes counted in whole
// spacings as a 32-bit number, so a spacing such as 1e-300 is refused where
// the file gives it ("Value out of range at line <n> of <file>: electrode
// spacing 1e-300 m is too small for electrodes 7 m apart (more than
// 2147483647 spacings)").
void refuse_spacing(double spacing, const Extent& electrodes, std::size_t line, std::string_view file);

// A value as a 32-bit integer, truncated toward zero. A value that is not a
// number or lies outside the 32-bit range ends the process ("<what> out of
// range in <file>") instead of giving an undefined integer.
std::int32_t truncate_checked(double value, std::string_view what, std::string_view file);

// A data file being composed line by line. Integer and fixed-point fields
// that would overflow (asterisks, which no reader accepts back) end the
// process with "<what> does not fit its field in <file>"; the file is
// written only when complete, replacing an existing one.
class FileText {
public:
    explicit FileText(std::string path) : path_(std::move(path)) {}
    // Iw and Fw.d fields.
    std::string i(std::int64_t value, int w, std::string_view what) const;
    std::string f(double value, int w, int d, std::string_view what) const;
    // A position or spacing: "F10.2" when that reads back as the same number,
    // else the shortest text that does, right-aligned in 10 characters (wider
    // with one leading blank). Lines of electrodes a few millimetres apart
    // would otherwise come back with coinciding electrodes.
    std::string position(double value, std::string_view what) const;
    void line(const std::string& text) {
        text_ += text;
        text_ += '\n';
    }
    void write() const { write_file(path_, text_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string text_;
};

}  // namespace data_text
