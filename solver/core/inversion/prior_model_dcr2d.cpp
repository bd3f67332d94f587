#include "core/inversion/prior_model_dcr2d.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/base/maths.hpp"
#include "core/base/matrix.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"

namespace prior_model_dcr2d {

using i32 = std::int32_t;
using dataio_dcr2d::Main_data_dcr2d;

Prior_model_state& state() {
    static Prior_model_state s;
    return s;
}

namespace {

// Largest air resistivity the start model gives the air (ohm-m).
constexpr double max_airresist = 2e9;

i32 size_of(const Array1<double>& a) { return static_cast<i32>(a.size()); }
i32 size_of_rows(const Array2<double>& a) { return static_cast<i32>(a.rows()); }

// The data set's surveyed ground (the topography as the files give it), when
// it has two points or more.
const Array2<double>* surveyed_ground(const Main_data_dcr2d& d) {
    return d.ground.rows() >= 2 && d.ground.cols() >= 2 ? &d.ground : nullptr;
}

// Appends the values and keeps the distinct ones in ascending order.
void merge(Array1<double>& list, const std::vector<double>& add) {
    if (add.empty()) return;
    std::vector<double> all(list.begin(), list.end());
    all.insert(all.end(), add.begin(), add.end());
    Array1<double> joined{std::move(all)};
    matrix::unique_rank1(joined, list);
}

// Node lookups take their tolerance from the spacing a, so that a line and its
// copy far from x = 0 get the same grid.
bool is_new(double value, const Array1<double>& list, double a) {
    return matrix::find_index(value, list, state().grid_tol * a) == 0;
}

// Appends value to buff when it is not yet a node of list.
void collect(std::vector<double>& buff, double value, const Array1<double>& list, double a) {
    if (is_new(value, list, a)) buff.push_back(value);
}

// The column of a surface position, which every layout puts a node at.
i32 locate(double value, const Array1<double>& list, double tol) {
    const i32 k = matrix::find_index(value, list, tol);
    if (k == 0) runtime_stop("prior_model_dcr2d: surface position is not a grid node");
    return k;
}

// Cells wanted between two surface points, by the slope of the ground:
// `cells` on gentle ground, more on steep ground.
i32 subdivisions(double angle, i32 cells) {
    // A step taken at 65 degrees (the steepest the survey gives) is 65 to the
    // rounding of its position: 400 km along a line, a step of 0.2 m rounds to
    // about 1e-8 degrees; a microdegree decides nothing.
    const double a = std::fabs(angle) - 1e-6;
    if (a <= 45.0) return cells;
    if (a <= 50.0) return std::max(cells, 4);
    if (a <= 55.0) return std::max(cells, 5);
    if (a <= 65.0) return std::max(cells, 6);
    return std::max(cells, 7);
}

// Cells per spacing on gentle ground: nxgrid on level ground, half as many
// again where the line has relief, whose surface steps from row to row
// between the columns and reads a hill only as closely as those steps are
// fine. A segment of a gap or out to a remote electrode, and one beside it
// (the step in which a long stretch takes its rise), is no relief of the
// line: a level line whose remotes far out stand a centimetre higher keeps
// its columns, as finer columns at the remote's step alone would change the
// cells beside the line's electrodes and read its data worse, not better.
i32 cells_per_spacing(const Array2<double>& topo, i32 n) {
    const auto length = [&](i32 j) { return j >= 1 && j < n ? topo(j + 1, 1) - topo(j, 1) : INFINITY; };
    const auto long_segment = [&](i32 j) {
        return j >= 1 && j < n && length(j) > txrx_info_dcr2d::gap_ratio * std::min(length(j - 1), length(j + 1));
    };
    for (i32 j = 1; j < n; ++j) {
        const bool line = !long_segment(j) && !long_segment(j - 1) && !long_segment(j + 1);
        if (line && topo(j + 1, 2) != topo(j, 2)) return param_dcr2d::state().relief_columns();
    }
    return param_dcr2d::state().nxgrid;
}

double spacing_of(const Main_data_dcr2d& d) { return state().espacing > 0.0 ? state().espacing : d.spacing; }

// Data whose electrodes stand closer than this part of the spacing lay out
// the grid at their own distance: its first rows and end cells then are as
// fine as on an even line of that spacing.
constexpr double closest_share = 0.9;

// The spacing the grid is laid out in: the data set's, or the closest
// distance between a current and a potential electrode of a datum when that
// is well below it.
double grid_spacing(const Main_data_dcr2d& d) {
    const double a = spacing_of(d);
    const double closest = fwd_dcr2d::separations(d)[0];
    return closest > 0.0 && closest < closest_share * a ? closest : a;
}

// The widest separation of data an even line's grid serves, in spacings.
constexpr double widest_per_spacing = 48.0;

// A sloping segment within this share of its points' nearer-neighbour
// distances is a step of an even line: along-surface positions of a line on
// varying slopes differ by a few per cent from step to step.
constexpr double even_share = 0.05;

// Between the cells of two points a stretch narrower than this share of them
// is no cell of its own: the two cells meet in its middle.
constexpr double sliver = 0.1;

// Growth from cell to cell into a gap: gentler than the end extensions'
// doubling, as the potential across a gap between electrodes still counts.
constexpr double gap_growth = 1.5;

// Horizontal distance from surface point i to its nearer neighbour.
double nearest_neighbour(const Array2<double>& topo, i32 n, i32 i) {
    double d = std::numeric_limits<double>::infinity();
    if (i > 1) d = topo(i, 1) - topo(i - 1, 1);
    if (i < n) d = std::min(d, topo(i + 1, 1) - topo(i, 1));
    return d;
}

// Whether an electrode stands on surface point i (every point when no
// electrode table has been built).
bool stands_electrode(const Array2<double>& topo, i32 i) {
    const Array2<double>& pelec = txrx_info_dcr2d::state().pelec_dcr2d;
    bool electrode = pelec.rows() == 0;
    for (std::ptrdiff_t e = 1; !electrode && e <= pelec.rows(); ++e)
        electrode = pelec(e, 1) == topo(i, 1) && pelec(e, 2) == topo(i, 2);
    return electrode;
}

// A surface point that stands no electrode halfway between two neighbouring
// points that do: dense ground shaping the surface within a step of the line.
bool inside_step(const Array2<double>& topo, i32 n, i32 i) {
    if (i <= 1 || i >= n) return false;
    const double left = topo(i, 1) - topo(i - 1, 1), right = topo(i + 1, 1) - topo(i, 1);
    return std::fabs(left - right) <= 1e-6 * (left + right) && !stands_electrode(topo, i) &&
           stands_electrode(topo, i - 1) && stands_electrode(topo, i + 1);
}

// The nearer-neighbour distance of surface point i as the steps of the line
// see it: a point inside a step beside an electrode counts as none (the
// electrode's step is the distance to the electrode beyond it).
double step_neighbour(const Array2<double>& topo, i32 n, i32 i) {
    if (inside_step(topo, n, i)) return nearest_neighbour(topo, n, i);
    double d = std::numeric_limits<double>::infinity();
    i32 left = i - 1;
    if (left >= 1 && inside_step(topo, n, left)) --left;
    i32 right = i + 1;
    if (right <= n && inside_step(topo, n, right)) ++right;
    if (left >= 1) d = topo(i, 1) - topo(left, 1);
    if (right <= n) d = std::min(d, topo(right, 1) - topo(i, 1));
    return d;
}

// Cells of an even stretch are at most this many grid spacings wide, and so
// are those beside its electrodes where the stretch ends: data that reach
// from a close stretch into a wide one (electrodes 0.25 m apart beside
// electrodes 5 m apart) pass the wide electrodes' cells, and cells there that
// are a share of the wide spacing rather than of the grid spacing read them
// off.
constexpr double widest_even_cell = 2.0;

// Whether segment i is a step of an even line: as long as the nearer-neighbour
// distance of both its points, or half a step from an electrode to the point
// inside its step.
bool even_segment(const Array2<double>& topo, i32 n, i32 i, double a) {
    if (i < 1 || i >= n) return false;
    const double x1 = topo(i, 1), z1 = topo(i, 2), x2 = topo(i + 1, 1), z2 = topo(i + 1, 2);
    if (inside_step(topo, n, i) || inside_step(topo, n, i + 1)) return true;
    const double even_tol = z2 == z1 ? 1e-6 * a : even_share * (x2 - x1);
    return std::fabs(x2 - x1 - step_neighbour(topo, n, i)) <= even_tol &&
           std::fabs(x2 - x1 - step_neighbour(topo, n, i + 1)) <= even_tol;
}

// Whether segment i is a step of an even stretch of electrodes: an even
// segment between two electrodes beside another of its length (not two
// remote electrodes, nor the far points of a topography block).
bool electrode_stretch(const Array2<double>& topo, i32 n, i32 i, double a) {
    const auto step = [&](i32 j) {
        return j >= 1 && j < n && stands_electrode(topo, j) && stands_electrode(topo, j + 1) &&
               even_segment(topo, n, j, a);
    };
    if (!step(i)) return false;
    const double length = topo(i + 1, 1) - topo(i, 1);
    const auto alike = [&](i32 j) {
        return step(j) && std::fabs(topo(j + 1, 1) - topo(j, 1) - length) <= even_share * length;
    };
    return alike(i - 1) || alike(i + 1);
}

// Cells of even segment i: `cells`, or more on a stretch of electrodes where
// they would be wider than widest_even_cell grid spacings.
i32 even_cells(const Array2<double>& topo, i32 n, i32 i, double a, i32 cells) {
    const double length = topo(i + 1, 1) - topo(i, 1);
    if (length <= widest_even_cell * a * cells || !electrode_stretch(topo, n, i, a)) return cells;
    return static_cast<i32>(std::ceil(length / (widest_even_cell * a) - 1e-9));
}

// Nodes of a gap from x1 to x2 whose end points want cells of h1 and h2 (the
// cells of an even line at their nearer neighbour's distance). From each end
// the cells grow by gap_growth until the two sides meet; the stretch left
// between them is split into cells at most gap_growth times as wide as the
// cells beside it.
std::vector<double> graded_nodes(double x1, double x2, double h1, double h2) {
    const double meet = 0.5 * (x1 + x2 + h2 - h1);  // where h1 + (x - x1) = h2 + (x2 - x)
    std::vector<double> left;
    std::vector<double> right;
    double l = x1, wl = h1;
    while (l + wl <= meet) {
        l += wl;
        left.push_back(l);
        wl *= gap_growth;
    }
    double r = x2, wr = h2;
    while (r - wr >= meet) {
        r -= wr;
        right.push_back(r);
        wr *= gap_growth;
    }
    // The cells beside the middle stretch: the last ones placed, or the end's own.
    double last_left = left.empty() ? h1 : wl / gap_growth;
    double last_right = right.empty() ? h2 : wr / gap_growth;
    // A sliver of a middle stretch joins the wider cell beside it.
    if (r - l < 0.5 * std::min(last_left, last_right)) {
        if (last_left >= last_right && !left.empty()) {
            left.pop_back();
            l = left.empty() ? x1 : left.back();
            last_left = left.empty() ? h1 : wl / (gap_growth * gap_growth);
        } else if (!right.empty()) {
            right.pop_back();
            r = right.empty() ? x2 : right.back();
            last_right = right.empty() ? h2 : wr / (gap_growth * gap_growth);
        }
    }
    const double widest = gap_growth * std::min(last_left, last_right);
    const i32 cells = std::max<i32>(1, static_cast<i32>(std::ceil((r - l) / widest)));
    std::vector<double> nodes = left;
    for (i32 k = 1; k < cells; ++k) nodes.push_back(l + k * (r - l) / cells);
    nodes.insert(nodes.end(), right.rbegin(), right.rend());
    return nodes;
}

// Nodes of a gentle segment i that is no step of an even line (a gap, a
// remote electrode, an uneven peg): each point gets cells of its own fine
// width on both sides, graded between them.
std::vector<double> gentle_nodes(const Array2<double>& topo, i32 n_points, i32 i, double a, i32 cells) {
    const double x1 = topo(i, 1), x2 = topo(i + 1, 1);
    const double near1 = step_neighbour(topo, n_points, i);
    const double near2 = step_neighbour(topo, n_points, i + 1);
    const double n = cells;
    // A point at the end of an even stretch keeps that stretch's widest cell.
    const double widest = widest_even_cell * a;
    const double h1 = electrode_stretch(topo, n_points, i - 1, a) ? std::min(near1 / n, widest) : near1 / n;
    const double h2 = electrode_stretch(topo, n_points, i + 1, a) ? std::min(near2 / n, widest) : near2 / n;
    // An electrode between two others gets cells of one width on both
    // sides: the finite differences around it lose accuracy where its
    // cells differ, so the grading into the gap starts one cell away from
    // it. The ends of the line keep their end extensions beside them.
    const double l = i > 1 ? x1 + h1 : x1;
    const double r = i + 1 < n_points ? x2 - h2 : x2;
    std::vector<double> nodes;
    if (r - l > sliver * std::min(h1, h2)) {
        nodes = graded_nodes(l, r, h1, h2);
        if (l > x1) nodes.push_back(l);
        if (r < x2) nodes.push_back(r);
    } else {
        nodes.push_back(0.5 * (l + r));
    }
    return nodes;
}

// Columns of segment i of a level line. A step of an even line gets `cells`
// equal cells (more on a wide stretch); any other segment (a gap, a remote
// electrode, an uneven peg) gives each point cells of its own fine width on
// both sides, graded between them.
void level_columns(const Array2<double>& topo, i32 n_points, i32 i, double a, i32 cells, Array1<double>& xS) {
    const double x1 = topo(i, 1), x2 = topo(i + 1, 1);
    std::vector<double> xbuff;
    if (!even_segment(topo, n_points, i, a)) {
        for (const double x : gentle_nodes(topo, n_points, i, a, cells)) collect(xbuff, x, xS, a);
        merge(xS, xbuff);
        return;
    }
    const i32 n = even_cells(topo, n_points, i, a, cells);
    i32 c = 0;
    i32 left = 0;
    i32 right = 0;
    for (i32 k = 1; k <= size_of(xS); ++k) {
        if (xS(k) > x1 && xS(k) <= x2) ++c;
        if (xS(k) <= x1) left = k;
        if (xS(k) <= x2) right = k;
    }
    if (n > c && left != 0) {
        const double xl = xS(left);
        const double xr = xS(right);
        for (i32 k = 1; k <= n; ++k) collect(xbuff, xl + k * (xr - xl) / n, xS, a);
    }
    merge(xS, xbuff);
}

// The cells of segment i of a level line at least twice its target width
// (the segment over its cells) get one more node each: in the middle up to
// 2.5 widths, else one target width from the left node.
void split_wide_cells(const Array2<double>& topo, i32 n_points, i32 i, double a, i32 cells, Array1<double>& xS) {
    const double x1 = topo(i, 1), x2 = topo(i + 1, 1);
    if (even_segment(topo, n_points, i, a)) cells = even_cells(topo, n_points, i, a, cells);
    const i32 ixa = locate(x1, xS, state().grid_tol * a);
    const i32 ixb = locate(x2, xS, state().grid_tol * a);
    const double wt = (x2 - x1) / cells;
    std::vector<double> xbuff;
    for (i32 c = ixa; c <= ixb - 1; ++c) {
        const double w = xS(c + 1) - xS(c);
        if (!(w > wt && w / wt >= 2.0)) continue;
        collect(xbuff, w / wt <= 2.5 ? xS(c) + w / 2.0 : xS(c) + wt, xS, a);
    }
    merge(xS, xbuff);
}

// Columns of segment i on ground with relief: as a level line lays them out.
// A step of an even line gets `cells` equal cells (more on a wide stretch or
// steep ground); any other gentle segment is graded from the fine cells of
// its two points.
void relief_columns(const Array2<double>& topo, i32 n_points, i32 i, double angle, double a, i32 cells,
                    Array1<double>& xS) {
    const double x1 = topo(i, 1), x2 = topo(i + 1, 1);
    const bool even = even_segment(topo, n_points, i, a);
    if (even) cells = even_cells(topo, n_points, i, a, cells);
    const i32 m = subdivisions(angle, cells);
    std::vector<double> nodes;
    if (m == cells && !even) {
        nodes = gentle_nodes(topo, n_points, i, a, cells);
    } else {
        for (i32 k = 1; k < m; ++k) nodes.push_back(x1 + k * (x2 - x1) / m);
    }
    std::vector<double> xbuff;
    for (const double x : nodes) collect(xbuff, x, xS, a);
    merge(xS, xbuff);
}

// Ground steeper than this (degrees) between two surveyed points is a wall.
constexpr double wall_angle = 60.0;
// An electrode within this share of the grid spacing of a wall's top corner
// (and not on it) gets columns and rows of its own about it.
constexpr double wall_reach = 0.2;
// Those cells are this share of its distance from the corner wide, this many
// on each side of it.
constexpr double wall_share = 0.5;
constexpr i32 wall_cells = 4;

// An electrode near the top corner of a wall: where it stands, and its
// distance from the corner (m).
struct Wall_top {
    double x, z, distance;
};

// The electrodes within wall_reach of the top corner of a wall of the
// surveyed ground (every ground point the files give, before the surface is
// thinned to the points the grid keeps).
std::vector<Wall_top> electrodes_near_wall_tops(const Main_data_dcr2d& d, double a) {
    std::vector<Wall_top> out;
    const Array2<double>* g = surveyed_ground(d);
    if (g == nullptr) return out;
    const Array2<double>& pelec = txrx_info_dcr2d::state().pelec_dcr2d;
    const double steep = std::tan(wall_angle * std::numbers::pi / 180.0);
    for (std::ptrdiff_t e = 1; e <= pelec.rows(); ++e) {
        double nearest = INFINITY;
        for (i32 k = 1; k < size_of_rows(*g); ++k) {
            const double fall = (*g)(k + 1, 2) - (*g)(k, 2);  // depths grow downwards
            if (!(std::fabs(fall) > steep * ((*g)(k + 1, 1) - (*g)(k, 1)))) continue;
            const i32 top = fall > 0.0 ? k : k + 1;
            const double distance = std::hypot(pelec(e, 1) - (*g)(top, 1), pelec(e, 2) - (*g)(top, 2));
            if (distance > state().grid_tol * a) nearest = std::min(nearest, distance);
        }
        if (nearest <= wall_reach * a) out.push_back({pelec(e, 1), pelec(e, 2), nearest});
    }
    return out;
}

// Columns about an electrode near a wall's top. The corner bends the field
// within the electrode's distance from it, and the columns the line's steps
// give there (a narrow cell towards the corner, a wide one away from it)
// read the shortest dipoles across the wall several per cent off. The
// electrode gets wall_cells equal cells of wall_share of that distance on
// each side instead, graded by gap_growth into the columns beyond; surface
// points inside keep their columns, and a new column within half a cell of
// one goes.
void columns_about_wall_tops(const std::vector<Wall_top>& tops, const Array2<double>& topo, i32 n, double a,
                             Array1<double>& xS) {
    if (tops.empty()) return;
    const double tol = state().grid_tol * a;
    const auto surface_point = [&](double x, double within) {
        for (i32 i = 1; i <= n; ++i)
            if (std::fabs(topo(i, 1) - x) <= within) return true;
        return false;
    };
    std::vector<double> nodes(xS.begin(), xS.end());
    for (const Wall_top& t : tops) {
        const double h = wall_share * t.distance;
        const double lo = t.x - wall_cells * h, hi = t.x + wall_cells * h;
        std::erase_if(nodes, [&](double x) { return x > lo - tol && x < hi + tol && !surface_point(x, tol); });
        for (i32 k = -wall_cells; k <= wall_cells; ++k) {
            const double x = t.x + k * h;
            if (k == 0 || !surface_point(x, 0.5 * h)) nodes.push_back(x);
        }
        std::sort(nodes.begin(), nodes.end());
        // From the outer fine columns to the next ones beyond, whose cells
        // the grading reaches.
        const auto right = std::upper_bound(nodes.begin(), nodes.end(), hi + tol);
        const auto left = std::lower_bound(nodes.begin(), nodes.end(), lo - tol);
        std::vector<double> graded;
        if (right != nodes.end() && right + 1 != nodes.end())
            graded = graded_nodes(hi, *right, h, std::min(*(right + 1) - *right, *right - hi));
        if (left - nodes.begin() >= 2) {
            const double beyond = *(left - 1);
            const std::vector<double> g = graded_nodes(beyond, lo, std::min(beyond - *(left - 2), lo - beyond), h);
            graded.insert(graded.end(), g.begin(), g.end());
        }
        nodes.insert(nodes.end(), graded.begin(), graded.end());
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end(), [&](double p, double q) { return q - p <= tol; }),
                    nodes.end());
    }
    xS = Array1<double>{std::move(nodes)};
}

