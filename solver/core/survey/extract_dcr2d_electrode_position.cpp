#include "core/survey/extract_dcr2d_electrode_position.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/data_text.hpp"
#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/maths.hpp"
#include "core/base/matrix.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/base/parallel_guard.hpp"

namespace extract_dcr2d_electrode_position {

namespace {

using ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d;
using ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d;

std::string metres(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Points a and b of a record's topography block (numbered from 1 in the
// block, a first) at one x with two depths: no ground. The message names the
// file and the later point's line.
template <class Record>
std::string two_depths(const Record& d, std::ptrdiff_t a, std::ptrdiff_t b, double x, double za, double zb) {
    const std::size_t la = d.topo_line + static_cast<std::size_t>(a), lb = d.topo_line + static_cast<std::size_t>(b);
    return "Topography points " + std::to_string(a) + " and " + std::to_string(b) +
           " lie at one position with two depths in " + d.file_name + " at line " + std::to_string(lb) +
           ": the points of lines " + std::to_string(la) + " and " + std::to_string(lb) + " stand at x = " + metres(x) +
           " m at depths " + metres(za) + " m and " + metres(zb) +
           " m; the ground can have only one depth at each position";
}

// The file's own topography points, converted like the electrodes; none when
// the file gives no topography.
template <class Record>
Array2<double> file_topography(const Record& d, std::int32_t ptype) {
    Array2<double> t;
    if (d.ntopo == 0 || d.topo.rows() < d.ntopo || d.topo.cols() < 2) return t;
    t.allocate(d.ntopo, 2);
    for (std::int32_t i = 1; i <= d.ntopo; ++i) {
        t(i, 1) = d.topo(i, 1);
        t(i, 2) = d.topo(i, 2);
    }
    adjust_position_dcr2d(t, ptype);
    return t;
}

// The first topography point at the given x (to the micrometre), 0 when
// there is none.
std::ptrdiff_t point_at(const Array2<double>& topo, double given_x) {
    const double at = maths::micrometre(given_x);
    for (std::ptrdiff_t j = 1; j <= topo.rows(); ++j)
        if (maths::micrometre(topo(j, 3)) == at) return j;
    return 0;
}

// Builds the four-column electrode table from (x as given, z of the file). An
// electrode at the x of one of the file's topography points stands on that
// ground: it takes the point's depth and horizontal position, so a line of
// conventional rows (all at z = 0) followed by its topography is modelled on
// the ground. Column 4 keeps the file's own z, the pair by which the data
// rows name the electrode.
template <class Record>
void electrode_table(Record& d, std::int32_t ptype) {
    const Array2<double> topo = file_topography(d, ptype);
    const std::ptrdiff_t n = d.pelec.rows();
    std::vector<double> file_z(static_cast<std::size_t>(n));
    std::vector<std::ptrdiff_t> on(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
        const auto k = static_cast<std::size_t>(i - 1);
        file_z[k] = d.pelec(i, 2);
        on[k] = point_at(topo, d.pelec(i, 1));
        if (on[k] != 0) d.pelec(i, 2) = topo(on[k], 2);
    }
    adjust_position_dcr2d(d.pelec, ptype);
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
        const auto k = static_cast<std::size_t>(i - 1);
        d.pelec(i, 4) = file_z[k];
        if (on[k] != 0) d.pelec(i, 1) = topo(on[k], 1);
    }
}

// The record's surface: the file's own topography points and the electrodes
// that stand on none of them, in order of the given x, each distinct row once.
// Two rows at one x that differ are kept as they are (a forward calculation on
// a model of its own may not need the surface), and the first such pair is
// described, naming the file's own point, for the grid that cannot take it.
template <class Record>
void compute_topo(Record& d, std::int32_t ptype) {
    const Array2<double> t = file_topography(d, ptype);
    const std::ptrdiff_t ne = d.pelec.rows();
    struct Row {
        std::array<double, 4> v;
        std::ptrdiff_t point;  // line in the file's topography block, 0 for an electrode
    };
    std::vector<Row> rows;
    for (std::ptrdiff_t i = 1; i <= t.rows(); ++i) rows.push_back({{t(i, 1), t(i, 2), t(i, 3), t(i, 4)}, i});
    for (std::ptrdiff_t i = 1; i <= ne; ++i) {
        if (point_at(t, d.pelec(i, 3)) != 0) continue;
        rows.push_back({{d.pelec(i, 1), d.pelec(i, 2), d.pelec(i, 3), d.pelec(i, 2)}, 0});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.v[2] < b.v[2]; });
    std::vector<Row> kept;
    d.surface_fault.clear();
    for (const Row& r : rows) {
        if (!kept.empty() && kept.back().v == r.v) continue;
        if (!kept.empty() && d.surface_fault.empty() && kept.back().v[2] == r.v[2]) {
            const Row& a = kept.back();
            d.surface_fault = a.point != 0 && r.point != 0
                                  ? two_depths(d, a.point, r.point, r.v[2], a.v[1], r.v[1])
                                  : "Two electrodes of " + d.file_name +
                                        " lie at one position with two depths (x = " + metres(r.v[2]) + " m, depths " +
                                        metres(a.v[1]) + " m and " + metres(r.v[1]) +
                                        " m); the ground can have only one depth at each position";
        }
        kept.push_back(r);
    }
    d.ntopo = static_cast<std::int32_t>(kept.size());
    d.topo.allocate(d.ntopo, 4);
    for (std::int32_t i = 1; i <= d.ntopo; ++i)
        for (std::int32_t c = 1; c <= 4; ++c) d.topo(i, c) = kept[static_cast<std::size_t>(i - 1)].v[c - 1];
}

std::int32_t position_kind(const Kpr_file_rawdata_dcr2d& d) { return d.position_type_index; }
std::int32_t position_kind(const Dat_file_rawdata_dcr2d& d) { return d.xlocation_type; }

using Profile_point = data_text::Given;

std::string place(double x) { return "x " + fixed_format_io::shortest(x) + " m"; }

// A profile given along the surface (in order of x) must rise between
// neighbours less than the distance between them along the ground, and that
// distance must not be zero: such a step describes no ground, and taken as
// level it would put the line where it is not (a vertical wall, taken as a
// 65-degree slope, gives a zigzag of them negative resistivities). Ends the process naming the
// file, the two points and their lines, as the engine refuses the file.
void check_along_surface(const std::vector<Profile_point>& p, const char* what, const std::string& file) {
    for (std::size_t q = 1; q < p.size(); ++q) {
        const double d = p[q].x - p[q - 1].x;
        const double slope = (p[q].z - p[q - 1].z) / d;
        if (d != 0.0 && !std::isnan(slope) && std::fabs(slope) < 1.0) continue;
        std::string detail = std::string(what) + " " + std::to_string(q) + " and " + std::to_string(q + 1);
        if (p[q].line != 0)
            detail += " (lines " + std::to_string(p[q - 1].line) + " and " + std::to_string(p[q].line) + ")";
        detail += ", " + place(p[q - 1].x) + " and " + place(p[q].x) + ", " +
                  (d == 0.0                 ? "stand at one distance along the surface"
                   : std::fabs(slope) > 1.0 ? "rise more than the distance between them along the surface"
                                            : "rise as much as the distance between them along the surface, a "
                                              "vertical wall");
        const std::string message = "Invalid along-surface electrode coordinates";
        if (p[q].line != 0) data_text::stop_at(message, file, p[q].line, detail);
        data_text::stop(message, file, detail);
    }
}

// The ground of a record's topography block, whatever order the file lists
// its points in: the points in order of x, x and depth compared to the
// micrometre, a point listed twice once (as first listed). One x with two
// depths is no ground, and ends the process naming the file and the two
// points; so does a block given along the surface that is no slope.
template <class Record>
void ground_of(Record& d) {
    if (d.ntopo == 0 || d.topo.rows() < d.ntopo || d.topo.cols() < 2) return;
    struct Point {
        double x, z;
        double at;            // x to the micrometre
        std::int32_t number;  // in the file's block, from 1
    };
    std::vector<Point> points;
    for (std::int32_t j = 1; j <= d.ntopo; ++j)
        points.push_back({d.topo(j, 1), d.topo(j, 2), maths::micrometre(d.topo(j, 1)), j});
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.at < b.at; });
    std::vector<Point> kept;
    for (const Point& p : points) {
        if (!kept.empty() && kept.back().at == p.at) {
            if (maths::micrometre(kept.back().z) == maths::micrometre(p.z)) continue;  // the same point listed twice
            const Point& a = kept.back().number < p.number ? kept.back() : p;
            const Point& b = kept.back().number < p.number ? p : kept.back();
            fatal_stop(two_depths(d, a.number, b.number, p.at, a.z, b.z));
        }
        kept.push_back(p);
    }
    d.ntopo = static_cast<std::int32_t>(kept.size());
    d.topo.allocate(d.ntopo, 2);
    std::vector<Profile_point> profile;
    for (std::int32_t j = 1; j <= d.ntopo; ++j) {
        const Point& p = kept[static_cast<std::size_t>(j - 1)];
        d.topo(j, 1) = p.x;
        d.topo(j, 2) = p.z;
        profile.push_back({p.x, p.z, d.topo_line + static_cast<std::size_t>(p.number)});
    }
    if (position_kind(d) == 2) check_along_surface(profile, "topography points", d.file_name);
}

