#include "core/survey/extract_dcr2d_electrode_position.hpp"

#include <cmath>

#include "core/base/data_text.hpp"
#include "core/base/matrix.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/base/parallel_guard.hpp"

namespace extract_dcr2d_electrode_position {

namespace {

constexpr double pi = 3.141592653589793;

using ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d;
using ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d;

// Stacks the file's own topography (converted like the electrodes) on the
// electrode table and keeps the distinct rows in order of the given x; a file
// point stays ahead of an electrode with the same given x.
template <class Record>
void compute_topo(Record& d, std::int32_t ptype) {
    if (d.ntopo == 0) {
        d.topo = d.pelec;
        d.ntopo = static_cast<std::int32_t>(d.pelec.rows());
        return;
    }
    Array2<double> t(d.ntopo, 2);
    for (std::int32_t i = 1; i <= d.ntopo; ++i) {
        t(i, 1) = d.topo(i, 1);
        t(i, 2) = d.topo(i, 2);
    }
    adjust_position_dcr2d(t, ptype);
    const std::ptrdiff_t ne = d.pelec.rows();
    Array2<double> all(d.ntopo + ne, 4);
    for (std::int32_t c = 1; c <= 4; ++c) {
        for (std::int32_t i = 1; i <= d.ntopo; ++i) all(i, c) = t(i, c);
        for (std::ptrdiff_t i = 1; i <= ne; ++i) all(d.ntopo + i, c) = d.pelec(i, c);
    }
    matrix::unique_rank2(all, d.topo, "ROW", 3);
    d.ntopo = static_cast<std::int32_t>(d.topo.rows());
}

// Marks the global electrodes whose file pair is a column of tx (row 1) or rx
// (row 2); both tables hold distinct (x, z) columns.
void mark_roles(const Array2<double>& pelec, Array2<std::int32_t>& state, std::int32_t n, const Array2<double>& tx,
                const Array2<double>& rx) {
    Array1<double> v(2);
    for (std::int32_t e = 1; e <= n; ++e) {
        v(1) = pelec(e, 3);
        v(2) = pelec(e, 4);
        if (matrix::issame_vector(v, tx, "COLUMN") != 0) state(1, e) = 1;
        if (matrix::issame_vector(v, rx, "COLUMN") != 0) state(2, e) = 1;
    }
}

}  // namespace

void adjust_position_dcr2d(Array2<double>& pelec, std::int32_t ptype) {
    const std::ptrdiff_t n = pelec.rows();
    Array2<double> temp(n, 4);
    for (std::ptrdiff_t t = 1; t <= n; ++t) {
        temp(t, 2) = pelec(t, 2);
        temp(t, 3) = pelec(t, 1);
        temp(t, 4) = pelec(t, 2);
        if (ptype != 2) temp(t, 1) = pelec(t, 1);
    }
    // A level line's along-surface distances are its horizontal positions;
    // stepping them onto the 0.1 m grid would move every electrode of a
    // spacing that is no multiple of 0.1 m (0.25 m becomes 0.3 m per step).
    bool level = true;
    for (std::ptrdiff_t t = 2; t <= n; ++t) level = level && pelec(t, 2) == pelec(1, 2);
    if (ptype == 2 && level) {
        for (std::ptrdiff_t t = 1; t <= n; ++t) temp(t, 1) = pelec(t, 1);
    } else if (ptype == 2 && n > 0) {
        temp(1, 1) = pelec(1, 1);
        for (std::ptrdiff_t t = 2; t <= n; ++t) {
            const double dz = pelec(t, 2) - pelec(t - 1, 2);
            const double ds = pelec(t, 1) - pelec(t - 1, 1);
            const double r = dz / ds;
            // The slope of the step in degrees; a step that is no slope (ds = 0,
            // |dz| > |ds|) counts as flat. The angle is not rounded: a whole
            // degree for a slope of 0.7 degrees would make the horizontal step
            // of 10 m along the ground 6.9 m instead of 10 m.
            double a = (r >= -1.0 && r <= 1.0) ? std::asin(r) * 180.0 / pi : 0.0;
            a = std::min(65.0, std::max(-65.0, a));
            const double h = a == 0.0 ? ds : dz / std::tan(a * pi / 180.0);
            // Positions carry one decimal; the rounding of one step goes into
            // the next. Rounded in floating point so no position can overflow
            // an integer.
            temp(t, 1) = std::round((temp(t - 1, 1) + h) * 10.0) / 10.0;
        }
    }
    pelec = std::move(temp);
}

void electrode_position_dcr2d_kpr(Kpr_file_rawdata_dcr2d& d) {
    const std::int32_t n = d.nelectrode;
    d.pelec.allocate(n, 2);
    for (std::int32_t i = 1; i <= n; ++i) {
        d.pelec(i, 1) = d.electrode_position(i, 2);
        d.pelec(i, 2) = d.electrode_position(i, 3);
    }
    adjust_position_dcr2d(d.pelec, d.position_type_index);
}

void electrode_position_dcr2d_dat(Dat_file_rawdata_dcr2d& d) {
    if (d.array_code != 11) return;
    const std::int32_t m = param_dcr2d::nelec(d.sub_array_code);
    const std::int32_t n = d.ndata;
    Array2<double> pairs(static_cast<std::ptrdiff_t>(m) * n, 2);
    std::ptrdiff_t row = 0;
    for (std::int32_t k = 1; k <= m; ++k)
        for (std::int32_t i = 1; i <= n; ++i) {
            ++row;
            pairs(row, 1) = d.rawdata(i, 2 * k);
            pairs(row, 2) = d.rawdata(i, 2 * k + 1);
        }
    matrix::unique_rank2(pairs, d.pelec, "ROW", 1);
    d.nelectrode = static_cast<std::int32_t>(d.pelec.rows());
    adjust_position_dcr2d(d.pelec, d.xlocation_type);
}

void compute_topo_kpr_dcr2d(Kpr_file_rawdata_dcr2d& d) { compute_topo(d, d.position_type_index); }

void compute_topo_dat_dcr2d(Dat_file_rawdata_dcr2d& d) { compute_topo(d, d.xlocation_type); }

void compute_txrx_state_dcr2d_dat(const Array2<double>& pelec, Array2<std::int32_t>& state, std::int32_t n,
                                  const Dat_file_rawdata_dcr2d& d) {
    if (d.array_code != 11) return;
    const std::int32_t ncur = param_dcr2d::celec(d.sub_array_code);
    const std::int32_t npot = param_dcr2d::nelec(d.sub_array_code) - ncur;
    const std::int32_t N = d.ndata;
    Array2<double> tx, rx;
    // The two tables are independent; each section writes only its own.
    Parallel_guard guard;
#pragma omp parallel sections
    {
#pragma omp section
        guard.run([&] {
            Array2<double> all(2, static_cast<std::ptrdiff_t>(ncur) * N);
            for (std::int32_t i = 1; i <= N; ++i)
                for (std::int32_t j = 1; j <= ncur; ++j) {
                    all(1, (i - 1) * ncur + j) = d.rawdata(i, 2 * j);
                    all(2, (i - 1) * ncur + j) = d.rawdata(i, 2 * j + 1);
                }
            matrix::unique_rank2(all, tx, "COLUMN", 1);
        });
#pragma omp section
        guard.run([&] {
            Array2<double> all(2, static_cast<std::ptrdiff_t>(npot) * N);
            for (std::int32_t i = 1; i <= N; ++i)
                for (std::int32_t j = 1; j <= npot; ++j) {
                    all(1, (i - 1) * npot + j) = d.rawdata(i, 2 * (ncur + j));
                    all(2, (i - 1) * npot + j) = d.rawdata(i, 2 * (ncur + j) + 1);
                }
            matrix::unique_rank2(all, rx, "COLUMN", 1);
        });
    }
    guard.rethrow();
    mark_roles(pelec, state, n, tx, rx);
}

void compute_txrx_state_dcr2d_kpr(const Array2<double>& pelec, Array2<std::int32_t>& state, std::int32_t n,
                                  const Kpr_file_rawdata_dcr2d& d) {
    const std::int32_t ncur = param_dcr2d::celec(d.array_code);
    const std::int32_t npot = param_dcr2d::nelec(d.array_code) - ncur;
    const std::int32_t N = d.ndata;
    Array2<double> ec(2, static_cast<std::ptrdiff_t>(ncur) * N, 0.0);
    Array2<double> ep(2, static_cast<std::ptrdiff_t>(npot) * N, 0.0);
    // Slot s of the datum fills columns (s - 1) N + 1 .. s N.
    const auto fill = [&](Array2<double>& t, std::int32_t slot, std::int32_t col) {
        for (std::int32_t i = 1; i <= N; ++i) {
            const std::int32_t r = kpr_electrode_row(d, d.rawdata(i, col));
            t(1, (slot - 1) * N + i) = d.electrode_position(r, 2);
            t(2, (slot - 1) * N + i) = d.electrode_position(r, 3);
        }
    };
    fill(ec, 1, d.iec1);
    if (ncur == 2) fill(ec, 2, d.iec2);
    fill(ep, 1, d.iep1);
    if (npot == 2) fill(ep, 2, d.iep2);
    Array2<double> tx, rx;
    matrix::unique_rank2(ec, tx, "COLUMN", 1);
    matrix::unique_rank2(ep, rx, "COLUMN", 1);
    mark_roles(pelec, state, n, tx, rx);
}

std::int32_t kpr_electrode_row(const Kpr_file_rawdata_dcr2d& d, double number) {
    if (!(number >= 1.0 && number <= d.electrode_position.rows() && number == std::trunc(number)))
        data_text::stop("Invalid electrode", d.file_name);
    return static_cast<std::int32_t>(number);
}

}  // namespace extract_dcr2d_electrode_position
