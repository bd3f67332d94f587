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
#include "core/dataio_dcr2d.hpp"
#include "core/dcr2dphy.hpp"
#include "core/fwd_dcr2d.hpp"
#include "core/fwd_lapack_dcr2d.hpp"
#include "core/sen_dcr2d.hpp"
#include "core/sen_lapack_dcr2d.hpp"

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

Array2<double> jacobian(Section& s, Main_data_dcr2d& d) {
    sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(d, 0);
    return sen_dcr2d::state().jkt;
}

// Central differences of ln v in ln rho of every inversion cell, step 1e-4.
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
        for (i32 k = 1; k <= d.ndata; ++k) fd(c, k) = (std::log(vp(k)) - std::log(d.val(k))) / (2.0 * h);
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
        const Array2<double> J = jacobian(s, d);
        const Array2<double> fd = difference_quotients(s, d);
        EXPECT_LT(worst_disagreement(J, fd, 1e-3), 1e-4) << "merged " << merged;
    }
}

TEST_F(JacobianTest, ReliefDisagreementIsReported) {
    // The hybrid matrix is not symmetric (element rows beside stencil rows), so
    // the potentials of the receivers are only an approximate adjoint there;
    // the size is recorded and bounded.
    Section s(Approximation::hy, false, true);
    Main_data_dcr2d d = data_set(s.model, quads, 6, 0.0, relief_depth);
    const Array2<double> J = jacobian(s, d);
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
    EXPECT_LT(worst_of_row, 0.1);
}

TEST_F(JacobianTest, SensitivitiesOfAllCellsSumToOne) {
    // v is proportional to a common factor of every resistivity.
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    const Array2<double> J = jacobian(s, d);
    for (i32 k = 1; k <= d.ndata; ++k) {
        double sum = 0.0;
        for (i32 c = 1; c <= J.rows(); ++c) sum += J(c, k);
        EXPECT_NEAR(sum, 1.0, 1e-10) << "datum " << k;
    }
}

TEST_F(JacobianTest, ReciprocalDataHaveEqualRows) {
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    const Array2<double> J = jacobian(s, d);
    // Data 5 and 6 exchange current and potential electrodes.
    for (i32 c = 1; c <= J.rows(); ++c) EXPECT_NEAR(J(c, 5), J(c, 6), 1e-10) << "cell " << c;
}

TEST_F(JacobianTest, NegativeFactorGivesTheSameJacobian) {
    Section s(Approximation::fd);
    Main_data_dcr2d plain = data_set(s.model, quads, 6);
    const Array2<double> J = jacobian(s, plain);
    Main_data_dcr2d negative = data_set(s.model, quads, 6);
    negative.geo_k(3) = -negative.geo_k(3);
    const Array2<double> Jn = jacobian(s, negative);
    for (i32 k = 1; k <= plain.ndata; ++k) {
        for (i32 c = 1; c <= J.rows(); ++c) EXPECT_NEAR(Jn(c, k), J(c, k), 1e-12) << c << ", " << k;
    }
}

TEST_F(JacobianTest, FullComputationDoesNotDependOnThePreviousJacobian) {
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    const Array2<double> first = jacobian(s, d);
    sen_dcr2d::state().jkt.fill(7.0);
    EXPECT_TRUE(jacobian(s, d) == first);
}

TEST_F(JacobianTest, ThreadCountDoesNotChangeTheJacobian) {
    for (const bool relief : {false, true}) {
        Section s(relief ? Approximation::hy : Approximation::fd, false, relief);
        Main_data_dcr2d d = relief ? data_set(s.model, quads, 6, 0.0, relief_depth) : data_set(s.model, quads, 6);
        omp_set_num_threads(1);
        const Array2<double> one = jacobian(s, d);
        omp_set_num_threads(4);
        const Array2<double> four = jacobian(s, d);
        EXPECT_TRUE(one == four) << "relief " << relief;
    }
}

class RankOneUpdate : public JacobianTest {
protected:
    // Full Jacobian with its reference point, as the inversion driver keeps it.
    void start(Section& s, Main_data_dcr2d& d) {
        jacobian(s, d);
        reference_ = sen_dcr2d::state().jkt;
        Array1<double> rho;
        s.model.get_resistivity_model_inv(rho);
        sen_dcr2d::state().logrho_i.allocate(rho.size());
        for (i32 c = 1; c <= rho.size(); ++c) sen_dcr2d::state().logrho_i(c) = std::log(rho(c));
        sen_dcr2d::state().logr_i.allocate(d.ndata);
        for (i32 k = 1; k <= d.ndata; ++k) sen_dcr2d::state().logr_i(k) = std::log(d.val(k));
    }
    Array2<double> reference_;
};

TEST_F(RankOneUpdate, ChangesOnlyTheChangedCellAndMeetsTheSecant) {
    Section s(Approximation::fd);
    Main_data_dcr2d d = data_set(s.model, quads, 6);
    start(s, d);
    Array1<double> con;
    s.model.get_conductivity_model_inv(con);
    const i32 changed = 17;
    con(changed) *= 1.5;
    s.model.set_conductivity_model_vector_inv(con);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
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
    Array1<double> con;
    s.model.get_conductivity_model_inv(con);
    for (i32 c = 1; c <= con.size(); c += 3) con(c) *= 1.2;
    s.model.set_conductivity_model_vector_inv(con);
    fwd_lapack_dcr2d::dcr2dfwd_lapack(d);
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