// The depth of the record's ground (its block, in order of x) at x: that of
// its point at x (to the micrometre); else, when the file leaves the ground
// to the block (every electrode at z = 0), on the straight line between the
// neighbouring points (kept to the micrometre, as the engine places it),
// beyond the block's ends the depth of the nearest end (one point is level
// ground); none otherwise.
template <class Record>
std::optional<double> ground_at(const Record& d, double x) {
    const std::int32_t n = std::min<std::int32_t>(d.ntopo, static_cast<std::int32_t>(d.topo.rows()));
    if (n == 0) return std::nullopt;
    const double at = maths::micrometre(x);
    std::int32_t j = 1;
    while (j <= n && maths::micrometre(d.topo(j, 1)) < at) ++j;
    if (j <= n && maths::micrometre(d.topo(j, 1)) == at) return d.topo(j, 2);
    if (!d.rows_at_zero) return std::nullopt;
    if (j > n) return d.topo(n, 2);
    if (j == 1) return d.topo(1, 2);
    const double xa = d.topo(j - 1, 1), za = d.topo(j - 1, 2), xb = d.topo(j, 1), zb = d.topo(j, 2);
    return maths::micrometre(za + (zb - za) * ((x - xa) / (xb - xa)));
}

// Calls f(x, z) with every electrode position of the record's rows, z by
// reference.
template <class F>
void for_each_electrode(Kpr_file_rawdata_dcr2d& d, F f) {
    for (std::ptrdiff_t i = 1; i <= d.electrode_position.rows(); ++i)
        f(d.electrode_position(i, 2), d.electrode_position(i, 3));
}
template <class F>
void for_each_electrode(Dat_file_rawdata_dcr2d& d, F f) {
    if (d.array_code != 11) return;
    const std::int32_t m = param_dcr2d::nelec(d.sub_array_code);
    for (std::ptrdiff_t i = 1; i <= d.rawdata.rows(); ++i)
        for (std::int32_t k = 1; k <= m; ++k) f(d.rawdata(i, 2 * k), d.rawdata(i, 2 * k + 1));
}

