#include "core/survey/txrx_info_dcr2d.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "core/base/data_text.hpp"
#include "core/survey/extract_dcr2d_electrode_position.hpp"
#include "core/base/matrix.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace txrx_info_dcr2d {

Electrode_table& state() {
    static Electrode_table s;
    return s;
}

namespace {

namespace epos = extract_dcr2d_electrode_position;
using ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d;
using ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d;
using Pair = std::array<double, 2>;

// What the two record types differ in: where the electrode configuration and
// the datum electrodes' file coordinates are kept.
std::int32_t code_of(const Dat_file_rawdata_dcr2d& d) { return d.sub_array_code; }
std::int32_t code_of(const Kpr_file_rawdata_dcr2d& d) { return d.array_code; }

void build_electrodes(Dat_file_rawdata_dcr2d& d) { epos::electrode_position_dcr2d_dat(d); }
void build_electrodes(Kpr_file_rawdata_dcr2d& d) { epos::electrode_position_dcr2d_kpr(d); }

void mark_roles(std::int32_t n, const Dat_file_rawdata_dcr2d& d) {
    epos::compute_txrx_state_dcr2d_dat(state().pelec_dcr2d, state().txrx_state, n, d);
}
void mark_roles(std::int32_t n, const Kpr_file_rawdata_dcr2d& d) {
    epos::compute_txrx_state_dcr2d_kpr(state().pelec_dcr2d, state().txrx_state, n, d);
}

void setup_vectors(Dat_file_rawdata_dcr2d& d) { d.setup_dat_data_vector_dcr2d(); }
void setup_vectors(Kpr_file_rawdata_dcr2d& d) { d.setup_kpr_data_vector_dcr2d(); }

// File pair of current electrode j (1, 2) and potential electrode j of datum i.
Pair current_pair(const Dat_file_rawdata_dcr2d& d, std::int32_t i, std::int32_t j) {
    return {d.rawdata(i, 2 * j), d.rawdata(i, 2 * j + 1)};
}
Pair potential_pair(const Dat_file_rawdata_dcr2d& d, std::int32_t i, std::int32_t j) {
    return current_pair(d, i, param_dcr2d::celec(d.sub_array_code) + j);
}
Pair block_pair(const Kpr_file_rawdata_dcr2d& d, double number) {
    const std::int32_t r = epos::kpr_electrode_row(d, number);
    return {d.electrode_position(r, 2), d.electrode_position(r, 3)};
}
Pair current_pair(const Kpr_file_rawdata_dcr2d& d, std::int32_t i, std::int32_t j) {
    return block_pair(d, d.rawdata(i, j == 1 ? d.iec1 : d.iec2));
}
Pair potential_pair(const Kpr_file_rawdata_dcr2d& d, std::int32_t i, std::int32_t j) {
    return block_pair(d, d.rawdata(i, j == 1 ? d.iep1 : d.iep2));
}

// Dictionary columns of the electrodes marked in row `role` of txrx_state:
// rows `first`.. of the column hold the global electrode's table row.
Array2<double> marked(std::int32_t role, std::int32_t first, Array1<std::int32_t>& ids) {
    const Electrode_table& table = state();
    const std::ptrdiff_t n = table.pelec_dcr2d.rows();
    std::int32_t count = 0;
    for (std::ptrdiff_t e = 1; e <= n; ++e) count += table.txrx_state(role, e);
    Array2<double> cols(first + 3, count, 0.0);
    ids.allocate(count);
    std::int32_t k = 0;
    for (std::ptrdiff_t e = 1; e <= n; ++e) {
        if (table.txrx_state(role, e) != 1) continue;
        ++k;
        for (std::int32_t c = 1; c <= 4; ++c) cols(first + c - 1, k) = table.pelec_dcr2d(e, c);
        ids(k) = static_cast<std::int32_t>(e);
    }
    return cols;
}

// Keeps the electrodes of the global table that some datum uses. An
// electrode of no datum (a KPR electrode whose data were taken out) measures
// nothing: its place stays a point of its record's surface, and the grid
// follows the electrodes of the data alone, as for a file of the same data
// that lists no such electrode.
void keep_electrodes_of_data(Electrode_table& table) {
    const std::ptrdiff_t n = table.pelec_dcr2d.rows();
    std::vector<std::ptrdiff_t> kept;
    for (std::ptrdiff_t e = 1; e <= n; ++e)
        if (table.txrx_state(1, e) != 0 || table.txrx_state(2, e) != 0) kept.push_back(e);
    if (static_cast<std::ptrdiff_t>(kept.size()) == n) return;
    const auto count = static_cast<std::ptrdiff_t>(kept.size());
    Array2<double> pelec(count, table.pelec_dcr2d.cols());
    Array2<std::int32_t> roles(2, count, 0);
    for (std::ptrdiff_t k = 1; k <= count; ++k) {
        const std::ptrdiff_t e = kept[static_cast<std::size_t>(k - 1)];
        for (std::ptrdiff_t c = 1; c <= pelec.cols(); ++c) pelec(k, c) = table.pelec_dcr2d(e, c);
        for (std::int32_t r = 1; r <= 2; ++r) roles(r, k) = table.txrx_state(r, e);
    }
    table.pelec_dcr2d = std::move(pelec);
    table.txrx_state = std::move(roles);
}

template <class Record>
void setup_alldict(Array1<Record>& d) {
    // Every record's own electrode table, stacked in record order.
    std::ptrdiff_t total = 0;
    for (std::ptrdiff_t k = 1; k <= d.ubound(); ++k) {
        build_electrodes(d(k));
        total += d(k).pelec.rows();
    }
    Array2<double> work(total, 4);
    std::ptrdiff_t row = 0;
    for (std::ptrdiff_t k = 1; k <= d.ubound(); ++k)
        for (std::ptrdiff_t i = 1; i <= d(k).pelec.rows(); ++i) {
            ++row;
            for (std::int32_t c = 1; c <= 4; ++c) work(row, c) = d(k).pelec(i, c);
        }
    Electrode_table& table = state();
    table.pelec_dcr2d.deallocate();
    matrix::unique_rank2(work, table.pelec_dcr2d, "ROW", 1);
    const auto npelec = static_cast<std::int32_t>(table.pelec_dcr2d.rows());

    table.txrx_state.allocate(2, npelec, 0);
    for (std::ptrdiff_t k = 1; k <= d.ubound(); ++k) mark_roles(npelec, d(k));
    keep_electrodes_of_data(table);

    Array1<std::int32_t> ids;
    Array2<double> tx = marked(1, 2, ids);
    for (std::ptrdiff_t k = 1; k <= tx.cols(); ++k) tx(1, k) = 1e-10;
    txtypes_dcr2d::setup_txdict_dcr2d(static_cast<std::int32_t>(tx.cols()), tx, &ids);
    const Array2<double> rx = marked(2, 1, ids);
    rxtypes_dcr2d::setup_rxdict_dcr2d(static_cast<std::int32_t>(rx.cols()), rx, &ids);

    for (std::ptrdiff_t k = 1; k <= d.ubound(); ++k) {
        Record& r = d(k);
        setup_vectors(r);
        const std::ptrdiff_t ncur = r.tx_index.rows(), npot = r.rx_index.rows();
        for (std::int32_t i = 1; i <= r.ndata; ++i) {
            for (std::int32_t j = 1; j <= ncur; ++j)
                r.tx_index(j, i) = txtypes_dcr2d::tx_position_to_id_dcr2d(current_pair(r, i, j), 2);
            for (std::int32_t j = 1; j <= npot; ++j)
                r.rx_index(j, i) = rxtypes_dcr2d::rx_position_to_id_dcr2d(potential_pair(r, i, j), 2);
        }
        // Every datum electrode is in the tables it was built from, unless
        // its coordinates compare unequal to themselves.
        for (const std::int32_t id : r.tx_index)
            if (id == 0) data_text::stop("Current electrode without a dictionary entry", r.file_name);
        for (const std::int32_t id : r.rx_index)
            if (id == 0) data_text::stop("Potential electrode without a dictionary entry", r.file_name);
    }
    table.txrx_state.deallocate();
}

template <class Record>
void nlevel_cal(Record& d, double spacing) {
    const std::int32_t code = code_of(d);
    const bool from_a = code == 1 || code == 2 || code == 4 || code == 5 || code == 6 || code == 7;
    if (!from_a && code != 3) {
        d.level.fill(0);
        return;
    }
    // Dipole-dipole: measure from the current electrode that the first datum
    // places on the potential side (the larger global number).
    const std::int32_t src = (code == 3 && d.tx_index(2, 1) >= d.tx_index(1, 1)) ? 2 : 1;
    Pair a{}, m{};
    for (std::int32_t i = 1; i <= d.ndata; ++i) {
        txtypes_dcr2d::tx_id_to_position_dcr2d(a, d.tx_index(src, i), 2);
        rxtypes_dcr2d::rx_id_to_position_dcr2d(m, d.rx_index(1, i), 2);
        const double dx = m[0] - a[0], dz = m[1] - a[1];
        const double r = std::sqrt(std::fma(dz, dz, dx * dx));
        // Positions at a decimal spacing put a distance of k spacings a hair
        // short of k (0.3 / 0.1 is 2.9999999999999996): the quotient is kept
        // to a millionth before it is cut to a whole level.
        const double spacings = std::round(r / spacing * 1e6) / 1e6;
        d.level(i) = data_text::truncate_checked(spacings, "Data level", d.file_name);
    }
}

// For each value of `values`: the value that stands for it. Sorted, the
// values fall into runs wherever a gap is at least `step`. A run narrower than
// `step` is one value: the one most of its members have (the smallest of those
// on a tie), so a line whose points share one depth but for an offset of a few
// micrometres keeps that depth. A wider run (a gentle slope of many points) is
// cut into pieces narrower than `step`, each standing at its first value, so
// its relief stays. Values standing for different pieces or runs are at least
// `step` apart.
std::map<double, double> cluster_values(std::vector<double> values, double step) {
    std::sort(values.begin(), values.end());
    std::map<double, double> to;
    std::size_t first = 0;
    while (first < values.size()) {
        std::size_t end = first + 1;
        while (end < values.size() && values[end] - values[end - 1] < step) ++end;
        if (values[end - 1] - values[first] < step) {
            double best = values[first];
            std::size_t best_count = 0;
            for (std::size_t k = first; k < end;) {
                std::size_t same = k;
                while (same < end && values[same] == values[k]) ++same;
                if (same - k > best_count) best = values[k], best_count = same - k;
                k = same;
            }
            for (std::size_t k = first; k < end; ++k) to[values[k]] = best;
        } else {
            for (std::size_t k = first; k < end;) {
                const double start = values[k];
                for (; k < end && values[k] - start < step; ++k) to[values[k]] = start;
            }
        }
        first = end;
    }
    return to;
}

}  // namespace

