/*
 * Reads and writes a KPR survey file: a header of "key: value" lines, an "Electrode Position"
 * block of electrode rows, a "List" block of data rows whose column order the Data Pattern sets,
 * and an optional topography block. Reading fills the header strings, electrode_position and
 * rawdata, whose four electrode columns hold row numbers of the electrode block.
 * identify_order_kpr_pattern_dcr2d maps the pattern's names to column indices and flags.
 * check_geometry turns those row numbers into positions to refuse data that cannot measure
 * anything. Writing emits the same blocks but takes the rho and error columns from val and err, so
 * those must hold ndata entries first.
 */
#include "core/survey/ascii_dcr2d_kpr_datafile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/survey/data_factor_dcr2d.hpp"
#include "core/base/constants.hpp"
#include "core/base/data_text.hpp"
#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/base/string_utility.hpp"

namespace ascii_dcr2d_kpr_datafile {

namespace {

using data_text::stop;
using data_text::stop_at;
using string_utility::strlowcase;

// The blank-separated words of a text.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // Only blanks and tabs separate words, and a run of them yields no empty word: " ec1\t ep1 "
    // gives "ec1" and "ep1".
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// The column names of the pattern, in order, up to the first word that is none.
std::vector<std::string> pattern_columns(std::string_view pattern) {
    // The names a pattern may use; each word is compared with them after
    // string_utility::fixed_text with width 6.
    static const std::array<std::string_view, 8> names = {"ec1", "ec2", "ep1", "ep2", "err", "ip", "ip_err", "rho"};
    std::vector<std::string> out;
    for (const std::string& w : words(pattern)) {
        const std::string key = string_utility::fixed_text(w, 6);
        bool known = false;
        for (const auto n : names) known = known || key == n;
        // The first unknown word ends the list, so known words after it are dropped: "ec1 ec2 x
        // ep1" gives ec1 and ec2 only, and ncolumn then becomes 2.
        if (!known) break;
        out.push_back(key);
    }
    return out;
}

std::string lower_trimmed(std::string_view line) { return strlowcase(data_text::trim(line)); }

// Compares the column number c with the four electrode column indices set by
// identify_order_kpr_pattern_dcr2d.
bool is_electrode_column(const Kpr_file_rawdata_dcr2d& d, std::int32_t c) {
    return c == d.iec1 || c == d.iec2 || c == d.iep1 || c == d.iep2;
}

// What the value column c holds, for messages.
std::string value_name(const Kpr_file_rawdata_dcr2d& d, std::int32_t c) {
    // rho_type is compared without its trailing blanks. A column that is none of rho, err and ip
    // is named a chargeability error, and so is a later repeat of one of those names, since its
    // column was not taken.
    if (c == d.irho)
        return string_utility::trim_trailing(d.rho_type) == "resistance" ? "resistance" : "apparent resistivity";
    if (c == d.ierr) return "error";
    if (c == d.iip) return "chargeability";
    return "chargeability error";
}

// Both numbers of a position row (x, z) must lie within the bound.
void refuse_far_position(const std::vector<double>& v, std::size_t first, const char* what, std::size_t line,
                         const std::string& file) {
    data_text::refuse(constants::position_fault(v[first], std::string(what) + " x"), line, file);
    data_text::refuse(constants::position_fault(v[first + 1], std::string(what) + " z"), line, file);
}

// A datum whose electrodes cannot measure anything (two at one place, or a
// zero geometric factor) would give an infinite or undefined response. Datum
// i stands on line list_line + i.
void check_geometry(const Kpr_file_rawdata_dcr2d& d, std::int32_t code, std::size_t list_line) {
    const std::int32_t ncur = param_dcr2d::celec(code);
    const std::int32_t npot = param_dcr2d::nelec(code) - ncur;
    // Only the first ncur of ec1, ec2 and the first npot of ep1, ep2 are read, so an array with
    // one current electrode uses ec1 alone.
    const std::array<std::int32_t, 2> cc = {d.iec1, d.iec2}, pc = {d.iep1, d.iep2};
    std::vector<std::array<double, 2>> c(static_cast<std::size_t>(ncur)), p(static_cast<std::size_t>(npot));
    const auto at = [&d](double number) {
        // The electrode number, already checked to be a whole number from 1 to nelectrode, picks a
        // row of electrode_position; that row's columns 2 and 3 give x and z.
        const auto r = static_cast<std::ptrdiff_t>(number);
        return std::array<double, 2>{d.electrode_position(r, 2), d.electrode_position(r, 3)};
    };
    for (std::int32_t i = 1; i <= d.ndata; ++i) {
        for (std::size_t j = 0; j < c.size(); ++j) c[j] = at(d.rawdata(i, cc[j]));
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = at(d.rawdata(i, pc[k]));
        if (const auto fault = data_factor_dcr2d::geometry_fault(c, p))
            stop_at(fault->message + " at datum " + std::to_string(i), d.file_name,
                    list_line + static_cast<std::size_t>(i), fault->detail);
    }
}

}  // namespace

// Sets each column index and its flag from the position (from 1) of the name's first occurrence in
// the pattern; ncolumn counts the known names before the first unknown word, so "ec1 ec2 ep1 ep2
// rho ec1" gives iec1 = 1 and ncolumn = 6. Flags are only set here, never cleared, so a name whose
// flag is already 1 keeps its earlier column.
void identify_order_kpr_pattern_dcr2d(Kpr_file_rawdata_dcr2d& d) {
    const std::vector<std::string> cols = pattern_columns(d.data_pattern);
    for (std::size_t k = 0; k < cols.size(); ++k) {
        const auto pos = static_cast<std::int32_t>(k + 1);
        const std::string& c = cols[k];
        // A name the pattern repeats is the column of its first occurrence,
        // as the engine reads the file.
        const auto take = [&](const char* name, std::int32_t& column, std::int32_t& flag) {
            if (c == name && flag == 0) column = pos, flag = 1;
        };
        take("ec1", d.iec1, d.fec1);
        take("ec2", d.iec2, d.fec2);
        take("ep1", d.iep1, d.fep1);
        take("ep2", d.iep2, d.fep2);
        take("rho", d.irho, d.frho);
        take("err", d.ierr, d.ferr);
        take("ip", d.iip, d.fip);
        take("ip_err", d.iip_err, d.fip_err);
    }
    d.ncolumn = static_cast<std::int32_t>(cols.size());
}

// Turns the header strings into codes through param_dcr2d. read_dcr2d_kpr_datafile does not set
// array_code, so this must run before setup_kpr_data_vector_dcr2d, which sizes tx_index and
// rx_index from it.
void Kpr_file_rawdata_dcr2d::extract_dcr2d_kpr_datafile() {
    array_code = param_dcr2d::get_arraytype(array_type);
    measure_index = param_dcr2d::get_measure_index(rho_type);
    position_type_index = param_dcr2d::get_position_type_index(position_type);
}

// Sizes val, err, geo_k and level to ndata entries, tx_index to celec rows and rx_index to the
// remaining electrodes of array_code, one column per datum, all zero.
void Kpr_file_rawdata_dcr2d::setup_kpr_data_vector_dcr2d() {
    const std::int32_t n = ndata;
    const std::int32_t nc = param_dcr2d::celec(array_code);
    val.allocate(n, 0.0);
    err.allocate(n, 0.0);
    geo_k.allocate(n, 0.0);
    level.allocate(n, 0);
    tx_index.allocate(nc, n, 0);
    rx_index.allocate(param_dcr2d::nelec(array_code) - nc, n, 0);
}

void Kpr_file_rawdata_dcr2d::read_dcr2d_kpr_datafile() {
    const std::string& file = file_name;
    const std::vector<std::string> lines = data_text::read_lines(file, "data file");
    const std::size_t nlines = lines.size();

    // Header: key, colon, value lines up to the first line that is none. A
    // key the header does not know (an instrument's own "Operator:" line) is
    // passed over, as the engine passes it over.
    bool have_spacing = false;
    // Where the keys the blocks depend on stand (0: absent).
    std::size_t spacing_line = 0, ndata_line = 0, nelectrode_line = 0, pattern_line = 0, array_line = 0;
    std::string spacing_text, ndata_text, nelectrode_text, array_text;
    // Where the three type keys stand (0: absent) and their values as written.
    std::array<std::size_t, 3> type_line = {0, 0, 0};
    std::array<std::string, 3> type_text;
    enum { survey_key, rho_key, position_key };
    std::size_t unknown_line = 0;  // the first header line whose key is none of the header's (0: none)
    // Each key's first line and value as written. A key given twice with two
    // values is refused, naming both lines: which of them the file means is
    // not for a reader to guess (the engine refuses the file alike).
    std::map<std::string, std::pair<std::size_t, std::string>> seen;
    // i outlives the loop: it ends as the index of the first line that is not a header line, or
    // nlines when every line is one.
    std::size_t i = 0;
    for (; i < nlines; ++i) {
        const std::string& line = lines[i];
        // Colons at the very start of a line come before its key.
        const std::size_t start = std::min(line.find_first_not_of(':'), line.size());
        const std::size_t colon = line.find(':', start);
        if (colon == std::string::npos) break;
        // The key is trimmed and lowercased, so "Survey Type" and "SURVEY TYPE" are one key; value
        // is the lowercased text the fields keep, and given keeps the text as written for
        // messages.
        const std::string_view written = data_text::trim(std::string_view(line).substr(start, colon - start));
        const std::string key = strlowcase(written);
        const std::string value = lower_trimmed(std::string_view(line).substr(colon + 1));
        const std::string given(data_text::trim(std::string_view(line).substr(colon + 1)));
        // Two lines of one key are refused only when their written values differ, case counted:
        // "DCR2D" and "dcr2d" differ, while an exact repeat is accepted and read again.
        if (const auto [at, added] = seen.try_emplace(key, i + 1, given); !added && at->second.second != given)
            stop_at("Repeated KPR header key", file, i + 1,
                    data_text::quoted(written) + " stands on lines " +
                        std::to_string(at->second.first) + " and " + std::to_string(i + 1) + " with two values, " +
                        data_text::quoted(at->second.second) + " and " + data_text::quoted(given));
        const auto keep_type = [&](int k) {
            type_line[k] = i + 1;
            type_text[k] = given;
        };
        if (key == "array type") {
            array_type = value;
            array_line = i + 1, array_text = given;
        } else if (key == "data pattern") {
            data_pattern = value;
            pattern_line = i + 1;
        } else if (key == "electrode spacing") {
            spacing_line = i + 1, spacing_text = given;
            double v = 0.0;
            // A spacing that parses is bounded at once; one that is missing, unreadable or not
            // above 0 is refused after the header loop.
            have_spacing = fixed_format_io::parse_real(data_text::trim(value), v);
            if (have_spacing) {
                data_text::refuse(constants::position_fault(v, "electrode spacing"), i + 1, file);
                electrode_spacing = v;
            }
        } else if (key == "error include") {
            error_include = string_utility::fixed_text(value, 3);
        } else if (key == "ip include") {
            ip_include = string_utility::fixed_text(value, 3);
        } else if (key == "number of data") {
            ndata_line = i + 1, ndata_text = given;
            // An unreadable count is stored as 0, which the check after the header refuses as less
            // than 1.
            ndata = data_text::whole_integer(value).value_or(0);
        } else if (key == "number of electrode") {
            nelectrode_line = i + 1, nelectrode_text = given;
            nelectrode = data_text::whole_integer(value).value_or(0);
        } else if (key == "position type") {
            position_type = string_utility::fixed_text(value, 15);
            keep_type(position_key);
        } else if (key == "profile name") {
            profile_name = value;
        } else if (key == "rho type") {
            rho_type = string_utility::fixed_text(value, 11);
            keep_type(rho_key);
        } else if (key == "survey type") {
            survey_type = value;
            keep_type(survey_key);
        } else if (unknown_line == 0) {
            unknown_line = i + 1;
        }
    }

    // A key the header lacks is told at the first line with a key the header
    // does not know, which may stand in its place, else at the line where the
    // header ends.
    const auto stop_missing = [&](const std::string& message, const char* key) {
        // When no line ended the header (i equals nlines), the fault is told at the file's last
        // line.
        if (i >= nlines)
            stop_at(message, file, nlines,
                    "the file ends within its header, without a \"" + std::string(key) + "\" line");
        const std::string header = "the header" + (i > 0 ? " (lines 1 to " + std::to_string(i) + ")" : std::string());
        if (unknown_line != 0)
            stop_at(message, file, unknown_line,
                    data_text::quoted(data_text::trim(lines[unknown_line - 1])) + " has no key of the header, and " +
                        header + " has no \"" + key + "\" line");
        stop_at(message, file, i + 1, header + " ends without a \"" + key + "\" line");
    };
    // A type key that is absent is told as missing; one that is present is told at its own line
    // with its text as written.
    const auto incorrect = [&](int k, const char* what, const char* key, const char* expected) {
        const std::string message = std::string("Incorrect ") + what + " type";
        if (type_line[k] == 0) stop_missing(message, key);
        stop_at(message, file, type_line[k], "\"" + type_text[k] + "\" is not " + expected);
    };
    // survey_type holds the lowercased value, so "DCR2D" as written passes.
    if (survey_type != "dcr2d") incorrect(survey_key, "survey", "Survey Type", "DCR2D");
    if (rho_type != "resistivity" && rho_type != "resistance")
        incorrect(rho_key, "rho", "RHO Type", "resistivity or resistance");
    if (position_type != "along surface" && position_type != "true horizon" && position_type != "as" &&
        position_type != "th")
        incorrect(position_key, "position", "Position Type", "along surface, true horizon, as or th");

    // Values the blocks below depend on; a file without them cannot be read.
    const std::string incomplete = "Incomplete KPR header";
    // A header that runs to the end of the file leaves no room for the "Electrode Position" line.
    if (i >= nlines) stop_missing(incomplete, "Electrode Position");
    if (spacing_line == 0) stop_missing(incomplete, "Electrode Spacing");
    if (!have_spacing || !(electrode_spacing > 0.0))
        stop_at(incomplete, file, spacing_line,
                "Electrode Spacing " + data_text::quoted(spacing_text) + " is not a finite number greater than 0");
    // Both counts must be at least 1; an unreadable count was stored as 0 and fails here too.
    for (const auto& [line, text, value, key] :
         {std::tuple{ndata_line, ndata_text, ndata, "Number of Data"},
          std::tuple{nelectrode_line, nelectrode_text, nelectrode, "Number of Electrode"}}) {
        if (line == 0) stop_missing(incomplete, key);
        if (value < 1)
            stop_at(incomplete, file, line,
                    std::string(key) + " " + data_text::quoted(text) + " is not a whole number of at least 1");
    }
    if (pattern_line == 0) stop_missing(incomplete, "Data Pattern");
    const std::int32_t code = param_dcr2d::get_arraytype(array_type);
    // Codes outside 1 to 15, or with no electrodes in param_dcr2d, are refused; an absent Array
    // Type key is told as missing.
    if (code < 1 || code > 15 || param_dcr2d::nelec(code) == 0) {
        if (array_line == 0) stop_missing("Unsupported KPR array", "Array Type");
        stop_at("Unsupported KPR array", file, array_line,
                "Array Type " + data_text::quoted(array_text) + " is none of the arrays the solver reads");
    }

    // The electrode rows follow the "Electrode Position" line, which in an
    // engine-written file is the line after the blank line that ends the header.
    while (i < nlines && lower_trimmed(lines[i]) != "electrode position") {
        if (lower_trimmed(lines[i]) == "list")
            stop_at(incomplete, file, i + 1, "\"List\" comes before the \"Electrode Position\" line");
        ++i;
    }
    // On entry i is the marker's index and the rows must all lie after it: with the marker at
    // index 10 of 14 lines, 3 rows fit (indices 11 to 13) and 4 run past the end.
    const auto block_fits = [&](const char* marker, std::int32_t rows, const char* what) {
        if (i >= nlines) stop(incomplete, file, std::string("no line \"") + marker + "\"");
        if (i + static_cast<std::size_t>(rows) >= nlines)
            stop_at(incomplete, file, i + 1,
                    "the " + std::to_string(rows) + " " + what + " after \"" + marker +
                        "\" run past the end of the file at line " + std::to_string(nlines));
    };
    block_fits("Electrode Position", nelectrode, "electrode rows");
    // One-based line of the marker.
    electrode_line = i + 1;
    electrode_position.allocate(nelectrode, 3, 0.0);
    data_text::Extent extent;
    for (std::int32_t r = 1; r <= nelectrode; ++r) {
        // i is advanced to the row's index first, so i + 1 is its one-based line in messages.
        const std::vector<double> v = data_text::numbers(lines, ++i, file);
        if (v.size() < 3)
            stop_at("Invalid electrode", file, i + 1,
                    "expected the electrode's number, x and z, " + data_text::found(v.size()));
        refuse_far_position(v, 1, "electrode", i + 1, file);
        // All three numbers are kept; column 1 is written back by write_dcr2d_kpr_datafile, but
        // data rows refer to an electrode by its row in this block, not by that number.
        for (int c = 1; c <= 3; ++c) electrode_position(r, c) = v[static_cast<std::size_t>(c - 1)];
        extent.add(v[1], v[2]);
    }
    data_text::refuse_spacing(electrode_spacing, extent, spacing_line, file);
    // rows_at_zero stays true only when every electrode of the block stands at z = 0.
    rows_at_zero = true;
    for (std::int32_t r = 1; r <= nelectrode; ++r) rows_at_zero = rows_at_zero && electrode_position(r, 3) == 0.0;

    // Sets the column indices and ncolumn; columns repeats the pattern's known names so messages
    // can name a column by its position.
    identify_order_kpr_pattern_dcr2d(*this);
    const std::vector<std::string> columns = pattern_columns(data_pattern);
    const std::array<std::pair<std::int32_t, const char*>, 5> needed = {
        {{fec1, "ec1"}, {fec2, "ec2"}, {fep1, "ep1"}, {fep2, "ep2"}, {frho, "rho"}}};
    // The four electrode columns and rho are required; err, ip and ip_err may be left out.
    for (const auto& [flag, name] : needed)
        if (flag != 1)
            stop_at(std::string("Missing KPR ") + name, file, pattern_line,
                    "the Data Pattern has no " + string_utility::strupcase(name) + " column");

    // Moves past the last electrode row; any lines before a "List" line are passed over.
    ++i;
    while (i < nlines && lower_trimmed(lines[i]) != "list") ++i;
    block_fits("List", ndata, "data rows");
    // One-based line of "List", so datum r stands on line list_line + r.
    const std::size_t list_line = i + 1;
    rawdata.allocate(ndata, ncolumn, 0.0);
    for (std::int32_t r = 1; r <= ndata; ++r) {
        const std::vector<double> v = data_text::numbers(lines, ++i, file);
        // v.size() is the index from 0 of the first missing column: 5 numbers under a 6-column
        // pattern name columns[5]. Numbers past ncolumn are ignored.
        if (v.size() < static_cast<std::size_t>(ncolumn))
            stop_at("Missing KPR " + columns[v.size()], file, i + 1,
                    string_utility::strupcase(columns[v.size()]) + " is column " + std::to_string(v.size() + 1) +
                        " of the Data Pattern, " + data_text::found(v.size()));
        for (std::int32_t c = 1; c <= ncolumn; ++c) {
            const double x = v[static_cast<std::size_t>(c - 1)];
            // An electrode number is a row of the Electrode Position block.
            if (is_electrode_column(*this, c)) {
                // NaN fails every comparison here, so it is refused along with fractional and
                // out-of-range numbers.
                if (!(x >= 1.0 && x <= nelectrode && x == std::trunc(x)))
                    stop_at("Invalid electrode", file, i + 1,
                            string_utility::strupcase(columns[static_cast<std::size_t>(c - 1)]) + " " +
                                fixed_format_io::shortest(x) + " is not an electrode number from 1 to " +
                                std::to_string(nelectrode));
            } else {
                data_text::refuse(constants::data_value_fault(x, value_name(*this, c)), i + 1, file);
            }
            rawdata(r, c) = x;
        }
    }
    // Checked with the array code from Array Type; every electrode number is valid by now, so each
    // indexes a row of electrode_position.
    check_geometry(*this, code, list_line);
    data_lines[0] = list_line + 1;
    data_lines[1] = list_line + static_cast<std::size_t>(ndata);
    row_lines.clear();
    for (std::size_t line = data_lines[0]; line <= data_lines[1]; ++line) row_lines.push_back(line);

    // Topography: a count line and that many rows of x and z. A count that is
    // missing, not positive, or larger than the lines left means none.
    ntopo = 0;
    topo_line = 0;
    topo.deallocate();
    // ++i moves to the line after the last data row; if that line holds a row of ncolumn numbers,
    // more rows stand than "Number of Data" announced, and that key's line is named.
    if (++i < nlines && data_text::holds_row(lines[i], static_cast<std::size_t>(ncolumn)))
        data_text::more_rows_than_announced(file, i + 1, ndata_line, ndata);
    if (i < nlines) {
        // The count stands alone on its line, as in a DAT file.
        const std::int32_t t = data_text::whole_integer(lines[i]).value_or(0);
        // The t rows must fit after the count line: with the count at index 20 of 23 lines, t = 2
        // is read and t = 3 means no topography.
        if (t > 0 && i + static_cast<std::size_t>(t) < nlines) {
            const std::size_t count_line = i;
            topo.allocate(t, 2, 0.0);
            for (std::int32_t r = 1; r <= t; ++r) {
                const std::vector<double> v = data_text::numbers(lines, ++i, file);
                // A row with fewer than two numbers is reported through stop_topography, given the
                // count's index.
                if (v.size() < 2) data_text::stop_topography(lines, count_line, i, file);
                refuse_far_position(v, 0, "topography", i + 1, file);
                topo(r, 1) = v[0];
                topo(r, 2) = v[1];
            }
            ntopo = t;
            // One-based line of the count.
            topo_line = count_line + 1;
        }
    }
}

void Kpr_file_rawdata_dcr2d::write_dcr2d_kpr_datafile(const std::string& filename) const {
    data_text::FileText out(filename);
    // Electrode numbers pass through data_text::truncate_checked and are written as integers of
    // width w.
    const auto electrode = [&out](double number, int w) {
        return out.i(data_text::truncate_checked(number, "Electrode number", out.path()), w, "Electrode number");
    };
    const auto trailing = [](const std::string& s) { return std::string(string_utility::trim_trailing(s)); };

    // Keys are written in this fixed order and case; values read from a file were lowercased by
    // the reader and are written so, minus trailing blanks.
    out.line("Survey Type: " + trailing(survey_type));
    out.line("Profile Name: " + trailing(profile_name));
    out.line("Array Type: " + trailing(array_type));
    out.line("Electrode Spacing: " + out.position(electrode_spacing, "Electrode spacing"));
    out.line("Number of Data: " + out.i(ndata, 6, "Number of data"));
    out.line("Number of Electrode: " + out.i(nelectrode, 4, "Number of electrodes"));
    out.line("Rho Type: " + trailing(rho_type));
    out.line("IP Include: " + trailing(ip_include));
    out.line("Error Include: " + trailing(error_include));
    out.line("Position Type: " + trailing(position_type));
    out.line("Data Pattern: " + trailing(data_pattern));
    // The reader finds each marker by name whatever stands before it, so these blank lines only
    // keep the engine's layout.
    out.line("");
    out.line("Electrode Position");
    for (std::int32_t r = 1; r <= nelectrode; ++r)
        out.line(electrode(electrode_position(r, 1), 4) + out.position(electrode_position(r, 2), "Electrode x") +
                 out.position(electrode_position(r, 3), "Electrode z"));
    out.line("");
    out.line("List");
    for (std::int32_t r = 1; r <= ndata; ++r) {
        std::string row;
        for (std::int32_t c = 1; c <= ncolumn; ++c) {
            if (is_electrode_column(*this, c)) {
                row += electrode(rawdata(r, c), 5);
            } else {
                // The rho and err columns come from val and err, so the values written are those
                // the solver holds; other value columns are copied from rawdata.
                const double v = c == irho ? val(r) : c == ierr ? err(r) : rawdata(r, c);
                row += ' ' + fixed_format_io::format_es(v, 15, 5);
            }
        }
        out.line(row);
    }
    // With no points no count line is written, which the reader takes as no topography.
    if (ntopo != 0) {
        // Once topo has three or more columns, x is read from column 3, else from column 1;
        // data_text::surface_rows picks the rows written, and the count written is their number,
        // not ntopo.
        const std::int32_t xcol = topo.cols() >= 3 ? 3 : 1;
        const std::vector<std::ptrdiff_t> rows = data_text::surface_rows(topo, ntopo, xcol);
        out.line(out.i(static_cast<std::int64_t>(rows.size()), 4, "Number of topography points"));
        for (const std::ptrdiff_t r : rows)
            out.line(out.position(topo(r, xcol), "Topography x") + out.position(topo(r, 2), "Topography z"));
    }
    out.write();
}

}  // namespace ascii_dcr2d_kpr_datafile
