// Band layout, the five-point matrix in band storage and the finite-element
// band matrices.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Dcr2dphyTestSupport.hpp"
#include "ForwardTestSupport.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/dcr2dphy_lapack.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_lapack;
using namespace dcr2dphy_test;
using i32 = std::int32_t;

namespace {

// Dense copy of a band matrix with kl = ku.
struct Dense {
    i32 n;
    std::vector<double> a;
    double operator()(i32 i, i32 j) const { return a[static_cast<std::size_t>((i - 1) * n + (j - 1))]; }
};

Dense dense(const Array2<double>& ab, i32 kl, i32 n) {
    Dense d{n, std::vector<double>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0)};
    for (i32 j = 1; j <= n; ++j) {
        for (i32 i = std::max(1, j - kl); i <= std::min(n, j + kl); ++i) {
            d.a[static_cast<std::size_t>((i - 1) * n + (j - 1))] = ab(2 * kl + 1 + i - j, j);
        }
    }
    return d;
}

// The rows above the band that the factorisation fills in stay zero.
void expect_fill_rows_zero(const Array2<double>& ab, i32 kl) {
    for (i32 j = 1; j <= ab.cols(); ++j) {
        for (i32 r = 1; r <= kl; ++r) EXPECT_EQ(ab(r, j), 0.0);
    }
}

void expect_symmetric(const Dense& d, double tol) {
    for (i32 i = 1; i <= d.n; ++i) {
        for (i32 j = i + 1; j <= d.n; ++j) EXPECT_NEAR(d(i, j), d(j, i), tol) << i << "," << j;
    }
}

class BandMatrixTest : public forward_test::ForwardStateTest {
protected:
    // Module state as a solve sets it for the model.
    static void prepare_stencil(const Model_fwd_dcr2d& m, const Array1<double>& kin) {
        dcr2dphy::state().grid = m.grid;
        state().noxs = m.grid->get_nx_node2d();
        state().nozs = m.grid->get_nz_node2d();
        state().numnp = m.grid->get_number_node2d();
        dcr2dphy::state().k = kin;
        state().kmax = static_cast<i32>(kin.size());
        m.get_conductivity_model(state().cond);
    }
};

// Cells of two conductivities so that couplings differ from row to row.
Array1<double> layered(const grid2d_dcr::Gr2d_dcr_new& g) {
    Array1<double> c(g.get_number_element2d());
    for (i32 e = 1; e <= c.size(); ++e) c(e) = e % 3 == 0 ? 0.1 : 0.01;
    return c;
}

TEST_F(BandMatrixTest, FiniteDifferenceRowsInBandStorage) {
    Built<Model_fwd_dcr2d> b;
    b.grid.initialize_grid2d_dcr(nodes(5, 1.0), nodes(4, 0.5));
    const Array1<double> c = layered(b.grid);
    b.model.initialize(nodes(5, 1.0), nodes(4, 0.5), Approximation::fd, &c);
    prepare_stencil(b.model, values({0.1, 0.7}));

    const i32 n = state().numnp;
    const i32 kl = state().nozs + 1;
    const i32 ldab = 3 * kl + 1;
    Array2<double> ab;
    fd_create_c_matrix_dgbtrf(ab, kl, kl, ldab, n, 2);
    ASSERT_EQ(ab.rows(), ldab);
    ASSERT_EQ(ab.cols(), n);
    expect_fill_rows_zero(ab, kl);
    const Dense a = dense(ab, kl, n);

    // Top-left node: itself, below, right. Bottom-right node: left, above, itself.
    for (i32 j = 1; j <= n; ++j) {
        const bool expected = j == 1 || j == 2 || j == 1 + state().nozs;
        EXPECT_EQ(a(1, j) != 0.0, expected) << j;
        const bool last = j == n || j == n - 1 || j == n - state().nozs;
        EXPECT_EQ(a(n, j) != 0.0, last) << j;
    }
    // Every entry is the stencil coefficient of its neighbour.
    const Array2<i32>& n1d = b.grid.get_node_mapping_grid2d_dcr("1dto2d");
    for (i32 i = 1; i <= n; ++i) {
        EXPECT_EQ(a(i, i), state().c_matrix(i, 3));
        if (n1d(i, 1) > 1) {
            EXPECT_EQ(a(i, i - state().nozs), state().c_matrix(i, 1));
        }
        if (n1d(i, 2) > 1) {
            EXPECT_EQ(a(i, i - 1), state().c_matrix(i, 2));
        }
        if (n1d(i, 2) < state().nozs) {
            EXPECT_EQ(a(i, i + 1), state().c_matrix(i, 4));
        }
        if (n1d(i, 1) < state().noxs) {
            EXPECT_EQ(a(i, i + state().nozs), state().c_matrix(i, 5));
        }
    }
    // Box integration gives a symmetric system.
    expect_symmetric(a, 1e-15);

    // Same shape: the array is reused; another n replaces it.
    const double* storage = ab.data();
    fd_create_c_matrix_dgbtrf(ab, kl, kl, ldab, n, 1);
    EXPECT_EQ(ab.data(), storage);
    Array2<double> other(ldab, n - 1, 5.0);
    fd_create_c_matrix_dgbtrf(other, kl, kl, ldab, n, 1);
    EXPECT_EQ(other.cols(), n);
}