namespace {

// Keeps, in order, the rows i of the n rows of topo for which keep(i, k)
// holds, k being the number of rows kept before i.
template <class Keep>
void keep_rows(Array2<double>& topo, std::int32_t& n, Keep keep) {
    std::int32_t kept = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        if (!keep(i, kept)) continue;
        ++kept;
        for (std::ptrdiff_t c = 1; c <= topo.cols(); ++c) topo(kept, c) = topo(i, c);
    }
    if (kept == n) return;
    Array2<double> rows(kept, topo.cols());
    for (std::int32_t i = 1; i <= kept; ++i)
        for (std::ptrdiff_t c = 1; c <= topo.cols(); ++c) rows(i, c) = topo(i, c);
    topo = std::move(rows);
    n = kept;
}

// Makes the rows (x, z, given x, given z) the surface.
void set_rows(Array2<double>& topo, std::int32_t& n, const std::vector<std::array<double, 4>>& rows) {
    n = static_cast<std::int32_t>(rows.size());
    Array2<double> out(n, topo.cols());
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::ptrdiff_t c = 1; c <= topo.cols() && c <= 4; ++c)
            out(i, c) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(c - 1)];
    topo = std::move(out);
}

}  // namespace

void merge_close_positions_dcr2d(Array2<double>& topo, std::int32_t& n, double step) {
    Electrode_table& table = state();
    auto& tx = txtypes_dcr2d::state().txdict_dcr2d;
    auto& rx = rxtypes_dcr2d::state().rxdict_dcr2d;
    if (!(step > 0.0)) return;
    for (std::int32_t c = 1; c <= 2; ++c) {
        std::vector<double> values;
        for (std::int32_t i = 1; i <= n; ++i) values.push_back(topo(i, c));
        for (std::ptrdiff_t e = 1; e <= table.pelec_dcr2d.rows(); ++e) values.push_back(table.pelec_dcr2d(e, c));
        const std::map<double, double> to = cluster_values(std::move(values), step);
        const auto map = [&to](double& v) {
            if (const auto it = to.find(v); it != to.end()) v = it->second;
        };
        for (std::int32_t i = 1; i <= n; ++i) map(topo(i, c));
        for (std::ptrdiff_t e = 1; e <= table.pelec_dcr2d.rows(); ++e) map(table.pelec_dcr2d(e, c));
        for (std::ptrdiff_t k = 1; k <= tx.size(); ++k) map(tx(k).location[static_cast<std::size_t>(c - 1)]);
        for (std::ptrdiff_t k = 1; k <= rx.size(); ++k) map(rx(k).location[static_cast<std::size_t>(c - 1)]);
    }
    // The mapping keeps the order along the line; a point met again is the
    // same point of the ground.
    keep_rows(topo, n, [&topo](std::int32_t i, std::int32_t kept) {
        return kept == 0 || topo(i, 1) != topo(kept, 1) || topo(i, 2) != topo(kept, 2);
    });
}