// Rows of ground with relief lie this share of the widest cell beside a
// column's surface node apart where that ground is (0.15 spacings on an even
// line of three columns a spacing: rows much further apart than the columns
// cut valleys short, much closer ones cost cells for little), never closer
// than `finest_row` spacings, and grow by `row_growth` of the depth from the
// nearest ground that asks finer ones.
constexpr double row_share = 0.45;
constexpr double finest_row = 0.1;
constexpr double row_growth = 0.5;

// Rows of a line with relief. They follow the ground, not each point's own
// depth: between the highest ground and the lowest, rows as far apart as
// the columns of the ground at that depth ask (`row_share` of their width,
// so wider where the columns widen into a gap or out to a remote), growing
// with the depth from any such ground; the depth of an end point far from
// every row (the level ground beyond the line continues it); then the
// layers of a level line hung from the lowest ground. An electrode near a
// wall's top asks rows as fine as its own columns at its depth. The mesh puts each
// column's surface node on the ground from the nearest row.
void relief_rows(const Array2<double>& topo, i32 n, const Array2<double>* surveyed, double a, double reach,
                 const Array1<double>& xS, const std::vector<Wall_top>& tops, Array1<double>& zS) {
    double zmin = topo(1, 2), zmax = topo(1, 2);
    for (i32 i = 2; i <= n; ++i) {
        zmin = std::min(zmin, topo(i, 2));
        zmax = std::max(zmax, topo(i, 2));
    }
    // Surveyed ground between the points that dips below the lowest of them
    // or rises above the highest (a hollow or a crest between electrodes)
    // takes the rows with it: the mesh holds a surface node within its cells.
    if (surveyed != nullptr) {
        for (i32 k = 1; k <= size_of_rows(*surveyed); ++k) {
            const double x = (*surveyed)(k, 1);
            if (x <= topo(1, 1) || x >= topo(n, 1)) continue;
            const double z = dcr2dphy::ground_depth(topo, surveyed, x);
            zmin = std::min(zmin, z);
            zmax = std::max(zmax, z);
        }
    }
    const double finest = finest_row * a;
    // Ground depth and the row spacing it asks at every column.
    std::vector<std::array<double, 2>> asks;
    i32 seg = 1;
    for (i32 c = 1; c <= size_of(xS); ++c) {
        const double x = xS(c);
        if (x < topo(1, 1) || x > topo(n, 1)) continue;
        while (seg < n - 1 && topo(seg + 1, 1) < x) ++seg;
        const double w = std::clamp((x - topo(seg, 1)) / (topo(seg + 1, 1) - topo(seg, 1)), 0.0, 1.0);
        const double z = surveyed != nullptr ? dcr2dphy::ground_depth(topo, surveyed, x)
                                             : (1.0 - w) * topo(seg, 2) + w * topo(seg + 1, 2);
        const double width = std::max(c > 1 ? x - xS(c - 1) : 0.0, c < size_of(xS) ? xS(c + 1) - x : 0.0);
        asks.push_back({z, std::max(finest, row_share * width)});
    }
    for (const Wall_top& t : tops) asks.push_back({t.z, wall_share * t.distance});
    const auto spacing = [&](double z) {
        double s = INFINITY;
        for (const auto& [g, h] : asks) s = std::min(s, h + row_growth * std::fabs(g - z));
        return std::isfinite(s) ? s : finest;
    };
    // Ground within half a row's spacing of its highest point is level to
    // the rows: the surface nodes move onto it, and the layers hang from the
    // highest point (a remote 2 mm lower would give a row 2 mm thick).
    if (zmax - zmin < 0.5 * spacing(zmax)) zmax = zmin;
    std::vector<double> rows{zmin};
    for (double z = zmin; z < zmax;) {
        const double s = spacing(z);
        if (z + 1.5 * s >= zmax) {
            // The last gap: one row, or two halves.
            if (zmax - z > 1.25 * s) rows.push_back(0.5 * (z + zmax));
            break;
        }
        z += s;
        rows.push_back(z);
    }
    rows.push_back(zmax);
    // An end point's depth further than half a row's spacing from every row
    // becomes a row; a nearer one is moved onto, as every surface node is.
    std::vector<double> ends;
    for (const double e : {topo(1, 2), topo(n, 2)}) {
        double off = INFINITY;
        for (const double z : rows) off = std::min(off, std::fabs(z - e));
        if (off > 0.5 * spacing(e)) ends.push_back(e);
    }
    rows.insert(rows.end(), ends.begin(), ends.end());
    const double last = param_dcr2d::zs_default(param_dcr2d::zs_default.size());
    const double growth = last / param_dcr2d::zs_default(param_dcr2d::zs_default.size() - 1);
    for (i32 k = 2; k <= size_of(param_dcr2d::zs_default); ++k) rows.push_back(zmax + param_dcr2d::zs_default(k) * a);
    for (double t = last; t * a < last * reach * (1.0 - 1e-12);) {
        t = std::min(t * growth, last * reach / a);
        rows.push_back(zmax + t * a);
    }
    zS = Array1<double>();
    zS.allocate(0);
    merge(zS, rows);
}

