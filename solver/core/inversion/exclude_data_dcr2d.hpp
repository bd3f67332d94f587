#pragma once

#include "core/base/array1.hpp"
#include "core/survey/dataio_dcr2d.hpp"

// Removal of whole data levels from a data record.
namespace exclude_data_dcr2d {

// Removes every datum whose level L has flags(L) == 0 (levels beyond the flags
// are kept); values, errors, levels, geometric factors and the electrode index
// columns are packed in their order and ndata becomes the kept count.
void exclude_data_dcr2d_level(dataio_dcr2d::Main_data_dcr2d& d, const Array1<double>& flags);

}  // namespace exclude_data_dcr2d
