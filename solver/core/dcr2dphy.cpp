/*
 * Holds the 2D DC resistivity forward and inversion models and builds the finite-difference
 * stencil and its conductivity derivatives in one shared Physics_state. Model_fwd_dcr2d keeps
 * per-cell conductivities (val, plus sval for the upper triangle of split cells), per-node method
 * flags and cell kinds. In hybrid mode it also cuts a band of split cells along the topography,
 * derives the air-earth rows and numbers the earth nodes. Model_inv_dcr2d groups forward cells
 * into inversion cells. Each fd_* routine fills one state array, on all grid nodes or on earth
 * nodes only, and skips once that array is allocated; the derivative drivers call them in a fixed
 * order.
 */
#include "core/dcr2dphy.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/bessel.hpp"
#include "core/fatal.hpp"
#include "core/matrix.hpp"
#include "core/param_dcr2d.hpp"

namespace dcr2dphy {

using i32 = std::int32_t;

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------

Physics_state& state() {
    // Function-local static: one Physics_state for the process, created on the first call.
    static Physics_state s;
    return s;
}

// Frees only the conductivity-dependent arrays. Spacings, angles, alpha, node classes and the
// derivative arrays stay, so after a model change only the coefficient routines, which skip while
// their array is allocated, rebuild.
void Physics_state::release_coefficients() {
    c_all.deallocate();
    c_matrix.deallocate();
    cl.deallocate();
    cr.deallocate();
    ct.deallocate();
    cb.deallocate();
    cp.deallocate();
    a_parameter.deallocate();
}

// Returns every field, the grid pointer and wavenumbers included, to its default.
void Physics_state::reset() { *this = Physics_state{}; }

namespace {

// Bound once to the shared record; every routine below reads and writes the state through it.
Physics_state& st = state();

// node_map(iz, ix) gives the node number of grid node row iz, column ix.
const Array2<i32>& node_map(const Gr2d_dcr_new& g) { return g.get_node_mapping_grid2d_dcr("2dto1d"); }
// cell_map(iz, ix) gives the number of the cell in row iz, column ix.
const Array2<i32>& cell_map(const Gr2d_dcr_new& g) { return g.get_element_mapping_grid2d_dcr("2dto1d"); }
// cell_columns_rows(e, 1) and (e, 2) give the column and row of cell e.
const Array2<i32>& cell_columns_rows(const Gr2d_dcr_new& g) { return g.get_element_mapping_grid2d_dcr("1dto2d"); }

// Every stencil routine indexes this grid, so an unset grid stops the run.
Gr2d_dcr_new& module_grid() {
    if (st.grid == nullptr) runtime_stop("dcr2dphy: no grid set for the stencil");
    return *st.grid;
}

Gr2d_dcr_new& grid_of(const Model_fwd_dcr2d& m) {
    if (m.grid == nullptr) runtime_stop("dcr2dphy: model has no grid");
    return *m.grid;
}

// Stops the run when val was never allocated; the non-const overload below reuses this check.
const Array1<double>& values_of(const Model_fwd_dcr2d& m) {
    if (!m.val.allocated()) runtime_stop("dcr2dphy: model has no conductivities");
    return m.val;
}

Array1<double>& values_of(Model_fwd_dcr2d& m) {
    return const_cast<Array1<double>&>(values_of(std::as_const(m)));
}

// Read at each call, so it follows any change air_earth_interface makes to airresist.
double air_conductivity() { return 1.0 / param_dcr2d::state().airresist; }

std::string position_text(double x, double z) {
    std::ostringstream s;
    s << "x = " << x << ", z = " << z;
    return s.str();
}

}  // namespace

// ---------------------------------------------------------------------------
// Forward model bindings
// ---------------------------------------------------------------------------

void Model_fwd_dcr2d::get_air_earth_row(Array1<i32>& out) const {
    // out is left untouched when the record has no interface rows.
    if (aerow.allocated()) out = aerow;
}

void Model_fwd_dcr2d::get_earth_node(Earth_node& out) const {
    out.count = earth.count;
    // With no earth nodes only the count is copied; out's n and map keep their contents.
    if (earth.count == 0) return;
    out.n = earth.n;
    out.map = earth.map;
}

void Model_fwd_dcr2d::get_conductivity_model(Array1<double>& out) const { out = values_of(*this); }

// Releases values, flags, cell kinds and the grid pointer and marks the record uninitialised.
// sval, fecell, aerow and earth stay until initialize clears them.
void Model_fwd_dcr2d::deall_model_fwd_dcr2d() {
    val.deallocate();
    approx.deallocate();
    elem.deallocate();
    grid = nullptr;
    initialized = 0;
}

// The upper-triangle conductivities; the lower ones are val itself.
void Model_fwd_dcr2d::get_fe_upper_con_model(Array1<double>& out) const { out = sval; }

void Model_fwd_dcr2d::get_fe_lower_con_model(Array1<double>& out) const { out = values_of(*this); }

std::string Model_fwd_dcr2d::get_info() const { return info; }

Gr2d_dcr_new* Model_fwd_dcr2d::get_grid() const { return grid; }

void Model_fwd_dcr2d::get_fecell(Array1<i32>& list, i32& count) const {
    // An empty cut-cell list gives count 0 and leaves list untouched.
    if (nfecell == 0) {
        count = 0;
        return;
    }
    list = fecell;
    count = nfecell;
}

void Model_fwd_dcr2d::get_elem(Array1<i32>& out) const { out = elem; }

// Sets up the grid from the node positions, sizes the per-cell and per-node arrays, takes the
// conductivities and lays out method flags and cell kinds for the chosen approximation; grid must
// already point at a grid record. In hybrid mode with conductivities it also builds the surface
// band, the interface rows and the earth-node list. Without conductivities it stops after sizing
// fecell.
void Model_fwd_dcr2d::initialize(const Array1<double>& xS, const Array1<double>& zS, Approximation approx_code,
                                 const Array1<double>* cond_in, const Array2<double>* topo) {
    Gr2d_dcr_new& g = grid_of(*this);
    // A released record may still hold its terrain arrays; a new build replaces them.
    sval.deallocate();
    fecell.deallocate();
    nfecell = 0;
    aerow.deallocate();
    earth = Earth_node{};

    g.initialize(xS, zS);
    const i32 nelem = g.get_number_element2d();
    const i32 nnode = g.get_number_node2d();
    val.allocate(nelem);
    elem.allocate(nelem);
    approx.allocate(nnode);
    initialized = 1;
    info = "LIN";

    // One value fills every cell, nelem values are copied in order, and any other count stops the
    // run; without values, val is sized but not filled here.
    if (cond_in != nullptr) {
        if (cond_in->size() == 1) {
            val.fill((*cond_in)(1));
        } else if (cond_in->size() == nelem) {
            for (i32 e = 1; e <= nelem; ++e) val(e) = (*cond_in)(e);
        } else {
            fatal_stop("Error: number of model parameter is not consistant");
        }
    }

    // fd gives finite-difference nodes and plain rectangles, with no cut cells and no sval. fe
    // gives finite-element nodes and every cell split top-left to bottom-right, with sval a copy
    // of val.
    if (approx_code == Approximation::fd) {
        approx.fill(node_method::finite_difference);
        elem.fill(cell_kind::rectangle);
        nfecell = 0;
    } else if (approx_code == Approximation::fe) {
        approx.fill(node_method::finite_element);
        elem.fill(cell_kind::split_tl_br);
        sval = val;
    } else if (approx_code == Approximation::hy) {
        approx.fill(node_method::finite_difference);
        elem.fill(cell_kind::rectangle);
        sval = val;
        // Room for one entry per cell; SurfaceBand::record stops the run if the band records more.
        fecell.allocate(nelem);
        if (cond_in == nullptr) return;
        if (topo == nullptr) fatal_stop("The hybrid mesh needs the topography of the survey");
        // A single conductivity means the air above the topography still has to be made, which
        // autogen does. A full model already holds it, so assigned only sets the upper-triangle
        // values of the cut cells.
        if (cond_in->size() == 1) {
            initial_model_hy_autogen(*this, xS, zS, *topo);
        } else {
            initial_model_hy_assigned(*this, xS, zS, *topo);
        }
        // The node counts go to the shared state here so that create_list_of_earth_node and the
        // earth stencil routines see this grid.
        st.noxs = g.get_nx_node2d();
        st.nozs = g.get_nz_node2d();
        create_list_of_earth_node(*this, st.noxs, st.nozs);
    }
}

// c must hold one value per cell. Only fe copies the new values into sval as well; fd and hy leave
// sval as it was.
void Model_fwd_dcr2d::set_conductivity_model_vector(const Array1<double>& c, Approximation approx_code) {
    Array1<double>& v = values_of(*this);
    if (c.size() != grid_of(*this).get_number_element2d()) {
        fatal_stop("Error: number of model parameter is not consistant");
    }
    for (i32 e = 1; e <= c.size(); ++e) v(e) = c(e);
    if (approx_code == Approximation::fe) sval = v;
}

void Model_fwd_dcr2d::set_resistivity_model_vector(const Array1<double>& res, Approximation approx_code) {
    Array1<double> c(res.size());
    // No check on zero: 1.0 / 0.0 gives an infinite conductivity.
    for (i32 e = 1; e <= res.size(); ++e) c(e) = 1.0 / res(e);
    set_conductivity_model_vector(c, approx_code);
}

// Both scalar setters change val only; sval keeps its values.
void Model_fwd_dcr2d::set_conductivity_model_scalar(double c) { values_of(*this).fill(c); }

void Model_fwd_dcr2d::set_resistivity_model_scalar(double r) { values_of(*this).fill(1.0 / r); }

void Model_fwd_dcr2d::get_resistivity_model(Array1<double>& out) const {
    const Array1<double>& v = values_of(*this);
    out.allocate(v.size());
    for (i32 e = 1; e <= v.size(); ++e) out(e) = 1.0 / v(e);
}

void Model_fwd_dcr2d::duplicate(Model_fwd_dcr2d& m2, Approximation approx_code) const {
    duplicate_model_fwd_dcr2d(*this, m2, approx_code);
}

// ---------------------------------------------------------------------------
// Inversion model
// ---------------------------------------------------------------------------

i32 Model_inv_dcr2d::get_inv_n_cell() const { return n_cell; }

// 1 for each forward cell that belongs to an inversion cell, 0 otherwise.
void Model_inv_dcr2d::get_isupdated(Array1<i32>& upd) const {
    upd.allocate(g2u.size());
    for (i32 e = 1; e <= g2u.size(); ++e) upd(e) = g2u(e) != 0 ? 1 : 0;
}

const Array1<i32>& Model_inv_dcr2d::get_update_mapping() const { return g2u; }

void Model_inv_dcr2d::get_update_mapping(Array1<i32>& out) const { out = g2u; }

// Each inversion cell's resistivity is the reciprocal of its stored conductivity.
void Model_inv_dcr2d::get_resistivity_model_inv(Array1<double>& res) const {
    res.allocate(n_cell);
    for (i32 c = 1; c <= n_cell; ++c) res(c) = 1.0 / inv(c).value;
}

void Model_inv_dcr2d::get_conductivity_model_inv(Array1<double>& con) const {
    con.allocate(n_cell);
    for (i32 c = 1; c <= n_cell; ++c) con(c) = inv(c).value;
}

// Copies each inversion cell's value to every forward cell in its fwd_id, so all members of a
// merged cell share one conductivity.
void Model_inv_dcr2d::set_conductivity_model_vector_inv(const Array1<double>& con) {
    if (con.size() != n_cell) fatal_stop("Error: number of model parameter is not consistant");
    Array1<double>& v = values_of(*this);
    for (i32 c = 1; c <= n_cell; ++c) {
        Model_inv_cell_dcr2d& cell = inv(c);
        cell.value = con(c);
        for (i32 t = 1; t <= cell.count; ++t) v(cell.fwd_id(t)) = con(c);
    }
    // Keep the upper-triangle conductivities in step with the ground cells.
    // A cell cut by the ground surface keeps the air conductivity of its upper
    // triangle: giving it the ground value would raise the ground surface by a
    // part of a cell everywhere along the topography after the first update.
    if (nfecell == 0) {
        sval = v;
    } else {
        std::vector<bool> cut(static_cast<std::size_t>(v.size()) + 1, false);
        for (i32 i = 1; i <= nfecell; ++i) cut[static_cast<std::size_t>(fecell(i))] = true;
        // Only cells more conductive than 1 / (airresist - 10) count as ground. With airresist =
        // 1e6 the threshold is about 1.00001e-6, so an air cell at 1e-6 keeps its sval.
        const double threshold = 1.0 / (param_dcr2d::state().airresist - 10.0);
        for (i32 e = 1; e <= v.size(); ++e) {
            if (v(e) > threshold && !cut[static_cast<std::size_t>(e)]) sval(e) = v(e);
        }
    }
}

void Model_inv_dcr2d::set_conductivity_model_scalar_inv(double c) {
    // Sets every inversion value and every forward value to c; sval is not changed.
    for (i32 i = 1; i <= n_cell; ++i) inv(i).value = c;
    values_of(*this).fill(c);
}

namespace {

// Horizontal merging of the deep cells under the electrodes: the block of
// columns ileft..iright and element rows jdeep..nz, with a merging factor per
// deep row.
struct DeepBlock {
    // First element column of the merged block.
    i32 ileft = 0;
    // Last element column of the merged block.
    i32 iright = 0;
    // First row of the merged block; rows above it stay one cell per element.
    i32 jdeep = 0;
    i32 ncols = 0;
    std::vector<i32> factor;  // per element row, 1 above the block
};

// Both column walks start at the middle grid line m0 = nx / 2 + 1 and step by two, so ileft and
// iright + 1 share m0's parity and ncols is even. ncols is 0 when ileft = m0 and the first right
// step already passes x_criteria(2). Each deeper row doubles the merging factor while ncols stays
// divisible by it: ncols = 12 gives 2, then 4, then 4 for every deeper row, since 12 is not
// divisible by 8.
DeepBlock find_deep_block(const Array1<double>& xs, const Array1<double>& zs, i32 nx, i32 nz,
                          const Array1<double>& x_criteria, double z_criteria) {
    if (x_criteria.size() < 2) fatal_stop("The horizontal range of the merged cells needs two positions");
    DeepBlock b;
    const i32 m0 = nx / 2 + 1;
    for (i32 i = m0; i >= 1; i -= 2) {
        if (xs(i) < x_criteria(1)) {
            b.ileft = i;
            break;
        }
    }
    for (i32 i = m0; i <= nx + 1; i += 2) {
        if (xs(i) > x_criteria(2)) {
            b.iright = i - 1;
            break;
        }
    }
    for (i32 j = 1; j <= nz + 1; ++j) {
        if (zs(j) > z_criteria) {
            b.jdeep = j;
            break;
        }
    }
    if (b.ileft == 0) fatal_stop("No grid line lies left of the merged region at x = " + std::to_string(x_criteria(1)));
    if (b.iright == 0) fatal_stop("No grid line lies right of the merged region at x = " + std::to_string(x_criteria(2)));
    if (b.jdeep == 0) fatal_stop("No grid line lies below the merged region at z = " + std::to_string(z_criteria));
    b.ncols = b.iright - b.ileft + 1;
    b.factor.assign(static_cast<std::size_t>(nz) + 1, 1);
    if (b.ncols > 0) {
        i32 f = 1;
        bool dividing = true;
        i32 kpow = 1;
        for (i32 r = b.jdeep; r <= nz; ++r, ++kpow) {
            // kpow < 31 keeps 1 << kpow inside a 32-bit int. Once a power fails, dividing stays
            // false and f keeps the last power that divided.
            if (dividing && kpow < 31 && b.ncols % (i32{1} << kpow) == 0) {
                f = i32{1} << kpow;
            } else {
                dividing = false;
            }
            b.factor[static_cast<std::size_t>(r)] = f;
        }
    }
    return b;
}

}  // namespace

// Without x_criteria the cells come from g2u_in as given (plain_map) or, with no map, one per
// element. With x_criteria the deep block is merged and cells are numbered anew in build order; a
// map then only chooses which elements take part. A map that leaves any block element out falls
// back to the plain map.
void Model_inv_dcr2d::initialize_model_inv_dcr2d(const Array1<i32>* g2u_in, const Array1<double>* x_criteria,
                                                 const double* z_criteria) {
    if (initialized == 0) {
        fatal_stop(
            "Please initialize forward model before initialize inverse model!!!\n"
            "By using obj%model_fwd_dcr2d%initialize(xS, zS, cond) command");
    }
    const Gr2d_dcr_new& g = grid_of(*this);
    const Array1<double>& v = values_of(*this);
    const i32 nx = g.get_nx_element2d();
    const i32 nz = g.get_nz_element2d();
    const i32 nelem = g.get_number_element2d();
    const Array2<i32>& e2d = cell_map(g);
    if (g2u_in != nullptr && g2u_in->size() != nelem) fatal_stop("Error: number of model parameter is not consistant");
    auto mapped = [&](i32 e) { return g2u_in == nullptr || (*g2u_in)(e) != 0; };
    if (x_criteria != nullptr && z_criteria == nullptr) fatal_stop("The merged cells need a depth limit");
    if (g2u_in != nullptr) {
        for (i32 e = 1; e <= nelem; ++e) {
            if ((*g2u_in)(e) < 0) fatal_stop("Inversion cell map holds a negative cell number");
        }
    }

    g2u.allocate(nelem, 0);

    // Plain map construction: the cells are the values of the map.
    auto plain_map = [&]() {
        // n_cell is the largest number in the map, and numbers the map skips give inversion cells
        // with count 0. Members are filled column by column (ix outer, iz inner), so each cell's
        // value ends as the conductivity of its last member in that walk.
        n_cell = 0;
        for (i32 e = 1; e <= nelem; ++e) n_cell = std::max(n_cell, (*g2u_in)(e));
        inv.allocate(n_cell);
        for (i32 e = 1; e <= nelem; ++e) {
            if ((*g2u_in)(e) != 0) ++inv((*g2u_in)(e)).count;
        }
        for (i32 c = 1; c <= n_cell; ++c) inv(c).fwd_id.allocate(inv(c).count, 0);
        std::vector<i32> filled(static_cast<std::size_t>(n_cell) + 1, 0);
        for (i32 ix = 1; ix <= nx; ++ix) {
            for (i32 iz = 1; iz <= nz; ++iz) {
                const i32 e = e2d(iz, ix);
                const i32 u = (*g2u_in)(e);
                if (u == 0) continue;
                g2u(e) = u;
                inv(u).value = v(e);
                inv(u).fwd_id(++filled[static_cast<std::size_t>(u)]) = e;
            }
        }
    };

    if (x_criteria == nullptr) {
        if (g2u_in != nullptr) {
            plain_map();
        } else {
            // One cell per element, numbered row by row.
            n_cell = nelem;
            // Row by row: with nx = 4, the element in row 2, column 3 becomes cell (2 - 1) * 4 + 3
            // = 7.
            inv.allocate(n_cell);
            for (i32 iz = 1; iz <= nz; ++iz) {
                for (i32 ix = 1; ix <= nx; ++ix) {
                    const i32 c = (iz - 1) * nx + ix;
                    const i32 e = e2d(iz, ix);
                    inv(c).count = 1;
                    inv(c).fwd_id = Array1<i32>{e};
                    inv(c).value = v(e);
                    g2u(e) = c;
                }
            }
        }
        return;
    }

    const DeepBlock b = find_deep_block(g.get_x_grid2d(), g.get_z_grid2d(), nx, nz, *x_criteria, *z_criteria);
    i32 block_mapped = 0;
    i32 block_size = 0;
    for (i32 r = b.jdeep; r <= nz; ++r) {
        for (i32 ix = b.ileft; ix <= b.iright; ++ix) {
            ++block_size;
            if (mapped(e2d(r, ix))) ++block_mapped;
        }
    }
    // Merging needs every block element in the map; otherwise the map is used as it stands.
    if (g2u_in != nullptr && block_mapped != block_size) {
        plain_map();
        return;
    }

    // largest counts the cells the map numbers (nelem without a map), groups the merged cells of
    // the block, and built the cells the merged build will make. Example without a map: nelem =
    // 100 and a block of 3 rows by 8 columns with factors 2, 4, 8 give groups 4 + 2 + 1 = 7 and
    // n_cell = 100 - 24 + 7 = 83.
    i32 largest = nelem;
    if (g2u_in != nullptr) {
        largest = 0;
        for (i32 e = 1; e <= nelem; ++e) largest = std::max(largest, (*g2u_in)(e));
    }
    i32 groups = 0;
    i32 built = 0;
    for (i32 r = b.jdeep; r <= nz; ++r) groups += b.ncols / b.factor[static_cast<std::size_t>(r)];
    for (i32 e = 1; e <= nelem; ++e) {
        if (mapped(e)) ++built;
    }
    built = built - block_size + groups;
    n_cell = largest - block_size + groups;
    // A map that gives one number to several cells would build more cells than
    // it numbers; there is no room for them.
    if (built > n_cell) fatal_stop("Inversion cell map gives one cell number to several model cells");
    inv.allocate(n_cell);

    // c counts cells in build order: the rows above the block, row by row from left to right;
    // then, in each deep row, the elements left of the block, the block groups and the elements
    // right of it.
    i32 c = 0;
    auto single = [&](i32 e) {
        if (!mapped(e)) return;
        ++c;
        inv(c).count = 1;
        inv(c).fwd_id = Array1<i32>{e};
        inv(c).value = v(e);
        g2u(e) = c;
    };
    for (i32 r = 1; r < b.jdeep && r <= nz; ++r) {
        for (i32 ix = 1; ix <= nx; ++ix) single(e2d(r, ix));
    }
    for (i32 r = b.jdeep; r <= nz; ++r) {
        const i32 f = b.factor[static_cast<std::size_t>(r)];
        for (i32 ix = 1; ix < b.ileft; ++ix) single(e2d(r, ix));
        // Groups of f adjacent columns; ncols is a multiple of f, so the groups tile the block
        // exactly. Each group takes the conductivity of its rightmost element.
        for (i32 j = b.ileft; j + f - 1 <= b.iright; j += f) {
            ++c;
            Model_inv_cell_dcr2d& cell = inv(c);
            cell.count = f;
            cell.fwd_id.allocate(f);
            for (i32 t = 1; t <= f; ++t) {
                const i32 e = e2d(r, j + t - 1);
                cell.fwd_id(t) = e;
                g2u(e) = c;
            }
            cell.value = v(cell.fwd_id(f));
        }
        for (i32 ix = b.iright + 1; ix <= nx; ++ix) single(e2d(r, ix));
    }
}

// ---------------------------------------------------------------------------
// Model copies and update cells
// ---------------------------------------------------------------------------

namespace {

// Rebuilds m2 on m1's node positions with approx_code, then copies values, flags and cell kinds,
// plus sval unless fd and the interface rows and earth nodes for hy. initialize runs without
// conductivities, so no hybrid band is rebuilt; the band's kinds and flags arrive through the
// copied arrays.
void copy_forward_part(const Model_fwd_dcr2d& m1, Model_fwd_dcr2d& m2, Approximation approx_code) {
    // Read the source first: the target may share its grid record.
    const Gr2d_dcr_new& g1 = grid_of(m1);
    const Array1<double> xs = g1.get_x_grid2d();
    const Array1<double> zs = g1.get_z_grid2d();
    const Array1<double> v1 = values_of(m1);
    const Array1<i32> approx1 = m1.approx;
    const Array1<i32> elem1 = m1.elem;
    const Array1<double> sval1 = m1.sval;
    const Array1<i32> aerow1 = m1.aerow;
    const Earth_node earth1 = m1.earth;

    if (m2.initialized != 0) {
        // Keep the caller's grid record: the release would otherwise forget it.
        Gr2d_dcr_new* keep = m2.grid;
        m2.deall_model_fwd_dcr2d();
        m2.grid = keep;
    }
    m2.initialize(xs, zs, approx_code);
    m2.val = v1;
    m2.approx = approx1;
    m2.elem = elem1;
    if (approx_code != Approximation::fd) m2.sval = sval1;
    if (approx_code == Approximation::hy) {
        m2.aerow = aerow1;
        m2.earth = earth1;
    }
}

}  // namespace

void duplicate_model_fwd_dcr2d(const Model_fwd_dcr2d& m1, Model_fwd_dcr2d& m2, Approximation approx_code) {
    copy_forward_part(m1, m2, approx_code);
}

// Copies the forward part, then the cell map and each inversion cell's count and member list; the
// cells' values are not copied.
void duplicate_model_inv_dcr2d(const Model_inv_dcr2d& m1, Model_inv_dcr2d& m2, Approximation approx_code) {
    const i32 ninv = m1.get_inv_n_cell();
    const Array1<i32> g2u1 = m1.g2u;
    const Array1<Model_inv_cell_dcr2d> inv1 = m1.inv;
    copy_forward_part(m1, m2, approx_code);
    m2.g2u.deallocate();
    m2.inv.deallocate();
    m2.n_cell = 0;
    if (ninv == 0) return;
    m2.n_cell = ninv;
    m2.g2u = g2u1;
    m2.inv.allocate(ninv);
    for (i32 i = 1; i <= ninv; ++i) {
        m2.inv(i).count = inv1(i).count;
        m2.inv(i).fwd_id = inv1(i).fwd_id;
    }
}

// With an update file, the cell holding each location gets the location's number; a later location
// in the same cell replaces an earlier one, and a location outside the grid stops the run. Without
// a file, every cell more conductive than 1 / (airresist - 1) is numbered in cell order; with
// airresist = 1e8 that means every cell of resistivity below 1e8 - 1.
void cal_update_model_dcr(const Model_inv_dcr2d& model, Array1<i32>& g2u,
                          const ascii_updatefile_dcr2d::Model_update_dcr2d* umodel) {
    const Gr2d_dcr_new& g = grid_of(model);
    const i32 nelem = g.get_number_element2d();
    g2u.allocate(nelem, 0);
    if (umodel != nullptr) {
        for (i32 i = 1; i <= umodel->nlocation; ++i) {
            const double x = umodel->location(i, 1);
            const double z = umodel->location(i, 2);
            const i32 e = g.position_to_element_index(x, z);
            if (e == 0) fatal_stop("Update location outside the model grid: " + position_text(x, z));
            g2u(e) = i;
        }
        return;
    }
    const Array1<double>& v = values_of(model);
    const double threshold = 1.0 / (param_dcr2d::state().airresist - 1.0);
    i32 counter = 0;
    for (i32 e = 1; e <= nelem; ++e) {
        if (v(e) > threshold) g2u(e) = ++counter;
    }
}

// ---------------------------------------------------------------------------
// Hybrid mesh along the topography
// ---------------------------------------------------------------------------

void add_pseudo_fe_element(Model_fwd_dcr2d& model, const Array2<i32>& e2d, i32 iz, i32 ix, i32 kind) {
    // Gives each of the eight neighbours of cell (iz, ix) that is still a rectangle the kind
    // `kind`; neighbours already split keep theirs. The offset tables walk clockwise from the
    // upper-left neighbour.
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

// aerow(ix) becomes the topmost ground node row of column ix. A cut cell is one whose val and sval
// differ: a top-left-to-bottom-right cell gives its own row, any other kind the row below it. The
// air resistivity becomes the reciprocal of the cut cells' mean upper-triangle conductivity: sval
// of 1e-8 and 3e-8 give a mean of 2e-8 and airresist 5e7.
void air_earth_interface(Model_fwd_dcr2d& model, i32 nxe, i32 nze) {
    const Gr2d_dcr_new& g = grid_of(model);
    const Array2<i32>& e1d = cell_columns_rows(g);
    const Array2<i32>& e2d = cell_map(g);
    const Array1<double>& v = values_of(model);
    model.aerow.allocate(nxe + 1, 0);

    i32 ndiff = 0;
    double sum = 0.0;
    // Cells are walked in number order, so a later cut cell in the same column overwrites the row
    // an earlier one gave.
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

    // Columns with no cut cell take the first row whose resistivity, rounded to a whole number, is
    // below the rounded air resistivity. A column where none is found keeps 0, which
    // create_list_of_earth_node then rejects.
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
    // There is one more node column than cell columns; the last node column takes the last cell
    // column's row.
    model.aerow(nxe + 1) = model.aerow(nxe);
}

// Numbers the ground nodes column by column from the interface row down; map gives each grid node
// its earth number, or 0 for air. Example: nzn = 5 and aerow(1) = 3 give the nodes in rows 3, 4, 5
// of column 1 the numbers 1, 2, 3.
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

// Shared bookkeeping of the two mesh builders: the surface cells recorded so
// far and the cell lookups with their bounds checks.
class SurfaceBand {
public:
    // Holds references into the model and the grid mappings, so both must outlive the band; val()
    // is the model's own val.
    SurfaceBand(Model_fwd_dcr2d& model, const Gr2d_dcr_new& g)
        : m_(model), e2d_(cell_map(g)), nxe_(g.get_nx_element2d()), nze_(g.get_nz_element2d()),
          n2d_(node_map(g)), v_(values_of(model)) {}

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

    // Marks the cell with `kind` and appends it to fecell, where repeats are allowed until finish.
    // It also flags the cell's four corner nodes as finite-element nodes and spreads
    // neighbour_kind to the rectangles around it.
    void record(i32 iz, i32 ix, i32 kind, i32 neighbour_kind) {
        const i32 e = cell(iz, ix);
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
        // An empty range (last < first) copies nothing.
        for (i32 iz = first; iz <= last; ++iz) {
            const i32 src = cell(iz, from);
            const i32 dst = cell(iz, to);
            v_(dst) = v_(src);
            m_.sval(dst) = m_.sval(src);
        }
    }

    // nfecell keeps the number of records while fecell becomes the distinct cells, so any repeat
    // stops the run. The interface rows are derived last, once kinds and sval are final.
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
};

struct TopoNodes {
    std::vector<i32> iz;  // 1-based: iz[k] for point k
    std::vector<i32> ix;
};

// Finds the grid node of each topography point: x among the node x positions and z among the node
// z positions, within tol. A point on no node stops the run.
TopoNodes locate_topography(const Array2<double>& topo, const Array1<double>& xS, const Array1<double>& zS,
                            double tol) {
    TopoNodes t;
    const i32 n = static_cast<i32>(topo.rows());
    t.iz.assign(static_cast<std::size_t>(n) + 1, 0);
    t.ix.assign(static_cast<std::size_t>(n) + 1, 0);
    for (i32 p = 1; p <= n; ++p) {
        const i32 ix = matrix::find_index(topo(p, 1), xS, tol);
        const i32 iz = matrix::find_index(topo(p, 2), zS, tol);
        if (ix == 0 || iz == 0) {
            fatal_stop("Topography point on no grid node: " + position_text(topo(p, 1), topo(p, 2)));
        }
        t.ix[static_cast<std::size_t>(p)] = ix;
        t.iz[static_cast<std::size_t>(p)] = iz;
    }
    return t;
}

}  // namespace

// For a model of one conductivity: makes the air above the topography and the band of split cells
// below it. Each segment between points of increasing column walks its cell columns while r, the
// current surface node row, moves one row per column: flat keeps r, rising (toward row 1) lowers
// it, falling raises it. Segments whose next point is not further right are skipped.
void initial_model_hy_autogen(Model_fwd_dcr2d& model, const Array1<double>& xS, const Array1<double>& zS,
                              const Array2<double>& topo) {
    const i32 ntopo = static_cast<i32>(topo.rows());
    if (ntopo < 2) fatal_stop("The hybrid mesh needs at least two topography points");
    SurfaceBand band(model, grid_of(model));
    const TopoNodes p = locate_topography(topo, xS, zS, 0.01);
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
        i32 r = izp(q);
        for (i32 ix = ixp(q); ix <= ixp(q + 1) - 1; ++ix) {
            // Flat: rows above r become air, and cell r is split with its conductivities
            // unchanged.
            if (izp(q + 1) == izp(q)) {
                fill_air(ix, r - 1);
                band.record(r, ix, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
            } else if (izp(q + 1) < izp(q)) {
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
    // Left of the first point, the kind of the first cut cell at column ix1 decides which rows of
    // column ix1 are copied leftwards and which row is recorded. The surface thus continues flat
    // at row iz1 out to column 1.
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
    // from is the last cell column the segments reached. Its cut cell (row izn - 1 after a falling
    // last segment, else izn) decides how columns ixn through nxe are filled.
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

    band.finish();
}

// For a full model the conductivities stay as given, and only the cut cells' upper triangles are
// set: from the cell above or, in the top row, from the left (rising) or right (falling)
// neighbour. Columns left of the first point, and from the last point to the grid edge, get flat
// split cells at the end points' rows. A single point is accepted and gives only these flat parts.
void initial_model_hy_assigned(Model_fwd_dcr2d& model, const Array1<double>& xS, const Array1<double>& zS,
                               const Array2<double>& topo) {
    const i32 ntopo = static_cast<i32>(topo.rows());
    if (ntopo < 1) fatal_stop("The hybrid mesh needs the topography of the survey");
    SurfaceBand band(model, grid_of(model));
    const TopoNodes p = locate_topography(topo, xS, zS, 1e-10);
    auto izp = [&](i32 q) { return p.iz[static_cast<std::size_t>(q)]; };
    auto ixp = [&](i32 q) { return p.ix[static_cast<std::size_t>(q)]; };
    Array1<double>& v = band.val();
    Array1<double>& sv = band.sval();

    for (i32 q = 1; q < ntopo; ++q) {
        if (ixp(q) >= ixp(q + 1)) continue;
        i32 r = izp(q);
        for (i32 ix = ixp(q); ix <= ixp(q + 1) - 1; ++ix) {
            if (izp(q + 1) == izp(q)) {
                band.record(r, ix, cell_kind::split_bl_tr, cell_kind::split_bl_tr);
            } else if (izp(q + 1) < izp(q)) {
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
    for (i32 c = ixp(ntopo); c <= band.nxe(); ++c) band.record(izp(ntopo), c, cell_kind::split_bl_tr, cell_kind::split_bl_tr);

    band.finish();
}

// ---------------------------------------------------------------------------
// Module setters
// ---------------------------------------------------------------------------


// ---------------------------------------------------------------------------
// Stencil geometry
// ---------------------------------------------------------------------------

namespace {

// Earth-node number of node (iz, ix), 0 for an air node.
i32 earth_index(const Earth_node& node, const Array2<i32>& n2d, i32 iz, i32 ix) {
    return node.map(n2d(iz, ix));
}

// Earth-node number of a node that the interface rows say is in the ground.
i32 ground_index(const Earth_node& node, const Array2<i32>& n2d, i32 iz, i32 ix) {
    const i32 e = earth_index(node, n2d, iz, ix);
    if (e == 0) {
        runtime_stop("dcr2dphy: node row " + std::to_string(iz) + ", column " + std::to_string(ix) +
                     " is not in the earth-node list");
    }
    return e;
}

// alpha = k K1(k r) / K0(k r). Past k r = 50 the ratio is within about 1% of 1 (it behaves as 1 +
// 1 / (2 k r)), so k itself is used.
double alpha_value(double kj, double distance) {
    const double s = kj * distance;
    if (s > 50.0) return kj;
    return kj * bessel::besselk(1, s) / bessel::besselk(0, s);
}

// The four spacings of node (iz, ix) into row `row` of dall; 1.0 towards a
// neighbour outside the grid.
void spacings_at(i32 row, i32 iz, i32 ix, const Array1<double>& dx, const Array1<double>& dz) {
    // Columns 1 to 4 of dall are the spacings to the node above, below, left and right.
    st.dall(row, 1) = iz == 1 ? 1.0 : dz(iz - 1);
    st.dall(row, 2) = iz == st.nozs ? 1.0 : dz(iz);
    st.dall(row, 3) = ix == 1 ? 1.0 : dx(ix - 1);
    st.dall(row, 4) = ix == st.noxs ? 1.0 : dx(ix);
}

// Reference point of the earth variant: the surface node of the middle column.
std::pair<double, double> earth_reference(const Array1<i32>& aerow) {
    // noxs / 2 rounds down: 101 node columns give column 50.
    const Gr2d_dcr_new& g = module_grid();
    const i32 mc = st.noxs / 2;
    return {g.get_x_grid2d()(mc), g.get_z_grid2d()(aerow(mc))};
}

}  // namespace

// Classes every grid node as a corner, an edge or interior by its row and column. Like every fd_*
// builder it returns at once when its array is already allocated, so a new grid needs the array
// freed first.
void fd_index_cal() {
    if (st.fdindex.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    st.fdindex.allocate(st.numnp, 0);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) {
            i32 code;
            if (iz == 1) {
                code = ix == 1 ? node_class::top_left : ix == st.noxs ? node_class::top_right : node_class::top;
            } else if (iz == st.nozs) {
                code = ix == 1 ? node_class::bottom_left : ix == st.noxs ? node_class::bottom_right : node_class::bottom;
            } else {
                code = ix == 1 ? node_class::left : ix == st.noxs ? node_class::right : node_class::interior;
            }
            st.fdindex(n2d(iz, ix)) = code;
        }
    }
}

// Earth nodes start interior. Then the interface node of each inner column becomes top, each side
// column gets a top corner at its interface row and left or right below it, and the bottom row
// comes last. A column whose interface is the last row therefore ends as bottom or a bottom
// corner. Any node set here that is not an earth node stops the run.
void fd_index_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    if (st.fdindex.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    st.fdindex.allocate(node.count, node_class::interior);
    for (i32 ix = 2; ix <= st.noxs - 1; ++ix) st.fdindex(ground_index(node, n2d, aerow(ix), ix)) = node_class::top;
    st.fdindex(ground_index(node, n2d, aerow(1), 1)) = node_class::top_left;
    for (i32 iz = aerow(1) + 1; iz <= st.nozs - 1; ++iz) st.fdindex(ground_index(node, n2d, iz, 1)) = node_class::left;
    st.fdindex(ground_index(node, n2d, st.nozs, 1)) = node_class::bottom_left;
    st.fdindex(ground_index(node, n2d, aerow(st.noxs), st.noxs)) = node_class::top_right;
    for (i32 iz = aerow(st.noxs) + 1; iz <= st.nozs - 1; ++iz) st.fdindex(ground_index(node, n2d, iz, st.noxs)) = node_class::right;
    st.fdindex(ground_index(node, n2d, st.nozs, st.noxs)) = node_class::bottom_right;
    for (i32 ix = 2; ix <= st.noxs - 1; ++ix) st.fdindex(ground_index(node, n2d, st.nozs, ix)) = node_class::bottom;
}

// Spacings of every grid node, indexed by node number.
void fd_dall_cal() {
    if (st.dall.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    st.dall.allocate(st.numnp, 4, 0.0);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) spacings_at(n2d(iz, ix), iz, ix, g.get_dx_grid2d(), g.get_dz_grid2d());
    }
}

// The same spacings indexed by earth number; air nodes get no row.
void fd_dall_earth_cal(const Earth_node& node) {
    if (st.dall.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    st.dall.allocate(node.count, 4, 0.0);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) {
            const i32 e = earth_index(node, n2d, iz, ix);
            if (e != 0) spacings_at(e, iz, ix, g.get_dx_grid2d(), g.get_dz_grid2d());
        }
    }
}

// Boundary angles measured from (xc, 0), with xc midway between the first and last node x: zataz
// at bottom nodes from the vertical, zatax at side nodes of row 2 and below from the horizontal.
// All other nodes keep 0, so their cosine is 1.
void fd_zata_cal() {
    if (st.zatax.allocated() && st.zataz.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    st.zatax.allocate(st.numnp, 0.0);
    st.zataz.allocate(st.numnp, 0.0);
    const double xc = (xs(1) + xs(st.noxs)) / 2.0;
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        st.zataz(n2d(st.nozs, ix)) = std::atan(std::fabs(xc - xs(ix)) / std::fabs(zs(st.nozs)));
    }
    for (i32 iz = 2; iz <= st.nozs; ++iz) {
        st.zatax(n2d(iz, 1)) = std::atan(std::fabs(zs(iz)) / std::fabs(xc - xs(1)));
        st.zatax(n2d(iz, st.noxs)) = std::atan(std::fabs(zs(iz)) / std::fabs(xc - xs(st.noxs)));
    }
}

// As fd_zata_cal, but measured from the surface node of the middle column and stored for earth
// nodes only.
void fd_zata_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    if (st.zatax.allocated() && st.zataz.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    st.zatax.allocate(node.count, 0.0);
    st.zataz.allocate(node.count, 0.0);
    const auto [xr, zr] = earth_reference(aerow);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        const i32 e = earth_index(node, n2d, st.nozs, ix);
        if (e != 0) st.zataz(e) = std::atan(std::fabs(xr - xs(ix)) / std::fabs(zr - zs(st.nozs)));
    }
    for (i32 iz = 2; iz <= st.nozs; ++iz) {
        const i32 left = earth_index(node, n2d, iz, 1);
        if (left != 0) st.zatax(left) = std::atan(std::fabs(zr - zs(iz)) / std::fabs(xr - xs(1)));
        const i32 right = earth_index(node, n2d, iz, st.noxs);
        if (right != 0) st.zatax(right) = std::atan(std::fabs(zr - zs(iz)) / std::fabs(xr - xs(st.noxs)));
    }
}

// Distances from the middle-column surface node to the side and bottom earth nodes; other rows
// stay 0. Returns at once if nd is already allocated.
void cal_node_distance_earth(const Earth_node& node, const Array1<i32>& aerow, Array1<double>& nd) {
    if (nd.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    nd.allocate(node.count, 0.0);
    const auto [xr, zr] = earth_reference(aerow);
    auto set = [&](i32 iz, i32 ix) {
        const i32 e = earth_index(node, n2d, iz, ix);
        if (e != 0) nd(e) = std::sqrt((xs(ix) - xr) * (xs(ix) - xr) + (zs(iz) - zr) * (zs(iz) - zr));
    };
    for (i32 iz = 1; iz <= st.nozs; ++iz) set(iz, 1);
    for (i32 iz = 1; iz <= st.nozs; ++iz) set(iz, st.noxs);
    for (i32 ix = 1; ix <= st.noxs; ++ix) set(st.nozs, ix);
}

// alpha for each side and bottom node at each wavenumber, from the grid's node distances. Interior
// rows stay 0, and the bottom corners are set twice with the same value.
void fd_alpha_cal() {
    if (st.alpha.allocated()) return;
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n2d = node_map(g);
    const Array1<double>& nd = g.get_node_distance_grid2d_dcr();
    st.alpha.allocate(st.numnp, st.kmax, 0.0);
    for (i32 j = 1; j <= st.kmax; ++j) {
        auto set = [&](i32 node_number) { st.alpha(node_number, j) = alpha_value(st.k(j), nd(node_number)); };
        for (i32 iz = 1; iz <= st.nozs; ++iz) set(n2d(iz, 1));
        for (i32 iz = 1; iz <= st.nozs; ++iz) set(n2d(iz, st.noxs));
        for (i32 ix = 1; ix <= st.noxs; ++ix) set(n2d(st.nozs, ix));
    }
}

// As fd_alpha_cal on earth nodes, with the distances to the middle-column surface node computed
// here.
void fd_alpha_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    if (st.alpha.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    Array1<double> nd;
    cal_node_distance_earth(node, aerow, nd);
    st.alpha.allocate(node.count, st.kmax, 0.0);
    for (i32 j = 1; j <= st.kmax; ++j) {
        auto set = [&](i32 iz, i32 ix) {
            const i32 e = earth_index(node, n2d, iz, ix);
            if (e != 0) st.alpha(e, j) = alpha_value(st.k(j), nd(e));
        };
        for (i32 iz = 1; iz <= st.nozs; ++iz) set(iz, 1);
        for (i32 iz = 1; iz <= st.nozs; ++iz) set(iz, st.noxs);
        for (i32 ix = 1; ix <= st.noxs; ++ix) set(st.nozs, ix);
    }
}

// Corner node numbers of each inversion element. With cells numbered down each column and nozs
// nodes per column, the top-left node is e + ix - 1: for nozs = 5, cell 6 in column 2 gives
// top-left 7, bottom-left 8, top-right 12 and bottom-right 13. Elements with g2u 0 are skipped.
void element2node(const Model_inv_dcr2d& m) {
    if (st.indextl.allocated()) return;
    const Gr2d_dcr_new& g = grid_of(m);
    const Array2<i32>& e2d = cell_map(g);
    const i32 nelem = g.get_number_element2d();
    st.indextl.allocate(nelem);
    st.indextr.allocate(nelem);
    st.indexbl.allocate(nelem);
    st.indexbr.allocate(nelem);
    for (i32 ix = 1; ix <= g.get_nx_element2d(); ++ix) {
        for (i32 iz = 1; iz <= g.get_nz_element2d(); ++iz) {
            const i32 e = e2d(iz, ix);
            if (m.g2u(e) == 0) continue;
            st.indextl(e) = e + ix - 1;
            st.indexbl(e) = e + ix;
            st.indextr(e) = e + ix - 1 + st.nozs;
            st.indexbr(e) = e + ix + st.nozs;
        }
    }
}

// ---------------------------------------------------------------------------
// Stencil coefficients
// ---------------------------------------------------------------------------

namespace {

// Conductivities of the (up to four) cells around node (iz, ix) into row `row`
// of c_all; a missing cell leaves its two columns 0.
void gather_cells(i32 row, i32 iz, i32 ix, const Array2<i32>& e2d) {
    // Columns 1-2 hold the upper-left cell, 3-4 the lower-left, 5-6 the lower-right and 7-8 the
    // upper-right. Each conductivity appears twice so scale_cell_columns can weight the copies by
    // different spacings; st.cond is read by cell number.
    if (iz > 1 && ix > 1) {  // 1 upper left
        const double s = st.cond(e2d(iz - 1, ix - 1));
        st.c_all(row, 1) = s;
        st.c_all(row, 2) = s;
    }
    if (iz < st.nozs && ix > 1) {  // 2 lower left
        const double s = st.cond(e2d(iz, ix - 1));
        st.c_all(row, 3) = s;
        st.c_all(row, 4) = s;
    }
    if (iz < st.nozs && ix < st.noxs) {  // 3 lower right
        const double s = st.cond(e2d(iz, ix));
        st.c_all(row, 5) = s;
        st.c_all(row, 6) = s;
    }
    if (iz > 1 && ix < st.noxs) {  // 4 upper right
        const double s = st.cond(e2d(iz - 1, ix));
        st.c_all(row, 7) = s;
        st.c_all(row, 8) = s;
    }
}

// Conductivity times the spacing across each cell's edge. The eight column
// scalings are independent; they run one after another on this thread.
void scale_cell_columns() {
    // Each pair becomes one cell's conductivity times its two sides at the node. Column 1 is
    // upper-left times the spacing up, 2 upper-left times the spacing left, 3 lower-left times
    // left, 4 lower-left times down, and so on round the node; index 0 is unused.
    static constexpr int spacing_of_column[9] = {0, 1, 3, 3, 2, 2, 4, 4, 1};
    const i32 rows = static_cast<i32>(st.c_all.rows());
    for (int col = 1; col <= 8; ++col) {
        for (i32 n = 1; n <= rows; ++n) st.c_all(n, col) = st.c_all(n, col) * st.dall(n, spacing_of_column[col]);
    }
}

void allocate_coefficients(i32 rows) {
    st.cl.allocate(rows, 0.0);
    st.cr.allocate(rows, 0.0);
    st.ct.allocate(rows, 0.0);
    st.cb.allocate(rows, 0.0);
    st.cp.allocate(rows, 0.0);
    st.a_parameter.allocate(rows, 0.0);
    // c_matrix columns: 1 left, 2 top, 3 centre, 4 bottom, 5 right.
    st.c_matrix.allocate(rows, 5, 0.0);
}

// The four couplings and the area term of row n.
void links_at(i32 n) {
    // Each link is minus the conductivity-weighted length of the face it crosses, halved and
    // divided by the spacing. For example, left = -(upper-left * dz_up + lower-left * dz_down) / 2
    // / dx_left. a_parameter sums each cell's conductivity times its quarter of the node's area.
    // Uniform conductivity 0.01 with all spacings 2 gives cl = cr = ct = cb = -0.01 and
    // a_parameter = 0.04.
    st.cl(n) = -((st.c_all(n, 1) + st.c_all(n, 4)) * 0.5) / st.dall(n, 3);
    st.cr(n) = -((st.c_all(n, 5) + st.c_all(n, 8)) * 0.5) / st.dall(n, 4);
    st.ct(n) = -((st.c_all(n, 2) + st.c_all(n, 7)) * 0.5) / st.dall(n, 1);
    st.cb(n) = -((st.c_all(n, 3) + st.c_all(n, 6)) * 0.5) / st.dall(n, 2);
    st.a_parameter(n) = (st.dall(n, 1) * st.c_all(n, 7) + st.dall(n, 1) * st.c_all(n, 2) + st.dall(n, 2) * st.c_all(n, 3) +
                      st.dall(n, 2) * st.c_all(n, 6)) *
                     0.25;
}

// The centre balances the four links, so a row sums to zero before the wavenumber and edge terms;
// in the uniform example cp = 0.04.
void centre_at(i32 n) { st.cp(n) = -(((st.cl(n) + st.cr(n)) + st.ct(n)) + st.cb(n)); }

// The fixed columns of row n for node (iz, ix): no entry towards a neighbour
// outside the grid.
void fixed_columns_at(i32 n, i32 iz, i32 ix) {
    // Column 3 is written per wavenumber by fd_cp_coefficient_cal, not here.
    if (ix != 1) st.c_matrix(n, 1) = st.cl(n);
    if (iz != 1) st.c_matrix(n, 2) = st.ct(n);
    if (iz != st.nozs) st.c_matrix(n, 4) = st.cb(n);
    if (ix != st.noxs) st.c_matrix(n, 5) = st.cr(n);
}

// Mixed-boundary terms of the grid edges, added to the centre of row n.
void add_top_left(i32 n, double a) { st.c_matrix(n, 3) += st.c_all(n, 5) * a * 0.5; }
// The edge terms add alpha times the conductivity-weighted half-lengths of the node's outer faces
// to the centre, scaled on the bottom and sides by the cosine of the boundary angle. The top
// corners take no cosine, and the top edge gets no term.
void add_top_right(i32 n, double a) { st.c_matrix(n, 3) += st.c_all(n, 4) * a * 0.5; }
void add_bottom(i32 n, double a) {
    st.c_matrix(n, 3) += (st.c_all(n, 2) + st.c_all(n, 7)) * a * std::cos(st.zataz(n)) * 0.5;
}
void add_bottom_left(i32 n, double a) {
    st.c_matrix(n, 3) += a * st.c_all(n, 7) * std::cos(st.zataz(n)) * 0.5 + a * st.c_all(n, 8) * std::cos(st.zatax(n)) * 0.5;
}
void add_bottom_right(i32 n, double a) {
    st.c_matrix(n, 3) += a * st.c_all(n, 2) * std::cos(st.zataz(n)) * 0.5 + a * st.c_all(n, 1) * std::cos(st.zatax(n)) * 0.5;
}
void add_left(i32 n, double a) { st.c_matrix(n, 3) += (st.c_all(n, 5) + st.c_all(n, 8)) * a * std::cos(st.zatax(n)) * 0.5; }
void add_right(i32 n, double a) { st.c_matrix(n, 3) += (st.c_all(n, 4) + st.c_all(n, 1)) * a * std::cos(st.zatax(n)) * 0.5; }

}  // namespace

// Each loop iteration writes only the rows of its own column's nodes. The grid lookups come before
// the allocated check, so an unset grid stops the run even when nothing is rebuilt.
void fd_call_cal() {
    const Array2<i32>& n2d = node_map(module_grid());
    const Array2<i32>& e2d = cell_map(module_grid());
    if (st.c_all.allocated()) return;
    st.c_all.allocate(st.numnp, 8, 0.0);
#pragma omp parallel for schedule(static)
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) gather_cells(n2d(iz, ix), iz, ix, e2d);
    }
    scale_cell_columns();
}

// Earth nodes only, from each column's interface row down.
void fd_call_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    const Array2<i32>& n2d = node_map(module_grid());
    const Array2<i32>& e2d = cell_map(module_grid());
    if (st.c_all.allocated()) return;
    st.c_all.allocate(node.count, 8, 0.0);
#pragma omp parallel for schedule(static)
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = std::max(aerow(ix), i32{1}); iz <= st.nozs; ++iz) {
            const i32 e = earth_index(node, n2d, iz, ix);
            if (e != 0) gather_cells(e, iz, ix, e2d);
        }
    }
    scale_cell_columns();
}

