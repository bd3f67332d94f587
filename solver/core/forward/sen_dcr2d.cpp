#include "core/forward/sen_dcr2d.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/forward/dcr2dphy.hpp"
#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"

namespace sen_dcr2d {

using i32 = std::int32_t;

Sensitivity_state& state() {
    static Sensitivity_state s;
    return s;
}

void clear_sensitivity_cache() { state().dcphi_dcr2d_full = Dcphi_dcr2d_full{}; }

namespace {

// One stencil term of a cell's product: val(slot) += dcm(i, j, g) * phi(idcm(j, g)).
struct Term {
    i32 slot;
    i32 j;
    i32 g;
};

// One element term: val(slot) += (stiffness + k(i)^2 mass) * phi(node).
struct Element_term {
    i32 slot;
    i32 node;
    double stiffness;
    double mass;
};

// How the products of one model are gathered: the slot layout and, per cell,
// its stencil terms and its element terms.
struct Layout {
    std::vector<i32> term_first;  // per cell (0-based): terms term_first[c] .. term_first[c + 1] - 1
    std::vector<Term> terms;
    std::vector<i32> element_first;
    std::vector<Element_term> element_terms;
};

// The slot of row node p in cell c, taking the next free slot for a new node.
i32 slot_of(Dcphi_dcr2d_full& M, i32 c, i32 p, i32& used) {
    const i32 base = M.first(c) - 1;
    for (i32 t = 1; t <= used; ++t) {
        if (M.index(base + t) == p) return base + t;
    }
    if (used == M.nslot(c)) {
        runtime_stop("sen_dcr2d: inversion cell " + std::to_string(c) + " touches more nodes than it has slots");
    }
    ++used;
    M.index(base + used) = p;
    return base + used;
}

// Lays out the slots of every cell and records which derivative entries go
// into each slot.
//
// The products follow the matrix the forward calculation assembles. On a
// model with ground nodes ("hy") the row of a finite-element node is taken
// whole from the element matrices of the split cells, every other row from
// the five-point stencil. So a grid cell's stencil entries count only in rows
// of stencil nodes, and a split cell adds its element rows at those of its
// corners that are finite-element nodes: both triangles for a cell wholly in
// the ground, the lower one only for a cut cell, whose upper triangle keeps
// the air's conductivity when the model changes. Without ground nodes every
// row is the stencil's. A group whose row node is not a node of the system (an
// air corner of a ground cell) belongs to no row.
Layout build_layout(const dcr2dphy::Model_inv_dcr2d& model) {
    const Array2<i32>& idcm_dcr2d = dcr2dphy::state().idcm_dcr2d;
    Dcphi_dcr2d_full& M = state().dcphi_dcr2d_full;
    const i32 ninv = model.get_inv_n_cell();
    const dcr2dphy::Earth_node& earth = model.earth;
    const bool hybrid = earth.count != 0;
    const grid2d_dcr::Gr2d_dcr_new& grid = *model.get_grid();
    auto element_row = [&](i32 p) {
        return hybrid && model.approx(earth.n(p)) == dcr2dphy::node_method::finite_element;
    };
    std::vector<bool> cut(static_cast<std::size_t>(grid.get_number_element2d()) + 1, false);
    for (i32 f = 1; f <= model.nfecell; ++f) cut[static_cast<std::size_t>(model.fecell(f))] = true;

    M.ninv = ninv;
    M.first.allocate(ninv);
    M.nslot.allocate(ninv);
    i32 total = 0;
    for (i32 c = 1; c <= ninv; ++c) {
        M.first(c) = total + 1;
        M.nslot(c) = 2 * (model.inv(c).count + 1);
        total += M.nslot(c);
    }
    M.index.allocate(total, 0);

    Layout L;
    L.term_first.assign(static_cast<std::size_t>(ninv) + 1, 0);
    L.element_first.assign(static_cast<std::size_t>(ninv) + 1, 0);
    for (i32 c = 1; c <= ninv; ++c) {
        L.term_first[static_cast<std::size_t>(c - 1)] = static_cast<i32>(L.terms.size());
        L.element_first[static_cast<std::size_t>(c - 1)] = static_cast<i32>(L.element_terms.size());
        const auto& cell = model.inv(c);
        i32 used = 0;
        for (i32 k = 1; k <= cell.count; ++k) {
            const i32 g = cell.fwd_id(k);
            for (i32 q = 1; q <= 4; ++q) {
                const i32 p = idcm_dcr2d(3 * q, g);
                if (p == 0 || element_row(p)) continue;
                const i32 slot = slot_of(M, c, p, used);
                for (i32 j = 3 * q - 2; j <= 3 * q; ++j) {
                    if (idcm_dcr2d(j, g) != 0) L.terms.push_back({slot, j, g});
                }
            }
            const i32 kind = model.elem(g);
            if (!hybrid || kind == dcr2dphy::cell_kind::rectangle) continue;
            std::array<i32, 3> upper{};
            std::array<i32, 3> lower{};
            dcr2dphy::split_cell_triangles(grid, g, kind, upper, lower);
            auto add_triangle = [&](const std::array<i32, 3>& t) {
                const dcr2dphy::Triangle_matrices m = dcr2dphy::triangle_element_matrices(t, grid);
                for (std::size_t a = 0; a < 3; ++a) {
                    const i32 p = earth.map(t[a]);
                    if (p == 0 || !element_row(p)) continue;
                    const i32 slot = slot_of(M, c, p, used);
                    for (std::size_t b = 0; b < 3; ++b) {
                        const i32 col = earth.map(t[b]);
                        if (col != 0) L.element_terms.push_back({slot, col, m.K[a][b], m.M[a][b]});
                    }
                }
            };
            if (!cut[static_cast<std::size_t>(g)]) add_triangle(upper);
            add_triangle(lower);
        }
    }
    L.term_first[static_cast<std::size_t>(ninv)] = static_cast<i32>(L.terms.size());
    L.element_first[static_cast<std::size_t>(ninv)] = static_cast<i32>(L.element_terms.size());
    return L;
}

}  // namespace

void compute_dcphi_full_dcr2d(const dataio_dcr2d::Main_data_dcr2d& data, const Array2<double>& potential, i32 kmax,
                              i32 noelec, i32 only, i32 from) {
    const dcr2dphy::Physics_state& phys = dcr2dphy::state();
    const Array3<double>& dcm_dcr2d = phys.dcm_dcr2d;
    const Array2<i32>& idcm_dcr2d = phys.idcm_dcr2d;
    if (data.model == nullptr) runtime_stop("sen_dcr2d: the data set has no model");
    const dcr2dphy::Model_inv_dcr2d& model = *data.model;
    if (dcm_dcr2d.size(1) < kmax || phys.k.size() < kmax) {
        runtime_stop("sen_dcr2d: stencil derivatives missing for the wavenumbers");
    }
    if (only < 0 || only > kmax) runtime_stop("sen_dcr2d: wavenumber " + std::to_string(only) + " outside 1.." + std::to_string(kmax));
    const i32 i_first = only > 0 ? only : 1;
    const i32 i_last = only > 0 ? only : kmax;
    if (from < 1 || from > i_first || potential.cols() < static_cast<std::ptrdiff_t>(i_last - from + 1) * noelec) {
        runtime_stop("sen_dcr2d: potential array has too few columns");
    }
    const Layout L = build_layout(model);
    Dcphi_dcr2d_full& M = state().dcphi_dcr2d_full;
    const i32 ninv = M.ninv;
    M.kmax = i_last - i_first + 1;
    M.noelec = noelec;
    // Each cell's slots are zeroed and summed below by the thread that owns
    // the cell: the array's pages are first touched there, on all threads,
    // not in one pass over memory on this one. An array of the same shape
    // (the next wavenumber) is written over.
    const std::ptrdiff_t columns = static_cast<std::ptrdiff_t>(M.kmax) * noelec;
    if (!(M.val.allocated() && M.val.rows() == M.index.size() && M.val.cols() == columns))
        M.val.allocate_for_overwrite(M.index.size(), columns);

    // A cut cell that belongs to no inversion cell has no column to fill
    // (reported once, with the first wavenumber).
    const Array1<i32>& g2u = model.get_update_mapping();
    for (i32 f = 1; i_first == 1 && f <= model.nfecell; ++f) {
        if (g2u(model.fecell(f)) == 0) fixed_format_io::print({f, model.fecell(f)});
    }

    const std::ptrdiff_t rows = potential.rows();
    auto node_value = [&](const double* phi, i32 node) {
        if (node < 1 || node > rows)
            runtime_stop("sen_dcr2d: node " + std::to_string(node) + " outside the potentials");
        return phi[node - 1];
    };

    // One parallel region with the cells split statically over the threads;
    // each thread fills the slots of its own cells for every wavenumber and
    // electrode, so no entry depends on the thread count.
#pragma omp parallel for schedule(static)
    for (i32 c = 1; c <= ninv; ++c) {
        const std::size_t cc = static_cast<std::size_t>(c);
        for (i32 i = i_first; i <= i_last; ++i) {
            const double k2 = phys.k(i) * phys.k(i);
            for (i32 e = 1; e <= noelec; ++e) {
                const double* phi = potential.column((i - from) * noelec + e);
                double* val = M.val.column((i - i_first) * noelec + e);
                std::fill(val + (M.first(c) - 1), val + (M.first(c) - 1 + M.nslot(c)), 0.0);
                for (i32 t = L.term_first[cc - 1]; t < L.term_first[cc]; ++t) {
                    const Term& term = L.terms[static_cast<std::size_t>(t)];
                    val[term.slot - 1] += dcm_dcr2d(i, term.j, term.g) * node_value(phi, idcm_dcr2d(term.j, term.g));
                }
                for (i32 t = L.element_first[cc - 1]; t < L.element_first[cc]; ++t) {
                    const Element_term& term = L.element_terms[static_cast<std::size_t>(t)];
                    val[term.slot - 1] += (term.stiffness + k2 * term.mass) * node_value(phi, term.node);
                }
            }
        }
    }
}

}  // namespace sen_dcr2d
