/*
 * Reads text data files into lines and numbers, and turns each fault found in them into one stop
 * message naming the file and, where known, the line. read_lines loads a whole file, refuses wide
 * encodings and binary content, and splits it at any line break; line_numbers and the first_ and
 * whole_ readers then split lines into pieces at blanks and commas, up to a slash. The stop,
 * stop_at, refuse and more_rows_than_announced helpers all end in fatal_stop, and checks such as
 * refuse_two_heights, refuse_spacing and truncate_checked use them. FileText formats fixed-width
 * fields for writing and refuses a value that does not fit.
 */
#include "core/base/data_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

#include "core/base/fatal.hpp"
#include "core/base/solver_files.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/maths.hpp"
#include "core/base/string_utility.hpp"

namespace data_text {

namespace {

// The pieces of a line up to a slash: runs of characters between separators
// (white space, string_utility::white_space_length, and commas).
std::vector<std::string_view> pieces(std::string_view line) {
    std::vector<std::string_view> out;
    const std::size_t slash = line.find('/');
    // Everything from the first slash on is dropped. Example: "1.5, 2 /note" keeps "1.5, 2 " and
    // gives the pieces "1.5" and "2".
    if (slash != std::string_view::npos) line = line.substr(0, slash);
    const auto separator = [&](std::size_t k) -> std::size_t {
        return line[k] == ',' ? 1 : string_utility::white_space_length(line, k);
    };
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t start = i;
        while (i < line.size() && separator(i) == 0) ++i;
        // Empty runs are not kept, so ",," or a comma beside a blank adds no piece: "1,,2" gives
        // two pieces.
        if (i > start) out.push_back(line.substr(start, i - start));
        if (i < line.size()) i += separator(i);
    }
    return out;
}

std::optional<std::int32_t> as_int32(std::string_view piece) {
    std::int64_t v = 0;
    if (!fixed_format_io::parse_integer(piece, v)) return std::nullopt;
    // Values that parse but lie outside std::int32_t give nothing, just as text that does not
    // parse.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// The text with its control characters written out ("1.0\x00" for a NUL
// byte): a NUL would end the message where it stands.
std::string visible(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        char code[8];
        // Each such byte becomes four characters, "\x" and two upper-case hex digits.
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        out += code;
    }
    return out;
}

// Control characters that no text line holds: all below the blank but tab,
// the line breaks, vertical tab and form feed, and DEL.
bool control_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Tab, line feed, vertical tab, form feed and carriage return fall inside the excluded span
    // and so pass.
    return (b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F;
}

// Text in UTF-16 or UTF-32 (a byte-order mark, or ASCII text with a NUL
// beside every character), which the readers would see as bytes between NULs,
// and the bytes of a program or a picture (control characters 1 % or more of
// them) end the process in words, naming the file and, for the latter, the
// line of the first control character.
void refuse_unless_text(std::string_view text, const std::string& path) {
    const auto starts = [&](std::string_view mark) { return text.substr(0, mark.size()) == mark; };
    // Only the first 100 byte pairs are sampled. nul_second counts pairs of a character then NUL,
    // nul_first pairs of NUL then a character.
    std::size_t pairs = std::min<std::size_t>(text.size() / 2, 100), nul_second = 0, nul_first = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        nul_second += text[2 * k] != '\0' && text[2 * k + 1] == '\0';
        nul_first += text[2 * k] == '\0' && text[2 * k + 1] != '\0';
    }
    // Example: "A\0B\0" gives 2 pairs, nul_second 2 and nul_first 0, so 2 * 2 >= 2 and the text is
    // taken as UTF-16. One pattern must fill at least half the pairs while the other never occurs.
    const bool bare_utf16 =
        pairs >= 2 && std::max(nul_first, nul_second) * 2 >= pairs && std::min(nul_first, nul_second) == 0;
    using namespace std::string_view_literals;
    // The UTF-32 marks are tested first because the 4-byte little-endian mark begins with the
    // 2-byte UTF-16 one.
    const char* wide = starts("\xFF\xFE\0\0"sv) || starts("\0\0\xFE\xFF"sv)         ? "UTF-32"
                       : starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv) || bare_utf16 ? "UTF-16"
                                                                                    : nullptr;
    if (wide)
        stop("Unsupported text encoding", path,
             std::string("the file is ") + wide + " text; save it as UTF-8 or plain text");
    const auto controls = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), control_byte));
    // Refused at 1 % or more: 10 control bytes in 1000 give 1000, which is not below 1000, so the
    // file is refused; 9 pass.
    if (controls == 0 || controls * 100 < text.size()) return;
    const std::size_t first =
        static_cast<std::size_t>(std::find_if(text.begin(), text.end(), control_byte) - text.begin());
    std::size_t line = 1;
    for (std::size_t i = 0; i < first; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && text[i + 1] != '\n')) ++line;
    stop_at("Not a text file", path, line,
            std::to_string(std::max<std::size_t>(1, controls * 100 / text.size())) +
                " % of its bytes are control characters (the first, " + visible(text.substr(first, 1)) +
                ", on this line), as in a program or a picture rather than text");
}

}  // namespace

