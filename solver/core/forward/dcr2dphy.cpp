// Role: physics. Model records, hybrid mesh, stencil, derivatives and cut cells.
// This file: the state record, the forward and inversion model records,
// model copies and the map of update cells.

#include "core/forward/dcr2dphy.hpp"

#include <algorithm>
#include <vector>

#include "core/base/maths.hpp"
#include "core/forward/dcr2dphy_internal.hpp"

namespace dcr2dphy {

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------

Physics_state& state() {
    // Function-local static: every caller in the process shares this one record, built on the
    // first call.
    static Physics_state s;
    return s;
}

// Frees only the coefficient arrays; every other field of the state keeps its value.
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

// Assigns a default-constructed record, so every field, the coefficient arrays included, returns
// to its initial value.
void Physics_state::reset() { *this = Physics_state{}; }

// ---------------------------------------------------------------------------
// Forward model bindings
// ---------------------------------------------------------------------------

void Model_fwd_dcr2d::get_air_earth_row(Array1<i32>& out) const {
    // When aerow is not allocated, out keeps whatever it held before.
    if (aerow.allocated()) out = aerow;
}

void Model_fwd_dcr2d::get_earth_node(Earth_node& out) const {
    out.count = earth.count;
    // With no earth nodes, out.n and out.map keep their previous contents.
    if (earth.count == 0) return;
    out.n = earth.n;
    out.map = earth.map;
}

// Returns the same cell values as get_fe_lower_con_model; get_fe_upper_con_model returns sval
// instead.
void Model_fwd_dcr2d::get_conductivity_model(Array1<double>& out) const { out = values_of(*this); }

// Clears the grid pointer too; copy_forward_part saves and restores it around this call.
void Model_fwd_dcr2d::deall_model_fwd_dcr2d() {
    val.deallocate();
    approx.deallocate();
    elem.deallocate();
    grid = nullptr;
    initialized = 0;
}

void Model_fwd_dcr2d::get_fe_upper_con_model(Array1<double>& out) const { out = sval; }

void Model_fwd_dcr2d::get_fe_lower_con_model(Array1<double>& out) const { out = values_of(*this); }

std::string Model_fwd_dcr2d::get_info() const { return info; }

Gr2d_dcr_new* Model_fwd_dcr2d::get_grid() const { return grid; }

// With no cut cells, list is left untouched and only count is set.
void Model_fwd_dcr2d::get_fecell(Array1<i32>& list, i32& count) const {
    if (nfecell == 0) {
        count = 0;
        return;
    }
    list = fecell;
    count = nfecell;
}

void Model_fwd_dcr2d::get_elem(Array1<i32>& out) const { out = elem; }

// Builds the grid from the node positions, sizes val and elem per element and approx per node,
// fills the conductivities from cond_in, then sets up the node methods and cell kinds for the
// chosen approximation.
void Model_fwd_dcr2d::initialize(const Array1<double>& xS, const Array1<double>& zS, Approximation approx_code,
                                 const Array1<double>* cond_in, const Array2<double>* topo,
                                 const Array2<double>* ground) {
    Physics_state& st = state();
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

    // One value fills every element; nelem values are copied one to one; any other count stops the
    // process. Without cond_in, val keeps its freshly allocated contents.
    if (cond_in != nullptr) {
        if (cond_in->size() == 1) {
            val.fill((*cond_in)(1));
        } else if (cond_in->size() == nelem) {
            for (i32 e = 1; e <= nelem; ++e) val(e) = (*cond_in)(e);
        } else {
            fatal_stop("Error: number of model parameter is not consistant");
        }
    }

    // Finite differences leave sval deallocated, from the clearing above. Finite elements split
    // every cell and copy val into sval. The hybrid case starts as rectangles and then builds its
    // cut cells from the topography.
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
        fecell.allocate(nelem);
        // Without conductivities the hybrid build stops here, so the shared node counts and the
        // earth node list are not set.
        if (cond_in == nullptr) return;
        if (topo == nullptr) fatal_stop("The hybrid mesh needs the topography of the survey");
        // A single conductivity lets the terrain cells be generated; a full vector means they are
        // assigned from the given model.
        if (cond_in->size() == 1) {
            initial_model_hy_autogen(*this, xS, zS, *topo, ground);
        } else {
            initial_model_hy_assigned(*this, xS, zS, *topo, ground);
        }
        // The node counts go into the shared state before the earth node list is built from them.
        st.noxs = g.get_nx_node2d();
        st.nozs = g.get_nz_node2d();
        create_list_of_earth_node(*this, st.noxs, st.nozs);
    }
}