// Links first, then centres, which need all four links of their row, then the off-centre columns.
void fd_coefficient_cal() {
    if (st.c_matrix.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    allocate_coefficients(st.numnp);
    for (i32 n = 1; n <= st.numnp; ++n) links_at(n);
    for (i32 n = 1; n <= st.numnp; ++n) centre_at(n);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) fixed_columns_at(n2d(iz, ix), iz, ix);
    }
}

void fd_coefficient_earth_cal(const Earth_node& node) {
    if (st.c_matrix.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    const i32 count = node.count;
    allocate_coefficients(count);
#pragma omp parallel for schedule(static)
    // Each iteration writes only its own row.
    for (i32 e = 1; e <= count; ++e) links_at(e);
    for (i32 e = 1; e <= count; ++e) centre_at(e);
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        for (i32 iz = 1; iz <= st.nozs; ++iz) {
            const i32 e = earth_index(node, n2d, iz, ix);
            if (e != 0) fixed_columns_at(e, iz, ix);
        }
    }
}

// Column 3 for wavenumber ik: cp + k^2 a_parameter, then the edge terms. It is rewritten from cp
// on every call, so switching wavenumbers does not pile up terms. Uniform example with k = 0.1:
// 0.04 + 0.01 * 0.04 = 0.0404 before the edge terms.
void fd_cp_coefficient_cal(i32 ik) {
    const Array2<i32>& n2d = node_map(module_grid());
    const double kk = st.k(ik);
    for (i32 n = 1; n <= st.numnp; ++n) st.c_matrix(n, 3) = st.cp(n) + kk * kk * st.a_parameter(n);
    auto a = [&](i32 n) { return st.alpha(n, ik); };
    i32 n = n2d(1, 1);
    add_top_left(n, a(n));
    n = n2d(1, st.noxs);
    add_top_right(n, a(n));
    for (i32 ix = 2; ix <= st.noxs - 1; ++ix) {
        n = n2d(st.nozs, ix);
        add_bottom(n, a(n));
    }
    n = n2d(st.nozs, 1);
    add_bottom_left(n, a(n));
    n = n2d(st.nozs, st.noxs);
    add_bottom_right(n, a(n));
    for (i32 iz = 2; iz <= st.nozs - 1; ++iz) {
        n = n2d(iz, 1);
        add_left(n, a(n));
    }
    for (i32 iz = 2; iz <= st.nozs - 1; ++iz) {
        n = n2d(iz, st.noxs);
        add_right(n, a(n));
    }
}