TEST_F(BandMatrixTest, AssemblyDoesNotDependOnTheThreadCount) {
    Built<Model_fwd_dcr2d> b;
    b.grid.initialize_grid2d_dcr(nodes(23, 0.5), nodes(11, 0.5));
    const Array1<double> c = layered(b.grid);
    b.model.initialize(nodes(23, 0.5), nodes(11, 0.5), Approximation::fd, &c);
    const i32 kl = 12;
    Array2<double> one;
    Array2<double> four;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    prepare_stencil(b.model, values({0.3}));
    fd_create_c_matrix_dgbtrf(one, kl, kl, 3 * kl + 1, state().numnp, 1);
    state().reset();
    omp_set_num_threads(4);
    prepare_stencil(b.model, values({0.3}));
    fd_create_c_matrix_dgbtrf(four, kl, kl, 3 * kl + 1, state().numnp, 1);
    omp_set_num_threads(saved);
    EXPECT_EQ(one, four);
}

// Hybrid model on 7 x 6 nodes whose surface rises from depth 3 (x <= 1) to
// depth 1 (x >= 3); the cells above it are air.
struct RisingModel : Built<Model_fwd_dcr2d> {
    RisingModel() {
        grid.initialize_grid2d_dcr(nodes(7), nodes(6));
        Array1<double> c(30, 0.01);
        for (i32 ix = 1; ix <= 6; ++ix) {
            const i32 first_ground_row = ix == 1 ? 4 : ix == 2 ? 3 : 2;
            for (i32 iz = 1; iz < first_ground_row; ++iz) c(cell(iz, ix)) = 1e-6;
        }
        const Array2<double> topo = topography({{1, 3}, {3, 1}});
        model.initialize(nodes(7), nodes(6), Approximation::hy, &c, &topo);
    }
};

TEST_F(BandMatrixTest, EarthRowsDropCouplingsToAirNodes) {
    RisingModel b;
    const Earth_node& earth = b.model.earth;
    prepare_stencil(b.model, values({0.2}));
    const i32 n = earth.count;
    const i32 kl = state().nozs + 1;
    Array2<double> ab;
    fd_create_c_matrix_earth_dgbtrf(ab, kl, kl, 3 * kl + 1, n, 1, earth, b.model.aerow);
    ASSERT_EQ(ab.cols(), n);
    expect_fill_rows_zero(ab, kl);
    const Dense a = dense(ab, kl, n);
    // The first ground node of column 4 (row 2) lies below an air node and
    // right of one (column 3 begins at row 3): only its lower and right
    // couplings remain.
    const i32 top = earth.map(b.node(2, 4));
    ASSERT_NE(top, 0);
    EXPECT_EQ(earth.map(b.node(1, 4)), 0);
    EXPECT_EQ(earth.map(b.node(2, 3)), 0);
    EXPECT_NE(a(top, earth.map(b.node(3, 4))), 0.0);
    EXPECT_NE(a(top, top), 0.0);
    for (i32 j = 1; j <= n; ++j) {
        const i32 g = earth.n(j);
        const bool neighbour = g == b.node(2, 4) || g == b.node(3, 4) || g == b.node(2, 5);
        EXPECT_EQ(a(top, j) != 0.0, neighbour) << "column of node " << g;
    }
}

TEST_F(BandMatrixTest, FiniteElementMatricesOfAnUnsplitModelAreZero) {
    Built<Model_fwd_dcr2d> b;
    const Array1<double> c = values({0.01});
    b.model.initialize(nodes(5), nodes(4), Approximation::fd, &c);
    const i32 n = b.grid.get_number_node2d();
    const i32 kl = 5;
    Array2<double> afe, cfe, bfe;
    compute_afe_dgbtrf(afe, kl, kl, 3 * kl + 1, n, b.model);
    compute_cfe_dgbtrf(cfe, kl, kl, 3 * kl + 1, n, b.model);
    compute_bfe_dgbtrf(bfe, kl, kl, 3 * kl + 1, n, b.model, 0.5);
    for (const Array2<double>* m : {&afe, &cfe, &bfe}) {
        ASSERT_EQ(m->size(), (3 * kl + 1) * n);
        for (double v : *m) EXPECT_EQ(v, 0.0);
    }
}