// Where the line's end segment slopes, the ground turns level at its end
// point, and the end extension there begins as fine as the line's own cells
// beside that point, growing by gap_growth up to the extension's node
// `fine_ends_reach` spacings out, not with cells of half a spacing that
// double: a pole on an end electrode there stands on the edge of a wedge of
// ground, and cells coarser beside the edge than along the line read it
// below the wedge's exact answer, the lower the finer the line's own cells.
constexpr double fine_ends_reach = 4.0;
// An end segment gentler than this (rise per metre) meets the level ground
// beyond it at too small an angle to need them: what the coarse extension
// reads off grows with the angle at the end, and below this slope it stays
// within what the line's own cells read off.
constexpr double kink_slope = 0.06;

void fine_ends(const Array2<double>& topo, i32 n, double a, Array1<double>& xS) {
    const double tol = state().grid_tol * a;
    std::vector<double> nodes(xS.begin(), xS.end());
    for (const int side : {-1, 1}) {
        if (n < 2) continue;
        const double end = side < 0 ? topo(1, 1) : topo(n, 1);
        const i32 e1 = side < 0 ? 1 : n - 1;
        if (std::fabs((topo(e1 + 1, 2) - topo(e1, 2)) / (topo(e1 + 1, 1) - topo(e1, 1))) <= kink_slope) continue;
        const auto at = std::lower_bound(nodes.begin(), nodes.end(), end - tol);
        if (at == nodes.end() || std::fabs(*at - end) > tol) continue;
        const std::ptrdiff_t ie = at - nodes.begin();
        const std::ptrdiff_t inner = ie - side;
        const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(nodes.size());
        if (inner < 0 || inner >= count) continue;
        const double h0 = std::fabs(nodes[static_cast<std::size_t>(inner)] - end);
        // The first extension node at least fine_ends_reach spacings out, and
        // the width of the cell beyond it.
        std::ptrdiff_t far = ie + side;
        while (far + side >= 0 && far + side < count &&
               std::fabs(nodes[static_cast<std::size_t>(far)] - end) < fine_ends_reach * a)
            far += side;
        if (far + side < 0 || far + side >= count || far == ie + side) continue;
        const double xf = nodes[static_cast<std::size_t>(far)];
        const double hf = std::fabs(nodes[static_cast<std::size_t>(far + side)] - xf);
        if (!(h0 < std::fabs(nodes[static_cast<std::size_t>(ie + side)] - end))) continue;
        const std::vector<double> graded = side < 0 ? graded_nodes(xf, end, hf, h0) : graded_nodes(end, xf, h0, hf);
        const std::ptrdiff_t lo = std::min(ie, far) + 1, hi = std::max(ie, far);
        nodes.erase(nodes.begin() + lo, nodes.begin() + hi);
        nodes.insert(nodes.end(), graded.begin(), graded.end());
        std::sort(nodes.begin(), nodes.end());
    }
    xS = Array1<double>{std::move(nodes)};
}

