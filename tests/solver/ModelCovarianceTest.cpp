// Model covariance operators and the covariance-sensitivity product.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/inversion/cmjkt_lapack_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_lapack_dcr2d.hpp"
#include "orvel/Survey.hpp"
#include "solver/ForwardTestSupport.hpp"
#include "solver/OccamTestSupport.hpp"
#include "solver/SolverRunSupport.hpp"
#include "support/TestFolder.hpp"

namespace {

namespace mip = model_inv_parameters_dcr2d;
namespace mipl = model_inv_parameters_lapack_dcr2d;
using occam_test::SmallInversion;

TEST(ModelCovarianceTest, CentreDistances) {
    Array2<double> w;
    mip::cal_distance_1d_dcr2d(Array1<double>{1.0, 2.0, 4.0, 2.0}, w);
    EXPECT_DOUBLE_EQ(w(1, 1), 1.5);  // to the centre of cell 2
    EXPECT_DOUBLE_EQ(w(1, 2), 4.5);  // to the centre of cell 3
    EXPECT_DOUBLE_EQ(w(2, 1), 1.5);
    EXPECT_DOUBLE_EQ(w(2, 2), 3.0);
    EXPECT_DOUBLE_EQ(w(4, 1), 3.0);  // to cell 3
    EXPECT_DOUBLE_EQ(w(4, 2), 6.0);  // to cell 2
}

TEST(ModelCovarianceTest, UniformLineMatrix) {
    const double d = 2.0, kappa = 3.0, r = kappa / (d * d);
    Array2<double> w;
    mip::cal_distance_1d_dcr2d(Array1<double>(5, d), w);
    const Array2<double> a = mip::cal_line_matrix_dcr2d(Array1<double>(5, kappa), w);
    EXPECT_DOUBLE_EQ(a(3, 2), -r);
    EXPECT_DOUBLE_EQ(a(3, 3), 1.0 + 2.0 * r);
    EXPECT_DOUBLE_EQ(a(3, 4), -r);
    EXPECT_DOUBLE_EQ(a(1, 1), 1.0 + r);
    EXPECT_DOUBLE_EQ(a(1, 2), -r);
    EXPECT_EQ(a(1, 3), 0.0);
}

TEST(ModelCovarianceTest, LineOperatorIsSymmetricAndInvertsItsMatrix) {
    Array2<double> w;
    mip::cal_distance_1d_dcr2d(Array1<double>{0.5, 0.5, 1.0, 2.0, 4.0, 8.0, 8.0}, w);
    const Array1<double> kappa{0.25, 0.25, 0.4, 2.0, 9.0, 30.0, 80.0};
    const Array2<double> a = mip::cal_line_matrix_dcr2d(kappa, w);
    Array2<double> op;
    mipl::invert_line_matrix(a, op, "test line");
    const int n = 7;
    for (int i = 1; i <= n; ++i) {
        double rowsum = 0.0;
        for (int j = 1; j <= n; ++j) {
            EXPECT_EQ(a(i, j), a(j, i));
            EXPECT_NEAR(op(i, j), op(j, i), 1e-14);
            rowsum += op(i, j);
            double prod = 0.0;
            for (int k = 1; k <= n; ++k) prod += op(i, k) * a(k, j);
            EXPECT_NEAR(prod, i == j ? 1.0 : 0.0, 1e-13) << i << "," << j;
        }
        EXPECT_NEAR(rowsum, 1.0, 1e-13);  // constants pass unchanged
    }
}

TEST(ModelCovarianceTest, DiffusionCoefficientsGrowBelowTheThreshold) {
    dcr2dphy_test::Built<dcr2dphy::Model_inv_dcr2d> b;
    // Column cells 0-1 (not inversion), then 1-1.5, 1.5-2, 2-3, 3-5.
    b.model.initialize(Array1<double>{0.0, 1.0, 2.0, 3.0}, Array1<double>{0.0, 1.0, 1.5, 2.0, 3.0, 5.0},
                       param_dcr2d::Approximation::fd, nullptr);
    Array1<std::int32_t> upd(b.grid.get_number_element2d(), 1);
    for (int ix = 1; ix <= 3; ++ix) upd(b.cell(1, ix)) = 0;
    mip::state().reset();
    Array2<double> kappa;
    const double a = 3.0;  // depths count from z = 1; threshold a / 4 = 0.75
    mip::cal_kappa_dcr2d(b.grid, upd, a, kappa);
    EXPECT_DOUBLE_EQ(kappa(1, 2), a * a / 4.0);  // not an inversion cell
    EXPECT_DOUBLE_EQ(kappa(2, 2), a * a / 4.0);  // centre 0.25 deep
    EXPECT_DOUBLE_EQ(kappa(3, 2), a * a / 4.0);  // centre exactly at the threshold
    EXPECT_DOUBLE_EQ(kappa(4, 2), std::pow(1.5 * 0.9, 2) / 4.0);
    EXPECT_DOUBLE_EQ(kappa(5, 2), std::pow(3.0 * 0.8, 2) / 4.0);
    mip::state().reset();
}

// The coefficients are lengths squared: a grid and a spacing scaled by s give
// the same coefficients times s^2, also where a cell centre lies at the
// threshold itself and rounding puts the scaled depth a bit above or below
// it (depth 0.75 under a spacing of 3 in units of s).
TEST(ModelCovarianceTest, DiffusionCoefficientsScaleWithTheLine) {
    const std::vector<double> unit_zs{0.0, 1.0, 1.5, 2.0, 3.0, 5.0};
    Array2<double> reference;
    for (double s : {1.0, 0.1, 0.3, 0.7, 0.05, 0.2, 10.0, 3.3, 0.9}) {
        SCOPED_TRACE(s);
        dcr2dphy_test::Built<dcr2dphy::Model_inv_dcr2d> b;
        Array1<double> zs(static_cast<std::ptrdiff_t>(unit_zs.size()));
        for (std::size_t i = 0; i < unit_zs.size(); ++i) zs(static_cast<std::ptrdiff_t>(i) + 1) = unit_zs[i] * s;
        b.model.initialize(Array1<double>{0.0, s, 2.0 * s, 3.0 * s}, zs, param_dcr2d::Approximation::fd, nullptr);
        Array1<std::int32_t> upd(b.grid.get_number_element2d(), 1);
        for (int ix = 1; ix <= 3; ++ix) upd(b.cell(1, ix)) = 0;
        mip::state().reset();
        Array2<double> kappa;
        mip::cal_kappa_dcr2d(b.grid, upd, 3.0 * s, kappa);
        if (s == 1.0) reference = kappa;
        for (int iz = 1; iz <= 5; ++iz) {
            for (int ix = 1; ix <= 3; ++ix) {
                EXPECT_NEAR(kappa(iz, ix) / (s * s), reference(iz, ix), 1e-9 * reference(iz, ix)) << iz << "," << ix;
            }
        }
    }
    mip::state().reset();
}

// A line with centimetre topography and its copies at other electrode
// spacings are the same problem in other units: apparent resistivities do not
// change with the scale, so every inversion step gives the same misfit. Data
// of a uniform earth with a small deterministic ripple, so that the
// inversion moves. At 0.9 m rounding puts cell centres that lie a quarter
// spacing below the surface a little deeper than that, elsewhere not.
TEST(ModelCovarianceTest, TopographicLineInvertsAlikeAtEveryScale) {
    TestFolder folder;
    const int electrodes = 32;
    // Surface depths in hundredths of the spacing: whole centimetres at 0.1 m.
    const std::vector<int> relief{0,  10, 20, 10, 0, 0,  10, 30, 20, 10, 10, 0,  0, 10, 20, 20,
                                  30, 20, 10, 0,  0, 10, 10, 20, 30, 30, 20, 10, 0, 0,  10, 20};
    std::vector<forward_test::Quad> quads;
    for (int a = 1; 3 * a < electrodes; ++a) {
        for (int first = 0; first + 3 * a < electrodes; ++first) quads.push_back(forward_test::wenner(first, a));
    }
    for (int n = 1; n <= 6; ++n) {
        for (int first = 0; first + n + 2 < electrodes; ++first) quads.push_back(forward_test::dipole_dipole(first, n));
    }
    struct Scaled {
        double spacing;
        double start = 0.0;   // misfit of the starting model
        double misfit = 0.0;  // after two iterations
    };
    std::vector<Scaled> lines{{0.1}, {1.0}, {0.3}, {0.7}, {0.9}};
    for (Scaled& line : lines) {
        const double a = line.spacing;
        std::vector<orvel::Point> points;
        for (int k = 0; k < electrodes; ++k) points.push_back({k * a, relief[k] * a / 100.0});
        orvel::Survey survey("scaled", a, orvel::ArrayCode::wenner, points, points, {});
        for (std::size_t i = 0; i < quads.size(); ++i) {
            const forward_test::Quad& q = quads[i];
            const std::vector<int> idx{q.c1, q.c2, q.p1, q.p2};
            const double rho = 100.0 * (1.0 + 0.05 * std::sin(1.7 * static_cast<double>(i)));
            const double k = survey.factor(idx);
            survey.measurements.emplace_back(idx, rho / k, 0.02 * rho / std::fabs(k));
        }
        const std::string name = "line" + std::to_string(static_cast<int>(std::lround(a * 10)));
        const std::filesystem::path dir = folder.path() / name;
        std::filesystem::create_directories(dir);
        survey.writeKPR(dir / "line.kpr");
        const solver_run::Result run = solver_run::run(
            dir, 0,
            {{"-d", (dir / "line.kpr").string()}, {"-r", (dir / "inv").string()}, {"-np", "1"}, {"-maxiter", "2"}});
        ASSERT_EQ(run.exit_status, 0) << run.log;
        ASSERT_EQ(run.calls.size(), 1u) << run.log;
        ASSERT_EQ(run.calls[0].code, 0) << run.log;
        ASSERT_EQ(run.calls[0].status, 2) << run.log;
        line.start = run.calls[0].progress[1].value;
        line.misfit = run.calls[0].progress.back().value;
    }
    for (const Scaled& line : lines) {
        EXPECT_NEAR(line.misfit / lines[0].misfit, 1.0, 1e-6)
            << "spacing " << line.spacing << " m, start " << line.start << " against " << lines[0].start;
    }
    EXPECT_LT(lines[0].misfit, 0.9 * lines[0].start);  // the inversion moved
}

TEST(ModelCovarianceTest, LineWithTooFewCellsIsFatal) {
    dcr2dphy_test::Built<dcr2dphy::Model_inv_dcr2d> b;
    b.model.initialize(Array1<double>{0.0, 1.0, 2.0}, Array1<double>{0.0, 1.0, 2.0, 3.0, 4.0},
                       param_dcr2d::Approximation::fd, nullptr);
    b.model.initialize_model_inv_dcr2d();
    mip::state().reset();
    ORVEL_EXPECT_FATAL(mipl::cal_diffusion_coefficient_dcr2d(b.model, 1.0, 0), "grid row 1 has 2 cells");
    mipl::cal_diffusion_coefficient_dcr2d(b.model, 1.0, 1);  // mode 1 builds nothing
    EXPECT_FALSE(mip::state().diffu_ud.allocated());
}

// A grid of 400 x 150 cells (relief across a long line) would hold 0.5 GB
// of dense line operators and their squares: it keeps the tridiagonal
// matrices only, and the covariance solves with them, symmetric, passing
// constants unchanged.
TEST(ModelCovarianceTest, LargeGridKeepsNoDenseOperators) {
    const int nx = 400, nz = 150;
    ASSERT_FALSE(mip::dense_operators_fit(nx, nz));
    ASSERT_TRUE(mip::dense_operators_fit(550, 19));         // 170 electrodes on level ground
    ASSERT_FALSE(mip::dense_operators_fit(308, 47, true));  // 96 electrodes on undulating ground
    Array1<double> xs(nx + 1), zs(nz + 1);
    for (int i = 0; i <= nx; ++i) xs(i + 1) = 0.5 * i;
    for (int i = 0; i <= nz; ++i) zs(i + 1) = 0.2 * i + 0.002 * i * i;
    dcr2dphy_test::Built<dcr2dphy::Model_inv_dcr2d> b;
    b.model.initialize(xs, zs, param_dcr2d::Approximation::fd, nullptr);
    b.model.initialize_model_inv_dcr2d();
    mip::state().reset();
    mipl::cal_diffusion_coefficient_dcr2d(b.model, 1.0, 0);
    for (auto* ops : {&mip::state().diffu_ud, &mip::state().diffu_lr}) {
        for (const auto& op : *ops) {
            EXPECT_FALSE(op.matrix.allocated());
            EXPECT_FALSE(op.squared.allocated());
            EXPECT_EQ(op.diagonal.size(), op.eindex.size());
        }
    }
    const int n = b.model.get_inv_n_cell();
    Array1<double> ones(n, 1.0);
    cmjkt_lapack_dcr2d::apply_cm_dcr2d(ones, b.model);
    for (int c = 1; c <= n; c += 97) EXPECT_NEAR(ones(c), 1.0, 1e-12);
    Array1<double> x = occam_test::column(occam_test::random_matrix(n, 1, 3), 1);
    Array1<double> y = occam_test::column(occam_test::random_matrix(n, 1, 4), 1);
    Array1<double> cx = x, cy = y;
    cmjkt_lapack_dcr2d::apply_cm_dcr2d(cx, b.model);
    cmjkt_lapack_dcr2d::apply_cm_dcr2d(cy, b.model);
    const double xcy = occam_test::dot(x, cy), ycx = occam_test::dot(y, cx);
    EXPECT_NEAR(xcy, ycx, 1e-11 * std::abs(xcy));
    EXPECT_GT(occam_test::dot(x, cx), 0.0);
    mip::cleanup_diffusion_matrices();
}

TEST(ModelCovarianceTest, CovarianceIsSymmetricPositiveDefinite) {
    SmallInversion inv(1);
    const int n = inv.cells();
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Array1<double> x = occam_test::column(occam_test::random_matrix(n, 1, seed), 1);
        Array1<double> y = occam_test::column(occam_test::random_matrix(n, 1, seed + 100), 1);
        Array1<double> cx = x, cy = y;
        cmjkt_lapack_dcr2d::apply_cm_dcr2d(cx, inv.built.model);
        cmjkt_lapack_dcr2d::apply_cm_dcr2d(cy, inv.built.model);
        const double xcy = occam_test::dot(x, cy), ycx = occam_test::dot(y, cx);
        EXPECT_NEAR(xcy, ycx, 1e-12 * (std::abs(xcy) + 1e-3));
        EXPECT_GT(occam_test::dot(x, cx), 0.0);
    }
}

