#pragma once

// Role: physics. Model records, hybrid mesh, stencil, derivatives and cut cells.
//
// Physics of the 2.5-D DC resistivity problem: the forward and inversion model
// records, the hybrid mesh along the topography, and the five-point
// finite-difference stencil with its conductivity derivatives.
//
// The stencil pieces are module state (Physics_state): each routine builds its
// arrays on first use and does nothing while they exist, so one forward solve
// computes the geometry once and only redoes the centre column per wavenumber.
//
// The implementation is split by topic: dcr2dphy.cpp (state, model records),
// dcr2dphy_mesh.cpp, dcr2dphy_stencil.cpp, dcr2dphy_derivatives.cpp and
// dcr2dphy_cut_cells.cpp; dcr2dphy_internal.hpp holds what they share.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/array1.hpp"
#include "core/base/ascii_updatefile_dcr2d.hpp"
#include "core/base/grid2d_dcr.hpp"
#include "core/base/param_dcr2d.hpp"

namespace dcr2dphy {

using grid2d_dcr::Gr2d_dcr_new;
using param_dcr2d::Approximation;

// Method of a node's row in the system matrix (Model_fwd_dcr2d::approx).
namespace node_method {
constexpr std::int32_t finite_difference = 1;
constexpr std::int32_t finite_element = 2;
}  // namespace node_method

// Kind of a cell (Model_fwd_dcr2d::elem): a whole rectangle of the
// finite-difference stencil, or split into two triangles along one diagonal.
namespace cell_kind {
constexpr std::int32_t rectangle = 1;
constexpr std::int32_t split_tl_br = 2;  // diagonal from top-left to bottom-right
constexpr std::int32_t split_bl_tr = 3;  // diagonal from bottom-left to top-right
}  // namespace cell_kind

// Nodes at and below the air-earth interface, column by column from the left,
// each column from its first ground row down to the bottom row.
struct Earth_node {
    Array1<std::int32_t> n;    // earth-node number -> grid node number
    Array1<std::int32_t> map;  // grid node number -> earth-node number, 0 for air
    std::int32_t count = 0;
};

// Physical model on a rectilinear grid: one conductivity (S/m) per cell plus
// what the hybrid solve needs to know about the terrain.
//
// The record owns its arrays; a copy is a deep copy of them. `grid` is not
// owned: it points at the caller's grid record, set before `initialize`, and
// the model never frees it (deall_model_fwd_dcr2d only forgets it).
struct Model_fwd_dcr2d {
    Array1<double> val;            // conductivity per cell (lower triangle of a cut cell)
    std::string info = "LIN";      // averaging tag, 3 characters
    Gr2d_dcr_new* grid = nullptr;  // not owned
    std::int32_t initialized = 0;
    Array1<std::int32_t> approx;  // node_method per node
    Array1<std::int32_t> elem;    // cell_kind per cell
    Array1<std::int32_t> fecell;  // surface-band cells, distinct, ascending ("hy")
    std::int32_t nfecell = 0;
    Array1<double> sval;         // upper-triangle conductivity per cell ("fe", "hy")
    Array1<std::int32_t> aerow;  // per node column: first ground node row ("hy")
    Earth_node earth;

    Model_fwd_dcr2d() = default;
    Model_fwd_dcr2d(const Model_fwd_dcr2d&) = default;
    Model_fwd_dcr2d& operator=(const Model_fwd_dcr2d&) = default;
    virtual ~Model_fwd_dcr2d() = default;

    // Bindings, in slot order.
    void get_air_earth_row(Array1<std::int32_t>& out) const;
    void get_earth_node(Earth_node& out) const;
    void get_conductivity_model(Array1<double>& out) const;
    void deall_model_fwd_dcr2d();
    void get_fe_upper_con_model(Array1<double>& out) const;
    void get_fe_lower_con_model(Array1<double>& out) const;
    std::string get_info() const;
    Gr2d_dcr_new* get_grid() const;
    void get_fecell(Array1<std::int32_t>& list, std::int32_t& count) const;
    void get_elem(Array1<std::int32_t>& out) const;
    // initialize_model_fwd_dcr2d: builds the grid from the node coordinates and
    // the model arrays for the approximation. cond holds
    // one value or one per cell; topo (rows: position, depth) serves "hy" only,
    // and so does ground: the ground as the survey gives it, denser than topo,
    // on which the mesh puts the surface nodes between topography points.
    void initialize(const Array1<double>& xS, const Array1<double>& zS, Approximation approx,
                    const Array1<double>* cond = nullptr, const Array2<double>* topo = nullptr,
                    const Array2<double>* ground = nullptr);
    void set_conductivity_model_vector(const Array1<double>& cond, Approximation approx);
    void set_resistivity_model_vector(const Array1<double>& res, Approximation approx);
    void set_conductivity_model_scalar(double c);
    void set_resistivity_model_scalar(double r);
    void get_resistivity_model(Array1<double>& out) const;
    void duplicate(Model_fwd_dcr2d& m2, Approximation approx) const;
};

// One inversion cell: the grid cells it covers and its conductivity.
struct Model_inv_cell_dcr2d {
    std::int32_t count = 0;
    Array1<std::int32_t> fwd_id;
    double value = 0.0;
};

// Inversion model: the forward model plus the grouping of grid cells into the
// inversion cells whose conductivities the inversion estimates.
struct Model_inv_dcr2d : Model_fwd_dcr2d {
    double rms = 0.0;
    Array1<std::int32_t> g2u;  // per grid cell: its inversion cell, 0 = fixed
    std::int32_t n_cell = 0;
    Array1<Model_inv_cell_dcr2d> inv;