// On earth nodes the side terms start at the interface row (at least row 2), and a top corner gets
// its term only when that grid corner is an earth node.
void fd_cp_coefficient_earth_cal(i32 ik, const Earth_node& node, const Array1<i32>& aerow) {
    const Array2<i32>& n2d = node_map(module_grid());
    const double kk = st.k(ik);
    for (i32 e = 1; e <= node.count; ++e) st.c_matrix(e, 3) = st.cp(e) + kk * kk * st.a_parameter(e);
    // Boundary terms only at earth nodes; the side passes start at the
    // interface row of the edge column.
    auto at = [&](i32 iz, i32 ix, void (*add)(i32, double)) {
        const i32 e = earth_index(node, n2d, iz, ix);
        if (e != 0) add(e, st.alpha(e, ik));
    };
    at(1, 1, add_top_left);
    at(1, st.noxs, add_top_right);
    for (i32 ix = 2; ix <= st.noxs - 1; ++ix) at(st.nozs, ix, add_bottom);
    at(st.nozs, 1, add_bottom_left);
    at(st.nozs, st.noxs, add_bottom_right);
    for (i32 iz = std::max(aerow(1), i32{2}); iz <= st.nozs - 1; ++iz) at(iz, 1, add_left);
    for (i32 iz = std::max(aerow(st.noxs), i32{2}); iz <= st.nozs - 1; ++iz) at(iz, st.noxs, add_right);
}