namespace {
// A long stretch of ground between two surface points rises at least this
// much per metre in the model. A gentler one, graded into fine columns,
// would step down rows thinner than a thousandth of its columns' width,
// which the hybrid solve does not take accurately.
constexpr double gentlest_slope = 0.01;

// Dense ground whose height between two electrodes lies off their chord by
// less than this share of their distance is straight between them.
constexpr double bend_share = 1e-3;

// Ground between or beyond the electrodes keeps its points at least this
// share of their distance to the nearer electrode apart, where that is more
// than the local spacing (four spacings out and further): their detail no
// longer reaches the data, and ground kept at the local spacing all the way
// out to a remote would give the model a column and a row for every point,
// every sloping step crossing all the rows.
constexpr double far_share = 0.25;

// Dense ground that turns back between two electrodes by more than this
// share of their distance off their chord shapes the surface between them.
constexpr double turn_share = 1e-2;

// Dense ground that rises or falls all the way between two electrodes but
// bends off their chord by more than this share of their distance keeps its
// point furthest off it: a steep step between two electrodes, taken
// straight from one to the other, would stand where the ground does not.
constexpr double corner_share = 0.1;
}  // namespace

void thin_surface_dcr2d(Array2<double>& topo, std::int32_t& n) {
    const Array2<double>& pelec = state().pelec_dcr2d;
    const std::ptrdiff_t ne = pelec.rows();
    if (ne < 2 || n < 3) return;
    // Electrode positions along the line, ascending, and each one's distance
    // to its nearer neighbour.
    std::vector<double> ex;
    for (std::ptrdiff_t e = 1; e <= ne; ++e) ex.push_back(pelec(e, 1));
    std::sort(ex.begin(), ex.end());
    ex.erase(std::unique(ex.begin(), ex.end()), ex.end());
    if (ex.size() < 2) return;
    std::vector<double> near(ex.size());
    for (std::size_t k = 0; k < ex.size(); ++k) {
        near[k] = std::min(k > 0 ? ex[k] - ex[k - 1] : INFINITY, k + 1 < ex.size() ? ex[k + 1] - ex[k] : INFINITY);
    }
    const double tol = 1e-9 * (ex.back() - ex.front());
    std::vector<bool> keep(static_cast<std::size_t>(n), false);
    std::vector<bool> at_electrode(static_cast<std::size_t>(n), false);
    double last_kept = -INFINITY;
    for (std::int32_t i = 1; i <= n; ++i) {
        const double x = topo(i, 1);
        const auto next = std::lower_bound(ex.begin(), ex.end(), x - tol);
        const bool electrode = next != ex.end() && std::fabs(*next - x) <= tol;
        bool k = electrode;
        if (!electrode) {
            // The electrode spacing where the point lies: that of the nearer
            // of the two electrodes around it, or of the end electrode beyond it.
            const std::size_t after = static_cast<std::size_t>(next - ex.begin());
            double local = INFINITY;
            if (after < ex.size()) local = near[after];
            if (after > 0) local = std::min(local, near[after - 1]);
            const double to_next = after < ex.size() ? *next - x : INFINITY;
            // Ground far from every electrode keeps points further apart the
            // further out it lies: its detail no longer reaches the data.
            const double from_last = after > 0 ? x - ex[after - 1] : INFINITY;
            local = std::max(local, far_share * std::min(from_last, to_next));
            k = x - last_kept >= local - tol && to_next >= local - tol;
        }
        keep[static_cast<std::size_t>(i - 1)] = k;
        at_electrode[static_cast<std::size_t>(i - 1)] = electrode;
        if (k) last_kept = x;
    }
    // Between two neighbouring electrodes one spacing apart, ground that rises
    // (or falls) all the way from one to the other needs no point of its own:
    // the mesh puts the surface's nodes between them on that ground. Ground
    // that turns back between two electrodes by more than `turn_share` of
    // their distance (a crest, a hollow or a ripple between the pegs) shapes
    // the surface by the point halfway between the electrodes, at the height
    // the ground has there; and then every step whose ground lies off its
    // chord there gets that point too, so that the line keeps steps of one
    // width (steps of a spacing beside half steps read the short dipoles
    // off). A crest a few millimetres above its two electrodes gets none: it
    // would only lay rows that thin along the line.
    constexpr std::int32_t parts = 2;
    struct Step {
        std::int32_t last = 0;
        std::array<double, 4> point{};
        bool bent = false;
    };
    std::vector<Step> steps(static_cast<std::size_t>(n) + 1);
    bool turns_back = false;
    std::vector<std::int32_t> corners;
    std::int32_t last = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        if (!keep[static_cast<std::size_t>(i - 1)]) continue;
        const bool between = last > 0 && i > last + 1 && at_electrode[static_cast<std::size_t>(last - 1)] &&
                             at_electrode[static_cast<std::size_t>(i - 1)];
        const std::int32_t from = last;
        last = i;
        if (!between) continue;
        const double x1 = topo(from, 1), x2 = topo(i, 1);
        const auto k1 = static_cast<std::size_t>(std::lower_bound(ex.begin(), ex.end(), x1 - tol) - ex.begin());
        const double length = x2 - x1;
        if (!(k1 + 1 < ex.size() && length <= gap_ratio * std::min(near[k1], near[k1 + 1]))) continue;
        Step& st = steps[static_cast<std::size_t>(i)];
        st.last = from;
        const double x = x1 + length / parts;
        std::int32_t j = from;
        while (topo(j + 1, 1) < x) ++j;
        const double w = (x - topo(j, 1)) / (topo(j + 1, 1) - topo(j, 1));
        for (std::size_t c = 0; c < 4; ++c)
            st.point[c] = (1.0 - w) * topo(j, static_cast<std::ptrdiff_t>(c + 1)) +
                          w * topo(j + 1, static_cast<std::ptrdiff_t>(c + 1));
        st.point[0] = x;
        const double rise = topo(i, 2) - topo(from, 2);
        const double off = std::fabs(st.point[1] - (topo(from, 2) + 0.5 * rise));
        st.bent = off > bend_share * length;
        bool monotone = rise != 0.0;
        for (std::int32_t q = from; monotone && q < i; ++q) monotone = (topo(q + 1, 2) - topo(q, 2)) * rise >= 0.0;
        turns_back = turns_back || (!monotone && off > turn_share * length);
        // Of ground that rises or falls all the way, the point furthest off
        // the chord, kept where the ground bends there by more than
        // `corner_share` of the distance (the foot or the top of a step
        // between two electrodes). Ground that turns back has its halfway
        // points above.
        std::int32_t corner = 0;
        double furthest = corner_share * length;
        for (std::int32_t q = from + 1; monotone && q < i; ++q) {
            const double d = std::fabs(topo(q, 2) - (topo(from, 2) + (topo(q, 1) - x1) * rise / length));
            if (d > furthest) furthest = d, corner = q;
        }
        if (corner > 0) corners.push_back(corner);
    }
    std::vector<std::array<double, 4>> rows;
    for (std::int32_t i = 1; i <= n; ++i) {
        const bool corner = std::find(corners.begin(), corners.end(), i) != corners.end();
        if (!keep[static_cast<std::size_t>(i - 1)] && !corner) continue;
        const Step& st = steps[static_cast<std::size_t>(i)];
        if (turns_back && st.last > 0 && st.bent) rows.push_back(st.point);
        rows.push_back({topo(i, 1), topo(i, 2), topo(i, 3), topo(i, 4)});
    }
    // A corner and a halfway point of one step keep the order along the line.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& p, const auto& q) { return p[0] < q[0]; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& p, const auto& q) { return p[0] == q[0]; }),
               rows.end());
    set_rows(topo, n, rows);
}

