// The Jacobian d ln v / d ln rho by the adjoint method against central
// differences of the forward calculation, its physical identities (scaling,
// reciprocity, factor sign) and the rank-one update.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "Dcr2dphyTestSupport.hpp"
#include "ForwardTestSupport.hpp"
#include "SurveyTestSupport.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/forward/fwd_lapack_dcr2d.hpp"
#include "core/forward/sen_dcr2d.hpp"
#include "core/forward/sen_lapack_dcr2d.hpp"

using namespace dcr2dphy;
using namespace dcr2dphy_test;
using namespace forward_test;
using dataio_dcr2d::Main_data_dcr2d;
using i32 = std::int32_t;
using param_dcr2d::Approximation;

namespace {

class JacobianTest : public ForwardStateTest {
protected:
    void SetUp() override {
        ForwardStateTest::SetUp();
        sen_dcr2d::state().reset();
        threads_ = omp_get_max_threads();
        // Small problems: one thread unless a test asks for more.
        omp_set_num_threads(1);
    }
    void TearDown() override {
        sen_dcr2d::state().reset();
        omp_set_num_threads(threads_);
        ForwardStateTest::TearDown();
    }

private:
    int threads_ = 1;
};

// Six electrodes at 0..5 m over a small grid with a varied conductivity; every
// ground cell is an inversion cell, or, with `merged`, the cells below 1.5 m
// are merged in pairs of columns.
struct Section : Built<Model_inv_dcr2d> {
    explicit Section(param_dcr2d::Approximation approx, bool merged = false, bool relief = false) {
        fwd_dcr2d::state().approx = approx;
        const Array1<double> xs = array_of(line_nodes(6, 1.0, 1, 4, 1.6));
        const Array1<double> zs = array_of(depth_nodes(0.5, 2.0, 4, 1.0));
        if (relief) {
            // Ground at 0.5 m depth on the left, rising to 0 in the middle and
            // falling to 1 m on the right.
            const Array2<double> topo = topography({{0, 0.5}, {1, 0.5}, {2, 0.0}, {3, 0.0}, {4, 0.5}, {5, 1.0}});
            const Array1<double> c = values({0.01});
            model.initialize(xs, zs, approx, &c, &topo);
        } else {
            const Array1<double> c(static_cast<i32>((xs.size() - 1) * (zs.size() - 1)), 0.01);
            model.initialize(xs, zs, approx, &c);
        }
        Array1<i32> g2u;
        cal_update_model_dcr(model, g2u);
        if (merged) {
            const Array1<double> xr = values({0.0, 5.0});
            const double depth = 1.5;
            model.initialize_model_inv_dcr2d(&g2u, &xr, &depth);
        } else {
            model.initialize_model_inv_dcr2d(&g2u);
        }
        // A smooth variation over a factor of about 5, so no entry is special.
        Array1<double> con(model.get_inv_n_cell());
        for (i32 c = 1; c <= con.size(); ++c) con(c) = 0.01 * std::exp(0.8 * std::sin(0.7 * c));
        model.set_conductivity_model_vector_inv(con);
    }
};

const std::vector<Quad> quads{wenner(0, 1), wenner(1, 1), dipole_dipole(0, 1), dipole_dipole(0, 2),
                              {0, 5, 2, 3}, {2, 3, 0, 5}, {1, 4, 2, 3}};
const std::vector<double> relief_depth{0.5, 0.5, 0.0, 0.0, 0.5, 1.0};

Array2<double> jacobian(Main_data_dcr2d& d) {
    sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(d, 0);
    return sen_dcr2d::state().jkt;
}

// Central differences of ln |v| (= d ln v for either sign) in ln rho of every inversion cell, step 1e-4.
Array2<double> difference_quotients(Section& s, Main_data_dcr2d& d) {
    const double h = 1e-4;
    Array1<double> con;
    s.model.get_conductivity_model_inv(con);
    const i32 ninv = static_cast<i32>(con.size());
    Array2<double> fd(ninv, d.ndata);
    for (i32 c = 1; c <= ninv; ++c) {
        Array1<double> up = con;
        up(c) = con(c) * std::exp(-h);  // ln rho + h
        s.model.set_conductivity_model_vector_inv(up);
        fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
        const Array1<double> vp = d.val;
        up(c) = con(c) * std::exp(h);
        s.model.set_conductivity_model_vector_inv(up);
        fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
        for (i32 k = 1; k <= d.ndata; ++k)
            fd(c, k) = (std::log(std::fabs(vp(k))) - std::log(std::fabs(d.val(k)))) / (2.0 * h);
    }
    s.model.set_conductivity_model_vector_inv(con);
    return fd;
}

// Largest relative disagreement over the entries above `floor` of their
// datum's largest.
double worst_disagreement(const Array2<double>& J, const Array2<double>& fd, double floor) {
    double worst = 0.0;
    for (i32 k = 1; k <= J.cols(); ++k) {
        double top = 0.0;
        for (i32 c = 1; c <= J.rows(); ++c) top = std::max(top, std::fabs(fd(c, k)));
        for (i32 c = 1; c <= J.rows(); ++c) {
            if (std::isnan(J(c, k)) || std::isnan(fd(c, k))) return HUGE_VAL;
            if (std::fabs(fd(c, k)) < floor * top) continue;
            worst = std::max(worst, std::fabs(J(c, k) - fd(c, k)) / std::fabs(fd(c, k)));
        }
    }
    return worst;
}

TEST_F(JacobianTest, FlatGroundAgreesWithDifferencesOfTheForwardCalculation) {
    for (const bool merged : {false, true}) {
        Section s(Approximation::fd, merged);
        Main_data_dcr2d d = data_set(s.model, quads, 6);
        const Array2<double> J = jacobian(d);
        const Array2<double> fd = difference_quotients(s, d);
        EXPECT_LT(worst_disagreement(J, fd, 1e-3), 1e-4) << "merged " << merged;
    }
}

TEST_F(JacobianTest, PoleDipoleDataUseTheirOneCurrentElectrode) {
    // The same quadrupoles with the second current electrode left out: the
    // response and the Jacobian both take the data set's one current slot.
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    Array2<i32> one(1, d.ndata);
    for (i32 k = 1; k <= d.ndata; ++k) one(1, k) = d.tx_index(1, k);
    d.tx_index = one;
    d.ncurrent = 1;
    const Array2<double> J = jacobian(d);
    const Array2<double> fd = difference_quotients(s, d);
    EXPECT_LT(worst_disagreement(J, fd, 1e-3), 1e-4);
}

TEST_F(JacobianTest, ReliefDisagreementIsReported) {
    // The hybrid matrix is symmetric (its element rows along the surface
    // agree with the stencil rows beside them), so the potentials of the
    // receivers are the adjoint there too; the size is recorded and bounded.
    Section s(Approximation::hy, false, true);
    Main_data_dcr2d d = data_set(s.model, quads, 6, 0.0, relief_depth);
    const Array2<double> J = jacobian(d);
    const Array2<double> fd = difference_quotients(s, d);
    const double worst = worst_disagreement(J, fd, 1e-3);
    // Largest difference of a datum's entries relative to its largest entry.
    double worst_of_row = 0.0;
    for (i32 k = 1; k <= J.cols(); ++k) {
        double top = 0.0;
        double diff = 0.0;
        for (i32 c = 1; c <= J.rows(); ++c) {
            top = std::max(top, std::fabs(fd(c, k)));
            diff = std::max(diff, std::fabs(J(c, k) - fd(c, k)));
        }
        worst_of_row = std::max(worst_of_row, diff / top);
    }
    std::cout << "hybrid relief: worst relative disagreement " << worst
              << " (entries above 1e-3 of the datum's largest), worst difference " << worst_of_row
              << " of the datum's largest entry\n";
    RecordProperty("worst_disagreement", std::to_string(worst));
    RecordProperty("worst_of_row", std::to_string(worst_of_row));
    EXPECT_LT(worst_of_row, 1e-6);
}

TEST_F(JacobianTest, CellProductsHoldOneSlotPerCornerNode) {
    // A cell of one grid cell uses its 4 slots, one per corner; n grid cells
    // side by side (the merged deep cells) share corners and use all their
    // 2 (n + 1) slots.
    Section s(Approximation::fd, true);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
    const i32 nk = static_cast<i32>(k_ref.size());
    Array1<double> k(nk);
    for (i32 i = 1; i <= nk; ++i) k(i) = k_ref[static_cast<std::size_t>(i - 1)];
    state().reset();
    dcr2d_fd_coefficient_derivative_cal(s.model, k);
    sen_dcr2d::compute_dcphi_full_dcr2d(d, fwd_dcr2d::state().potential_dcr2d, nk, 6);
    const auto& M = sen_dcr2d::state().dcphi_dcr2d_full;
    int single = 0;
    int merged = 0;
    for (i32 c = 1; c <= s.model.get_inv_n_cell(); ++c) {
        const i32 n = s.model.inv(c).count;
        ++(n == 1 ? single : merged);
        i32 used = 0;
        for (i32 t = M.first(c); t < M.first(c) + M.nslot(c); ++t) used += M.index(t) != 0 ? 1 : 0;
        EXPECT_EQ(M.nslot(c), 2 * (n + 1)) << c;
        EXPECT_EQ(used, 2 * (n + 1)) << c;
    }
    EXPECT_GT(single, 0);
    EXPECT_GT(merged, 0);
    sen_dcr2d::clear_sensitivity_cache();
    EXPECT_FALSE(sen_dcr2d::state().dcphi_dcr2d_full.initialized());
}

TEST_F(JacobianTest, CutCellProductsFollowTheElementDerivativeRows) {
    // At the corners of a cut cell that are finite-element nodes the product
    // is the cell's element derivative row applied to the potentials.
    Section s(Approximation::hy, false, true);
    Main_data_dcr2d d = data_set(s.model, quads, 6, 0.0, relief_depth);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
    // The wavenumbers the forward calculation solved for.
    Array1<double> k;
    Array1<double> g;
    fwd_dcr2d::transform_dcr2d(d, k, g);
    const i32 nk = static_cast<i32>(k.size());
    state().reset();
    dcr2d_fd_coefficient_derivative_earth_cal(s.model, k, s.model.earth, s.model.aerow);
    const Array2<double>& phi = fwd_dcr2d::state().potential_dcr2d;
    sen_dcr2d::compute_dcphi_full_dcr2d(d, phi, nk, 6);
    const auto& M = sen_dcr2d::state().dcphi_dcr2d_full;
    Array3<double> tl, tr, br, bl;
    Array2<i32> nindex;
    compute_fe_dk(s.model, k, tl, tr, br, bl, nindex);
    const Array3<double>* rows[4] = {&tl, &bl, &br, &tr};
    i32 checked = 0;
    for (i32 f = 1; f <= s.model.nfecell; ++f) {
        const i32 c = s.model.g2u(s.model.fecell(f));
        ASSERT_NE(c, 0);
        for (i32 r = 1; r <= 4; ++r) {
            const i32 p = nindex(f, r);
            if (p == 0 || s.model.approx(s.model.earth.n(p)) != node_method::finite_element) continue;
            i32 slot = 0;
            for (i32 t = M.first(c); t < M.first(c) + M.nslot(c); ++t) {
                if (M.index(t) == p) slot = t;
            }
            if (slot == 0) {
                // A corner outside the cell's ground triangle: its row does
                // not depend on the cell.
                for (i32 q = 1; q <= 4; ++q) EXPECT_EQ((*rows[r - 1])(1, f, q), 0.0) << f << " " << r;
                continue;
            }
            for (const i32 i : {1, nk}) {
                for (const i32 e : {1, 4}) {
                    const i32 col = (i - 1) * 6 + e;
                    double expected = 0.0;
                    for (i32 q = 1; q <= 4; ++q) {
                        if (nindex(f, q) != 0) expected += (*rows[r - 1])(i, f, q) * phi(nindex(f, q), col);
                    }
                    EXPECT_NEAR(M.val(slot, col), expected, 1e-12 * (std::fabs(expected) + 1e-12)) << f << " " << r;
                }
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST_F(JacobianTest, SensitivitiesOfAllCellsSumToOne) {
    // v is proportional to a common factor of every resistivity.
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    const Array2<double> J = jacobian(d);
    for (i32 k = 1; k <= d.ndata; ++k) {
        double sum = 0.0;
        for (i32 c = 1; c <= J.rows(); ++c) sum += J(c, k);
        EXPECT_NEAR(sum, 1.0, 1e-10) << "datum " << k;
    }
}

TEST_F(JacobianTest, ReciprocalDataHaveEqualRows) {
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    const Array2<double> J = jacobian(d);
    // Data 5 and 6 exchange current and potential electrodes.
    for (i32 c = 1; c <= J.rows(); ++c) EXPECT_NEAR(J(c, 5), J(c, 6), 1e-10) << "cell " << c;
}

TEST_F(JacobianTest, NegativeFactorGivesTheSameJacobian) {
    Section s(Approximation::fd);
    Main_data_dcr2d plain = data_set(s.model, quads, 6);
    const Array2<double> J = jacobian(plain);
    Main_data_dcr2d negative = data_set(s.model, quads, 6);
    negative.geo_k(3) = -negative.geo_k(3);
    const Array2<double> Jn = jacobian(negative);
    for (i32 k = 1; k <= plain.ndata; ++k) {
        for (i32 c = 1; c <= J.rows(); ++c) EXPECT_NEAR(Jn(c, k), J(c, k), 1e-12) << c << ", " << k;
    }
}

TEST_F(JacobianTest, FullComputationDoesNotDependOnThePreviousJacobian) {
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    const Array2<double> first = jacobian(d);
    sen_dcr2d::state().jkt.fill(7.0);
    EXPECT_TRUE(jacobian(d) == first);
}

TEST_F(JacobianTest, ThreadCountDoesNotChangeTheJacobian) {
    for (const bool relief : {false, true}) {
        Section s(relief ? Approximation::hy : Approximation::fd, false, relief);
        Main_data_dcr2d d = relief ? data_set(s.model, quads, 6, 0.0, relief_depth) : data_set(s.model, quads, 6);
        omp_set_num_threads(1);
        const Array2<double> one = jacobian(d);
        omp_set_num_threads(4);
        const Array2<double> four = jacobian(d);
        EXPECT_TRUE(one == four) << "relief " << relief;
    }
}

class RankOneUpdate : public JacobianTest {
protected:
    // Full Jacobian with its reference point, as the inversion driver keeps it.
    void start(Section& s, Main_data_dcr2d& d) {
        jacobian(d);
        reference_ = sen_dcr2d::state().jkt;
        Array1<double> rho;
        s.model.get_resistivity_model_inv(rho);
        sen_dcr2d::state().logrho_i.allocate(rho.size());
        for (i32 c = 1; c <= rho.size(); ++c) sen_dcr2d::state().logrho_i(c) = std::log(rho(c));
        sen_dcr2d::state().logr_i.allocate(d.ndata);
        for (i32 k = 1; k <= d.ndata; ++k) sen_dcr2d::state().logr_i(k) = std::log(d.val(k));
    }
    // Multiplies the conductivity of every `stride`-th cell from `first` by
    // `factor` and computes the response of the changed model.
    static void change(Section& s, Main_data_dcr2d& d, i32 first, i32 stride, double factor) {
        Array1<double> con;
        s.model.get_conductivity_model_inv(con);
        for (i32 c = first; c <= con.size(); c += stride) con(c) *= factor;
        s.model.set_conductivity_model_vector_inv(con);
        fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
    }
    Array2<double> reference_;
};

TEST_F(RankOneUpdate, ChangesOnlyTheChangedCellAndMeetsTheSecant) {
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    start(s, d);
    const i32 changed = 17;
    change(s, d, changed, 1000, 1.5);
    const Array1<double> response = d.val;
    sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(d, 1);
    const Array2<double>& J = sen_dcr2d::state().jkt;
    EXPECT_TRUE(d.val == response);
    const double dm = -std::log(1.5);
    for (i32 k = 1; k <= d.ndata; ++k) {
        for (i32 c = 1; c <= J.rows(); ++c) {
            if (c != changed) {
                EXPECT_EQ(J(c, k), reference_(c, k)) << c << ", " << k;
            }
        }
        // The updated Jacobian reproduces the observed change exactly.
        EXPECT_NEAR(J(changed, k) * dm, std::log(d.val(k)) - sen_dcr2d::state().logr_i(k), 1e-12) << k;
    }
}

TEST_F(RankOneUpdate, UnchangedModelLeavesTheJacobian) {
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    start(s, d);
    sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(d, 1);
    EXPECT_TRUE(sen_dcr2d::state().jkt == reference_);
}

TEST_F(RankOneUpdate, ThreadCountDoesNotChangeTheUpdate) {
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    start(s, d);
    change(s, d, 1, 3, 1.2);
    Array2<double> results[2];
    for (int run = 0; run < 2; ++run) {
        sen_dcr2d::state().jkt = reference_;
        omp_set_num_threads(run == 0 ? 1 : 4);
        sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(d, 1);
        results[run] = sen_dcr2d::state().jkt;
    }
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_FALSE(results[0] == reference_);
}

}  // namespace
