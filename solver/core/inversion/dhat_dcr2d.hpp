#pragma once

#include <cstdint>

#include "core/base/array1.hpp"

// Linearised data of the Occam iteration.
namespace dhat_dcr2d {

// occam d_hat := logd - logr (+/- loge with pci) + jkt^T * (logrho - logrho0):
// the data that a model linearised about the current one must fit when it is
// written as the reference model plus a correction. jkt: inversion cells x data.
void cal_dhat_dcr2d(const Array2<double>& jkt, std::int32_t n, std::int32_t pci, std::int32_t pcisign);

}  // namespace dhat_dcr2d
