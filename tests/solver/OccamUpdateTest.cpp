// Gram matrix, linearised data and the Occam model update.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/memory_budget.hpp"
#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"
#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/inversion/cmjkt_lapack_dcr2d.hpp"
#include "core/inversion/dhat_dcr2d.hpp"
#include "core/inversion/jkcmjkt_dcr2d.hpp"
#include "core/inversion/jkcmjkt_lapack_dcr2d.hpp"
#include "core/inversion/occam.hpp"
#include "core/base/symmetric_eigen.hpp"
#include "solver/OccamTestSupport.hpp"

namespace {

namespace upd = cal_model_update_lapack_dcr2d;
using occam_test::SmallInversion;

class OccamUpdateTest : public ::testing::Test {
protected:
    void TearDown() override {
        occam::state().reset();
        cmjkt_dcr2d::state().reset();
        jkcmjkt_dcr2d::state().reset();
        upd::state().reset();
    }

    // Jacobian, covariance product, Gram matrix and linearised data of the
    // small inversion for n data, the current model `shift` away from the
    // reference of 100 ohm-m in log space; cd from the relative errors.
    static Array2<double> iteration(SmallInversion& inv, int n, const Array1<double>& cd, double shift = 0.3) {
        const int ncell = inv.cells();
        Array2<double> jkt = occam_test::random_matrix(ncell, n, 3);
        cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(inv.data, jkt);
        jkcmjkt_lapack_dcr2d::cal_gramman_dcr2d(jkt, n, 0);
        occam::State& s = occam::state();
        s.logrho0 = Array1<double>(ncell, std::log(100.0));
        s.logrho = s.logrho0;
        for (int k = 1; k <= ncell; ++k) s.logrho(k) += shift * std::sin(k);
        s.logd = occam_test::column(occam_test::random_matrix(n, 1, 5), 1);
        s.logr = Array1<double>(n, 0.0);
        s.cd = cd;
        dhat_dcr2d::cal_dhat_dcr2d(jkt, n, 0, 0);
        return jkt;
    }
};

// The BLAS path against plain dot products, over several column blocks:
// with one inversion cell per grid cell Cm is symmetric, so G is, and its
// upper triangle is the mirror of the lower one; with grid cells merged into
// one inversion cell the passes do not give a symmetric Cm, and G is
// computed whole, its asymmetry kept.
TEST_F(OccamUpdateTest, GramMatrixOfBothPathsAgreesAndIsMirroredOnlyWhenCmIsSymmetric) {
    constexpr int n = 150;
    for (bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged cells" : "one inversion cell per grid cell");
        SmallInversion inv(n, merged);
        const Array2<double> jkt = occam_test::random_matrix(inv.cells(), n, 9);
        cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(inv.data, jkt);
        EXPECT_EQ(cmjkt_dcr2d::state().symmetric, !merged);
        jkcmjkt_lapack_dcr2d::cal_gramman_dcr2d(jkt, n, 0);
        const Array2<double> blas = jkcmjkt_dcr2d::state().gramman;
        jkcmjkt_lapack_dcr2d::cal_gramman_dcr2d(jkt, n, 1);
        const Array2<double>& loop = jkcmjkt_dcr2d::state().gramman;
        double largest = 0.0, asymmetry = 0.0;
        for (double v : blas) largest = std::max(largest, std::abs(v));
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) {
                EXPECT_NEAR(blas(i, j), loop(i, j), 1e-13 * largest) << i << ", " << j;
                if (!merged) {
                    EXPECT_EQ(blas(i, j), blas(j, i)) << i << ", " << j;
                }
                asymmetry = std::max(asymmetry, std::abs(loop(i, j) - loop(j, i)));
            }
        }
        if (merged) {
            EXPECT_GT(asymmetry, 1e-6 * largest);
        }
    }
}

