// Trial lambdas of an iteration, the model change and the lambda search.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/inversion/occam.hpp"

namespace {

// This marks a trial whose update gave no misfit; the search drops such rows.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One row of the lambda table: a trial lambda and its misfit, written into columns 1 and 2.
struct Trial {
    double lambda, rms;
};

class LambdaSearchTest : public ::testing::Test {
protected:
    // The misfit band is 0.95 to 1.05 around target 1, and plambda NaN means there is no earlier
    // proposal, so each test starts from the first iteration.
    void SetUp() override {
        occam::state().reset();
        occam::state().upper_level = 1.05;
        occam::state().lower_level = 0.95;
        occam::state().plambda = nan;
        occam::state().iter = 1;
    }
    void TearDown() override { occam::state().reset(); }

    // It rebuilds the table with three columns; column 3 stays 0, and a misfit of 0 marks a trial
    // not yet evaluated (see run_iteration).
    static void set_table(const std::vector<Trial>& trials) {
        Array2<double>& t = occam::state().lambdarms;
        t.allocate(static_cast<std::ptrdiff_t>(trials.size()), 3, 0.0);
        for (std::size_t i = 0; i < trials.size(); ++i) {
            t(static_cast<std::ptrdiff_t>(i + 1), 1) = trials[i].lambda;
            t(static_cast<std::ptrdiff_t>(i + 1), 2) = trials[i].rms;
        }
    }
    // It returns column 1 of the table in row order, after any sorting or trimming the search did.
    static std::vector<double> lambdas() {
        std::vector<double> out;
        for (std::ptrdiff_t r = 1; r <= occam::state().lambdarms.rows(); ++r)
            out.push_back(occam::state().lambdarms(r, 1));
        return out;
    }
};

TEST_F(LambdaSearchTest, InitialTrialsOfTheIterations) {
    // The first iteration gives three trials 0.5 apart, all with misfit 0 and waiting to be
    // evaluated.
    occam::cal_initial_lambda();
    EXPECT_EQ(lambdas(), (std::vector<double>{1.5, 2.0, 2.5}));
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(occam::state().lambdarms(r, 2), 0.0);

    // In iteration 2 the trials are centred on -2.0, the value stored in row 2 of iterrms, and are
    // still 0.5 apart.
    occam::state().iterrms.allocate(4, 3, 0.0);
    occam::state().iterrms(2, 1) = -2.0;
    occam::state().iter = 2;
    occam::cal_initial_lambda();
    EXPECT_DOUBLE_EQ(occam::state().iextend, -0.5);
    EXPECT_EQ(lambdas(), (std::vector<double>{-2.5, -2.0, -1.5}));

    // With fixlambda set, a single trial is made: 1.5, the second preset value, while iter is 2.
    occam::state().fixlambda = 1;
    occam::state().prelambda = Array1<double>{0.5, 1.5, 2.5};
    occam::state().nprelambda = 3;
    occam::cal_initial_lambda();
    EXPECT_EQ(lambdas(), (std::vector<double>{1.5}));
}

TEST_F(LambdaSearchTest, ModelChangeAndTableGrowth) {
    // Both model entries differ from the reference by 10, which yields 10.
    EXPECT_DOUBLE_EQ(occam::cal_model_diff(Array1<double>{110.0, 90.0}, Array1<double>{100.0, 100.0}), 10.0);
    set_table({{1.0, 2.0}, {2.0, 3.0}});
    std::int32_t count = 2;
    // It appends the lambda as a new row with columns 2 and 3 at zero and raises count from 2 to
    // 3, keeping the earlier rows.
    occam::add_element(4.5, count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(lambdas(), (std::vector<double>{1.0, 2.0, 4.5}));
    EXPECT_EQ(occam::state().lambdarms(3, 2), 0.0);
    EXPECT_EQ(occam::state().lambdarms(3, 3), 0.0);
}

TEST_F(LambdaSearchTest, TimeLapseMisfitComparesTheChanges) {
    occam::state().logd = Array1<double>{std::log(2.0), std::log(3.0)};
    occam::state().cd = Array1<double>{1.0, 1.0};
    // The monitor changes by the same factors as the responses: no misfit.
    const Array1<double> logd0{std::log(1.0), std::log(1.5)}, logr0{std::log(4.0), std::log(2.0)};
    // The data change by ln 2 in both entries (2/1 and 3/1.5), and so do the responses (8/4 and
    // 4/2), giving a misfit of 0; scaling the first response by e^0.2 leaves one difference of
    // 0.2, whose root mean square over two data is 0.2 / sqrt 2.
    EXPECT_NEAR(occam::cal_rms_tl(Array1<double>{8.0, 4.0}, logd0, logr0), 0.0, 1e-14);
    EXPECT_NEAR(occam::cal_rms_tl(Array1<double>{8.0 * std::exp(0.2), 4.0}, logd0, logr0), 0.2 / std::sqrt(2.0), 1e-14);
}

// Worked cases: target 1 (band 0.95 .. 1.05), iextend 0.5, no previous proposal.
struct Case {
    const char* name;
    std::vector<Trial> trials;
    int cont;                      // continue flag after the call
    int target;                    // target flag after the call
    std::vector<double> expected;  // lambdas of the table afterwards (sorted)
};

// 2 + 1/12 is the vertex of the parabola through (1.5, 3), (2, 2) and (2.5, 2.5); 1 + 0.55/0.6 and
// 1 + 0.55/0.3 are where the line through the two usable trials reaches 1.05; 1.025 is where the
// line through the first two rows, misfits 2 then 3, falls to 1.05; and with every misfit NaN the
// three trials move up by 1.
TEST_F(LambdaSearchTest, WorkedCases) {
    const std::vector<Case> cases = {
        {"interior minimum: parabolic step",
         {{1.5, 3.0}, {2.0, 2.0}, {2.5, 2.5}},
         1,
         0,
         {1.5, 2.0, 2.0 + 1.0 / 12.0, 2.5}},
        {"all below the band, rising: linear step", {{1.0, 0.5}, {1.5, 0.8}}, 1, 0, {1.0, 1.5, 1.0 + 0.55 / 0.6}},
        {"minimum first, maximum two rows away", {{1.5, 2.0}, {2.0, 3.0}, {2.5, 4.0}}, 1, 0, {1.025, 1.5, 2.0, 2.5}},
        {"minimum last, maximum adjacent", {{2.0, 3.0}, {2.5, 2.0}}, 1, 0, {2.0, 2.5, 2.75}},
        {"a trial inside the band", {{1.5, 2.0}, {2.0, 1.0}, {2.5, 0.5}}, 0, 2, {1.5, 2.0, 2.5}},
        {"the last of two trials inside the band", {{1.5, 1.01}, {2.0, 0.97}}, 0, 2, {1.5, 2.0}},
        {"two trials below the band with equal misfit", {{1.0, 0.5}, {1.5, 0.5}}, 0, 1, {1.0, 1.5}},
        {"no usable trial: restart a decade higher", {{1.5, nan}, {2.0, nan}, {2.5, nan}}, 1, 0, {2.5, 3.0, 3.5}},
        {"NaN rows are dropped", {{1.0, 0.5}, {1.5, nan}, {2.0, 0.8}}, 1, 0, {1.0, 2.0, 1.0 + 0.55 * 1.0 / 0.3}},
        {"one usable trial below the band ends the search", {{1.0, 0.5}, {1.5, nan}}, 0, 0, {1.0}},
        {"a step between equal misfits ends the search", {{1.0, 0.5}, {1.5, 0.5}, {2.0, 0.3}}, 0, 0, {1.0, 1.5, 2.0}},
        {"a single trial above the band ends the search", {{2.0, 3.0}}, 0, 0, {2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh state, since a search call can leave a proposal behind in
        // plambda.
        SetUp();
        set_table(c.trials);
        // 7 is none of the expected flags, so each check shows that the call wrote target.
        std::int32_t cont = 1, target = 7;
        occam::phasei(cont, target);
        EXPECT_EQ(cont, c.cont);
        EXPECT_EQ(target, c.target);
        const std::vector<double> got = lambdas();
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12) << "row " << i + 1;
    }
}

TEST_F(LambdaSearchTest, RepeatedProposalNearTheMaximumStops) {
    // The first call proposes 2.75 and keeps it in plambda; the same table then makes the second
    // call propose 2.75 again, which stops the search with the message.
    set_table({{2.0, 3.0}, {2.5, 2.0}});
    std::int32_t cont = 1, target = 0;
    occam::phasei(cont, target);
    ASSERT_EQ(cont, 1);
    EXPECT_DOUBLE_EQ(occam::state().plambda, 2.75);
    set_table({{2.0, 3.0}, {2.5, 2.0}});
    testing::internal::CaptureStdout();
    occam::phasei(cont, target);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Min is nearby Max and new_lambda is the same with previous lambda \n");
    EXPECT_EQ(cont, 0);
}

TEST_F(LambdaSearchTest, FixedLambdaLeavesTheTable) {
    occam::state().fixlambda = 1;
    // The table is left exactly as given, still unsorted, and both flags are cleared.
    set_table({{3.0, 2.0}, {1.0, 5.0}});
    std::int32_t cont = 1, target = 1;
    occam::phasei(cont, target);
    EXPECT_EQ(cont, 0);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(lambdas(), (std::vector<double>{3.0, 1.0}));
}

// The driver's loop over one iteration with a misfit curve of the lambda:
// returns the number of search calls and the captured log.
int run_iteration(double (*curve)(double), std::string& log) {
    // The loop stands in for the driver, evaluating each row still at misfit 0 before the next
    // search call.
    occam::cal_initial_lambda();
    std::int32_t cont = 1, target = 0;
    int calls = 0;
    testing::internal::CaptureStdout();
    // The bound of 1000 only stops a runaway loop so the test fails instead of hanging; the
    // search's own caps are expected to end it first.
    while (cont != 0 && calls < 1000) {
        Array2<double>& t = occam::state().lambdarms;
        for (std::ptrdiff_t r = 1; r <= t.rows(); ++r)
            if (t(r, 2) == 0.0) t(r, 2) = curve(t(r, 1));
        occam::phasei(cont, target);
        ++calls;
    }
    log = testing::internal::GetCapturedStdout();
    // Neither curve used with this loop reaches the band, so each iteration ends with target 0.
    EXPECT_EQ(target, 0);
    return calls;
}

TEST_F(LambdaSearchTest, SearchEndsWhenTheLambdaCapIsReached) {
    // Falls towards 1.2 as lambda grows and never reaches the band.
    std::string log;
    // 1.2 + e^-lambda stays above 1.05 for every lambda, so the search keeps raising lambda until
    // max_search_lambda ends it.
    const int calls = run_iteration([](double l) { return 1.2 + std::exp(-l); }, log);
    EXPECT_LE(calls, occam::max_search_calls);
    EXPECT_NE(log.find("Lambda search stopped: lambda"), std::string::npos) << log;
    for (std::ptrdiff_t r = 1; r <= occam::state().lambdarms.rows(); ++r) {
        EXPECT_LE(occam::state().lambdarms(r, 1), occam::max_search_lambda);
        EXPECT_NE(occam::state().lambdarms(r, 2), 0.0);  // no trial is left unevaluated
    }
}

TEST_F(LambdaSearchTest, SearchEndsWhenTheCallCapIsReached) {
    // Every trial fails (the update gives no misfit): restarts one decade up.
    occam::state().ilambda = -60.0;
    occam::state().minlambda = -100.0;
    std::string log;
    const int calls = run_iteration([](double) { return nan; }, log);
    EXPECT_EQ(calls, occam::max_search_calls);
    EXPECT_NE(log.find("Lambda search stopped: 30 calls"), std::string::npos) << log;
}

TEST_F(LambdaSearchTest, LeftSideShiftsEveryTrialAndIsCapped) {
    // Minimum at the largest lambda below the band, the others above it.
    set_table({{1.0, 3.0}, {1.5, 2.0}, {2.0, 0.5}});
    std::int32_t cont = 1, target = 0;
    testing::internal::CaptureStdout();
    occam::phasei(cont, target);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Left Side\n");
    EXPECT_EQ(cont, 1);
    // The whole table moves up by 1 (1.0, 1.5 and 2.0 become 2.0, 2.5 and 3.0), and every misfit
    // is cleared for re-evaluation.
    EXPECT_EQ(lambdas(), (std::vector<double>{2.0, 2.5, 3.0}));
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(occam::state().lambdarms(r, 2), 0.0);

    // The same shift here would take trials past the lambda cap, so the search stops and leaves
    // the table unchanged.
    set_table({{9.0, 3.0}, {9.5, 2.0}, {10.0, 0.5}});
    testing::internal::CaptureStdout();
    occam::phasei(cont, target);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Lambda search stopped"), std::string::npos);
    EXPECT_EQ(cont, 0);
    EXPECT_EQ(lambdas(), (std::vector<double>{9.0, 9.5, 10.0}));
}

}  // namespace
