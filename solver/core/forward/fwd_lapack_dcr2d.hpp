#pragma once

// Role: transform. The response of a data set, summed over the wavenumbers of the cosine transform.

#include "core/base/memory_budget.hpp"
#include "core/survey/dataio_dcr2d.hpp"

// Forward calculation of one data set: unit sources at the electrodes, one
// banded solve per wavenumber of the eight-point cosine transform, and every
// datum as the weighted, signed sum of the potentials at its potential
// electrodes due to its current electrodes.
namespace fwd_lapack_dcr2d {

// Overwrites data.val with the response of the model attached to the data set
// (transfer resistances; apparent resistivities when a geometric factor of the
// set is negative) and leaves the potentials of all unit sources in
// fwd_dcr2d::state().potential_dcr2d. The data set's dictionaries must be built.
// With `all_nodes` false only the potentials at the electrodes are kept (row e
// of the array at electrode e): enough for the response, a fraction of the
// memory of those at every node, which a Jacobian needs.
void dcr2dfwd_lapack(dataio_dcr2d::Main_data_dcr2d& data, bool all_nodes = true);

// The sizes that set the memory of forward calculations of the data set on
// the model attached to it, with the approximation of fwd_dcr2d::state() and
// the threads of the calculation.
memory_budget::Run_size run_size(const dataio_dcr2d::Main_data_dcr2d& data);

}  // namespace fwd_lapack_dcr2d