// The electrodes as the file gives them, in order of x, each x once (to the
// micrometre): the rows of the electrode block, the electrodes of the data
// rows as they stand after reading.
std::vector<Profile_point> electrode_profile(const Kpr_file_rawdata_dcr2d& d) {
    std::vector<Profile_point> given;
    for (std::ptrdiff_t i = 1; i <= d.electrode_position.rows(); ++i)
        given.push_back(
            {d.electrode_position(i, 2), d.electrode_position(i, 3), d.electrode_line + static_cast<std::size_t>(i)});
    return given;
}
std::vector<Profile_point> electrode_profile(const Dat_file_rawdata_dcr2d& d) {
    std::vector<Profile_point> given;
    if (d.array_code != 11) return given;
    const std::int32_t m = param_dcr2d::nelec(d.sub_array_code);
    for (std::ptrdiff_t i = 1; i <= d.rawdata.rows(); ++i)
        for (std::int32_t k = 1; k <= m; ++k) given.push_back({d.rawdata(i, 2 * k), d.rawdata(i, 2 * k + 1), 0});
    return given;
}

// A KPR file's electrodes stand at one height at each x (a DAT file's rows
// are checked as they are read, each with its line); a profile of electrodes
// given along the surface without a block must be a slope.
template <class Record>
void check_electrodes(const Record& d) {
    const std::vector<Profile_point> given = electrode_profile(d);
    std::vector<double> block_x;
    for (std::int32_t j = 1; j <= d.ntopo; ++j) block_x.push_back(d.topo(j, 1));
    if constexpr (std::is_same_v<Record, Kpr_file_rawdata_dcr2d>)
        data_text::refuse_two_heights(given, block_x, d.file_name);
    if (d.ntopo != 0 || position_kind(d) != 2) return;
    std::map<double, Profile_point> by_x;
    for (const Profile_point& e : given) by_x.try_emplace(maths::micrometre(e.x), e);
    std::vector<Profile_point> profile;
    for (const auto& [at, e] : by_x) profile.push_back(e);
    check_along_surface(profile, "electrodes", d.file_name);
}