TEST(ModelCovarianceTest, ProductFollowsThePassSequence) {
    SmallInversion inv(5);
    cmjkt_dcr2d::state().ndiff = 1;
    const Array2<double> jkt = occam_test::random_matrix(inv.cells(), 5, 7);
    cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(inv.data, jkt);
    for (int j = 1; j <= 5; ++j) {
        Array1<double> v = occam_test::column(jkt, j);
        cmjkt_lapack_dcr2d::diffu_z_dcr2d(v, inv.built.model, 1);
        cmjkt_lapack_dcr2d::diffu_x_dcr2d(v, inv.built.model, 2);
        cmjkt_lapack_dcr2d::diffu_z_dcr2d(v, inv.built.model, 1);
        for (int i = 1; i <= inv.cells(); ++i) EXPECT_NEAR(cmjkt_dcr2d::state().cmjkt(i, j), v(i), 1e-13);
    }
}

// The passes solve with each line's diffusion matrix where it is known; the
// dense inverses it was built with give the same product. Also with merged
// cells, whose lines reach a cell more than once.
TEST(ModelCovarianceTest, ProductBySolvesAgreesWithTheDenseOperators) {
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged cells" : "one inversion cell per grid cell");
        SmallInversion inv(40, merged);
        const Array2<double> jkt = occam_test::random_matrix(inv.cells(), 40, 13);
        cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(inv.data, jkt);
        const Array2<double> solved = cmjkt_dcr2d::state().cmjkt;
        for (auto* ops : {&mip::state().diffu_ud, &mip::state().diffu_lr}) {
            for (auto& op : *ops) {
                EXPECT_EQ(op.diagonal.size(), op.matrix.rows());
                op.diagonal = Array1<double>();
                op.off = Array1<double>();
            }
        }
        cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(inv.data, jkt);
        const Array2<double>& dense = cmjkt_dcr2d::state().cmjkt;
        double largest = 0.0;
        for (double v : dense) largest = std::max(largest, std::abs(v));
        for (int j = 1; j <= 40; ++j)
            for (int i = 1; i <= inv.cells(); ++i) EXPECT_NEAR(solved(i, j), dense(i, j), 1e-12 * largest);
    }
}

TEST(ModelCovarianceTest, ProductDoesNotDependOnTheThreadCount) {
    SmallInversion inv(70);
    const Array2<double> jkt = occam_test::random_matrix(inv.cells(), 70, 11);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(inv.data, jkt);
    const Array2<double> one = cmjkt_dcr2d::state().cmjkt;
    omp_set_num_threads(4);
    cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(inv.data, jkt);
    omp_set_num_threads(saved);
    EXPECT_TRUE(one == cmjkt_dcr2d::state().cmjkt);
    // Each column is Cm applied to that column.
    Array1<double> v = occam_test::column(jkt, 45);
    cmjkt_lapack_dcr2d::apply_cm_dcr2d(v, inv.built.model);
    for (int i = 1; i <= inv.cells(); ++i) EXPECT_NEAR(one(i, 45), v(i), 1e-12);
}

}  // namespace