void Model_fwd_dcr2d::set_conductivity_model_vector(const Array1<double>& c, Approximation approx_code) {
    Array1<double>& v = values_of(*this);
    // The count must equal the element count. Only the finite-element case refreshes sval;
    // otherwise sval keeps its earlier values.
    if (c.size() != grid_of(*this).get_number_element2d()) {
        fatal_stop("Error: number of model parameter is not consistant");
    }
    for (i32 e = 1; e <= c.size(); ++e) v(e) = c(e);
    if (approx_code == Approximation::fe) sval = v;
}

void Model_fwd_dcr2d::set_resistivity_model_vector(const Array1<double>& res, Approximation approx_code) {
    Array1<double> c(res.size());
    // Each resistivity becomes its reciprocal conductivity, so the size check happens in the
    // conductivity setter.
    for (i32 e = 1; e <= res.size(); ++e) c(e) = 1.0 / res(e);
    set_conductivity_model_vector(c, approx_code);
}

// The scalar setters change val only; sval is left as it was.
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

// 1 marks an element that belongs to an inversion cell, 0 one that does not.
void Model_inv_dcr2d::get_isupdated(Array1<i32>& upd) const {
    upd.allocate(g2u.size());
    for (i32 e = 1; e <= g2u.size(); ++e) upd(e) = g2u(e) != 0 ? 1 : 0;
}

const Array1<i32>& Model_inv_dcr2d::get_update_mapping() const { return g2u; }

void Model_inv_dcr2d::get_update_mapping(Array1<i32>& out) const { out = g2u; }

// Inversion cells hold conductivity, so resistivity is the reciprocal of each cell value.
void Model_inv_dcr2d::get_resistivity_model_inv(Array1<double>& res) const {
    res.allocate(n_cell);
    for (i32 c = 1; c <= n_cell; ++c) res(c) = 1.0 / inv(c).value;
}

void Model_inv_dcr2d::get_conductivity_model_inv(Array1<double>& con) const {
    con.allocate(n_cell);
    for (i32 c = 1; c <= n_cell; ++c) con(c) = inv(c).value;
}

// Each inversion cell's value is written to every forward element listed in its fwd_id.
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
        // Indexed by element number, so slot 0 stays unused.
        std::vector<bool> cut(static_cast<std::size_t>(v.size()) + 1, false);
        for (i32 i = 1; i <= nfecell; ++i) cut[static_cast<std::size_t>(fecell(i))] = true;
        // Elements whose conductivity exceeds 1/(airresist - 10) count as ground. With airresist =
        // 110 the threshold is 0.01: an uncut element at 0.02 updates sval, while one at 0.005
        // leaves it unchanged.
        const double threshold = 1.0 / (param_dcr2d::state().airresist - 10.0);
        for (i32 e = 1; e <= v.size(); ++e) {
            if (v(e) > threshold && !cut[static_cast<std::size_t>(e)]) sval(e) = v(e);
        }
    }
}

void Model_inv_dcr2d::set_conductivity_model_scalar_inv(double c) {
    for (i32 i = 1; i <= n_cell; ++i) inv(i).value = c;
    values_of(*this).fill(c);
}