TEST_F(BandMatrixTest, FiniteElementMatricesAreSymmetricWithZeroRowSums) {
    Built<Model_fwd_dcr2d> b;
    b.grid.initialize_grid2d_dcr(nodes(6, 1.0), nodes(5, 0.5));
    const Array1<double> c = layered(b.grid);
    b.model.initialize(nodes(6, 1.0), nodes(5, 0.5), Approximation::fe, &c);
    const i32 n = b.grid.get_number_node2d();
    const i32 kl = b.grid.get_nz_node2d() + 1;
    Array2<double> afe, cfe, bfe;
    compute_afe_dgbtrf(afe, kl, kl, 3 * kl + 1, n, b.model);
    compute_cfe_dgbtrf(cfe, kl, kl, 3 * kl + 1, n, b.model);
    compute_bfe_dgbtrf(bfe, kl, kl, 3 * kl + 1, n, b.model, 0.3);
    expect_fill_rows_zero(afe, kl);
    const Dense a = dense(afe, kl, n);
    const Dense m = dense(cfe, kl, n);
    const Dense bd = dense(bfe, kl, n);
    expect_symmetric(a, 1e-15);
    expect_symmetric(m, 1e-15);
    expect_symmetric(bd, 1e-15);
    double mass = 0.0;
    for (i32 i = 1; i <= n; ++i) {
        double row = 0.0;
        for (i32 j = 1; j <= n; ++j) {
            row += a(i, j);
            mass += m(i, j);
        }
        EXPECT_NEAR(row, 0.0, 1e-15) << i;
    }
    // The mass matrix integrates sigma over the section: sum of sigma x area.
    double expected = 0.0;
    for (i32 e = 1; e <= c.size(); ++e) expected += c(e) * 1.0 * 0.5;
    EXPECT_NEAR(mass, expected, 1e-14);

    // The boundary terms sit on the left, right and bottom nodes only, and the
    // bottom-left corner node carries both a side and a bottom term.
    const Array2<i32>& n1d = b.grid.get_node_mapping_grid2d_dcr("1dto2d");
    const i32 nx = b.grid.get_nx_node2d();
    const i32 nz = b.grid.get_nz_node2d();
    for (i32 i = 1; i <= n; ++i) {
        const i32 ix = n1d(i, 1);
        const i32 iz = n1d(i, 2);
        const bool near_boundary = ix <= 2 || ix >= nx - 1 || iz >= nz - 1;
        if (!near_boundary) {
            EXPECT_EQ(bd(i, i), 0.0) << i;
        }
    }
    Array2<double> side_only;
    {
        // Same model, but only a wavenumber so large that the Bessel ratio is 1:
        // the corner's diagonal is then 2 m per edge with m = sigma k c L / 6.
        compute_bfe_dgbtrf(side_only, kl, kl, 3 * kl + 1, n, b.model, 1000.0);
    }
    const Array1<double>& xs = b.grid.get_x_grid2d();
    const Array1<double>& zs = b.grid.get_z_grid2d();
    const double x0 = xs(nx / 2);
    const i32 corner_cell = b.grid.get_nz_element2d();  // bottom-left
    const double sigma = c(corner_cell);
    const double zc = (zs(nz - 1) + zs(nz)) / 2.0;
    const double r1 = std::sqrt(zc * zc + (xs(1) - x0) * (xs(1) - x0));
    const double side = sigma * 1000.0 * (std::fabs(xs(1) - x0) / r1) * 0.5 / 6.0;
    const double xc = (xs(1) + xs(2)) / 2.0 - x0;
    const double r2 = std::sqrt(zs(nz) * zs(nz) + xc * xc);
    const double bottom = sigma * 1000.0 * (zs(nz) / r2) * 1.0 / 6.0;
    // Kind 2: the left and the bottom edge both belong to the lower triangle
    // (top-left, bottom-left, bottom-right); the bottom-left node is in it once.
    const i32 bl = b.node(nz, 1);
    EXPECT_NEAR(dense(side_only, kl, n)(bl, bl), 2.0 * side + 2.0 * bottom, 1e-9);
}

TEST_F(BandMatrixTest, EarthFiniteElementMatricesKeepOnlyGroundPairs) {
    RisingModel b;
    const Earth_node& earth = b.model.earth;
    const i32 n = earth.count;
    const i32 kl = b.grid.get_nz_node2d() + 1;
    Array2<double> afe;
    compute_afe_earth_dgbtrf(afe, kl, kl, 3 * kl + 1, n, b.model);
    const Dense a = dense(afe, kl, n);
    expect_symmetric(a, 1e-15);
    // Rows of ground nodes whose split cells lie wholly in the ground sum to
    // zero; the bottom-right node of the cut cell (3, 2) shares it with an air node.
    Array1<i32> jindex;
    dcr2dphy::state().grid = b.model.grid;
    for (i32 i = 1; i <= n; ++i) {
        compute_fe_jindex(earth.n(i), jindex);
        bool touches_air = false;
        for (i32 q = 1; q <= jindex.size(); ++q) touches_air = touches_air || earth.map(jindex(q)) == 0;
        if (touches_air) continue;
        double row = 0.0;
        for (i32 j = 1; j <= n; ++j) row += a(i, j);
        EXPECT_NEAR(row, 0.0, 1e-15) << "ground node " << earth.n(i);
    }
}

}  // namespace