    std::int32_t get_inv_n_cell() const;
    // 1 for every cell that belongs to an inversion cell, else 0.
    void get_isupdated(Array1<std::int32_t>& upd) const;
    const Array1<std::int32_t>& get_update_mapping() const;
    void get_update_mapping(Array1<std::int32_t>& out) const;
    void get_resistivity_model_inv(Array1<double>& res) const;
    void set_conductivity_model_vector_inv(const Array1<double>& con);
    void set_conductivity_model_scalar_inv(double c);
    // Builds the inversion cells: from a cell map g2u_in (0 = not updated), with
    // horizontally merged deep cells when x_criteria (two positions) and
    // z_criteria (a depth) are given, else one cell per grid cell.
    void initialize_model_inv_dcr2d(const Array1<std::int32_t>* g2u_in = nullptr,
                                    const Array1<double>* x_criteria = nullptr, const double* z_criteria = nullptr);
    void get_conductivity_model_inv(Array1<double>& con) const;
};

// Model copies and the map of update cells (from the update file's locations,
// or without them the ground cells numbered in cell order).
void duplicate_model_fwd_dcr2d(const Model_fwd_dcr2d& m1, Model_fwd_dcr2d& m2, Approximation approx);
void duplicate_model_inv_dcr2d(const Model_inv_dcr2d& m1, Model_inv_dcr2d& m2, Approximation approx);
void cal_update_model_dcr(const Model_inv_dcr2d& model, Array1<std::int32_t>& g2u,
                          const ascii_updatefile_dcr2d::Model_update_dcr2d* umodel = nullptr);

// Hybrid mesh along the topography.
// Depth of the ground at x that the mesh puts the surface on: straight
// between the topography points (rows: position, depth), along the surveyed
// ground (rows: position, depth, in order) between two points that lie on it
// to the millimetre, and level beyond the ends.
double ground_depth(const Array2<double>& topo, const Array2<double>* surveyed, double x);
// The node row (1-based) whose depth in zS lies nearest z: the shallower of
// two as near to a nanometre, so that the rounding of a depth halfway
// between two rows does not choose; 0 for a depth that is not a number or an
// empty list. The mesh stands a surface point between two rows on it, and
// the automatic grid counts the rows the surface crosses by it.
std::int32_t nearest_row(const Array1<double>& zS, double z);
// The surface's way through the cells of one segment from grid node (iza,
// ixa) to node (izb, ixb): per cell column -1 (up a node row), +1 (down one)
// or 0 (along the row); empty where the segment crosses more rows than it
// has columns. Each column takes the row nearer the ground: the straight
// line between the two nodes, or `ground`, the depth of the ground at every
// node column (1-based), where the mesh will move the surface nodes.
std::vector<std::int32_t> surface_moves(const Array1<double>& xS, const Array1<double>& zS, std::int32_t ixa,
                                        std::int32_t iza, std::int32_t ixb, std::int32_t izb,
                                        const std::vector<double>* ground = nullptr);
void initial_model_hy_autogen(Model_fwd_dcr2d& model, const Array1<double>& xS, const Array1<double>& zS,
                              const Array2<double>& topo, const Array2<double>* ground = nullptr);
void initial_model_hy_assigned(Model_fwd_dcr2d& model, const Array1<double>& xS, const Array1<double>& zS,
                               const Array2<double>& topo, const Array2<double>* ground = nullptr);
void add_pseudo_fe_element(Model_fwd_dcr2d& model, const Array2<std::int32_t>& e2d, std::int32_t iz, std::int32_t ix,
                           std::int32_t kind);
void air_earth_interface(Model_fwd_dcr2d& model, std::int32_t nxe, std::int32_t nze);
void create_list_of_earth_node(Model_fwd_dcr2d& model, std::int32_t nxn, std::int32_t nzn);

// Class of a node in the five-point stencil: where it sits on the edge of the
// solved region decides which neighbours it has and which boundary terms it
// gets. The values are the codes of fdindex.
namespace node_class {
constexpr std::int32_t interior = 1;
constexpr std::int32_t top = 2;
constexpr std::int32_t top_left = 31;
constexpr std::int32_t top_right = 32;
constexpr std::int32_t bottom = 4;
constexpr std::int32_t bottom_left = 51;
constexpr std::int32_t bottom_right = 52;
constexpr std::int32_t left = 6;
constexpr std::int32_t right = 7;
}  // namespace node_class

// State of the stencil: the grid, conductivities and wavenumbers of the solve
// under way and the arrays built from them. The solves of dcr2dphy_lapack and
// the derivative drivers set the first block; each stencil routine builds its
// array on first use and does nothing while it exists. One forward calculation
// runs per process, so there is one record, state(); reset() empties it.
struct Physics_state {
    Gr2d_dcr_new* grid = nullptr;  // not owned: the grid of the model being solved
    Array1<double> cond;           // conductivity per cell
    Array1<double> k;              // wavenumbers
    std::int32_t kmax = 0;
    std::int32_t numnp = 0;  // grid nodes
    std::int32_t noxs = 0;   // node columns
    std::int32_t nozs = 0;   // node rows