// ---------------------------------------------------------------------------
// Conductivity derivatives of the stencil
// ---------------------------------------------------------------------------

namespace {

// Row of grid node g in the per-node arrays: the node itself on the flat grid,
// its earth-node number (0 for air) on the earth nodes.
i32 row_of(const Earth_node* node, i32 g) { return node == nullptr ? g : node->map(g); }

// Both link derivatives of a row (0: an air node, no row).
void zero_links(Array2<double>& links, i32 row) {
    if (row == 0) return;
    links(row, 1) = 0.0;
    links(row, 2) = 0.0;
}

// Link, link-part-of-centre and area derivatives over `rows` rows.
void link_derivatives(const Earth_node* node, i32 rows) {
    // Derivatives of each link with respect to each of its two cells: dcl holds the upper then
    // lower cell of the left face, dcr the lower then upper cell of the right face, dct and dcb
    // the left then right cell. dcp(n, c) is the centre's derivative for cell c (1 upper-left, 2
    // lower-left, 3 lower-right, 4 upper-right). It is built after the edge links are zeroed, so
    // grid-edge faces add nothing. da(n, c) is cell c's quarter area. All spacings 2 give dcl =
    // -0.5, dcp = 1 and da = 1.
    if (st.dcl.allocated()) return;
    const Array2<i32>& n2d = node_map(module_grid());
    st.dcl.allocate(rows, 2, 0.0);
    st.dcr.allocate(rows, 2, 0.0);
    st.dct.allocate(rows, 2, 0.0);
    st.dcb.allocate(rows, 2, 0.0);
    st.dcp.allocate(rows, 4, 0.0);
    st.da.allocate(rows, 4, 0.0);

#pragma omp parallel for schedule(static)
    for (i32 n = 1; n <= rows; ++n) {
        st.dcl(n, 1) = -(st.dall(n, 1) * 0.5) / st.dall(n, 3);
        st.dcl(n, 2) = -(st.dall(n, 2) * 0.5) / st.dall(n, 3);
        st.dcr(n, 1) = -(st.dall(n, 2) * 0.5) / st.dall(n, 4);
        st.dcr(n, 2) = -(st.dall(n, 1) * 0.5) / st.dall(n, 4);
    }
    // No link leaves the grid sideways.
#pragma omp parallel for schedule(static)
    for (i32 iz = 1; iz <= st.nozs; ++iz) {
        zero_links(st.dcl, row_of(node, n2d(iz, 1)));
        zero_links(st.dcr, row_of(node, n2d(iz, st.noxs)));
    }
#pragma omp parallel for schedule(static)
    for (i32 n = 1; n <= rows; ++n) {
        st.dct(n, 1) = -(st.dall(n, 3) * 0.5) / st.dall(n, 1);
        st.dct(n, 2) = -(st.dall(n, 4) * 0.5) / st.dall(n, 1);
        st.dcb(n, 1) = -(st.dall(n, 3) * 0.5) / st.dall(n, 2);
        st.dcb(n, 2) = -(st.dall(n, 4) * 0.5) / st.dall(n, 2);
    }
    // Nor through the top or the bottom.
    for (i32 ix = 1; ix <= st.noxs; ++ix) {
        zero_links(st.dct, row_of(node, n2d(1, ix)));
        zero_links(st.dcb, row_of(node, n2d(st.nozs, ix)));
    }
#pragma omp parallel for schedule(static)
    for (i32 n = 1; n <= rows; ++n) {
        st.dcp(n, 1) = -st.dcl(n, 1) - st.dct(n, 1);
        st.dcp(n, 2) = -st.dcl(n, 2) - st.dcb(n, 1);
        st.dcp(n, 3) = -st.dcb(n, 2) - st.dcr(n, 1);
        st.dcp(n, 4) = -st.dcr(n, 2) - st.dct(n, 2);
    }
#pragma omp parallel for schedule(static)
    for (i32 n = 1; n <= rows; ++n) {
        st.da(n, 1) = st.dall(n, 3) * st.dall(n, 1) * 0.25;
        st.da(n, 2) = st.dall(n, 3) * st.dall(n, 2) * 0.25;
        st.da(n, 3) = st.dall(n, 4) * st.dall(n, 2) * 0.25;
        st.da(n, 4) = st.dall(n, 4) * st.dall(n, 1) * 0.25;
    }
}

// Derivatives of the whole centre entry per wavenumber, with the boundary terms
// by node category.
void centre_derivatives(const Earth_node* node) {
    // dcpm(ik, n, c) is the derivative of centre column 3 at wavenumber ik with respect to cell c.
    // It is dcp + k^2 da plus, by node class, alpha times the half-length of each outer face that
    // cell lines, as fd_cp_coefficient_cal adds them; at a bottom node the upper-left cell gets a
    // * dx_left * cos(zataz) / 2. It allocates without checking, so callers test dcpm first.
    const i32 rows = static_cast<i32>(st.dall.rows());
    const Array2<i32>& n2d = node_map(module_grid());
    st.dcpm.allocate(st.kmax, rows, 4, 0.0);
    for (i32 ik = 1; ik <= st.kmax; ++ik) {
        const double k2 = st.k(ik) * st.k(ik);
#pragma omp parallel for schedule(static)
        for (i32 ix = 1; ix <= st.noxs; ++ix) {
            for (i32 iz = 1; iz <= st.nozs; ++iz) {
                const i32 n = row_of(node, n2d(iz, ix));
                if (n == 0) continue;
                const double a = st.alpha(n, ik);
                const double dz_u = st.dall(n, 1);
                const double dz_d = st.dall(n, 2);
                const double dx_l = st.dall(n, 3);
                const double dx_r = st.dall(n, 4);
                double t[5];
                for (int c = 1; c <= 4; ++c) t[c] = st.dcp(n, c) + k2 * st.da(n, c);
                switch (st.fdindex(n)) {
                    case node_class::bottom:
                        t[1] += a * dx_l * std::cos(st.zataz(n)) * 0.5;
                        t[4] += a * dx_r * std::cos(st.zataz(n)) * 0.5;
                        break;
                    case node_class::left:
                        t[3] += a * dz_d * std::cos(st.zatax(n)) * 0.5;
                        t[4] += a * dz_u * std::cos(st.zatax(n)) * 0.5;
                        break;
                    case node_class::right:
                        t[1] += a * dz_u * std::cos(st.zatax(n)) * 0.5;
                        t[2] += a * dz_d * std::cos(st.zatax(n)) * 0.5;
                        break;
                    case node_class::top_left:
                        t[3] += a * dz_d * 0.5;
                        break;
                    case node_class::top_right:
                        t[2] += a * dz_d * 0.5;
                        break;
                    case node_class::bottom_left:
                        t[4] += a * dx_r * std::cos(st.zataz(n)) * 0.5;
                        t[4] += a * dz_u * std::cos(st.zatax(n)) * 0.5;
                        break;
                    case node_class::bottom_right:
                        t[1] += a * dx_l * std::cos(st.zataz(n)) * 0.5;
                        t[1] += a * dz_u * std::cos(st.zatax(n)) * 0.5;
                        break;
                    default:
                        break;
                }
                for (int c = 1; c <= 4; ++c) st.dcpm(ik, n, c) = t[c];
            }
        }
    }
}

// Gathers the twelve derivative entries of every inversion element: per corner
// (TL, BL, BR, TR) two links and the corner's own diagonal.
void gather_element_derivatives(const Model_inv_dcr2d& m, const Earth_node* node) {
    // An element is the lower-right cell of its top-left node, the upper-right of its bottom-left
    // node, the upper-left of its bottom-right node and the lower-left of its top-right node. Per
    // corner it takes the two links crossing that cell's faces at the node and the centre
    // derivative. idcm_dcr2d holds the matching column nodes (below or above, right or left, then
    // the node itself) as rows, 0 for air. With nozs = 5 and top-left 7 the first three are 8, 12
    // and 7.
    const i32 nelem = static_cast<i32>(m.g2u.size());
    // Sized by the wavenumbers the centre derivatives were built for, so the
    // gather never runs past the array whatever the wavenumber count.
    const i32 nk = static_cast<i32>(st.dcpm.size(1));
    const i32 nz = st.nozs;
    if (!st.dcm_dcr2d.allocated()) {
        st.dcm_dcr2d.allocate(nk, 12, nelem, 0.0);
        st.idcm_dcr2d.allocate(12, nelem, 0);
#pragma omp parallel for schedule(static)
        for (i32 e = 1; e <= nelem; ++e) {
            if (m.g2u(e) == 0) continue;
            const i32 tl = st.indextl(e), bl = st.indexbl(e), br = st.indexbr(e), tr = st.indextr(e);
            const i32 cols[12] = {tl + 1, tl + nz, tl, bl - 1, bl + nz, bl, br - 1, br - nz, br, tr + 1, tr - nz, tr};
            for (int j = 0; j < 12; ++j) st.idcm_dcr2d(j + 1, e) = row_of(node, cols[j]);
        }
    }
    for (i32 ik = 1; ik <= nk; ++ik) {
#pragma omp parallel for schedule(static)
        for (i32 e = 1; e <= nelem; ++e) {
            if (m.g2u(e) == 0) continue;
            const i32 tl = row_of(node, st.indextl(e));
            const i32 bl = row_of(node, st.indexbl(e));
            const i32 br = row_of(node, st.indexbr(e));
            const i32 tr = row_of(node, st.indextr(e));
            if (tl != 0) {
                st.dcm_dcr2d(ik, 1, e) = st.dcb(tl, 2);
                st.dcm_dcr2d(ik, 2, e) = st.dcr(tl, 1);
                st.dcm_dcr2d(ik, 3, e) = st.dcpm(ik, tl, 3);
            }
            if (bl != 0) {
                st.dcm_dcr2d(ik, 4, e) = st.dct(bl, 2);
                st.dcm_dcr2d(ik, 5, e) = st.dcr(bl, 2);
                st.dcm_dcr2d(ik, 6, e) = st.dcpm(ik, bl, 4);
            }
            if (br != 0) {
                st.dcm_dcr2d(ik, 7, e) = st.dct(br, 1);
                st.dcm_dcr2d(ik, 8, e) = st.dcl(br, 1);
                st.dcm_dcr2d(ik, 9, e) = st.dcpm(ik, br, 1);
            }
            if (tr != 0) {
                st.dcm_dcr2d(ik, 10, e) = st.dcb(tr, 1);
                st.dcm_dcr2d(ik, 11, e) = st.dcl(tr, 2);
                st.dcm_dcr2d(ik, 12, e) = st.dcpm(ik, tr, 2);
            }
        }
    }
}

// Grid, counts and wavenumbers of the derivative drivers.
void prepare_derivatives(const Model_inv_dcr2d& m, const Array1<double>& kin) {
    // Sets the shared grid and counts on every call but stores the wavenumbers only the first
    // time; a later kin is ignored while k stays allocated.
    st.grid = m.get_grid();
    const Gr2d_dcr_new& g = module_grid();
    st.noxs = g.get_nx_node2d();
    st.nozs = g.get_nz_node2d();
    st.numnp = g.get_number_node2d();
    if (!st.k.allocated()) {
        st.kmax = static_cast<i32>(kin.size());
        st.k = kin;
    }
}

}  // namespace

