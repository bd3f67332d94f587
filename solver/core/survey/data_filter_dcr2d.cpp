#include "core/survey/data_filter_dcr2d.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "core/survey/data_factor_dcr2d.hpp"
#include "core/base/param_dcr2d.hpp"

namespace data_filter_dcr2d {

namespace {

using Pair = std::array<double, 2>;

// Entries of a data table from which its filter runs on the process's threads.
constexpr std::int64_t parallel_entries = 1'000'000;

// Keeps the rows whose value in column vcol is not <= 0 (not >= 0 where
// reversed(i) is set: a resistance under a negative geometric factor is an
// apparent resistivity of the other sign), and their file lines (`lines`,
// one per row, or none). Two parallel loops in static blocks: one marks the
// rows, one copies whole columns; each thread writes only its own entries,
// so the result is the same for any thread count.
void filter_rows(Array2<double>& rawdata, std::int32_t& ndata, std::int32_t ncolumn, std::int32_t vcol,
                 const std::vector<char>& reversed, std::vector<std::size_t>& lines) {
    const std::int32_t n = ndata;
    std::vector<int> keep(static_cast<std::size_t>(n > 0 ? n : 0), 1);
    // Only very large tables are filtered on the process's threads: for a
    // survey of some thousand data, waking them costs more than the loops.
    const bool threads = static_cast<std::int64_t>(n) * ncolumn >= parallel_entries;
#pragma omp parallel for schedule(static) if (threads)
    for (std::int32_t i = 1; i <= n; ++i) {
        const double v = rawdata(i, vcol);
        const bool flip = !reversed.empty() && reversed[static_cast<std::size_t>(i - 1)];
        if (flip ? v >= 0.0 : v <= 0.0) keep[static_cast<std::size_t>(i - 1)] = 0;
    }

    std::vector<std::int32_t> rows;  // kept rows in their order
    for (std::int32_t i = 1; i <= n; ++i)
        if (keep[static_cast<std::size_t>(i - 1)]) rows.push_back(i);
    const auto e = static_cast<std::int32_t>(rows.size());
    if (e == n) return;

    Array2<double> kept(e, ncolumn);
#pragma omp parallel for schedule(static) if (threads)
    for (std::int32_t c = 1; c <= ncolumn; ++c)
        for (std::int32_t k = 1; k <= e; ++k) kept(k, c) = rawdata(rows[static_cast<std::size_t>(k - 1)], c);
    rawdata = std::move(kept);
    ndata = e;
    if (lines.size() != static_cast<std::size_t>(n)) return;
    std::vector<std::size_t> kept_lines;
    for (const std::int32_t r : rows) kept_lines.push_back(lines[static_cast<std::size_t>(r - 1)]);
    lines = std::move(kept_lines);
}

// The data whose geometric factor, from the positions the file gives, is
// negative; `positions(i, current, potential)` fills a datum's positions.
template <class Positions>
std::vector<char> negative_factors(std::int32_t n, std::int32_t ncur, std::int32_t npot, Positions positions) {
    std::vector<char> out(static_cast<std::size_t>(n > 0 ? n : 0), 0);
    std::vector<Pair> c(static_cast<std::size_t>(ncur)), p(static_cast<std::size_t>(npot));
    for (std::int32_t i = 1; i <= n; ++i) {
        positions(i, c, p);
        out[static_cast<std::size_t>(i - 1)] = data_factor_dcr2d::factor_of(c, p) < 0.0;
    }
    return out;
}

}  // namespace

void negative_filter_dcr2d_kpr_file(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d) {
    // Resistances are kept when their apparent resistivity is positive, as
    // the engine keeps them; apparent resistivities are tested as they stand.
    std::vector<char> reversed;
    if (d.measure_index == 1 && d.electrode_position.allocated()) {
        const std::int32_t ncur = param_dcr2d::celec(d.array_code);
        const std::int32_t npot = param_dcr2d::nelec(d.array_code) - ncur;
        const std::int32_t nel = d.nelectrode;
        const auto at = [&d, nel](double number, Pair& out) {
            // Electrode numbers were checked on reading; anything else gives no factor.
            const auto r = static_cast<std::ptrdiff_t>(number);
            out = r >= 1 && r <= nel ? Pair{d.electrode_position(r, 2), d.electrode_position(r, 3)} : Pair{0.0, 0.0};
        };
        reversed =
            negative_factors(d.ndata, ncur, npot, [&](std::int32_t i, std::vector<Pair>& c, std::vector<Pair>& p) {
                const std::array<std::int32_t, 2> cc = {d.iec1, d.iec2}, pc = {d.iep1, d.iep2};
                for (std::size_t j = 0; j < c.size(); ++j) at(d.rawdata(i, cc[j]), c[j]);
                for (std::size_t k = 0; k < p.size(); ++k) at(d.rawdata(i, pc[k]), p[k]);
            });
    }
    filter_rows(d.rawdata, d.ndata, d.ncolumn, d.irho, reversed, d.row_lines);
}

void negative_filter_dcr2d_dat_file(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d) {
    const std::int32_t nel = param_dcr2d::nelec(d.sub_array_code);
    std::vector<char> reversed;
    if (d.measurement_type == 1) {
        const std::int32_t ncur = param_dcr2d::celec(d.sub_array_code);
        reversed = negative_factors(d.ndata, ncur, nel - ncur,
                                    [&d](std::int32_t i, std::vector<Pair>& c, std::vector<Pair>& p) {
                                        for (std::size_t j = 0; j < c.size(); ++j) {
                                            const auto k = static_cast<std::int32_t>(2 * (j + 1));
                                            c[j] = {d.rawdata(i, k), d.rawdata(i, k + 1)};
                                        }
                                        for (std::size_t j = 0; j < p.size(); ++j) {
                                            const auto k = static_cast<std::int32_t>(2 * (c.size() + j + 1));
                                            p[j] = {d.rawdata(i, k), d.rawdata(i, k + 1)};
                                        }
                                    });
    }
    filter_rows(d.rawdata, d.ndata, d.ncolumn, 2 * nel + 2, reversed, d.row_lines);
}

}  // namespace data_filter_dcr2d
