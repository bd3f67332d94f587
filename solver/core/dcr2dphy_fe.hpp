#pragma once

// Finite-element pieces of the forward problem in module dcr2dphy: the
// geometry of cells split into two triangles, the triangle element matrices,
// the derivative of a split cell's block of the system matrix with respect to
// its conductivity, and the constants of the wavenumber transform.

#include <array>
#include <cstdint>

#include "core/array1.hpp"
#include "core/dcr2dphy.hpp"

namespace dcr2dphy {

// Wavenumbers and weights of the eight-point cosine transform for an electrode
// spacing of 1 m; a spacing L divides both by L. The weights sum potentials
// over the wavenumbers without any further factor.
extern const std::array<double, 8> k_ref;
extern const std::array<double, 8> g_ref;

// Global node numbers of the corners of cell ie, in the local order
// top-left, bottom-left, bottom-right, top-right. Reads the module grid.
void node_index(std::array<std::int32_t, 4>& n, std::int32_t ie);

// The upper (t1) and lower (t2) triangle of cell ie split as `kind` (2: along
// top-left to bottom-right, 3: along bottom-left to top-right), vertices in
// the order the element matrices use. Any other kind leaves t1, t2 as they
// were. Reads the module grid.
void fe_node_index(std::array<std::int32_t, 3>& t1, std::array<std::int32_t, 3>& t2, std::int32_t ie,
                   std::int32_t kind);

// The node itself with every node that shares a cell with it (4, 6 or 9
// entries, in a fixed order); jindex is allocated anew. Reads the module grid.
void compute_fe_jindex(std::int32_t node, Array1<std::int32_t>& jindex);

// Distance r from the reference point (x0, depth 0) to the middle of each outer
// edge of boundary cell ie, the edge length d and the cosine c of its normal
// towards that point; slot 1 the left or right edge, slot 2 the bottom edge.
// Slots of edges the cell does not have are left unchanged.
void compute_fe_dist_angle(std::array<double, 2>& r, std::array<double, 2>& d, std::array<double, 2>& c,
                           std::int32_t ie, const Array1<double>& xs, const Array1<double>& zs, double x0,
                           const Gr2d_dcr_new& g);

// Linear triangle element: stiffness K and mass M (both symmetric 3 x 3) of the
// triangle whose vertices are the given global nodes of grid g.
struct Triangle_matrices {
    double K[3][3];
    double M[3][3];
};
Triangle_matrices triangle_element_matrices(const std::array<std::int32_t, 3>& t, const Gr2d_dcr_new& g);

// The same geometry as node_index / fe_node_index on an explicit grid.
std::array<std::int32_t, 4> cell_corner_nodes(const Gr2d_dcr_new& g, std::int32_t ie);
void split_cell_triangles(const Gr2d_dcr_new& g, std::int32_t ie, std::int32_t kind, std::array<std::int32_t, 3>& t1,
                          std::array<std::int32_t, 3>& t2);

// Rows of the 4 x 4 block of each surface-band cell (first index: position q
// in the model's fecell list; second: the column's local node 1 top-left,
// 2 bottom-left, 3 bottom-right, 4 top-right), and the earth-node numbers of
// its four corners (0 for a node above the surface).
struct Derivative_matrix {
    Array2<double> tl;
    Array2<double> tr;
    Array2<double> bl;
    Array2<double> br;
    Array2<std::int32_t> nindex;
    std::int32_t ncell = 0;  // 0: not computed yet
};

// Stiffness (da) and mass (dc) parts of the conductivity derivative of every
// surface-band cell's block. Does nothing when both already hold data.
void compute_fe_da_dc(Derivative_matrix& da, Derivative_matrix& dc, const Model_inv_dcr2d& model);

// Derivative rows per wavenumber, dk*(ik, q, j) = da(q, j) + k(ik)^2 dc(q, j),
// and the earth-node numbers of the cells' corners. Built once: does nothing
// when dktlm is already allocated.
void compute_fe_dk(const Model_inv_dcr2d& model, const Array1<double>& kin, Array3<double>& dktlm,
                   Array3<double>& dktrm, Array3<double>& dkbrm, Array3<double>& dkblm,
                   Array2<std::int32_t>& nindex);

}  // namespace dcr2dphy