template <class Record>
void ground_positions(Array1<Record>& d) {
    double highest = INFINITY;
    for (std::ptrdiff_t r = 1; r <= d.ubound(); ++r) {
        Record& rec = d(r);
        ground_of(rec);
        check_electrodes(rec);
        for_each_electrode(rec, [&](double x, double& z) {
            if (const auto g = ground_at(rec, x)) z = *g;
            highest = std::min(highest, z);
        });
        for (std::int32_t j = 1; j <= rec.ntopo && j <= rec.topo.rows(); ++j)
            highest = std::min(highest, rec.topo(j, 2));
    }
    if (!std::isfinite(highest) || highest == 0.0) return;
    // Kept to the micrometre, as the engine shows them: -2.7 + 3 is not 0.3.
    const auto depth = [highest](double z) { return maths::micrometre(z - highest); };
    for (std::ptrdiff_t r = 1; r <= d.ubound(); ++r) {
        Record& rec = d(r);
        for_each_electrode(rec, [&](double, double& z) { z = depth(z); });
        for (std::int32_t j = 1; j <= rec.ntopo && j <= rec.topo.rows(); ++j) rec.topo(j, 2) = depth(rec.topo(j, 2));
    }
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
    // Along the surface: each step along the ground becomes its horizontal
    // share, exactly, so the line keeps its true length. A step steeper than
    // 65 degrees is taken as 65 degrees; a step that is no slope (no distance
    // along the ground, or a rise larger than it) is taken as level.
    // A level line's along-surface distances already are its horizontal
    // positions: summing their differences again would only add rounding, and
    // the engine shows such a line at its positions as given.
    bool level = true;
    for (std::ptrdiff_t t = 2; t <= n; ++t) level = level && pelec(t, 2) == pelec(1, 2);
    if (ptype == 2 && level) {
        for (std::ptrdiff_t t = 1; t <= n; ++t) temp(t, 1) = pelec(t, 1);
    } else if (ptype == 2 && n > 0) {
        const double steepest = 65.0 * std::numbers::pi / 180.0;
        temp(1, 1) = pelec(1, 1);
        for (std::ptrdiff_t t = 2; t <= n; ++t) {
            const double dz = pelec(t, 2) - pelec(t - 1, 2);
            const double ds = pelec(t, 1) - pelec(t - 1, 1);
            const double s = dz / ds;
            double h = ds;
            if (dz != 0.0 && std::abs(s) <= 1.0) {
                h = std::abs(s) < std::sin(steepest) ? ds * std::sqrt((1.0 - s) * (1.0 + s))
                                                     : dz / std::tan(std::copysign(steepest, s));
            }
            temp(t, 1) = temp(t - 1, 1) + h;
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
    electrode_table(d, d.position_type_index);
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
    electrode_table(d, d.xlocation_type);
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

void ground_positions_dcr2d(Array1<Kpr_file_rawdata_dcr2d>& d) { ground_positions(d); }

void ground_positions_dcr2d(Array1<Dat_file_rawdata_dcr2d>& d) { ground_positions(d); }

std::int32_t kpr_electrode_row(const Kpr_file_rawdata_dcr2d& d, double number) {
    if (!(number >= 1.0 && number <= d.electrode_position.rows() && number == std::trunc(number)))
        data_text::stop("Invalid electrode", d.file_name);
    return static_cast<std::int32_t>(number);
}

}  // namespace extract_dcr2d_electrode_position