std::vector<std::string> read_lines(const std::string& path, std::string_view what) {
    // A folder opens as a stream but its first read throws; a FIFO blocks the
    // open, and a device such as /dev/zero never ends.
    std::error_code ec;
    // The error_code overload keeps a failing exists test from throwing; a path that does not
    // exist falls through to the open below and its message.
    if (std::filesystem::exists(path, ec) && !solver_files::is_regular_file(path))
        fatal_stop("Cannot open " + std::string(what) + ": " + path + " (not a regular file)");
    std::ifstream in(path, std::ios::binary);
    if (!in) fatal_stop("Cannot open " + std::string(what) + ": " + path);
    // Binary mode keeps carriage returns so that the split below sees them.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    // A byte-order mark is not part of the first line.
    std::size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    refuse_unless_text(std::string_view(text).substr(start), path);
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.emplace_back(text, start, i - start);
        // CR LF is one break, and lone CR and lone LF are one each. Example: "a\r\nb\n" gives "a"
        // and "b"; "a\n\nb" gives "a", "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A last line without a break is kept; a trailing break adds no empty line.
    if (start < text.size()) lines.emplace_back(text, start);
    return lines;
}

std::string_view trim(std::string_view text) { return string_utility::trim_white_space(text); }

// On a bad piece, out holds the values before it and that piece is handed back. Infinities and NaN
// count as bad, and a line with no pieces gives an empty out and nothing.
std::optional<std::string> line_numbers(std::string_view line, std::vector<double>& out) {
    out.clear();
    for (const std::string_view p : pieces(line)) {
        double v = 0.0;
        if (!fixed_format_io::parse_real(p, v) || !std::isfinite(v)) return std::string(p);
        out.push_back(v);
    }
    return std::nullopt;
}

std::vector<double> numbers(const std::vector<std::string>& lines, std::size_t index, std::string_view file) {
    std::vector<double> v;
    // index counts from 0, and the message counts lines from 1.
    if (const auto bad = line_numbers(lines[index], v))
        fatal_stop("Invalid number: " + visible(*bad) + " in " + std::string(file) + " at line " +
                   std::to_string(index + 1));
    return v;
}

std::optional<std::int32_t> first_integer(std::string_view text) {
    const auto p = pieces(text);
    if (p.empty()) return std::nullopt;
    // Only the first piece is read; what follows it on the line is not looked at.
    return as_int32(p.front());
}

