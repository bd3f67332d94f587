#include "core/survey/ascii_dcr2d_dat_datafile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <string_view>
#include <vector>

#include "core/survey/data_factor_dcr2d.hpp"
#include "core/base/constants.hpp"
#include "core/base/data_text.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/maths.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/base/string_utility.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace ascii_dcr2d_dat_datafile {

namespace {

using data_text::stop;
using data_text::stop_at;

using constants::data_value_fault;
using constants::position_fault;

// The electrode positions (x, z pairs from column `first`, counted from 0),
// the value and the chargeability of one row must lie within their bounds.
void refuse_far_values(const std::vector<double>& v, std::size_t first, std::int32_t nel, std::size_t value,
                       const char* value_name, std::int32_t ip_flag, std::size_t line, const std::string& file) {
    for (std::size_t k = 0; k < static_cast<std::size_t>(nel); ++k) {
        data_text::refuse(position_fault(v[first + 2 * k], "electrode x"), line, file);
        data_text::refuse(position_fault(v[first + 2 * k + 1], "electrode z"), line, file);
    }
    data_text::refuse(data_value_fault(v[value], value_name), line, file);
    // A conventional row may leave its chargeability out (NaN).
    if (ip_flag == 1 && value + 1 < v.size() && !std::isnan(v[value + 1]))
        data_text::refuse(data_value_fault(v[value + 1], "chargeability"), line, file);
}

// Numbers of a conventional row before its optional chargeability. Gradient
// rows have the layout of Wenner-Schlumberger rows.
std::int32_t conventional_columns(std::int32_t code) { return code == 15 ? 4 : param_dcr2d::ncol4res2d(code); }

// Field data may give elevations; the solver works with depths below the
// highest point, kept to the micrometre (13.38 - 13.03 is not 0.35), as the
// engine reads the same file. The rows' z decide: a set whose smallest z is
// exactly 0 is taken as depths already. Rows that all give z = 0 say nothing
// of the ground (conventional rows give no z; their electrodes stand on the
// topography), so there the topography decides. Elevations of rows and
// topography alike become depths below the highest of them.
void elevations_to_depths(Array2<double>& rawdata, std::int32_t nel, Array2<double>& topo, bool rows_at_zero) {
    double zmin = INFINITY, zmax = -INFINITY;
    const auto add = [&](double z) {
        zmin = std::min(zmin, z);
        zmax = std::max(zmax, z);
    };
    if (rows_at_zero) {
        for (std::ptrdiff_t j = 1; j <= topo.rows(); ++j) add(topo(j, 2));
    } else {
        for (std::ptrdiff_t i = 1; i <= rawdata.rows(); ++i)
            for (std::int32_t k = 1; k <= nel; ++k) add(rawdata(i, 2 * k + 1));
    }
    if (!std::isfinite(zmin) || zmin == 0.0) return;
    for (std::ptrdiff_t j = 1; j <= topo.rows(); ++j) zmax = std::max(zmax, topo(j, 2));
    if (!rows_at_zero)
        for (std::ptrdiff_t i = 1; i <= rawdata.rows(); ++i)
            for (std::int32_t k = 1; k <= nel; ++k)
                rawdata(i, 2 * k + 1) = maths::micrometre(zmax - rawdata(i, 2 * k + 1));
    for (std::ptrdiff_t j = 1; j <= topo.rows(); ++j) topo(j, 2) = maths::micrometre(zmax - topo(j, 2));
}

// A datum whose electrodes cannot measure anything (two at one place, a
// conventional row with a zero dipole number, or a zero geometric factor)
// would give an infinite or undefined response. Datum i stands on line
// first_row + i.
void check_geometry(const Array2<double>& rawdata, std::int32_t code, const std::string& file, std::size_t first_row) {
    const std::int32_t ncur = param_dcr2d::celec(code);
    const std::int32_t npot = param_dcr2d::nelec(code) - ncur;
    std::vector<std::array<double, 2>> c(static_cast<std::size_t>(ncur)), p(static_cast<std::size_t>(npot));
    for (std::ptrdiff_t i = 1; i <= rawdata.rows(); ++i) {
        for (std::int32_t k = 1; k <= ncur + npot; ++k) {
            const std::array<double, 2> e{rawdata(i, 2 * k), rawdata(i, 2 * k + 1)};
            if (k <= ncur)
                c[static_cast<std::size_t>(k - 1)] = e;
            else
                p[static_cast<std::size_t>(k - ncur - 1)] = e;
        }
        if (const auto fault = data_factor_dcr2d::geometry_fault(c, p))
            stop_at(fault->message + " at datum " + std::to_string(i), file, first_row + static_cast<std::size_t>(i),
                    fault->detail);
    }
}

// Some writers put a label and a type line before the topography count:
// "Topography in separate list", then "2", then the count and its points.
// A label is the line right after the data rows when it names the
// topography (the word, in any letter case) and holds no digit. The type
// line after it must be a whole number (how the writer measured x; the
// reader passes it over), and the count and its points must follow whole: a
// count of at least 1 with that many lines after it, or 0 for no points.
// The block is then read as if the label and the type line were not there.
// Any other line after the data rows is the count itself, or no block.
bool topography_label(std::string_view line) {
    return string_utility::strlowcase(line).find("topography") != std::string::npos &&
           std::none_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The index (from 0) of the topography count of a file whose data rows end
// before line t: t, or two lines further on after a label and a type line.
// A label without a readable type line, count and points ends the process
// with "Invalid topography", naming the line at fault.
std::size_t topography_count_line(const std::vector<std::string>& lines, std::size_t t, const std::string& file) {
    const std::size_t nlines = lines.size();
    if (t >= nlines || !topography_label(lines[t])) return t;
    const auto refuse = [&](std::size_t at, const std::string& fault) {
        stop_at("Invalid topography", file, at + 1,
                "line " + std::to_string(t + 1) + " " + data_text::quoted(data_text::trim(lines[t])) +
                    " announces a topography block, but " + fault);
    };
    if (t + 1 >= nlines) refuse(t, "the file ends there");
    if (!data_text::whole_integer(lines[t + 1]))
        refuse(t + 1, "its type line " + data_text::quoted(data_text::trim(lines[t + 1])) + " is not a whole number");
    if (t + 2 >= nlines) refuse(t + 1, "the file ends after its type line, before the number of points");
    const auto count = data_text::whole_integer(lines[t + 2]);
    if (!count || *count < 0)
        refuse(t + 2, "its number of points " + data_text::quoted(data_text::trim(lines[t + 2])) +
                          " is not a whole number of at least 0");
    if (static_cast<std::size_t>(*count) > nlines - 1 - (t + 2))
        refuse(t + 2, "its " + std::to_string(*count) + " points from line " + std::to_string(t + 4) +
                          " run past the end of the file at line " + std::to_string(nlines));
    return t + 2;
}

}  // namespace

void convert_res2d_to_rawdata(std::int32_t code, const Array1<double>& in, std::int32_t xlocation_type,
                              std::int32_t ip_flag, Array1<double>& out) {
    out.fill(0.0);
    out(1) = param_dcr2d::nelec(code);
    const bool wenner = code == 1;
    if (code != 1 && code != 3 && code != 7 && code != 15) return;
    const double x = in(1), a = in(2), n = wenner ? 0.0 : in(3);
    const double w = wenner ? 3.0 : code == 3 ? n + 2.0 : 2.0 * n + 1.0;
    const double y = xlocation_type == 1 ? x - w * a / 2.0 : x;
    std::array<double, 4> e{};  // C1, C2, P1, P2
    if (wenner)
        e = {y, y + 3.0 * a, y + a, y + 2.0 * a};
    else if (code == 3)
        e = {y + a, y, y + (n + 1.0) * a, y + (n + 2.0) * a};
    else
        e = {y, y + (2.0 * n + 1.0) * a, y + n * a, y + (n + 1.0) * a};
    // A position computed as start plus k spacings carries the binary error of
    // its steps (0.1 + 0.2 is not 0.3); kept to the micrometre, it is the same
    // double as the position typed with up to six decimals, so one electrode
    // of two rows is one electrode of the line.
    for (int k = 0; k < 4; ++k) out(2 * k + 2) = maths::micrometre(e[static_cast<std::size_t>(k)]);  // z stays 0
    const std::int32_t vcol = wenner ? 3 : 4;
    out(10) = in(vcol);
    if (ip_flag == 1) out(11) = in(vcol + 1);
}

void Dat_file_rawdata_dcr2d::setup_dat_data_vector_dcr2d() {
    const std::int32_t n = ndata;
    const std::int32_t nc = param_dcr2d::celec(sub_array_code);
    val.allocate(n, 0.0);
    err.allocate(n, 0.0);
    geo_k.allocate(n, 0.0);
    level.allocate(n, 0);
    tx_index.allocate(nc, n, 0);
    rx_index.allocate(param_dcr2d::nelec(sub_array_code) - nc, n, 0);
}

void Dat_file_rawdata_dcr2d::read_dcr2d_dat_datafile() {
    const std::string& file = file_name;
    const std::vector<std::string> lines = data_text::read_lines(file, "data file");
    const std::size_t nlines = lines.size();
    rawdata.deallocate();
    topo.deallocate();
    ntopo = 0;

    // Header values stand alone on their lines, as the engine reads them.
    const auto line = [&](std::size_t n) { return data_text::trim(lines[n - 1]); };
    // A header shorter than its layout's (6 lines, 9 in the general layout).
    const auto short_header = [&](std::size_t needed) {
        if (nlines < needed)
            stop("Invalid DAT header", file,
                 std::to_string(nlines) + " lines, where the header takes " + std::to_string(needed));
    };
    if (nlines < 3) short_header(6);  // the shortest header
    title = lines[0];
    double spacing = 0.0;
    if (!fixed_format_io::parse_real(line(2), spacing) || !(spacing > 0.0))
        stop_at("Invalid DAT header", file, 2,
                "electrode spacing " + data_text::quoted(line(2)) + " is not a finite number greater than 0");
    const auto code = data_text::whole_integer(line(3));
    if (!code)
        stop_at("Invalid DAT header", file, 3, "array code " + data_text::quoted(line(3)) + " is not a whole number");
    data_text::refuse(position_fault(spacing, "electrode spacing"), 2, file);
    electrode_spacing = spacing;
    array_code = *code;

    const bool general = array_code == 11;
    short_header(general ? 9 : 6);
    const std::string arrays = "1 (Wenner), 3 (dipole-dipole), 7 (Wenner-Schlumberger)";
    if (!general) {
        sub_array_code = array_code;
        if (sub_array_code != 1 && sub_array_code != 3 && sub_array_code != 7 && sub_array_code != 15)
            stop_at("Unsupported DAT array " + std::to_string(sub_array_code), file, 3,
                    "array code " + std::string(line(3)) + " is none of the codes read: " + arrays +
                        ", 15 (gradient) and 11 (the general layout)");
        xlocation_type = line(5) == "1" ? 1 : 0;
        ip_flag = data_text::whole_integer(line(6)).value_or(0) == 1 ? 1 : 0;
    } else {
        const auto read_sub = data_text::whole_integer(line(4));
        const std::int32_t sub = read_sub.value_or(0);
        sub_array_code = sub == 0 ? 11 : sub;
        if (!read_sub || sub_array_code < 1 || sub_array_code > 15 || param_dcr2d::nelec(sub_array_code) == 0)
            stop_at("Unsupported DAT array " + std::to_string(sub), file, 4,
                    "the general layout's sub-array " + data_text::quoted(line(4)) +
                        " is none of the codes read: " + arrays + " and 15 (gradient)");
        measurement_type = line(6) == "1" ? 1 : 0;
        // Along the surface exactly when the line reads "2", as the engine takes it.
        const std::int32_t location = data_text::whole_integer(line(8)).value_or(0);
        xlocation_type = line(8) == "2" ? 2 : location == 2 ? 0 : location;
        ip_flag = data_text::whole_integer(line(9)).value_or(0) == 1 ? 1 : 0;
    }
    const std::size_t count_line = general ? 7 : 4;
    const std::size_t first_row = general ? 9 : 6;  // lines before the first data row
    const auto n = data_text::whole_integer(line(count_line));
    if (!n || *n < 1)
        stop_at("Incomplete DAT measurements", file, count_line,
                "number of data " + data_text::quoted(line(count_line)) + " is not a whole number of at least 1");
    ndata = *n;
    if (static_cast<std::size_t>(ndata) > nlines - first_row)
        stop_at("Incomplete DAT measurements", file, count_line,
                "the " + std::to_string(ndata) + " data lines from line " + std::to_string(first_row + 1) +
                    " run past the end of the file at line " + std::to_string(nlines));

    const std::int32_t nel = param_dcr2d::nelec(sub_array_code);
    const std::int32_t vcol = 2 * nel + 2;  // the value column of a general row
    ncolumn = ip_flag + vcol;
    const auto row_numbers = static_cast<std::size_t>(general ? vcol : conventional_columns(sub_array_code));
    rawdata.allocate(ndata, ncolumn);
    maths::nan_rsp_2d(rawdata, ndata, ncolumn);

    if (array_code != 11) {
        const std::int32_t need = conventional_columns(sub_array_code);
        Array1<double> in(need + ip_flag), out(ncolumn);
        std::cout << fixed_format_io::list_directed({ip_flag}) << '\n';
        for (std::int32_t i = 1; i <= ndata; ++i) {
            const std::size_t line = first_row + static_cast<std::size_t>(i);
            const std::vector<double> v = data_text::numbers(lines, line - 1, file);
            if (v.size() < static_cast<std::size_t>(need))
                stop_at("Invalid conventional DAT record", file, line,
                        std::string(need == 3 ? "expected x, a and the value" : "expected x, a, n and the value") +
                            ", " + data_text::found(v.size()));
            if (!(v[1] > 0.0))
                stop_at("Invalid conventional DAT spacing at datum " + std::to_string(i), file, line,
                        "spacing a = " + fixed_format_io::shortest(v[1]) + " m is not greater than 0");
            data_text::refuse(position_fault(v[0], "x-location"), line, file);
            data_text::refuse(position_fault(v[1], "electrode spacing"), line, file);
            in.fill(maths::nan_rsp());  // a missing chargeability stays NaN
            for (std::int32_t c = 1; c <= need + ip_flag && c <= static_cast<std::int32_t>(v.size()); ++c)
                in(c) = v[static_cast<std::size_t>(c - 1)];
            // Conventional x-location: "1" is the centre of the array.
            convert_res2d_to_rawdata(sub_array_code, in, xlocation_type == 1 ? 1 : 0, ip_flag, out);
            // A dipole number far beyond the line moves its electrodes as far.
            refuse_far_values(out.values(), 1, nel, static_cast<std::size_t>(vcol - 1), "apparent resistivity", ip_flag,
                              line, file);
            std::vector<fixed_format_io::Item> items;
            for (std::int32_t c = 1; c <= ncolumn; ++c) {
                rawdata(i, c) = out(c);
                items.emplace_back(out(c));
            }
            std::cout << fixed_format_io::list_directed(items) << '\n';
        }
        array_code = 11;
        measurement_type = 0;
        xlocation_type = 2;
    } else {
        for (std::int32_t i = 1; i <= ndata; ++i) {
            const std::size_t line = first_row + static_cast<std::size_t>(i);
            const std::vector<double> v = data_text::numbers(lines, line - 1, file);
            if (v.size() < static_cast<std::size_t>(vcol))
                stop_at("Invalid general DAT record", file, line,
                        "expected " + std::to_string(nel) + ", x and z of each electrode, and the value, " +
                            data_text::found(v.size()));
            if (v[0] != nel)
                stop_at("Invalid general DAT record", file, line,
                        "the electrode count is " + fixed_format_io::shortest(v[0]) + ", not " + std::to_string(nel));
            refuse_far_values(v, 1, nel, static_cast<std::size_t>(vcol - 1),
                              measurement_type == 1 ? "resistance" : "apparent resistivity", ip_flag, line, file);
            for (std::int32_t c = 1; c <= ncolumn && c <= static_cast<std::int32_t>(v.size()); ++c)
                rawdata(i, c) = v[static_cast<std::size_t>(c - 1)];
            // A resistance in a DAT file is the instrument's V/I; the solver's
            // unit source makes the system's resistance twice that.
            if (measurement_type == 1) rawdata(i, vcol) *= 2.0;
        }
    }
    data_text::Extent extent;
    for (std::int32_t i = 1; i <= ndata; ++i)
        for (std::int32_t k = 1; k <= nel; ++k) extent.add(rawdata(i, 2 * k), rawdata(i, 2 * k + 1));
    data_text::refuse_spacing(electrode_spacing, extent, 2, file);
    check_geometry(rawdata, sub_array_code, file, first_row);
    data_lines[0] = first_row + 1;
    data_lines[1] = first_row + static_cast<std::size_t>(ndata);
    row_lines.clear();
    for (std::size_t line = data_lines[0]; line <= data_lines[1]; ++line) row_lines.push_back(line);

    // Topography: a count line (after a label and a type line, when there is
    // a label) and that many rows of x and z. A count that is not a positive
    // integer, or larger than the lines left, means none.
    const std::size_t after_data = first_row + static_cast<std::size_t>(ndata);
    topo_line = 0;
    if (after_data < nlines && data_text::holds_row(lines[after_data], row_numbers))
        data_text::more_rows_than_announced(file, after_data + 1, count_line, ndata);
    const std::size_t t_line = topography_count_line(lines, after_data, file);
    if (t_line < nlines) {
        const std::int32_t t = data_text::whole_integer(lines[t_line]).value_or(0);
        if (t > 0 && t_line + static_cast<std::size_t>(t) < nlines) {
            topo.allocate(t, 2, 0.0);
            for (std::int32_t r = 1; r <= t; ++r) {
                const std::size_t line = t_line + static_cast<std::size_t>(r) + 1;
                const std::vector<double> v = data_text::numbers(lines, line - 1, file);
                if (v.size() < 2) data_text::stop_topography(lines, t_line, line - 1, file, t_line != after_data);
                data_text::refuse(position_fault(v[0], "topography x"), line, file);
                data_text::refuse(position_fault(v[1], "topography z"), line, file);
                topo(r, 1) = v[0];
                topo(r, 2) = v[1];
            }
            ntopo = t;
            topo_line = t_line + 1;
        }
    }
    std::vector<data_text::Given> given;
    for (std::int32_t i = 1; i <= ndata; ++i)
        for (std::int32_t k = 1; k <= nel; ++k)
            given.push_back({rawdata(i, 2 * k), rawdata(i, 2 * k + 1), first_row + static_cast<std::size_t>(i)});
    std::vector<double> block_x;
    for (std::int32_t r = 1; r <= ntopo; ++r) block_x.push_back(topo(r, 1));
    data_text::refuse_two_heights(given, block_x, file);
    rows_at_zero = true;
    for (std::int32_t i = 1; i <= ndata; ++i)
        for (std::int32_t k = 1; k <= nel; ++k) rows_at_zero = rows_at_zero && rawdata(i, 2 * k + 1) == 0.0;
    elevations_to_depths(rawdata, nel, topo, rows_at_zero);
}

void Dat_file_rawdata_dcr2d::write_dcr2d_dat_datafile(const std::string& filename) const {
    data_text::FileText out(filename);
    const auto pair = [&out](double x, double z, const std::string& what) {
        return ' ' + out.position(x, what + " x") + ' ' + out.position(z, what + " z");
    };
    out.line(std::string(string_utility::trim_trailing(title)));
    out.line(out.position(electrode_spacing, "Electrode spacing"));
    out.line("11");
    out.line(out.i(sub_array_code, 3, "Array code"));
    out.line("Type of measurement (0=app. resistivity,1=resistance)");
    out.line(out.i(measurement_type, 1, "Type of measurement"));
    out.line(out.i(ndata, 5, "Number of data"));
    out.line(out.i(xlocation_type, 1, "X-location type"));
    // No chargeability is written, so the rows carry none.
    out.line("0");
    const std::ptrdiff_t ntx = tx_index.rows(), nrx = rx_index.rows();
    for (std::int32_t i = 1; i <= ndata; ++i) {
        std::string row = out.i(ntx + nrx, 1, "Electrode count");
        std::array<double, 2> p{};
        for (std::ptrdiff_t j = 1; j <= ntx; ++j) {
            txtypes_dcr2d::tx_id_to_position_dcr2d(p, tx_index(j, i), 2);
            row += pair(p[0], p[1], "Electrode");
        }
        for (std::ptrdiff_t j = 1; j <= nrx; ++j) {
            rxtypes_dcr2d::rx_id_to_position_dcr2d(p, rx_index(j, i), 2);
            row += pair(p[0], p[1], "Electrode");
        }
        // Back to the instrument's V/I for a file of resistances.
        const double v = measurement_type == 1 ? val(i) / 2.0 : val(i);
        row += ' ' + fixed_format_io::format_es(v, 15, 5);
        out.line(row);
    }
    const std::int32_t xcol = topo.cols() >= 4 ? 3 : 1;
    const std::vector<std::ptrdiff_t> rows = data_text::surface_rows(topo, ntopo, xcol);
    out.line(out.i(static_cast<std::int64_t>(rows.size()), 4, "Number of topography points"));
    for (const std::ptrdiff_t r : rows) out.line(pair(topo(r, xcol), topo(r, xcol + 1), "Topography"));
    for (int k = 0; k < 4; ++k) out.line("0");
    out.write();
}

}  // namespace ascii_dcr2d_dat_datafile