void fd_coefficient_derivative_cal() { link_derivatives(nullptr, st.numnp); }

void fd_coefficient_derivative_earth_cal(const Earth_node& node) { link_derivatives(&node, node.count); }

// Builds the node classes if needed; returns at once when dcpm exists.
void fd_cp_coefficient_derivative_cal() {
    if (st.dcpm.allocated()) return;
    fd_index_cal();
    centre_derivatives(nullptr);
}

void fd_cp_coefficient_derivative_earth_cal(const Earth_node& node, const Array1<i32>& aerow) {
    if (st.dcpm.allocated()) return;
    fd_index_earth_cal(node, aerow);
    centre_derivatives(&node);
}

// Order matters: classes, spacings, angles and alpha feed the link and centre derivatives, and the
// corner numbers feed the final gather. Each step that finds its array built skips, so after a
// grid change the state must be reset first.
void dcr2d_fd_coefficient_derivative_cal(const Model_inv_dcr2d& m, const Array1<double>& kin) {
    prepare_derivatives(m, kin);
    fd_index_cal();
    fd_dall_cal();
    fd_zata_cal();
    fd_alpha_cal();
    fd_coefficient_derivative_cal();
    fd_cp_coefficient_derivative_cal();
    element2node(m);
    gather_element_derivatives(m, nullptr);
}