std::optional<double> first_real(std::string_view text) {
    const auto p = pieces(text);
    double v = 0.0;
    if (p.empty() || !fixed_format_io::parse_real(p.front(), v) || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The trimmed text goes to the parse as a whole, unlike first_integer, which takes only its first
// piece.
std::optional<std::int32_t> whole_integer(std::string_view text) { return as_int32(trim(text)); }

void write_file(const std::string& path, const std::string& text) {
    const solver_files::Outcome written = solver_files::replace(path, text);
    // The message comes from solver_files::message, with the outcome of the replace.
    if (!written) fatal_stop(solver_files::message("Cannot write data file: ", path, written));
}

// Rows count from 1. Only the first row of each run of equal x in consecutive rows is kept: x 0,
// 0, 5, 5, 5, 10 gives rows 1, 3, 6. A repeat of an x after a different one is kept again.
std::vector<std::ptrdiff_t> surface_rows(const Array2<double>& topo, std::int32_t n, std::int32_t xcol) {
    std::vector<std::ptrdiff_t> rows;
    for (std::ptrdiff_t r = 1; r <= n; ++r)
        if (rows.empty() || topo(r, xcol) != topo(rows.back(), xcol)) rows.push_back(r);
    return rows;
}

void stop_topography(const std::vector<std::string>& lines, std::size_t count_line, std::size_t row,
                     std::string_view file, bool type_line_read) {
    std::vector<double> v;
    line_numbers(lines[row], v);
    std::string detail = "x and z expected";
    // count_line and row are 0-based. The hint is given only when no type line was read and the
    // row just after the count holds a single whole number of at least 1. Example: lines "2", "5",
    // "0 10" read "2" as the count and "5" as a point, so the message says that "5" was taken as
    // the first point.
    if (!type_line_read && row == count_line + 1 && v.size() == 1 && v[0] >= 1.0 && v[0] == std::trunc(v[0])) {
        detail = "line " + std::to_string(count_line + 1) + " (" + std::string(trim(lines[count_line])) +
                 ") is read as the number of topography points, and line " + std::to_string(row + 1) + " (" +
                 std::string(trim(lines[row])) + ") as its first point; a type line before the count is not read";
    }
    fatal_stop("Invalid topography in " + std::string(file) + " at line " + std::to_string(row + 1) + ": " + detail);
}

void stop(std::string_view message, std::string_view file) {
    fatal_stop(std::string(message) + " in " + std::string(file));
}

void stop(std::string_view message, std::string_view file, std::string_view detail) {
    fatal_stop(std::string(message) + " in " + std::string(file) + ": " + std::string(detail));
}

void stop_at(std::string_view message, std::string_view file, std::size_t line, std::string_view detail) {
    fatal_stop(std::string(message) + " in " + std::string(file) + " at line " + std::to_string(line) + ": " +
               std::string(detail));
}

void more_rows_than_announced(std::string_view file, std::size_t line, std::size_t count_line, std::int64_t count) {
    // line and count_line are shown as given, and the wording turns singular for a count of 1.
    stop_at("More data rows than announced", file, line,
            "line " + std::to_string(count_line) + " announces " + std::to_string(count) +
                (count == 1 ? " data row; line " : " data rows; line ") + std::to_string(line) +
                " after them holds another");
}

std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 40;
    std::size_t cut = text.size();
    if (cut > longest) {
        cut = longest;
        // Cut between characters, not inside one.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    return '"' + visible(text.substr(0, cut)) + (cut < text.size() ? "..." : "") + '"';
}

std::string found(std::size_t numbers) {
    return "found " + std::to_string(numbers) + (numbers == 1 ? " number" : " numbers");
}

bool holds_row(std::string_view line, std::size_t count) {
    std::vector<double> v;
    // True only when every piece is a finite number and there are at least count of them; extra
    // numbers are allowed.
    return !line_numbers(line, v) && v.size() >= count;
}

void refuse(const std::optional<std::string>& fault, std::size_t line, std::string_view file) {
    if (fault)
        fatal_stop("Value out of range at line " + std::to_string(line) + " of " + std::string(file) + ": " + *fault);
}

void refuse_two_heights(const std::vector<Given>& electrodes, const std::vector<double>& block_x,
                        std::string_view file) {
    // Electrodes are grouped by x rounded through maths::micrometre; the first electrode at each x
    // stands for that position.
    std::map<double, Given> first;  // by x to the micrometre
    for (const Given& e : electrodes) {
        const double at = maths::micrometre(e.x);
        // Where a topography block point shares this x, the ground is known and differing
        // electrode heights are let through.
        if (std::any_of(block_x.begin(), block_x.end(), [at](double x) { return maths::micrometre(x) == at; }))
            continue;  // the block's point gives the ground there
        const auto [it, added] = first.try_emplace(at, e);
        // A later electrode at the same x with the same rounded z passes; the first one at another
        // z stops, naming one line or both.
        if (added || maths::micrometre(it->second.z) == maths::micrometre(e.z)) continue;
        const std::string lines = it->second.line == e.line
                                      ? "line " + std::to_string(e.line)
                                      : "lines " + std::to_string(it->second.line) + " and " + std::to_string(e.line);
        stop_at("Two heights at one electrode position", file, e.line,
                "electrodes at x " + fixed_format_io::shortest(at) + " m on " + lines +
                    " stand at two heights, and no topography point there gives the ground");
    }
}

void Extent::add(double x, double z) {
    // The first point sets both bounds, so no sentinel values enter min or max.
    if (empty_) {
        xmin_ = xmax_ = x;
        zmin_ = zmax_ = z;
        empty_ = false;
        return;
    }
    xmin_ = std::min(xmin_, x);
    xmax_ = std::max(xmax_, x);
    zmin_ = std::min(zmin_, z);
    zmax_ = std::max(zmax_, z);
}

// Example: points (0, 0) and (30, 40) give 50; an empty extent gives 0.
double Extent::diagonal() const { return empty_ ? 0.0 : std::hypot(xmax_ - xmin_, zmax_ - zmin_); }

void refuse_spacing(double spacing, const Extent& electrodes, std::size_t line, std::string_view file) {
    constexpr double max_spacings = 2147483647.0;
    const double extent = electrodes.diagonal();
    // The number of spacings across the electrodes' extent must fit in std::int32_t. Example: a
    // spacing of 0.001 m allows about 2147 km, so electrodes 3000 km apart are refused; a spacing
    // of 0 passes only an extent of 0.
    if (extent <= max_spacings * spacing) return;
    char text[96];
    std::snprintf(text, sizeof text, "electrode spacing %g m is too small for electrodes %g m apart", spacing, extent);
    refuse(std::string(text) + " (more than 2147483647 spacings)", line, file);
}

std::int32_t truncate_checked(double value, std::string_view what, std::string_view file) {
    // Truncation is toward zero: 2147483647.9 becomes 2147483647 and passes, while -2147483648.5
    // becomes -2147483648 and also passes.
    const double t = std::trunc(value);
    // Both bounds are exact doubles; NaN fails the test.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) stop(std::string(what) + " out of range", file);
    return static_cast<std::int32_t>(t);
}

namespace {

const std::string& fitted(const std::string& field, std::string_view what, std::string_view file) {
    // A '*' anywhere in the formatted field is taken as a value that did not fit it, and the write
    // stops naming what and the file.
    if (field.find('*') != std::string::npos) stop(std::string(what) + " does not fit its field", file);
    return field;
}

}  // namespace

std::string FileText::i(std::int64_t value, int w, std::string_view what) const {
    // path_ names the file being written in any stop message.
    return fitted(fixed_format_io::format_i(value, w), what, path_);
}

std::string FileText::f(double value, int w, int d, std::string_view what) const {
    return fitted(fixed_format_io::format_f(value, w, d), what, path_);
}

std::string FileText::position(double value, std::string_view what) const {
    // A value that is no number keeps the fixed form and is refused there.
    if (!std::isfinite(value)) return f(value, 10, 2, what);
    // A finite value is handed to round_trip with its 10.2 form and the width 10; it does not go
    // through the '*' check.
    return fixed_format_io::round_trip(fixed_format_io::format_f(value, 10, 2), value, 10);
}

}  // namespace data_text
