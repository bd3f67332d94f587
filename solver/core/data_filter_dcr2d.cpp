#include "core/data_filter_dcr2d.hpp"

#include <vector>

#include "core/param_dcr2d.hpp"

namespace data_filter_dcr2d {

namespace {

// Keeps the rows whose value in column vcol is not <= 0. Two parallel loops
// in static blocks: one marks the rows, one copies whole columns; each thread
// writes only its own entries, so the result is the same for any thread count.
void filter_rows(Array2<double>& rawdata, std::int32_t& ndata, std::int32_t ncolumn, std::int32_t vcol) {
    const std::int32_t n = ndata;
    std::vector<int> keep(static_cast<std::size_t>(n > 0 ? n : 0), 1);
#pragma omp parallel for schedule(static)
    for (std::int32_t i = 1; i <= n; ++i)
        if (rawdata(i, vcol) <= 0.0) keep[static_cast<std::size_t>(i - 1)] = 0;

    std::vector<std::int32_t> rows;  // kept rows in their order
    for (std::int32_t i = 1; i <= n; ++i)
        if (keep[static_cast<std::size_t>(i - 1)]) rows.push_back(i);
    const auto e = static_cast<std::int32_t>(rows.size());
    if (e == n) return;

    Array2<double> kept(e, ncolumn);
#pragma omp parallel for schedule(static)
    for (std::int32_t c = 1; c <= ncolumn; ++c)
        for (std::int32_t k = 1; k <= e; ++k) kept(k, c) = rawdata(rows[static_cast<std::size_t>(k - 1)], c);
    rawdata = std::move(kept);
    ndata = e;
}

}  // namespace

void negative_filter_dcr2d_kpr_file(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d) {
    filter_rows(d.rawdata, d.ndata, d.ncolumn, d.irho);
}

void negative_filter_dcr2d_dat_file(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d) {
    filter_rows(d.rawdata, d.ndata, d.ncolumn, 2 * param_dcr2d::nelec(d.sub_array_code) + 2);
}

}  // namespace data_filter_dcr2d