namespace {

// Horizontal merging of the deep cells under the electrodes: the block of
// columns ileft..iright and element rows jdeep..nz, with a merging factor per
// deep row.
struct DeepBlock {
    // First element column of the block.
    i32 ileft = 0;
    // Last element column of the block.
    i32 iright = 0;
    // First element row of the block.
    i32 jdeep = 0;
    // Number of columns, iright - ileft + 1.
    i32 ncols = 0;
    std::vector<i32> factor;  // per element row, 1 above the block
};

// Both horizontal searches start at column m0 and step by 2, so ileft and iright + 1 share its
// parity and ncols is always an even count of at least 0. The depth search takes the first z line
// beyond z_criteria.
DeepBlock find_deep_block(const Array1<double>& xs, const Array1<double>& zs, i32 nx, i32 nz,
                          const Array1<double>& x_criteria, double z_criteria) {
    if (x_criteria.size() < 2) fatal_stop("The horizontal range of the merged cells needs two positions");
    DeepBlock b;
    // Grid lines and limits come from different sums of the same lengths: a
    // line at a limit up to rounding counts as at it, at every scale of the line.
    const i32 m0 = nx / 2 + 1;
    for (i32 i = m0; i >= 1; i -= 2) {
        if (maths::clearly_above(x_criteria(1), xs(i))) {
            b.ileft = i;
            break;
        }
    }
    for (i32 i = m0; i <= nx + 1; i += 2) {
        if (maths::clearly_above(xs(i), x_criteria(2))) {
            b.iright = i - 1;
            break;
        }
    }
    for (i32 j = 1; j <= nz + 1; ++j) {
        if (maths::clearly_above(zs(j), z_criteria)) {
            b.jdeep = j;
            break;
        }
    }
    if (b.ileft == 0) fatal_stop("No grid line lies left of the merged region at x = " + std::to_string(x_criteria(1)));
    if (b.iright == 0)
        fatal_stop("No grid line lies right of the merged region at x = " + std::to_string(x_criteria(2)));
    if (b.jdeep == 0) fatal_stop("No grid line lies below the merged region at z = " + std::to_string(z_criteria));
    b.ncols = b.iright - b.ileft + 1;
    // Sized for rows 1..nz; rows above jdeep keep factor 1.
    b.factor.assign(static_cast<std::size_t>(nz) + 1, 1);
    // The factor doubles with each deep row while 2^kpow divides ncols, then stays at its last
    // value. For ncols = 12 the rows get 2, then 4, and 4 for every deeper row, because 8 does not
    // divide 12. The kpow < 31 check keeps the shift inside 32 bits.
    if (b.ncols > 0) {
        i32 f = 1;
        bool dividing = true;
        i32 kpow = 1;
        for (i32 r = b.jdeep; r <= nz; ++r, ++kpow) {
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

// The forward model must be initialized first. Without criteria, the cells follow g2u_in or take
// one per element. With criteria, the deep block is merged horizontally, unless g2u_in leaves part
// of the block unmapped.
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
    // Without an input map, every element counts as mapped.
    auto mapped = [&](i32 e) { return g2u_in == nullptr || (*g2u_in)(e) != 0; };
    if (x_criteria != nullptr && z_criteria == nullptr) fatal_stop("The merged cells need a depth limit");
    if (g2u_in != nullptr) {
        for (i32 e = 1; e <= nelem; ++e) {
            if ((*g2u_in)(e) < 0) fatal_stop("Inversion cell map holds a negative cell number");
        }
    }

    // Elements that stay 0 belong to no inversion cell.
    g2u.allocate(nelem, 0);

    // Plain map construction: the cells are the values of the map.
    auto plain_map = [&]() {
        // n_cell is the largest number in the map; numbers never used get count 0 and an empty
        // fwd_id. Elements are visited column by column, so each cell's value is that of its last
        // element in that order.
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
            inv.allocate(n_cell);
            for (i32 iz = 1; iz <= nz; ++iz) {
                for (i32 ix = 1; ix <= nx; ++ix) {
                    // Row-major numbering: with nx = 10, the element at iz = 2, ix = 3 becomes
                    // cell 13.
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
    // If the input map leaves any block element unmapped, merging is skipped and the plain map is
    // used instead.
    if (g2u_in != nullptr && block_mapped != block_size) {
        plain_map();
        return;
    }

    // n_cell = largest - block_size + groups. With no map, 100 elements, and a block of 4 rows by
    // 8 columns with factors 2, 4, 8, 8, that gives 100 - 32 + (4+2+1+1) = 68 cells.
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
    // built is the number of cells that will actually be made; when n_cell is larger, the trailing
    // cells stay empty.
    built = built - block_size + groups;
    n_cell = largest - block_size + groups;
    // A map that gives one number to several cells would build more cells than
    // it numbers; there is no room for them.
    if (built > n_cell) fatal_stop("Inversion cell map gives one cell number to several model cells");
    inv.allocate(n_cell);

    // Cells are numbered in build order: rows above the block, then in each deep row the left
    // singles, the groups and the right singles. The input map only decides which elements take
    // part, not their numbers.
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
        // f divides ncols, so the groups tile the block columns exactly.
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
            // A merged cell starts from the conductivity of its rightmost element.
            cell.value = v(cell.fwd_id(f));
        }
        for (i32 ix = b.iright + 1; ix <= nx; ++ix) single(e2d(r, ix));
    }
}

// ---------------------------------------------------------------------------
// Model copies and update cells
// ---------------------------------------------------------------------------

namespace {

// Every source field is copied into a local before the target is released or rebuilt.
void copy_forward_part(const Model_fwd_dcr2d& m1, Model_fwd_dcr2d& m2, Approximation approx_code) {
    // Read the source first: the target may share its grid record.
    const Gr2d_dcr_new& g1 = grid_of(m1);
    const Array1<double> xs = g1.get_x_grid2d();
    const Array1<double> zs = g1.get_z_grid2d();
    const Array1<double> moved = g1.dzn;
    const Array1<double> v1 = values_of(m1);
    const Array1<i32> approx1 = m1.approx;
    const Array1<i32> elem1 = m1.elem;
    const Array1<double> sval1 = m1.sval;
    const Array1<i32> aerow1 = m1.aerow;
    const Earth_node earth1 = m1.earth;

    // The target's grid is rebuilt from the source node positions without conductivities; the
    // source's fields then overwrite what initialize set.
    if (m2.initialized != 0) {
        // Keep the caller's grid record: the release would otherwise forget it.
        Gr2d_dcr_new* keep = m2.grid;
        m2.deall_model_fwd_dcr2d();
        m2.grid = keep;
    }
    m2.initialize(xs, zs, approx_code);
    // Node depth shifts are carried over only when the source has them.
    if (moved.allocated()) grid_of(m2).dzn = moved;
    m2.val = v1;
    m2.approx = approx1;
    m2.elem = elem1;
    // For finite differences, sval stays as initialize left it.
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

void duplicate_model_inv_dcr2d(const Model_inv_dcr2d& m1, Model_inv_dcr2d& m2, Approximation approx_code) {
    const i32 ninv = m1.get_inv_n_cell();
    // Taken before copy_forward_part, since the target may share data with the source.
    const Array1<i32> g2u1 = m1.g2u;
    const Array1<Model_inv_cell_dcr2d> inv1 = m1.inv;
    copy_forward_part(m1, m2, approx_code);
    m2.g2u.deallocate();
    m2.inv.deallocate();
    m2.n_cell = 0;
    // A source without inversion cells leaves the target with an empty map and n_cell 0.
    if (ninv == 0) return;
    m2.n_cell = ninv;
    m2.g2u = g2u1;
    m2.inv.allocate(ninv);
    // Only each cell's element count and fwd_id list are copied.
    for (i32 i = 1; i <= ninv; ++i) {
        m2.inv(i).count = inv1(i).count;
        m2.inv(i).fwd_id = inv1(i).fwd_id;
    }
}

// With an update file, the element containing each location gets that location's index, so a later
// location in the same element replaces an earlier one. Without a file, elements with conductivity
// above 1/(airresist - 1) are numbered 1, 2, ... in element order.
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

}  // namespace dcr2dphy
