#pragma once

#include <string_view>

#include "core/base/array1.hpp"
#include "core/forward/dcr2dphy.hpp"

// Model files of the solver, chosen by the extension of the file name: "m2d"
// (any case) is the model text file; files of any other extension are neither
// read nor written.
namespace modelio_dcr2d {

// Reads the model for the approximation of the forward calculation, laid
// along the topography when given. A model whose grid has no node at a point
// of that topography is refused (fatal.hpp's Refusal) naming the model file
// and `datafile`, the data file the topography comes from.
void read_dcr2d_model(std::string_view modelfile, dcr2dphy::Model_fwd_dcr2d& model, param_dcr2d::Approximation approx,
                      const Array2<double>* topo = nullptr, std::string_view datafile = {},
                      const Array2<double>* ground = nullptr);
void write_dcr2d_model(std::string_view modelfile, const dcr2dphy::Model_fwd_dcr2d& model);

}  // namespace modelio_dcr2d
