// Module dcr2dphy: the hybrid mesh that lays split cells along the topography
// and lists the ground nodes.

#include "core/forward/dcr2dphy.hpp"

#include <cmath>
#include <limits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/forward/dcr2dphy_internal.hpp"
#include "core/base/matrix.hpp"

namespace dcr2dphy {

// ---------------------------------------------------------------------------
// Hybrid mesh along the topography
// ---------------------------------------------------------------------------

void add_pseudo_fe_element(Model_fwd_dcr2d& model, const Array2<i32>& e2d, i32 iz, i32 ix, i32 kind) {
    const i32 nze = static_cast<i32>(e2d.rows());
    const i32 nxe = static_cast<i32>(e2d.cols());
    static constexpr int dz[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    static constexpr int dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    for (int i = 0; i < 8; ++i) {
        const i32 jz = iz + dz[i];
        const i32 jx = ix + dx[i];
        // Rows and columns below and right stop one short of the last: the
        // band never reaches the last row or column of cells.
        if (dz[i] < 0 && jz < 1) continue;
        if (dz[i] > 0 && jz > nze - 1) continue;
        if (dx[i] < 0 && jx < 1) continue;
        if (dx[i] > 0 && jx > nxe - 1) continue;
        const i32 e = e2d(jz, jx);
        if (model.elem(e) == cell_kind::rectangle) model.elem(e) = kind;
    }
}

void air_earth_interface(Model_fwd_dcr2d& model, i32 nxe, i32 nze) {
    const Gr2d_dcr_new& g = grid_of(model);
    const Array2<i32>& e1d = cell_columns_rows(g);
    const Array2<i32>& e2d = cell_map(g);
    const Array1<double>& v = values_of(model);
    model.aerow.allocate(nxe + 1, 0);

    i32 ndiff = 0;
    double sum = 0.0;
    for (i32 e = 1; e <= nxe * nze; ++e) {
        if (v(e) == model.sval(e)) continue;
        ++ndiff;
        sum += model.sval(e);
        const i32 ix = e1d(e, 1);
        const i32 iz = e1d(e, 2);
        model.aerow(ix) = model.elem(e) == cell_kind::split_tl_br ? iz : iz + 1;
    }
    // Without cut cells there is no air conductivity to average; the air
    // resistivity keeps its value.
    if (ndiff > 0) param_dcr2d::state().airresist = ndiff / sum;

    const double air_rounded = std::round(param_dcr2d::state().airresist);
    for (i32 ix = 1; ix <= nxe; ++ix) {
        if (model.aerow(ix) != 0) continue;
        for (i32 iz = 1; iz <= nze; ++iz) {
            if (std::round(1.0 / model.sval(e2d(iz, ix))) < air_rounded) {
                model.aerow(ix) = iz;
                break;
            }
        }
    }
    model.aerow(nxe + 1) = model.aerow(nxe);
}

void create_list_of_earth_node(Model_fwd_dcr2d& model, i32 nxn, i32 nzn) {
    const Array2<i32>& n2d = node_map(grid_of(model));
    std::vector<i32> list;
    list.reserve(static_cast<std::size_t>(nxn) * static_cast<std::size_t>(nzn));
    for (i32 ix = 1; ix <= nxn; ++ix) {
        const i32 top = model.aerow(ix);
        if (top < 1 || top > nzn) {
            fatal_stop("No ground found in model column " + std::to_string(ix) +
                       ": every cell is at least as resistive as the air");
        }
        for (i32 iz = top; iz <= nzn; ++iz) list.push_back(n2d(iz, ix));
    }
    Earth_node& earth = model.earth;
    earth.count = static_cast<i32>(list.size());
    earth.n = Array1<i32>(std::move(list));
    earth.map.allocate(nxn * nzn, 0);
    for (i32 m = 1; m <= earth.count; ++m) earth.map(earth.n(m)) = m;
}

namespace {

// Depth of the surveyed ground (rows: position, depth; at least two, in
// order along the line) at x, straight between its points; NaN outside it.
double surveyed_depth(const Array2<double>& g, double x) {
    const i32 n = static_cast<i32>(g.rows());
    if (n < 2 || g.cols() < 2 || x < g(1, 1) || x > g(n, 1)) return std::numeric_limits<double>::quiet_NaN();
    i32 lo = 1, hi = n;
    while (hi - lo > 1) {
        const i32 mid = (lo + hi) / 2;
        (g(mid, 1) <= x ? lo : hi) = mid;
    }
    if (g(hi, 1) == g(lo, 1)) return g(lo, 2);
    return g(lo, 2) + (x - g(lo, 1)) * (g(hi, 2) - g(lo, 2)) / (g(hi, 1) - g(lo, 1));
}

// Whether a topography point lies on the surveyed ground, to the millimetre:
// the surface between two such points follows that ground. Points the
// survey's reading moved off it (a step given to a long gentle stretch)
// keep the straight line.
bool on_surveyed(const Array2<double>* g, double x, double z) {
    if (g == nullptr) return false;
    const double d = surveyed_depth(*g, x);
    return std::isfinite(d) && std::fabs(d - z) <= 1e-3;
}

}  // namespace

i32 nearest_row(const Array1<double>& zS, double z) {
    constexpr double tie = 1e-9;  // m
    if (!std::isfinite(z)) return 0;
    i32 best = 0;
    for (i32 j = 1; j <= static_cast<i32>(zS.size()); ++j) {
        if (best == 0 || std::fabs(zS(j) - z) < std::fabs(zS(best) - z) - tie) best = j;
    }
    return best;
}

double ground_depth(const Array2<double>& topo, const Array2<double>* surveyed, double x) {
    const i32 n = static_cast<i32>(topo.rows());
    if (n < 1) return std::numeric_limits<double>::quiet_NaN();
    if (x <= topo(1, 1)) return topo(1, 2);
    if (x >= topo(n, 1)) return topo(n, 2);
    i32 lo = 1, hi = n;
    while (hi - lo > 1) {
        const i32 mid = (lo + hi) / 2;
        (topo(mid, 1) <= x ? lo : hi) = mid;
    }
    if (on_surveyed(surveyed, topo(lo, 1), topo(lo, 2)) && on_surveyed(surveyed, topo(hi, 1), topo(hi, 2)))
        return surveyed_depth(*surveyed, x);
    return topo(lo, 2) + (x - topo(lo, 1)) * (topo(hi, 2) - topo(lo, 2)) / (topo(hi, 1) - topo(lo, 1));
}

namespace {

struct TopoNodes {
    std::vector<i32> iz;  // 1-based: iz[k] for point k
    std::vector<i32> ix;
};

// Depth of the ground at every node column (1-based; empty without
// topography points): the points' own depths at their columns, the surveyed
// ground between two points that lie on it, straight between any others,
// and the end points' depths beyond the ends.
std::vector<double> surface_depths(const Array2<double>& topo, const TopoNodes& p, const Array1<double>& xs,
                                   const Array2<double>* surveyed) {
    const i32 n = static_cast<i32>(topo.rows());
    const i32 nxn = static_cast<i32>(xs.size());
    if (n < 1) return {};
    std::vector<double> ground(static_cast<std::size_t>(nxn) + 1, 0.0);
    std::vector<char> known(static_cast<std::size_t>(nxn) + 1, 0);
    for (i32 q = 1; q <= n; ++q) {
        ground[static_cast<std::size_t>(p.ix[static_cast<std::size_t>(q)])] = topo(q, 2);
        known[static_cast<std::size_t>(p.ix[static_cast<std::size_t>(q)])] = 1;
    }
    i32 last = 0;
    for (i32 ix = 1; ix <= nxn; ++ix) {
        if (!known[static_cast<std::size_t>(ix)]) continue;
        const double z = ground[static_cast<std::size_t>(ix)];
        if (last == 0) {
            for (i32 c = 1; c < ix; ++c) ground[static_cast<std::size_t>(c)] = z;
        } else {
            const double z0 = ground[static_cast<std::size_t>(last)];
            const bool dense = on_surveyed(surveyed, xs(last), z0) && on_surveyed(surveyed, xs(ix), z);
            for (i32 c = last + 1; c < ix; ++c)
                ground[static_cast<std::size_t>(c)] =
                    dense ? surveyed_depth(*surveyed, xs(c)) : z0 + (xs(c) - xs(last)) * (z - z0) / (xs(ix) - xs(last));
        }
        last = ix;
    }
    for (i32 c = last + 1; c <= nxn; ++c) ground[static_cast<std::size_t>(c)] = ground[static_cast<std::size_t>(last)];
    return ground;
}

// Shared bookkeeping of the two mesh builders: the surface cells recorded so
// far and the cell lookups with their bounds checks.
class SurfaceBand {
public:
    SurfaceBand(Model_fwd_dcr2d& model, const Gr2d_dcr_new& g)
        : m_(model),
          e2d_(cell_map(g)),
          nxe_(g.get_nx_element2d()),
          nze_(g.get_nz_element2d()),
          n2d_(node_map(g)),
          v_(values_of(model)) {}

    i32 nxe() const { return nxe_; }
    i32 nze() const { return nze_; }
    Array1<double>& val() { return v_; }
    Array1<double>& sval() { return m_.sval; }

    // Cell (iz, ix); a walk that leaves the grid ends the run.
    i32 cell(i32 iz, i32 ix) const {
        if (iz < 1 || iz > nze_ || ix < 1 || ix > nxe_) {
            fatal_stop("The topography leaves the model grid at cell row " + std::to_string(iz) + ", column " +
                       std::to_string(ix));
        }
        return e2d_(iz, ix);
    }

    void record(i32 iz, i32 ix, i32 kind, i32 neighbour_kind) {
        const i32 e = cell(iz, ix);
        if (recorded_.empty()) recorded_.assign(static_cast<std::size_t>(nxe_) * static_cast<std::size_t>(nze_) + 1, 0);
        recorded_[static_cast<std::size_t>(e)] = 1;
        m_.elem(e) = kind;
        ++nfe_;
        if (nfe_ > m_.fecell.size()) fatal_stop("Topography positions are not increasing along the line");
        m_.fecell(nfe_) = e;
        m_.approx(n2d_(iz, ix)) = node_method::finite_element;
        m_.approx(n2d_(iz, ix + 1)) = node_method::finite_element;
        m_.approx(n2d_(iz + 1, ix)) = node_method::finite_element;
        m_.approx(n2d_(iz + 1, ix + 1)) = node_method::finite_element;
        add_pseudo_fe_element(m_, e2d_, iz, ix, neighbour_kind);
    }

    // val and sval of cell (iz, to) from cell (iz, from), rows first..last.
    void copy_rows(i32 first, i32 last, i32 from, i32 to) {
        for (i32 iz = first; iz <= last; ++iz) {
            const i32 src = cell(iz, from);
            const i32 dst = cell(iz, to);
            v_(dst) = v_(src);
            m_.sval(dst) = m_.sval(src);
        }
    }

    // Puts the surface node of every node column on the ground, at the
    // depths `ground` gives (surface_depths). A node between two rows moves
    // up or down off its row; the cells around it become split cells of the
    // surface band, so that only element matrices, which take the node where
    // it is, see it. A move that would take a node within a quarter of a cell
    // of the next row is held there (the walk takes the nearer row, so only
    // ground that leaves it faster than a row a column comes that far).
    void move_onto_ground(const std::vector<double>& ground, const Array1<double>& zS) {
        const i32 nxn = nxe_ + 1;
        air_earth_interface(m_, nxe_, nze_);
        if (ground.empty()) return;
        Gr2d_dcr_new& g = grid_of(m_);
        if (recorded_.empty()) recorded_.assign(static_cast<std::size_t>(nxe_) * static_cast<std::size_t>(nze_) + 1, 0);
        std::vector<std::array<i32, 2>> moved;
        for (i32 ix = 1; ix <= nxn; ++ix) {
            const i32 r = m_.aerow(ix);
            if (r < 1 || r > nze_ + 1) continue;
            double shift = ground[static_cast<std::size_t>(ix)] - zS(r);
            if (std::fabs(shift) <= still) continue;
            const double room = shift > 0.0 ? (r <= nze_ ? zS(r + 1) - zS(r) : 0.0) : (r > 1 ? zS(r) - zS(r - 1) : 0.0);
            shift = std::clamp(shift, -held_share * room, held_share * room);
            if (shift == 0.0) continue;
            if (!g.dzn.allocated()) g.dzn.allocate(g.get_number_node2d(), 0.0);
            g.dzn(n2d_(r, ix)) = shift;
            moved.push_back({r, ix});
        }
        for (const auto& [r, ix] : moved) {
            for (i32 iz = r - 1; iz <= r; ++iz) {
                for (i32 c = ix - 1; c <= ix; ++c) {
                    if (iz < 1 || iz > nze_ || c < 1 || c > nxe_) continue;
                    const i32 e = e2d_(iz, c);
                    // Cells the surface crosses are recorded already; of the
                    // others only those wholly in the ground count.
                    if (recorded_[static_cast<std::size_t>(e)]) continue;
                    if (iz < m_.aerow(c) || iz < m_.aerow(c + 1)) continue;
                    const i32 kind = m_.elem(e) == cell_kind::rectangle ? cell_kind::split_bl_tr : m_.elem(e);
                    record(iz, c, kind, cell_kind::split_bl_tr);
                }
            }
        }
    }

    void finish() {
        m_.nfecell = nfe_;
        Array1<i32> recorded(nfe_);
        for (i32 i = 1; i <= nfe_; ++i) recorded(i) = m_.fecell(i);
        Array1<i32> distinct;
        if (nfe_ > 0) {
            matrix::int_unique_rank1(recorded, distinct);
        } else {
            distinct.allocate(0);
        }
        m_.fecell = distinct;
        // A cell recorded twice means two segments cover the same columns; the
        // cut-cell consumers take the count as the length of the list.
        if (m_.nfecell > m_.fecell.size()) fatal_stop("Topography positions are not increasing along the line");
        air_earth_interface(m_, nxe_, nze_);
    }

private:
    Model_fwd_dcr2d& m_;
    const Array2<i32>& e2d_;
    i32 nxe_;
    i32 nze_;
    const Array2<i32>& n2d_;
    Array1<double>& v_;
    i32 nfe_ = 0;
    std::vector<char> recorded_;
    // Share of the cell beyond a row that a node moved off it may take.
    static constexpr double held_share = 0.75;
    // A node this close to the ground (m) stays on its row: surface depths
    // and node rows agree to the rounding of their sums.
    static constexpr double still = 1e-6;
};

// The narrowest cell between the nodes (0 for fewer than two nodes).
double finest_cell(const Array1<double>& nodes) {
    double finest = 0.0;
    for (std::ptrdiff_t k = 1; k < nodes.size(); ++k) {
        const double w = std::fabs(nodes(k + 1) - nodes(k));
        if (k == 1 || w < finest) finest = w;
    }
    return finest;
}

// Points are located on the nearest node within `fraction` of the grid's
// narrowest cell in that direction: a tolerance scaled to the nodes, not to
// the position, serves a line at any distance from x = 0.
TopoNodes locate_topography(const Array2<double>& topo, const Array1<double>& xS, const Array1<double>& zS,
                            double fraction) {
    TopoNodes t;
    const i32 n = static_cast<i32>(topo.rows());
    t.iz.assign(static_cast<std::size_t>(n) + 1, 0);
    t.ix.assign(static_cast<std::size_t>(n) + 1, 0);
    const double xtol = fraction * finest_cell(xS);
    const double ztol = fraction * finest_cell(zS);
    for (i32 p = 1; p <= n; ++p) {
        const i32 ix = matrix::find_index(topo(p, 1), xS, xtol);
        i32 iz = matrix::find_index(topo(p, 2), zS, ztol);
        // A point between two node rows stands on the nearer one, and the
        // mesh moves that node onto the point.
        if (iz == 0) iz = nearest_row(zS, topo(p, 2));
        if (ix == 0 || iz == 0) {
            // The driver adds the names of the model and the data file.
            throw Refusal(
                "The model's grid does not fit this survey's electrodes or ground: "
                "Topography point on no grid node: " +
                position_text(topo(p, 1), topo(p, 2)));
        }
        t.ix[static_cast<std::size_t>(p)] = ix;
        t.iz[static_cast<std::size_t>(p)] = iz;
    }
    return t;
}

// A segment that rises or falls through more node rows than it has cell
// columns: the surface would need a vertical wall of cells.
std::string no_way(const Array2<double>& topo, i32 q, i32 columns, i32 rows) {
    return "The model grid does not follow the sloping topography from " + position_text(topo(q, 1), topo(q, 2)) +
           " to " + position_text(topo(q + 1, 1), topo(q + 1, 2)) + ": " + std::to_string(columns) +
           " cell columns for " + std::to_string(rows) + " cell rows";
}

}  // namespace

// The surface's way through the cells of one segment, from node (iza, ixa)
// to node (izb, ixb): per cell column -1 (a diagonal up a node row), +1 (down
// one) or 0 (along the row). Where the segment crosses as many rows as it
// has columns every cell is a diagonal. Where it has more columns than rows,
// each column takes, of its row and the rows above and below it, the one
// whose node lies nearest the ground there (the straight line between the
// two points, or the depths `ground` gives), as long as the rows left to the
// end still fit the columns left. Ground surveyed between two points that
// dips and rises again (a hollow, a crest, a ripple shorter than the
// spacing) is then followed down and back up, where a walk that went only
// towards the end point's row would cut it down to the straight line between
// the two points. A segment with more rows than columns has no way through:
// empty.
std::vector<i32> surface_moves(const Array1<double>& xS, const Array1<double>& zS, i32 ixa, i32 iza, i32 ixb, i32 izb,
                               const std::vector<double>* ground) {
    constexpr double tie = 1e-9;  // m
    const i32 columns = ixb - ixa;
    const i32 rows = std::abs(izb - iza);
    if (columns < 0 || rows > columns) return {};
    const i32 last_row = static_cast<i32>(zS.size());
    std::vector<i32> moves;
    i32 r = iza;
    for (i32 k = 0; k < columns; ++k) {
        const i32 left = std::abs(izb - r);
        i32 move = 0;
        if (left >= columns - k) {
            move = izb > r ? 1 : izb < r ? -1 : 0;
        } else {
            const double w = (xS(ixa + k + 1) - xS(ixa)) / (xS(ixb) - xS(ixa));
            const double line = ground != nullptr ? (*ground)[static_cast<std::size_t>(ixa + k + 1)]
                                                  : zS(iza) + w * (zS(izb) - zS(iza));
            // Ground halfway between two rows keeps the row it is on: the
            // rounding of a line's positions (5 km along, or at 0) decides
            // nothing.
            double nearest = std::fabs(zS(r) - line) - tie;
            for (const i32 step : {-1, 1}) {
                const i32 row = r + step;
                if (row < 1 || row > last_row || std::abs(izb - row) > columns - k - 1) continue;
                const double off = std::fabs(zS(row) - line);
                if (off < nearest) nearest = off, move = step;
            }
        }
        moves.push_back(move);
        r += move;
    }
    return moves;
}

void initial_model_hy_autogen(Model_fwd_dcr2d& model, const Array1<double>& xS, const Array1<double>& zS,
                              const Array2<double>& topo, const Array2<double>* surveyed) {
    const i32 ntopo = static_cast<i32>(topo.rows());
    if (ntopo < 2) fatal_stop("The hybrid mesh needs at least two topography points");
    SurfaceBand band(model, grid_of(model));
    const TopoNodes p = locate_topography(topo, xS, zS, 1e-4);
    const std::vector<double> ground = surface_depths(topo, p, xS, surveyed);
    auto izp = [&](i32 q) { return p.iz[static_cast<std::size_t>(q)]; };
    auto ixp = [&](i32 q) { return p.ix[static_cast<std::size_t>(q)]; };
    Array1<double>& v = band.val();
    Array1<double>& sv = band.sval();
    auto fill_air = [&](i32 ix, i32 last_row) {
        for (i32 iz = 1; iz <= last_row; ++iz) {
            const i32 e = band.cell(iz, ix);
            v(e) = air_conductivity();
            sv(e) = air_conductivity();
        }
    };

    for (i32 q = 1; q < ntopo; ++q) {
        if (ixp(q) >= ixp(q + 1)) continue;
        const std::vector<i32> moves = surface_moves(xS, zS, ixp(q), izp(q), ixp(q + 1), izp(q + 1), &ground);
        if (moves.empty()) fatal_stop(no_way(topo, q, ixp(q + 1) - ixp(q), std::abs(izp(q + 1) - izp(q))));
        i32 r = izp(q);
        for (i32 ix = ixp(q); ix <= ixp(q + 1) - 1; ++ix) {
            const i32 move = moves[static_cast<std::size_t>(ix - ixp(q))];
            if (move == 0) {
                fill_air(ix, r - 1);
                band.record(r, ix, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
            } else if (move < 0) {
                fill_air(ix, r - 2);
                sv(band.cell(r - 1, ix)) = air_conductivity();
                band.record(r - 1, ix, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
                --r;
            } else {
                fill_air(ix, r - 1);
                sv(band.cell(r, ix)) = air_conductivity();
                band.record(r, ix, cell_kind::split_tl_br, cell_kind::split_tl_br);
                ++r;
            }
        }
    }

    // Left end: continue the first point's row horizontally to the grid edge.
    const i32 iz1 = izp(1);
    const i32 ix1 = ixp(1);
    if (ix1 > 1) {
        const i32 adjacent = band.cell(izp(2) < iz1 ? iz1 - 1 : iz1, ix1);
        const i32 kind = model.elem(adjacent);
        for (i32 c = 1; c <= ix1 - 1; ++c) {
            if (kind == cell_kind::rectangle) {
                band.copy_rows(1, iz1 - 1, ix1, c);
            } else if (kind == cell_kind::split_tl_br) {
                band.copy_rows(1, iz1 - 1, ix1, c);
                const i32 e = band.cell(iz1, c);
                v(e) = v(band.cell(iz1, ix1));
                sv(e) = v(e);
                band.record(iz1, c, cell_kind::split_tl_br, cell_kind::split_bl_tr);
            } else if (kind == cell_kind::split_bl_tr) {
                band.copy_rows(1, iz1 - 2, ix1, c);
                if (iz1 > 1) {
                    const i32 e = band.cell(iz1 - 1, c);
                    v(e) = sv(band.cell(iz1 - 1, ix1));
                    sv(e) = v(e);
                }
                band.record(iz1, c, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
            }
        }
    }

    // Right end: the same towards the last column.
    const i32 izn = izp(ntopo);
    const i32 ixn = ixp(ntopo);
    if (ixn < 2) fatal_stop("The last topography point lies on the first grid column");
    const i32 from = ixn - 1;
    const i32 adjacent = band.cell(izn > izp(ntopo - 1) ? izn - 1 : izn, from);
    const i32 kind = model.elem(adjacent);
    if (kind == cell_kind::rectangle) std::cout << " FD Flat Case" << std::endl;
    for (i32 c = ixn; c <= band.nxe(); ++c) {
        if (kind == cell_kind::rectangle) {
            band.copy_rows(1, izn - 1, from, c);
        } else if (kind == cell_kind::split_tl_br) {
            band.copy_rows(1, izn - 2, from, c);
            if (izn > 1) {
                const i32 e = band.cell(izn - 1, c);
                v(e) = sv(band.cell(izn - 1, from));
                sv(e) = v(e);
            }
            band.record(izn, c, cell_kind::split_tl_br, cell_kind::split_tl_br);
        } else if (kind == cell_kind::split_bl_tr) {
            band.copy_rows(1, izn - 1, from, c);
            const i32 e = band.cell(izn, c);
            v(e) = v(band.cell(izn, from));
            sv(e) = v(e);
            band.record(izn, c, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
        }
    }

    band.move_onto_ground(ground, zS);
    band.finish();
}

void initial_model_hy_assigned(Model_fwd_dcr2d& model, const Array1<double>& xS, const Array1<double>& zS,
                               const Array2<double>& topo, const Array2<double>* surveyed) {
    const i32 ntopo = static_cast<i32>(topo.rows());
    if (ntopo < 1) fatal_stop("The hybrid mesh needs the topography of the survey");
    SurfaceBand band(model, grid_of(model));
    const TopoNodes p = locate_topography(topo, xS, zS, 1e-6);
    const std::vector<double> ground = surface_depths(topo, p, xS, surveyed);
    auto izp = [&](i32 q) { return p.iz[static_cast<std::size_t>(q)]; };
    auto ixp = [&](i32 q) { return p.ix[static_cast<std::size_t>(q)]; };
    Array1<double>& v = band.val();
    Array1<double>& sv = band.sval();

    // The walk moves the surface at most one node row per cell column. A
    // model grid read from a file need not have the columns a slope needs;
    // walking it anyway would put the ground surface (and with it the air) in
    // the wrong cells and give a plainly wrong response.
    std::vector<std::vector<i32>> way(static_cast<std::size_t>(std::max(ntopo, 1)));
    for (i32 q = 1; q < ntopo; ++q) {
        const i32 columns = ixp(q + 1) - ixp(q);
        if (columns <= 0) continue;
        way[static_cast<std::size_t>(q)] = surface_moves(xS, zS, ixp(q), izp(q), ixp(q + 1), izp(q + 1), &ground);
        if (way[static_cast<std::size_t>(q)].empty())
            fatal_stop(no_way(topo, q, columns, std::abs(izp(q + 1) - izp(q))));
    }

    for (i32 q = 1; q < ntopo; ++q) {
        if (ixp(q) >= ixp(q + 1)) continue;
        i32 r = izp(q);
        for (i32 ix = ixp(q); ix <= ixp(q + 1) - 1; ++ix) {
            const i32 move = way[static_cast<std::size_t>(q)][static_cast<std::size_t>(ix - ixp(q))];
            if (move == 0) {
                band.record(r, ix, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
            } else if (move < 0) {
                // Air side from the cell above, or in the top row from the
                // higher side of the surface (left).
                const i32 cut = band.cell(r - 1, ix);
                sv(cut) = r - 1 == 1 ? v(band.cell(1, ix - 1)) : v(band.cell(r - 2, ix));
                band.record(r - 1, ix, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
                --r;
            } else {
                const i32 cut = band.cell(r, ix);
                sv(cut) = r == 1 ? sv(band.cell(1, ix + 1)) : sv(band.cell(r - 1, ix));
                band.record(r, ix, cell_kind::split_tl_br, cell_kind::split_tl_br);
                ++r;
            }
        }
    }
    for (i32 c = 1; c <= ixp(1) - 1; ++c) band.record(izp(1), c, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
    for (i32 c = ixp(ntopo); c <= band.nxe(); ++c)
        band.record(izp(ntopo), c, cell_kind::split_bl_tr, cell_kind::split_bl_tr);

    band.move_onto_ground(ground, zS);
    band.finish();
}

}  // namespace dcr2dphy
