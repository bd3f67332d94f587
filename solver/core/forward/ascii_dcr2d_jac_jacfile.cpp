/*
 * Builds the whole sensitivity mask text in memory and then writes it to disk in one replacement.
 * The header counts come from the node arrays, and the mask's shape is checked against them. The x
 * nodes, z nodes and cell values are then appended in that order. A shape mismatch or a failed
 * write stops the process.
 */
#include "core/forward/ascii_dcr2d_jac_jacfile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/base/fatal.hpp"
#include "core/base/solver_files.hpp"
#include "core/base/fixed_format_io.hpp"

namespace ascii_dcr2d_jac_jacfile {

namespace {

// Only spaces are stripped, so a trailing tab stays part of the name.
std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

void append_reals(std::string& out, const Array1<double>& values) {
    for (Array1<double>::index i = values.lbound(); i <= values.ubound(); ++i) {
        out += fixed_format_io::format_e(values(i), 20, 10);
        out += '\n';
    }
}

}  // namespace

void write_dcr2d_maskfile(const Array2<double>& jk2d, const Array1<double>& xs, const Array1<double>& zs,
                          std::string_view filename) {
    const std::string name(without_trailing_blanks(filename));
    const auto nx = xs.size() - 1;
    const auto nz = zs.size() - 1;
    // The mask must have one row per z cell and one column per x cell; 21 z nodes and 41 x nodes
    // need a 20 × 40 mask.
    if (nx < 0 || nz < 0 || jk2d.rows() != nz || jk2d.cols() != nx) {
        fatal_stop("Mask of " + std::to_string(jk2d.rows()) + " x " + std::to_string(jk2d.cols()) +
                   " cells does not fit a grid of " + std::to_string(nz) + " x " + std::to_string(nx) +
                   " cells: " + name);
    }

    std::string text = fixed_format_io::format_i(nx, 5) + fixed_format_io::format_i(nz, 5) + "\n";
    text += "Horizontal Grid:\n";
    append_reals(text, xs);
    text += "Vertical Grid:\n";
    append_reals(text, zs);
    text += "Jk:\n";
    // Columns are the outer loop, so cell (j, i) is written at position (i-1)·nz + j; with nz =
    // 20, cell (3, 2) is the 23rd value.
    for (Array2<double>::index i = 1; i <= nx; ++i) {
        for (Array2<double>::index j = 1; j <= nz; ++j) {
            text += fixed_format_io::format_e(jk2d(j, i), 20, 10);
            text += '\n';
        }
    }

    // A short write, a failing flush (full disk, quota) must not leave a
    // truncated mask that looks complete, nor spoil the mask of an earlier run.
    const solver_files::Outcome written = solver_files::replace(name, text);
    // A file that cannot be created is reported apart from one that fails during writing, so the
    // message names the step that failed.
    if (written.failure == solver_files::Failure::create)
        fatal_stop(solver_files::message("Error opening file: ", name, written));
    if (!written) fatal_stop(solver_files::message("Error writing file: ", name, written));
}

}  // namespace ascii_dcr2d_jac_jacfile