    // Stencil geometry.
    Array1<std::int32_t> fdindex;  // node_class per row
    Array2<double> dall;
    Array1<double> zatax;
    Array1<double> zataz;
    Array2<double> alpha;
    Array1<std::int32_t> indextl;
    Array1<std::int32_t> indextr;
    Array1<std::int32_t> indexbl;
    Array1<std::int32_t> indexbr;

    // Conductivity-dependent stencil coefficients.
    Array2<double> c_all;
    Array1<double> cl;
    Array1<double> cr;
    Array1<double> ct;
    Array1<double> cb;
    Array1<double> cp;
    Array1<double> a_parameter;
    Array2<double> c_matrix;

    // Conductivity derivatives of the stencil.
    Array2<double> dcl;
    Array2<double> dcr;
    Array2<double> dct;
    Array2<double> dcb;
    Array2<double> dcp;
    Array2<double> da;
    Array3<double> dcpm;
    Array3<double> dcm_dcr2d;
    Array2<std::int32_t> idcm_dcr2d;
    Array2<double> derivative_c_matrix_dcr2d;

    // Releases every array and forgets the grid and the counts.
    void reset();
    // Releases the arrays that depend on the conductivities.
    void release_coefficients();
};

Physics_state& state();

// Stencil geometry, flat grid and earth nodes.
void fd_index_cal();
void fd_index_earth_cal(const Earth_node& node, const Array1<std::int32_t>& aerow);
void fd_dall_cal();
void fd_dall_earth_cal(const Earth_node& node);
void fd_zata_cal();
void fd_zata_earth_cal(const Earth_node& node, const Array1<std::int32_t>& aerow);
void fd_alpha_cal();
void fd_alpha_earth_cal(const Earth_node& node, const Array1<std::int32_t>& aerow);
void cal_node_distance_earth(const Earth_node& node, const Array1<std::int32_t>& aerow, Array1<double>& nd);
void element2node(const Model_inv_dcr2d& m);

// Stencil coefficients.
void fd_call_cal();
void fd_coefficient_cal();
void fd_cp_coefficient_cal(std::int32_t ik);
void fd_call_earth_cal(const Earth_node& node, const Array1<std::int32_t>& aerow);
void fd_coefficient_earth_cal(const Earth_node& node);
void fd_cp_coefficient_earth_cal(std::int32_t ik, const Earth_node& node, const Array1<std::int32_t>& aerow);

// Conductivity derivatives of the stencil, gathered per cell into
// idcm_dcr2d(12, cell) (matrix columns) and dcm_dcr2d(wavenumber, 12, cell).
void dcr2d_fd_coefficient_derivative_cal(const Model_inv_dcr2d& m, const Array1<double>& kin);
void dcr2d_fd_coefficient_derivative_earth_cal(const Model_inv_dcr2d& m, const Array1<double>& kin,
                                               const Earth_node& node, const Array1<std::int32_t>& aerow);
void fd_coefficient_derivative_cal();
void fd_coefficient_derivative_earth_cal(const Earth_node& node);
void fd_cp_coefficient_derivative_cal();
void fd_cp_coefficient_derivative_earth_cal(const Earth_node& node, const Array1<std::int32_t>& aerow);

// ---------------------------------------------------------------------------
// Finite-element pieces: the geometry of cells split into two triangles, the
// triangle element matrices, the derivative of a split cell's block of the
// system matrix with respect to its conductivity, and the constants of the
// wavenumber transform.
// ---------------------------------------------------------------------------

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
                   Array3<double>& dktrm, Array3<double>& dkbrm, Array3<double>& dkblm, Array2<std::int32_t>& nindex);

}  // namespace dcr2dphy