void step_gentle_segments_dcr2d(Array2<double>& topo, std::int32_t& n) {
    if (n < 2) return;
    const auto near = [&](std::int32_t i) {
        double d = INFINITY;
        if (i > 1) d = topo(i, 1) - topo(i - 1, 1);
        if (i < n) d = std::min(d, topo(i + 1, 1) - topo(i, 1));
        return d;
    };
    std::vector<std::array<double, 4>> rows;
    for (std::int32_t i = 1; i <= n; ++i) {
        rows.push_back({topo(i, 1), topo(i, 2), topo(i, 3), topo(i, 4)});
        if (i == n) break;
        const double length = topo(i + 1, 1) - topo(i, 1);
        const double rise = topo(i + 1, 2) - topo(i, 2);
        const double near1 = near(i), near2 = near(i + 1);
        const bool long_segment = length > gap_ratio * std::min(near1, near2);
        if (rise == 0.0 || !long_segment || std::fabs(rise) >= gentlest_slope * length) continue;
        // The ground stays level beside the end with the finer cells and
        // takes its rise at the gentlest slope next to the other.
        const double run = std::fabs(rise) / gentlest_slope;
        if (!(run < 0.5 * length)) continue;
        if (near2 >= near1) {
            const double x = topo(i + 1, 1) - run;
            rows.push_back({x, topo(i, 2), topo(i + 1, 3) - run, topo(i, 4)});
        } else {
            const double x = topo(i, 1) + run;
            rows.push_back({x, topo(i + 1, 2), topo(i, 3) + run, topo(i + 1, 4)});
        }
    }
    if (static_cast<std::int32_t>(rows.size()) == n) return;
    set_rows(topo, n, rows);
}

void setup_alldict_dcr2d_dat_file(Array1<Dat_file_rawdata_dcr2d>& d) { setup_alldict(d); }

void setup_alldict_dcr2d_kpr_file(Array1<Kpr_file_rawdata_dcr2d>& d) { setup_alldict(d); }

void nlevel_cal_dcr2d_dat_file(Dat_file_rawdata_dcr2d& d) { nlevel_cal(d, d.electrode_spacing); }

void nlevel_cal_dcr2d_kpr_file(Kpr_file_rawdata_dcr2d& d) { nlevel_cal(d, d.electrode_spacing); }

}  // namespace txrx_info_dcr2d
