/*
 * Drops the data of switched-off levels. It collects the 1-based indices of the kept data in their
 * order, then packs every per-datum array, and the index columns, to those indices. This keeps all
 * arrays aligned, and ndata matches them afterwards.
 */
#include "core/inversion/exclude_data_dcr2d.hpp"

#include <cstdint>
#include <vector>

namespace exclude_data_dcr2d {

using i32 = std::int32_t;

namespace {

template <class T>
void pack(Array1<T>& v, const std::vector<i32>& keep) {
    // An array that was never allocated stays unallocated; the others shrink to the kept count.
    if (!v.allocated()) return;
    Array1<T> out(static_cast<std::ptrdiff_t>(keep.size()));
    for (std::size_t k = 0; k < keep.size(); ++k) out(static_cast<std::ptrdiff_t>(k + 1)) = v(keep[k]);
    v = std::move(out);
}

// Keeps the listed columns (one column per datum).
void pack_columns(Array2<i32>& m, const std::vector<i32>& keep) {
    // The electrode index arrays keep every row; only their datum columns are selected.
    if (!m.allocated()) return;
    Array2<i32> out(m.rows(), static_cast<std::ptrdiff_t>(keep.size()));
    for (std::size_t k = 0; k < keep.size(); ++k) {
        for (std::ptrdiff_t r = 1; r <= m.rows(); ++r) out(r, static_cast<std::ptrdiff_t>(k + 1)) = m(r, keep[k]);
    }
    m = std::move(out);
}

}  // namespace

void exclude_data_dcr2d_level(dataio_dcr2d::Main_data_dcr2d& d, const Array1<double>& flags) {
    std::vector<i32> keep;
    const i32 n = d.ndata;
    for (i32 i = 1; i <= n; ++i) {
        const i32 level = d.level(i);
        // A level outside the bounds of flags is kept. Flags are truncated to an integer, so a
        // flag of 0.7 also drops its level.
        const bool drop = level >= flags.lbound() && level <= flags.ubound() && static_cast<i32>(flags(level)) == 0;
        if (!drop) keep.push_back(i);
    }
    pack(d.val, keep);
    pack(d.err, keep);
    pack(d.level, keep);
    pack(d.geo_k, keep);
    pack_columns(d.tx_index, keep);
    pack_columns(d.rx_index, keep);
    d.ndata = static_cast<i32>(keep.size());
}

}  // namespace exclude_data_dcr2d