TEST_F(OccamUpdateTest, LinearisedDataIsTheResidualAtTheReferenceModel) {
    const Array2<double> jkt = Array2<double>::from_rows({{1.0, 2.0}, {0.5, -1.0}});
    occam::State& s = occam::state();
    s.logd = Array1<double>{1.0, 2.0};
    s.logr = Array1<double>{0.25, 2.5};
    s.loge = Array1<double>{0.1, 0.2};
    s.logrho0 = Array1<double>{3.0, 4.0};
    s.logrho = s.logrho0;
    dhat_dcr2d::cal_dhat_dcr2d(jkt, 2, 0, 0);
    EXPECT_EQ(s.d_hat, (Array1<double>{0.75, -0.5}));
    dhat_dcr2d::cal_dhat_dcr2d(jkt, 2, 1, 1);
    EXPECT_NEAR(s.d_hat(2), -0.3, 1e-15);
    dhat_dcr2d::cal_dhat_dcr2d(jkt, 2, 1, 0);
    EXPECT_NEAR(s.d_hat(2), -0.7, 1e-15);
    // Away from the reference: plus Jk (log rho - log rho0).
    s.logrho = Array1<double>{3.5, 3.0};
    dhat_dcr2d::cal_dhat_dcr2d(jkt, 2, 0, 0);
    EXPECT_DOUBLE_EQ(s.d_hat(1), 0.75 + 0.5 - 0.5);
    EXPECT_DOUBLE_EQ(s.d_hat(2), -0.5 + 1.0 + 1.0);
}

TEST_F(OccamUpdateTest, TruncationOfSmallSingularValues) {
    Array1<double> s{1.0, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10}, t(8, 1.0), c;
    upd::truncated_coefficients(s, t, c);
    EXPECT_EQ(c(1), 1.0);
    EXPECT_DOUBLE_EQ(c(2), 1e4);  // within n div 4 = 2: kept although s2 / s1 < 0.001
    for (int i = 3; i <= 8; ++i) EXPECT_EQ(c(i), 0.0);
    // A value at or below 1e-12 is skipped, the loop goes on.
    s = Array1<double>{1.0, 1e-13, 0.5, 0.4, 0.3, 0.2, 0.1, 0.01};
    upd::truncated_coefficients(s, t, c);
    EXPECT_EQ(c(2), 0.0);
    EXPECT_DOUBLE_EQ(c(3), 2.0);
    EXPECT_DOUBLE_EQ(c(7), 10.0);
    EXPECT_DOUBLE_EQ(c(8), 100.0);
}

// One datum, two cells: A = 1 + 10^lambda, beta = d_hat / A, log rho = log 100 +/- beta.
void two_cell_system(double d_hat) {
    occam::State& s = occam::state();
    jkcmjkt_dcr2d::state().gramman = Array2<double>(1, 1, 1.0);
    jkcmjkt_dcr2d::gramman_changed();
    cmjkt_dcr2d::state().cmjkt = Array2<double>::from_rows({{1.0}, {-1.0}});
    s.cd = Array1<double>{1.0};
    s.d_hat = Array1<double>{d_hat};
    s.logrho0 = Array1<double>(2, std::log(100.0));
}

TEST_F(OccamUpdateTest, ReferenceModelAndClamp) {
    Array1<double> sigma;
    two_cell_system(0.0);
    upd::cal_doccam_svd_full_dcr2d(sigma, 2.0, 1);
    EXPECT_NEAR(sigma(1), 0.01, 1e-15);
    EXPECT_NEAR(sigma(2), 0.01, 1e-15);
    two_cell_system(40.0);
    upd::cal_doccam_svd_full_dcr2d(sigma, 0.0, 1);
    EXPECT_DOUBLE_EQ(occam::state().betak(1), 20.0);
    EXPECT_DOUBLE_EQ(sigma(1), std::exp(-13.8));
    EXPECT_DOUBLE_EQ(sigma(2), std::exp(1.2));
    // lambda 2 adds 100 cd to the diagonal.
    two_cell_system(1.01);
    upd::cal_doccam_svd_full_dcr2d(sigma, 2.0, 1);
    EXPECT_NEAR(occam::state().betak(1), 0.01, 1e-15);
    upd::cal_doccam_dcr2d(sigma, 2.0, 1);
    EXPECT_NEAR(occam::state().betak(1), 0.01, 1e-15);
}