// The same chain on earth rows, with node classes, angles and distances taken relative to the
// interface rows.
void dcr2d_fd_coefficient_derivative_earth_cal(const Model_inv_dcr2d& m, const Array1<double>& kin,
                                               const Earth_node& node, const Array1<i32>& aerow) {
    prepare_derivatives(m, kin);
    fd_index_earth_cal(node, aerow);
    fd_dall_earth_cal(node);
    fd_zata_earth_cal(node, aerow);
    fd_alpha_earth_cal(node, aerow);
    fd_coefficient_derivative_earth_cal(node);
    fd_cp_coefficient_derivative_earth_cal(node, aerow);
    element2node(m);
    gather_element_derivatives(m, &node);
}



// ---------------------------------------------------------------------------
// Finite-element pieces of split cells
// ---------------------------------------------------------------------------

const std::array<double, 8> k_ref = {0.0100191499, 0.0961319787, 0.101458177, 0.189791636,
                                     0.50429717,   0.786306211,  1.3129793,   1.97520393};
const std::array<double, 8> g_ref = {0.0205845911, 0.637489791, -0.621186137, 0.167781685,
                                     0.222301411,  0.23436284,  0.162692691,  1.22197461};

namespace {

// Local vertex numbers (1 top-left, 2 bottom-left, 3 bottom-right, 4 top-right)
// of the upper and lower triangle of a split cell.
struct Local_triangles {
    std::array<i32, 3> upper;
    std::array<i32, 3> lower;
};

// Top-left-to-bottom-right cells: upper (TL, BR, TR), lower (TL, BL, BR). Any other kind gets the
// bottom-left-to-top-right split: upper (TL, BL, TR), lower (TR, BL, BR). Callers test is_split
// first.
Local_triangles local_triangles(i32 kind) {
    if (kind == cell_kind::split_tl_br) return {{1, 3, 4}, {1, 2, 3}};
    return {{1, 2, 4}, {4, 2, 3}};
}

bool is_split(i32 kind) { return kind == cell_kind::split_tl_br || kind == cell_kind::split_bl_tr; }

// The split cells' conductivity threshold: 0.01 as a single-precision value.
const double contrast_threshold = static_cast<double>(0.01f);

}  // namespace