// Surveyed ground between two columns that lies further than this share of
// their distance off the straight line between their surface nodes gets a
// column of its own: a ripple shorter than the spacing would otherwise be
// cut to the straight lines between the columns it falls between.
constexpr double bend_of_cell = 0.02;

// Columns between two neighbouring columns whose ground (as the mesh puts
// the surface on it) stands on node rows more than one apart: the surface
// moves at most one row per column, so such a cell gets equal columns until
// every column's ground is within a row of the next one's. And a column at
// surveyed ground that bends away between two columns.
void columns_for_the_rows(const Main_data_dcr2d& d, double a, Array1<double>& xS, const Array1<double>& zS) {
    const Array2<double>& topo = d.topo;
    const Array2<double>* surveyed = surveyed_ground(d);
    const double first = topo(1, 1), last = topo(d.ntopo, 1);
    for (int pass = 0; pass < 8; ++pass) {
        std::vector<double> xbuff;
        i32 before = dcr2dphy::nearest_row(zS, dcr2dphy::ground_depth(topo, surveyed, xS(1)));
        for (i32 c = 1; c < size_of(xS); ++c) {
            const i32 row = dcr2dphy::nearest_row(zS, dcr2dphy::ground_depth(topo, surveyed, xS(c + 1)));
            const i32 rows = std::abs(row - before);
            before = row;
            if (xS(c + 1) <= first || xS(c) >= last) continue;
            if (rows > 1) {
                for (i32 k = 1; k < rows; ++k) collect(xbuff, xS(c) + k * (xS(c + 1) - xS(c)) / rows, xS, a);
                continue;
            }
            if (surveyed == nullptr) continue;
            // Surveyed ground that bends away from the straight line between
            // the two columns' surface nodes gets a column at its furthest point.
            const double x1 = xS(c), x2 = xS(c + 1);
            const double z1 = dcr2dphy::ground_depth(topo, surveyed, x1),
                         z2 = dcr2dphy::ground_depth(topo, surveyed, x2);
            double furthest = bend_of_cell * (x2 - x1);
            double at = NAN;
            for (i32 k = 1; k <= size_of_rows(*surveyed); ++k) {
                const double x = (*surveyed)(k, 1);
                if (x <= x1 || x >= x2) continue;
                const double off =
                    std::fabs(dcr2dphy::ground_depth(topo, surveyed, x) - (z1 + (x - x1) * (z2 - z1) / (x2 - x1)));
                if (off > furthest) furthest = off, at = x;
            }
            if (std::isfinite(at)) collect(xbuff, at, xS, a);
        }
        if (xbuff.empty()) return;
        merge(xS, xbuff);
    }
}