TEST_F(OccamUpdateTest, FailedDecompositionGivesZeroConductivities) {
    Array1<double> sigma;
    two_cell_system(1.0);
    jkcmjkt_dcr2d::state().gramman(1, 1) = std::numeric_limits<double>::quiet_NaN();
    jkcmjkt_dcr2d::gramman_changed();
    testing::internal::CaptureStdout();
    upd::cal_doccam_svd_dcr2d(sigma, 1.0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Error Occuring at SVD\n");
    EXPECT_EQ(sigma, (Array1<double>{0.0, 0.0}));
}

// The singular value decomposition takes several matrices of the data's
// order beside those the run was admitted with: without the memory for them
// the trial fails as a failed decomposition does, instead of the process.
TEST_F(OccamUpdateTest, SvdWithoutTheMemoryForItFailsItsTrial) {
    Array1<double> sigma;
    two_cell_system(1.0);
    memory_budget::state().available = memory_budget::resident_bytes();
    testing::internal::CaptureStdout();
    upd::cal_doccam_svd_full_dcr2d(sigma, 1.0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Not enough memory for the SVD\n");
    EXPECT_EQ(sigma, (Array1<double>{0.0, 0.0}));
    memory_budget::state().reset();
    upd::cal_doccam_svd_full_dcr2d(sigma, 2.0, 1);
    EXPECT_NEAR(sigma(1), 1.0 / (100.0 * std::exp(1.0 / 101.0)), 1e-15);
}

TEST_F(OccamUpdateTest, EigenPathGivesTheUpdateOfTheSvdForConstantCd) {
    SmallInversion inv(40);
    iteration(inv, 40, Array1<double>(40, 0.0025));
    for (double lambda : {-8.0, -3.0, -1.0, 0.5, 2.0}) {
        SCOPED_TRACE(lambda);
        Array1<double> svd, eig, chosen;
        upd::cal_doccam_svd_full_dcr2d(svd, lambda, 40);
        const Array1<double> beta_svd = occam::state().betak;
        ASSERT_TRUE(upd::cal_doccam_eigen_dcr2d(eig, lambda, 40));
        double bmax = 0.0;
        for (double b : beta_svd) bmax = std::max(bmax, std::abs(b));
        for (int i = 1; i <= 40; ++i) EXPECT_NEAR(occam::state().betak(i), beta_svd(i), 1e-9 * bmax);
        for (int k = 1; k <= inv.cells(); ++k) EXPECT_NEAR(eig(k), svd(k), 1e-9 * svd(k));
        upd::cal_doccam_svd_dcr2d(chosen, lambda, 40);
        EXPECT_EQ(chosen, eig);
    }
}

// Relative data errors: 2 % as a file rounds them (cd within 1e-4), 2 to
// 4.5 % (cd within a factor 5) and 0.1 to 10 % (a factor 1e4).
Array1<double> varying_cd(int n, double spread) {
    Array1<double> cd(n);
    for (int i = 1; i <= n; ++i) cd(i) = 0.0004 * (1.0 + (spread - 1.0) * ((i * 7) % 11) / 10.0);
    return cd;
}

TEST_F(OccamUpdateTest, EigenPathGivesTheUpdateOfTheSvdForVaryingCd) {
    struct Case {
        double spread;  // largest cd / smallest cd
        double lambda;
        bool eigen;  // the eigen path applies (the bound shows nothing is truncated)
    };
    const Case cases[] = {
        {1.0001, 4.0, true}, {1.0001, 3.0, true}, {1.0001, 1.0, false}, {1.0001, -2.0, false},
        {5.0, 4.0, true},    {5.0, 3.0, true},    {5.0, 0.5, false},    {1e4, 3.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "spread " << c.spread << ", lambda " << c.lambda);
        SmallInversion inv(40);
        iteration(inv, 40, varying_cd(40, c.spread));
        Array1<double> svd, lu, eig, chosen;
        upd::cal_doccam_svd_full_dcr2d(svd, c.lambda, 40);
        const Array1<double> beta_svd = occam::state().betak;
        upd::cal_doccam_dcr2d(lu, c.lambda, 40);
        const Array1<double> beta_lu = occam::state().betak;
        double bmax = 0.0, truncated = 0.0;
        for (int i = 1; i <= 40; ++i) {
            bmax = std::max(bmax, std::abs(beta_svd(i)));
            truncated = std::max(truncated, std::abs(beta_lu(i) - beta_svd(i)));
        }
        const bool taken = upd::cal_doccam_eigen_dcr2d(eig, c.lambda, 40);
        EXPECT_EQ(taken, c.eigen);
        // Bounds shown by two Cholesky factorisations served it: no
        // reduction of H was needed.
        if (taken) {
            EXPECT_TRUE(upd::state().shown && !upd::state().computed);
        }
        upd::cal_doccam_svd_dcr2d(chosen, c.lambda, 40);
        if (taken) {
            // Only where the decomposition truncates nothing (the plain solve agrees).
            EXPECT_LT(truncated, 1e-9 * bmax);
            for (int i = 1; i <= 40; ++i) EXPECT_NEAR(occam::state().betak(i), beta_svd(i), 1e-9 * bmax);
            for (int k = 1; k <= inv.cells(); ++k) EXPECT_NEAR(eig(k), svd(k), 1e-9 * svd(k));
            EXPECT_EQ(chosen, eig);
        } else {
            // The eigendecomposition of the trial's system, truncated alike.
            for (int i = 1; i <= 40; ++i) EXPECT_NEAR(occam::state().betak(i), beta_svd(i), 1e-9 * bmax);
            for (int k = 1; k <= inv.cells(); ++k) EXPECT_NEAR(chosen(k), svd(k), 1e-9 * svd(k));
        }
        TearDown();
    }
}

// Distinct relative errors between 2 % and 2 % x sqrt(spread), as an
// instrument's error column gives them.
Array1<double> distinct_cd(int n, double spread) {
    Array1<double> cd(n);
    for (int i = 1; i <= n; ++i) cd(i) = 0.0004 * (1.0 + (spread - 1.0) * std::fmod(i * 0.6180339887, 1.0));
    return cd;
}

// More data than cells: G has rank 24, so most eigenvalues of the trial's
// system crowd near 10^lambda cd and the truncation cuts among them (after
// the first n div 4), as in a real survey's later iterations. Each trial
// decomposes its own system; the update is that of the SVD. Where the errors
// differ by only 1e-4 the eigenvalues at the cut lie 1e-7 apart, relative,
// and beta's components along them are fixed by no decomposition better than
// the rounding over that gap, the SVD's included; the model, which only G's
// range reaches, is fixed to 1e-9 all the same.
TEST_F(OccamUpdateTest, TrialDecompositionGivesTheUpdateOfTheSvdWhereTruncationActs) {
    struct Case {
        int n;
        double spread;
        double lambda;
        bool beta;  // beta itself is well determined
    };
    const Case cases[] = {{200, 1.0001, -1.0, false}, {200, 5.0, 0.0, true}, {600, 1.0001, -1.0, false},
                          {600, 5.0, -1.0, true},     {600, 5.0, 1.0, true}, {600, 1e3, 0.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " data, spread " << c.spread << ", lambda " << c.lambda);
        SmallInversion inv(c.n);
        iteration(inv, c.n, distinct_cd(c.n, c.spread));
        Array1<double> svd, lu, chosen;
        upd::cal_doccam_svd_full_dcr2d(svd, c.lambda, c.n);
        const Array1<double> beta_svd = occam::state().betak;
        upd::cal_doccam_dcr2d(lu, c.lambda, c.n);
        const Array1<double> beta_lu = occam::state().betak;
        double bmax = 0.0, truncated = 0.0;
        for (int i = 1; i <= c.n; ++i) {
            bmax = std::max(bmax, std::abs(beta_svd(i)));
            truncated = std::max(truncated, std::abs(beta_lu(i) - beta_svd(i)));
        }
        EXPECT_GT(truncated, 1e-3 * bmax);  // the truncation acts
        EXPECT_FALSE(upd::cal_doccam_eigen_dcr2d(chosen, c.lambda, c.n));
        upd::cal_doccam_svd_dcr2d(chosen, c.lambda, c.n);
        if (c.beta) {
            for (int i = 1; i <= c.n; ++i) EXPECT_NEAR(occam::state().betak(i), beta_svd(i), 1e-9 * bmax);
        }
        for (int k = 1; k <= inv.cells(); ++k) EXPECT_NEAR(chosen(k), svd(k), 1e-9 * svd(k));
        TearDown();
    }
}

TEST_F(OccamUpdateTest, NewGramMatrixReplacesTheKeptDecomposition) {
    SmallInversion inv(40);
    const Array1<double> cd(40, 0.0025);
    iteration(inv, 40, cd, 0.3);
    Array1<double> first;
    ASSERT_TRUE(upd::cal_doccam_eigen_dcr2d(first, 1.0, 40));
    // Next iteration: another Jacobian, hence another Gram matrix.
    const Array2<double> jkt = occam_test::random_matrix(inv.cells(), 40, 21);
    cmjkt_lapack_dcr2d::cal_cmjkt_dcr2d(inv.data, jkt);
    jkcmjkt_lapack_dcr2d::cal_gramman_dcr2d(jkt, 40, 0);
    dhat_dcr2d::cal_dhat_dcr2d(jkt, 40, 0, 0);
    Array1<double> eig, svd;
    ASSERT_TRUE(upd::cal_doccam_eigen_dcr2d(eig, 1.0, 40));
    upd::cal_doccam_svd_full_dcr2d(svd, 1.0, 40);
    for (int k = 1; k <= inv.cells(); ++k) EXPECT_NEAR(eig(k), svd(k), 1e-9 * svd(k));
}

// 40 data: the eigen path and a trial's own decomposition on one thread;
// 1100 data: both share their blocks among the threads.
TEST_F(OccamUpdateTest, UpdatesDoNotDependOnTheThreadCount) {
    const int saved = omp_get_max_threads();
    for (int n : {40, 1100}) {
        SCOPED_TRACE(n);
        Array1<double> results[2][3];
        const int threads[2] = {1, 4};
        for (int t = 0; t < 2; ++t) {
            omp_set_num_threads(threads[t]);
            symmetric_eigen::set_reduction_team(threads[t]);  // however busy the machine
            SmallInversion inv(n);
            Array1<double> cd(n, 0.0025);
            iteration(inv, n, cd);
            upd::cal_doccam_svd_dcr2d(results[t][0], 0.5, n);
            cd(3) = 0.01;
            occam::state().cd = cd;
            upd::cal_doccam_svd_dcr2d(results[t][1], 0.5, n);
            occam::state().cd = distinct_cd(n, 5.0);
            upd::cal_doccam_svd_dcr2d(results[t][2], -1.0, n);
            TearDown();
        }
        for (int k = 0; k < 3; ++k) EXPECT_EQ(results[0][k], results[1][k]);
    }
    symmetric_eigen::set_reduction_team(0);
    omp_set_num_threads(saved);
}

// A pass of the lambda search: one trial the eigen path serves (nothing is
// truncated) and three that decompose their own systems. Whether these go
// side by side or one by one, on one thread or several, each trial's model
// and beta are bit for bit those of the update taken trial by trial.
TEST_F(OccamUpdateTest, PassGivesEachTrialTheUpdateOfOneByOne) {
    const int saved = omp_get_max_threads();
    const int n = 600;
    const std::vector<double> lambdas{-1.0, 4.0, 0.0, 1.0};
    std::vector<Array1<double>> sigma, beta;
    {
        SmallInversion inv(n);
        iteration(inv, n, distinct_cd(n, 5.0));
        for (double lambda : lambdas) {
            sigma.emplace_back();
            upd::cal_doccam_svd_dcr2d(sigma.back(), lambda, n);
            beta.push_back(occam::state().betak);
        }
        TearDown();
    }
    struct Case {
        upd::Side_by_side mode;
        int threads;
    };
    for (const Case c : {Case{upd::Side_by_side::always, 4}, Case{upd::Side_by_side::always, 2},
                         Case{upd::Side_by_side::never, 4}, Case{upd::Side_by_side::automatic, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << ", " << c.threads << " threads");
        omp_set_num_threads(c.threads);
        upd::set_side_by_side(c.mode);
        SmallInversion inv(n);
        iteration(inv, n, distinct_cd(n, 5.0));
        std::vector<upd::Trial_update> updates;
        upd::cal_doccam_pass_dcr2d(lambdas, n, updates);
        ASSERT_EQ(updates.size(), lambdas.size());
        for (std::size_t k = 0; k < lambdas.size(); ++k) {
            SCOPED_TRACE(lambdas[k]);
            EXPECT_TRUE(updates[k].done);
            EXPECT_EQ(updates[k].sigma, sigma[k]);
            EXPECT_EQ(updates[k].beta, beta[k]);
        }
        // The eigen path served the untruncated trial; betak is left alone
        // by the trials that decompose their own systems.
        EXPECT_TRUE(upd::state().shown);
        EXPECT_EQ(occam::state().betak, beta[1]);
        TearDown();
    }
    upd::set_side_by_side(upd::Side_by_side::automatic);
    omp_set_num_threads(saved);
}

// A symmetric matrix of order 300 with eigenvalues spread over ten decades
// and a cluster: A q_i = mu_i q_i, the q_i orthonormal, and the same bits on
// one thread and on three (several column blocks of the back transformation).
TEST(SymmetricEigen, DecompositionSatisfiesItsDefinitionAtAnyThreadCount) {
    const int n = 300;
    const Array2<double> r = occam_test::random_matrix(n, n, 17);
    Array2<double> a(n, n, 0.0);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            for (int k = 1; k <= 40; ++k) a(i, j) += r(i, k) * r(j, k) * std::pow(10.0, -k / 4.0);
    for (int i = 1; i <= n; ++i) a(i, i) += 1e-9;
    const int saved = omp_get_max_threads();
    Array2<double> q[2];
    Array1<double> mu[2];
    const int threads[2] = {1, 3};
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(threads[t]);
        q[t] = a;
        ASSERT_TRUE(symmetric_eigen::decompose(q[t], mu[t]));
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(q[0], q[1]);
    EXPECT_EQ(mu[0], mu[1]);
    double norm = 0.0;
    for (double v : a) norm = std::max(norm, std::abs(v));
    for (int i = 2; i <= n; ++i) EXPECT_LE(mu[0](i - 1), mu[0](i));
    for (int j = 1; j <= n; j += 7) {
        for (int i = 1; i <= n; ++i) {
            double aq = 0.0;
            for (int k = 1; k <= n; ++k) aq += a(i, k) * q[0](k, j);
            EXPECT_NEAR(aq, mu[0](j) * q[0](i, j), 1e-12 * norm);
        }
        for (int k = 1; k <= n; k += 5) {
            double dot = 0.0;
            for (int i = 1; i <= n; ++i) dot += q[0](i, j) * q[0](i, k);
            EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-12);
        }
    }
}

}  // namespace