// Nodes are numbered down each column, so the top-left node is iz + (ix - 1) * nz and the others
// follow as +1, +1 + nz and + nz. The cell in column 2, row 2 with nz = 5 gives (7, 8, 13, 12).
std::array<i32, 4> cell_corner_nodes(const Gr2d_dcr_new& g, i32 ie) {
    const Array2<i32>& e1d = g.get_element_mapping_grid2d_dcr("1dto2d");
    const i32 ix = e1d(ie, 1);
    const i32 iz = e1d(ie, 2);
    const i32 nz = g.get_nz_node2d();
    const i32 top_left = iz + (ix - 1) * nz;
    return {top_left, top_left + 1, top_left + 1 + nz, top_left + nz};
}

// t1 and t2 are left as they were for a rectangle.
void split_cell_triangles(const Gr2d_dcr_new& g, i32 ie, i32 kind, std::array<i32, 3>& t1,
                          std::array<i32, 3>& t2) {
    if (!is_split(kind)) return;
    const std::array<i32, 4> n = cell_corner_nodes(g, ie);
    const Local_triangles local = local_triangles(kind);
    for (int v = 0; v < 3; ++v) {
        t1[static_cast<std::size_t>(v)] = n[static_cast<std::size_t>(local.upper[static_cast<std::size_t>(v)] - 1)];
        t2[static_cast<std::size_t>(v)] = n[static_cast<std::size_t>(local.lower[static_cast<std::size_t>(v)] - 1)];
    }
}

