#pragma once

#include <string_view>

#include "core/base/array1.hpp"

// Text files of sensitivities: the sensitivity mask that the application draws
// over the model section.
namespace ascii_dcr2d_jac_jacfile {

// Writes the mask file: the cell counts (2I5), "Horizontal Grid:" with the
// x nodes, "Vertical Grid:" with the z nodes and "Jk:" with one value per cell
// in cell-number order (down each column, columns from the left), every real
// in E20.10; NaN marks a masked cell. jk2d has one row per z cell and one
// column per x cell. An existing file of that name is replaced. Trailing
// blanks of the name do not count. A file that cannot be created or written
// completely ends the process.
void write_dcr2d_maskfile(const Array2<double>& jk2d, const Array1<double>& xs, const Array1<double>& zs,
                          std::string_view filename);

}  // namespace ascii_dcr2d_jac_jacfile
