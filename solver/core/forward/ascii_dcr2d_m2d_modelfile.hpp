#pragma once

#include <string>
#include <string_view>

#include "core/base/array1.hpp"
#include "core/forward/dcr2dphy.hpp"

// The solver's model text file ("m2d"): an RMS line, the cell counts, the node
// positions, the node depths and the cell resistivities, one value per line.
namespace ascii_dcr2d_m2d_modelfile {

// Reads the file into the model (whose grid reference points at the caller's
// grid record) and initialises it for the approximation and, when given,
// the topography (rows: position along the line, depth). An inversion model
// takes its rms from the number after the first colon of the first line. A
// "Resistivity:" line with a non-zero number after its colon gives a uniform
// model. A missing, short or malformed file, a grid that does not increase, a
// resistivity that is not a positive finite number: the process ends with a
// message naming the file.
void read_dcr2d_m2d_modelfile(std::string_view modelfile, dcr2dphy::Model_fwd_dcr2d& model,
                              param_dcr2d::Approximation approx, const Array2<double>* topo = nullptr,
                              const Array2<double>* ground = nullptr);

// Writes the model: "RMS Misfit: " with the inversion model's misfit (0.0 for
// a forward model) in F10.5, the counts in (I4,1x,I4), then every position,
// depth and resistivity in E20.10. A field too narrow for its value is widened
// so that the file still reads back. An existing file is replaced.
void write_dcr2d_m2d_modelfile(std::string_view modelfile, const dcr2dphy::Model_fwd_dcr2d& model);

}  // namespace ascii_dcr2d_m2d_modelfile
