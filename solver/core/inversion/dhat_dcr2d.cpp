/*
 * Builds the linearised data vector d_hat in the shared Occam state. Every model and data log is
 * first checked against the Jacobian's shape. The Jacobian is then applied to the model's offset
 * from the reference, and the data misfit is added to that product.
 */
#include "core/inversion/dhat_dcr2d.hpp"

#include <cblas.h>

#include <string>

#include "core/base/blas_threads.hpp"
#include "core/base/fatal.hpp"
#include "core/inversion/occam.hpp"

namespace dhat_dcr2d {

using i32 = std::int32_t;

void cal_dhat_dcr2d(const Array2<double>& jkt, i32 n, i32 pci, i32 pcisign) {
    occam::State& s = occam::state();
    const std::ptrdiff_t ncell = jkt.rows(), ndata = jkt.cols();
    if (s.logrho.size() != ncell || s.logrho0.size() != ncell) {
        runtime_stop("cal_dhat_dcr2d: " + std::to_string(ncell) + " inversion cells but models of " +
                     std::to_string(s.logrho.size()) + " and " + std::to_string(s.logrho0.size()));
    }
    // loge is required to match only when pci is set, since only then is it read.
    if (s.logd.size() != ndata || s.logr.size() != ndata || (pci != 0 && s.loge.size() != ndata)) {
        runtime_stop("cal_dhat_dcr2d: data logs do not match the " + std::to_string(ndata) + " Jacobian columns");
    }
    (void)n;  // the number of data is the Jacobian's
    Array1<double> dm(ncell);
    for (std::ptrdiff_t k = 1; k <= ncell; ++k) dm(k) = s.logrho(k) - s.logrho0(k);
    // d_hat is reallocated only when its size changes.
    if (!s.d_hat.allocated() || s.d_hat.size() != ndata) s.d_hat.allocate(ndata);
    if (ndata > 0 && ncell > 0) {
        // One BLAS thread: the sums do not depend on the library's thread count.
        const One_blas_thread blas;
        // With CblasTrans on the column-major ncell x ndata jkt, d_hat(j) is the sum over cells k
        // of jkt(k, j) * dm(k).
        cblas_dgemv(CblasColMajor, CblasTrans, static_cast<int>(ncell), static_cast<int>(ndata), 1.0, jkt.data(),
                    static_cast<int>(ncell), dm.data(), 1, 0.0, s.d_hat.data(), 1);
    } else {
        // With no cells or no data, the product term is zero.
        s.d_hat.fill(0.0);
    }
    for (std::ptrdiff_t j = 1; j <= ndata; ++j) {
        double e = s.logd(j) - s.logr(j);
        // A nonzero pcisign adds loge and zero subtracts it.
        if (pci != 0) e = pcisign != 0 ? e + s.loge(j) : e - s.loge(j);
        s.d_hat(j) = e + s.d_hat(j);
    }
}

}  // namespace dhat_dcr2d
