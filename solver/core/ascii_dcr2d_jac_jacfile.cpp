/*
 * Writes a cell mask of a 2-D grid as text: the horizontal and vertical cell counts, every node
 * coordinate of each axis, then one value per cell. The grid and mask shapes are checked first and
 * the whole text is built in memory. Any existing file of that name is removed, and a failed write
 * removes the partial file before stopping through fatal_stop.
 */
#include "core/ascii_dcr2d_jac_jacfile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/fatal.hpp"
#include "core/fixed_format_io.hpp"

namespace ascii_dcr2d_jac_jacfile {

namespace {

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

void append_reals(std::string& out, const Array1<double>& values) {
    // One value per line, in E format of width 20 with 10 digits.
    for (Array1<double>::index i = values.lbound(); i <= values.ubound(); ++i) {
        out += fixed_format_io::format_e(values(i), 20, 10);
        out += '\n';
    }
}

}  // namespace

void write_dcr2d_maskfile(const Array2<double>& jk2d, const Array1<double>& xs, const Array1<double>& zs,
                          std::string_view filename) {
    const std::string name(without_trailing_blanks(filename));
    // Cell counts are one less than node counts: 5 horizontal nodes give 4 cells, and no nodes
    // gives -1, which the check below stops.
    const auto nx = xs.size() - 1;
    const auto nz = zs.size() - 1;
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
    // Depth varies fastest, so the values leave in the mask's column-by-column storage order.
    for (Array2<double>::index i = 1; i <= nx; ++i) {
        for (Array2<double>::index j = 1; j <= nz; ++j) {
            text += fixed_format_io::format_e(jk2d(j, i), 20, 10);
            text += '\n';
        }
    }

    // A new file, never an old one appended to or partly overwritten. A folder
    // of that name is left alone (creating the file then fails).
    std::error_code ec;
    if (std::filesystem::exists(name, ec) && !std::filesystem::is_directory(name, ec)) {
        std::filesystem::remove(name, ec);
    }
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) fatal_stop("Error opening file: " + name + " (" + std::strerror(errno) + ")");
    // A short write, a failing flush or close (full disk, quota) must not leave
    // a truncated mask that looks complete.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Kept now because fclose may change errno.
    const int write_error = written ? 0 : errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        // A failed close reports its own errno; a failed write reports the saved one.
        const int err = written ? errno : write_error;
        std::filesystem::remove(name, ec);
        fatal_stop("Error writing file: " + name + " (" + std::strerror(err) + ")");
    }
}

}  // namespace ascii_dcr2d_jac_jacfile