// The user's depths that are not yet nodes: a depth of the file a rounding
// off a node of the grid (3.6999999999999997 beside 3.7) would give the model
// a row of no thickness, which spoils the solve.
std::vector<double> new_depths(const Array1<double>& depths, const Array1<double>& zS, double a) {
    std::vector<double> out;
    for (const double z : depths) {
        const bool near =
            std::any_of(out.begin(), out.end(), [&](double o) { return std::fabs(o - z) <= state().grid_tol * a; });
        if (!near) collect(out, z, zS, a);
    }
    return out;
}

}  // namespace

double compute_initial_conductivity_dcr2d(const Main_data_dcr2d& d, std::string_view info, double rho0) {
    if (info.size() < 3) runtime_stop("prior_model_dcr2d: averaging tag shorter than 3 characters");
    if (rho0 != 0.0) return 1.0 / rho0;
    if (d.val.size() != d.geo_k.size())
        runtime_stop("prior_model_dcr2d: values and geometric factors differ in length");
    double smallest = std::numeric_limits<double>::quiet_NaN();
    for (const double k : d.geo_k) {
        if (std::isnan(k)) continue;
        if (std::isnan(smallest) || k < smallest) smallest = k;
    }
    const bool resistances = d.positive_geo_k == 1 && smallest > 0.0;
    Array1<double> rho_a(d.val.size());
    for (i32 j = 1; j <= size_of(d.val); ++j) rho_a(j) = resistances ? d.val(j) * d.geo_k(j) : d.val(j);
    return 1.0 / maths::cal_geometric_mean_1d(rho_a);
}

