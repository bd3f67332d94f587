// Misfit in log space, the data covariance and the misfit per data file.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "core/inversion/cal_rms_dcr2d.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/inversion/occam.hpp"

namespace {

Array1<double> vec(std::initializer_list<double> v) { return Array1<double>(v); }

// occam::state() is shared by the whole process. TearDown frees the four arrays each test fills,
// so no test sees another test's logd, logr, loge or cd.
class MisfitTest : public ::testing::Test {
protected:
    void TearDown() override {
        occam::state().logd.deallocate();
        occam::state().logr.deallocate();
        occam::state().loge.deallocate();
        occam::state().cd.deallocate();
    }
};

TEST_F(MisfitTest, WeightedLogResiduals) {
    const Array1<double> resp = vec({1.0, 2.0, 3.0});
    const double residual[] = {0.1, -0.2, 0.0};
    occam::state().logd.allocate(3);
    for (int i = 1; i <= 3; ++i) occam::state().logd(i) = std::log(resp(i)) + residual[i - 1];
    occam::state().cd = vec({0.01, 0.01, 0.01});
    // Each residual divided by the standard deviation sqrt(0.01) = 0.1 gives 1, -2 and 0. The mean
    // square is 5/3, so the misfit is sqrt(5/3). The call also leaves log(resp) in logr.
    EXPECT_NEAR(occam::cal_rms(resp, 0, 0), std::sqrt(5.0 / 3.0), 1e-12);
    ASSERT_EQ(occam::state().logr.size(), 3);
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(occam::state().logr(i), std::log(resp(i)));

    // The pattern term is added for the sign "plus" and subtracted for "minus".
    occam::state().loge = vec({-0.1, 0.2, 0.0});
    // loge is the negation of the residuals 0.1, -0.2 and 0. One sign cancels every residual to 0,
    // and the other doubles each one, which doubles the misfit.
    EXPECT_NEAR(occam::cal_rms(resp, 1, 1), 0.0, 1e-12);
    EXPECT_NEAR(occam::cal_rms(resp, 1, 0), 2.0 * std::sqrt(5.0 / 3.0), 1e-12);
}

TEST_F(MisfitTest, TheFirstTermThatIsNoNumberIsKept) {
    occam::state().logd = vec({0.0, 0.0, 0.0, 0.0});
    occam::state().cd = vec({1.0, 1.0, 1.0, 1.0});
    struct Case {
        Array1<double> resp;
        std::int32_t datum;
    };
    // A response of 0 has no logarithm, a negative one no real logarithm.
    const Case cases[] = {
        {vec({1.0, 2.0, 3.0, 4.0}), 0},
        {vec({1.0, 0.0, -1.0, 4.0}), 2},
        {vec({1.0, 2.0, 3.0, std::nan("")}), 4},
        {vec({1.0, -2.0, INFINITY, 4.0}), 2},
    };
    // nonfinite_term holds the 1-based index of the first term that is not finite, and 0 when all
    // terms are finite. In the fourth case the -2 at index 2 comes before the infinity at index 3.
    for (const Case& c : cases) {
        const double rms = occam::cal_rms(c.resp, 0, 0);
        EXPECT_EQ(std::isfinite(rms), c.datum == 0);
        EXPECT_EQ(occam::state().nonfinite_term, c.datum);
        // The time-lapse misfit, given zero reference vectors, must report the same index.
        occam::cal_rms_tl(c.resp, vec({0.0, 0.0, 0.0, 0.0}), vec({0.0, 0.0, 0.0, 0.0}));
        EXPECT_EQ(occam::state().nonfinite_term, c.datum);
    }
}

TEST_F(MisfitTest, DataCovarianceIsTheRelativeVariance) {
    occam::state().cd = vec({7.0});
    // cd becomes (error/value)^2 and replaces the old one-element cd. 2/200 = 0.01 gives 1e-4, and
    // 5/50 = 0.1 gives 1e-2.
    occam::cal_data_covariance(vec({200.0, 50.0}), vec({2.0, 5.0}), 0, 1);
    ASSERT_EQ(occam::state().cd.size(), 2);
    EXPECT_DOUBLE_EQ(occam::state().cd(1), 1e-4);
    EXPECT_DOUBLE_EQ(occam::state().cd(2), 1e-2);
    // Pattern-constrained and difference time lapse weigh every datum alike.
    occam::cal_data_covariance(vec({200.0, 50.0, 1.0}), vec({2.0, 5.0, 1.0}), 1, 1);
    EXPECT_EQ(occam::state().cd, vec({1.0, 1.0, 1.0}));
    occam::cal_data_covariance(vec({200.0, 50.0}), vec({2.0, 5.0}), 0, 2);
    EXPECT_EQ(occam::state().cd, vec({1.0, 1.0}));
}

TEST_F(MisfitTest, MisfitPerDataFile) {
    // The raw-record slots are process-wide: keep whatever an earlier read left.
    auto saved_dat = std::move(dataio_dcr2d::state().d_dat);
    auto saved_kpr = std::move(dataio_dcr2d::state().d_kpr);
    dataio_dcr2d::state().d_kpr.allocate(2);
    dataio_dcr2d::state().d_kpr(1).ndata = 10;
    dataio_dcr2d::state().d_kpr(2).ndata = 20;

    dataio_dcr2d::Main_data_dcr2d response;
    response.val.allocate(30, 1.0);
    occam::state().logd.allocate(30, 0.0);
    occam::state().cd.allocate(30, 0.04);
    // A val of 1 has log 0. With cd 0.04 the standard deviation is 0.2, so the second file's
    // residuals are 0.1/0.2 = 0.5 and its misfit is 0.5, while the first file's misfit is 0.
    for (int i = 11; i <= 30; ++i) occam::state().logd(i) = 0.1;  // second file off by 0.1
    Array1<double> rms(5, -1.0);
    // The five-element array is resized to one entry per KPR record.
    cal_rms_dcr2d::cal_rms_sep_dcr2d(rms, response);
    ASSERT_EQ(rms.size(), 2);
    EXPECT_DOUBLE_EQ(rms(1), 0.0);
    EXPECT_NEAR(rms(2), 0.5, 1e-12);
    // A second call replaces the result.
    cal_rms_dcr2d::cal_rms_sep_dcr2d(rms, response);
    EXPECT_EQ(rms.size(), 2);

    // DAT records take precedence; with neither, nothing is computed.
    dataio_dcr2d::state().d_dat.allocate(1);
    dataio_dcr2d::state().d_dat(1).ndata = 30;
    cal_rms_dcr2d::cal_rms_sep_dcr2d(rms, response);
    ASSERT_EQ(rms.size(), 1);
    // One file of 30 data holds 20 residuals of 0.5, giving a sum of squares of 5 and a mean of
    // 1/6. The misfit is sqrt(20/30)·0.5.
    EXPECT_NEAR(rms(1), std::sqrt(20.0 / 30.0) * 0.5, 1e-12);
    dataio_dcr2d::state().reset();
    // With neither DAT nor KPR records, the array keeps its size and its values.
    Array1<double> untouched(3, 9.0);
    cal_rms_dcr2d::cal_rms_sep_dcr2d(untouched, response);
    EXPECT_EQ(untouched, Array1<double>(3, 9.0));

    // Restoring the moved-out records leaves the process-wide slots as this test found them.
    dataio_dcr2d::state().d_dat = std::move(saved_dat);
    dataio_dcr2d::state().d_kpr = std::move(saved_kpr);
}

}  // namespace