void node_index(std::array<i32, 4>& n, i32 ie) { n = cell_corner_nodes(module_grid(), ie); }

void fe_node_index(std::array<i32, 3>& t1, std::array<i32, 3>& t2, i32 ie, i32 kind) {
    split_cell_triangles(module_grid(), ie, kind, t1, t2);
}

// Lists the node and its neighbours in the 3 by 3 block, clipped at the grid edge: nine inside,
// six on an edge, four in a corner. With nz = 5, inner node 7 gives (1, 6, 11, 12, 13, 8, 3, 2,
// 7).
void compute_fe_jindex(i32 node, Array1<i32>& jindex) {
    const Gr2d_dcr_new& g = module_grid();
    const Array2<i32>& n1d = g.get_node_mapping_grid2d_dcr("1dto2d");
    const i32 ix = n1d(node, 1);
    const i32 iz = n1d(node, 2);
    const i32 nz = g.get_nz_node2d();
    const i32 nx = g.get_nx_node2d();
    const i32 n = node;
    std::vector<i32> list;
    if (iz == 1) {
        if (ix == 1) {
            list = {n, n + nz, n + nz + 1, n + 1};
        } else if (ix == nx) {
            list = {n - nz, n, n + 1, n - nz + 1};
        } else {
            list = {n - nz, n, n + nz, n + nz + 1, n + 1, n - nz + 1};
        }
    } else if (iz == nz) {
        if (ix == 1) {
            list = {n - 1, n - 1 + nz, n + nz, n};
        } else if (ix == nx) {
            list = {n - nz - 1, n - 1, n, n - nz};
        } else {
            list = {n - nz - 1, n - 1, n + nz - 1, n + nz, n, n - nz};
        }
    } else if (ix == 1) {
        list = {n - 1, n - 1 + nz, n + nz, n + nz + 1, n + 1, n};
    } else if (ix == nx) {
        list = {n - nz - 1, n - 1, n, n + 1, n - nz + 1, n - nz};
    } else {
        list = {n - nz - 1, n - 1, n + nz - 1, n + nz, n + nz + 1, n + 1, n - nz + 1, n - nz, n};
    }
    jindex = Array1<i32>(std::move(list));
}

// For a cell in the first or last column, r[0] is the distance from (x0, 0) to the middle of its
// outer side, d[0] that side's height and c[0] = |x - x0| / r[0]. For a bottom-row cell, r[1],
// d[1] and c[1] = z / r[1] do the same for its bottom side. Entries for any other cell are left as
// they were.
void compute_fe_dist_angle(std::array<double, 2>& r, std::array<double, 2>& d, std::array<double, 2>& c, i32 ie,
                           const Array1<double>& xs, const Array1<double>& zs, double x0, const Gr2d_dcr_new& g) {
    const Array2<i32>& e1d = g.get_element_mapping_grid2d_dcr("1dto2d");
    const i32 ix = e1d(ie, 1);
    const i32 iz = e1d(ie, 2);
    const i32 nxe = g.get_nx_element2d();
    const i32 nze = g.get_nz_element2d();
    if (ix == 1 || ix == nxe) {
        const double x = ix == 1 ? xs(1) : xs(ix + 1);
        const double zc = (zs(iz) + zs(iz + 1)) / 2.0;
        const double dx = x - x0;
        r[0] = std::sqrt(zc * zc + dx * dx);
        d[0] = zs(iz + 1) - zs(iz);
        c[0] = std::fabs(dx) / r[0];
    }
    if (iz == nze) {
        const double xc = (xs(ix) + xs(ix + 1)) / 2.0 - x0;
        const double zb = zs(iz + 1);
        r[1] = std::sqrt(zb * zb + xc * xc);
        d[1] = xs(ix + 1) - xs(ix);
        c[1] = zb / r[1];
    }
}

// Linear triangle: K(i, j) = (b_i b_j + c_i c_j) / (4 area) from the coordinate differences, and M
// has 2 area / 12 on the diagonal and area / 12 elsewhere. A right triangle with unit legs has
// area 0.5, so M has 1/12 on the diagonal and 1/24 off it.
Triangle_matrices triangle_element_matrices(const std::array<i32, 3>& t, const Gr2d_dcr_new& g) {
    const Array2<i32>& n1d = g.get_node_mapping_grid2d_dcr("1dto2d");
    const Array1<double>& xs = g.get_x_grid2d();
    const Array1<double>& zs = g.get_z_grid2d();
    double x[3];
    double z[3];
    for (int v = 0; v < 3; ++v) {
        const i32 node = t[static_cast<std::size_t>(v)];
        x[v] = xs(n1d(node, 1));
        z[v] = zs(n1d(node, 2));
    }
    const double cc[3] = {x[2] - x[1], x[0] - x[2], x[1] - x[0]};
    const double bb[3] = {z[2] - z[1], z[0] - z[2], z[1] - z[0]};
    const double area = std::fabs(cc[1] * bb[0] - cc[0] * bb[1]) / 2.0;
    Triangle_matrices m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m.K[i][j] = (bb[i] * bb[j] + cc[i] * cc[j]) / (4.0 * area);
            m.M[i][j] = i == j ? 2.0 * area / 12.0 : area / 12.0;
        }
    }
    return m;
}

namespace {

void allocate_rows(Derivative_matrix& m, i32 ncell) {
    // Rows of an earlier call that found no cells hold nothing and may be redone.
    if (m.tl.size() > 0 || m.tr.size() > 0 || m.bl.size() > 0 || m.br.size() > 0 || m.nindex.size() > 0) {
        runtime_stop("compute_fe_da_dc: derivative rows already hold data");
    }
    m.tl.allocate(ncell, 4, 0.0);
    m.tr.allocate(ncell, 4, 0.0);
    m.bl.allocate(ncell, 4, 0.0);
    m.br.allocate(ncell, 4, 0.0);
    m.nindex.allocate(ncell, 4, 0);
    m.ncell = ncell;
}

// The row part that holds the row of local node v.
Array2<double>& row_part(Derivative_matrix& m, i32 v) {
    // Local vertex v picks the part holding its row: 1 tl, 2 bl, 3 br, anything else tr.
    switch (v) {
        case 1: return m.tl;
        case 2: return m.bl;
        case 3: return m.br;
        default: return m.tr;
    }
}

}  // namespace

// For each cut cell q, da collects the stiffness and dc the mass terms of its triangles as a 4 by
// 4 block. Row v sits in the part for local vertex v, and the column is the other vertex; nindex
// holds the corners' earth numbers (0 without an earth list). Rectangular cells are skipped. The
// upper triangle is left out when upper and lower conductivities differ by more than 1% of the
// lower, as lower 0.01 and upper 1e-8 do. Returns at once when both already hold cells.
void compute_fe_da_dc(Derivative_matrix& da, Derivative_matrix& dc, const Model_inv_dcr2d& model) {
    if (da.ncell != 0 && dc.ncell != 0) return;
    const i32 ncell = model.nfecell;
    allocate_rows(da, ncell);
    allocate_rows(dc, ncell);

    const Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("compute_fe_da_dc: model has no grid");
    Array1<double> lsigma;
    Array1<double> usigma;
    model.get_fe_lower_con_model(lsigma);
    model.get_fe_upper_con_model(usigma);
    const bool has_earth = model.earth.count != 0;

    for (i32 q = 1; q <= ncell; ++q) {
        const i32 ie = model.fecell(q);
        const i32 kind = model.elem(ie);
        if (kind == cell_kind::rectangle) continue;
        const std::array<i32, 4> n = cell_corner_nodes(*g, ie);
        for (i32 j = 1; j <= 4; ++j) {
            const i32 e = has_earth ? model.earth.map(n[static_cast<std::size_t>(j - 1)]) : 0;
            da.nindex(q, j) = e;
            dc.nindex(q, j) = e;
        }
        std::array<i32, 3> t1{};
        std::array<i32, 3> t2{};
        split_cell_triangles(*g, ie, kind, t1, t2);
        const Local_triangles local = local_triangles(kind);

        auto add_triangle = [&](const std::array<i32, 3>& t, const std::array<i32, 3>& v) {
            const Triangle_matrices m = triangle_element_matrices(t, *g);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    const i32 vi = v[static_cast<std::size_t>(i)];
                    const i32 vj = v[static_cast<std::size_t>(j)];
                    row_part(da, vi)(q, vj) += m.K[i][j];
                    row_part(dc, vi)(q, vj) += m.M[i][j];
                }
            }
        };
        // A cut cell whose upper triangle lies in the air contributes only its
        // lower (ground) triangle.
        const bool air_above = std::fabs(usigma(ie) - lsigma(ie)) / lsigma(ie) > contrast_threshold;
        if (!air_above) add_triangle(t1, local.upper);
        add_triangle(t2, local.lower);
    }
}

// For each wavenumber, dk = da + k^2 dc for every cut cell and corner pair, kept in four parts by
// corner row; nindex is copied from da. Returns at once when dktlm is already allocated.
void compute_fe_dk(const Model_inv_dcr2d& model, const Array1<double>& kin, Array3<double>& dktlm,
                   Array3<double>& dktrm, Array3<double>& dkbrm, Array3<double>& dkblm, Array2<i32>& nindex) {
    if (dktlm.allocated()) return;
    Derivative_matrix da;
    Derivative_matrix dc;
    compute_fe_da_dc(da, dc, model);
    const i32 nk = static_cast<i32>(kin.size());
    const i32 ncell = da.ncell;
    dktlm.allocate(nk, ncell, 4, 0.0);
    dktrm.allocate(nk, ncell, 4, 0.0);
    dkblm.allocate(nk, ncell, 4, 0.0);
    dkbrm.allocate(nk, ncell, 4, 0.0);
    for (i32 ik = 1; ik <= nk; ++ik) {
        const double k2 = kin(ik) * kin(ik);
        for (i32 q = 1; q <= ncell; ++q) {
            for (i32 j = 1; j <= 4; ++j) {
                dktlm(ik, q, j) = da.tl(q, j) + k2 * dc.tl(q, j);
                dktrm(ik, q, j) = da.tr(q, j) + k2 * dc.tr(q, j);
                dkblm(ik, q, j) = da.bl(q, j) + k2 * dc.bl(q, j);
                dkbrm(ik, q, j) = da.br(q, j) + k2 * dc.br(q, j);
            }
        }
    }
    nindex = da.nindex;
}

}  // namespace dcr2dphy