void create_prior_model_dcr2d(const Main_data_dcr2d& d, dcr2dphy::Model_inv_dcr2d& model,
                              param_dcr2d::Approximation approx, double& rho0, const Array1<double>* s_grid) {
    state().espacing = d.spacing;
    Array1<double> xS;
    Array1<double> zS;
    create_grid_model_dcr2d(d, xS, zS, s_grid);
    const double sigma0 = compute_initial_conductivity_dcr2d(d, "LIN", rho0);
    param_dcr2d::state().airresist = std::min(param_dcr2d::state().airresist / sigma0, max_airresist);
    const Array1<double> average{sigma0};
    model.initialize(xS, zS, approx, &average, &d.topo, &d.ground);
    if (rho0 == 0.0) rho0 = 1.0 / sigma0;
}

void create_grid_model_dcr2d(const Main_data_dcr2d& d, Array1<double>& xS, Array1<double>& zS,
                             const Array1<double>* s_grid) {
    const i32 n = d.ntopo;
    const Array2<double>& topo = d.topo;
    if (n < 1 || topo.rows() < n || topo.cols() < 2) {
        fatal_stop("The automatic inversion grid needs the topography of the electrodes");
    }
    for (i32 i = 1; i < n; ++i) {
        if (!(topo(i + 1, 1) > topo(i, 1))) {
            if (!d.surface_fault.empty()) fatal_stop(d.surface_fault);
            fatal_stop("The topography positions must increase along the line (point " + std::to_string(i + 1) +
                       " of the joined surface)");
        }
    }
    if (!(spacing_of(d) > 0.0) || !std::isfinite(spacing_of(d))) {
        fatal_stop("The electrode spacing of the data set must be a positive number");
    }
    const double a = grid_spacing(d);
    const i32 cells = cells_per_spacing(topo, n);

    // Depth and end extensions reach as far, in units of `reach`, as an even
    // line's do in units of its spacing; a line that mixes close and wide
    // electrodes gets fine cells beside the close ones and the depth of its
    // widest data.
    const double reach = std::max(a, fwd_dcr2d::separations(d)[1] / widest_per_spacing);
    i32 ends = 10;
    for (double span = 511.5 * a; span < 511.5 * reach * (1.0 - 1e-12); span = 2.0 * span + 0.5 * a) ++ends;
    xS.allocate(n + 2 * ends);
    for (i32 i = 1; i <= n; ++i) xS(i + ends) = topo(i, 1);
    double width = 0.5 * a;
    for (i32 k = 1; k <= ends; ++k) {
        xS(ends + 1 - k) = xS(ends + 2 - k) - width;
        xS(n + ends + k) = xS(n + ends - 1 + k) + width;
        width *= 2.0;
    }

    bool relief = false;
    for (i32 i = 2; i <= n; ++i) relief = relief || topo(i, 2) != topo(1, 2);
    if (relief) {
        for (i32 i = 1; i <= n - 1; ++i) {
            const double angle =
                std::atan((topo(i + 1, 2) - topo(i, 2)) / (topo(i + 1, 1) - topo(i, 1))) * 180.0 / std::numbers::pi;
            relief_columns(topo, n, i, angle, a, cells, xS);
        }
        fine_ends(topo, n, a, xS);
        const std::vector<Wall_top> tops = electrodes_near_wall_tops(d, a);
        columns_about_wall_tops(tops, topo, n, a, xS);
        relief_rows(topo, n, surveyed_ground(d), a, reach, xS, tops, zS);
        if (s_grid != nullptr) merge(zS, new_depths(*s_grid, zS, a));
        columns_for_the_rows(d, a, xS, zS);
        return;
    }

    for (i32 i = 1; i <= n - 1; ++i) level_columns(topo, n, i, a, cells, xS);
    // Rows of level ground: the layers of the default vertical grid hung from
    // it, the first at its own depth.
    const double zmax = topo(1, 2);
    zS = Array1<double>();
    zS.allocate(0);
    std::vector<double> deep;
    for (const double t : param_dcr2d::zs_default) deep.push_back(zmax + t * a);
    // Below the table's last depth the layers go on growing as its last ones do.
    const double last = param_dcr2d::zs_default(param_dcr2d::zs_default.size());
    const double growth = last / param_dcr2d::zs_default(param_dcr2d::zs_default.size() - 1);
    for (double t = last; t * a < last * reach * (1.0 - 1e-12);) {
        t = std::min(t * growth, last * reach / a);
        deep.push_back(zmax + t * a);
    }
    merge(zS, deep);
    for (i32 i = 1; i <= n - 1; ++i) split_wide_cells(topo, n, i, a, cells, xS);
    if (s_grid != nullptr) merge(zS, new_depths(*s_grid, zS, a));
}

}  // namespace prior_model_dcr2d
