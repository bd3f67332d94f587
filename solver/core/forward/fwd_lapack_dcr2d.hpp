#pragma once

// Role: transform. The response of a data set, summed over the wavenumbers of the cosine transform.

#include <cstdint>
#include <functional>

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

// The same response, with the potentials of every node computed `batch`
// wavenumbers at a time (first..last), each batch handed to `use` (columns
// (i - first) * noelec + e: unit source at electrode e, wavenumber i) before
// the next one takes its place; the state keeps the potentials at the
// electrodes (as with all_nodes false). A Jacobian then holds the potentials
// of a few wavenumbers instead of all.
using Batch_use = std::function<void(std::int32_t first, std::int32_t last, const Array2<double>& nodes)>;
void dcr2dfwd_lapack_in_batches(dataio_dcr2d::Main_data_dcr2d& data, std::int32_t batch, const Batch_use& use);

// The sizes that set the memory of forward calculations of the data set on
// the model attached to it, with the approximation of fwd_dcr2d::state() and
// the threads of the calculation.
memory_budget::Run_size run_size(const dataio_dcr2d::Main_data_dcr2d& data);

}  // namespace fwd_lapack_dcr2d
