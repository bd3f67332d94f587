// The one-value input sheet: pre-filling, every rejection text, what an
// accepted value changes, and the deferred commands.

#include "app/AppTestSupport.hpp"
#include "orvel/Text.hpp"
#include "orvel/app/ValueSheet.hpp"

namespace orvel::app::testing {
namespace {

// Each test gets its own temporary folder, fake toolkit and an AppModel built from that toolkit's
// services, so settings and surveys never carry over between tests.
class ValueSheetTest : public ::testing::Test {
protected:
    // The app's output override points at a subfolder of the test's own folder.
    ValueSheetTest() { app.outputOverride.set(folder.path() / "out"); }

    // Setting the selection to the survey's id and appending the survey is what lets later calls
    // to app.active() in these tests return it.
    void open(Survey survey) {
        app.selected.set(survey.id);
        app.surveys.edit([&](std::vector<Survey>& list) { list.push_back(std::move(survey)); });
    }

    // Loads the sheet, types the text and applies; the message, or none when it closed.
    std::optional<std::string> enter(InversionInput kind, const std::string& text, const std::string& comparison = "",
                                     const std::string& correctedError = "10") {
        // A fresh sheet is built and loaded on every call, so it pre-fills from the app's current
        // state before the typed text replaces the value.
        ValueSheet sheet(kind);
        sheet.load(app);
        sheet.value = text;
        // The comparison is only replaced when one is given, so the loaded default stays otherwise
        // (for example "=" for the electrode case). The corrected error is always written, "10"
        // unless given.
        if (!comparison.empty()) sheet.comparison = comparison;
        sheet.correctedError = correctedError;
        // apply returns true when the value is accepted and the sheet closes. A rejection returns
        // the validation text. The fallback string only marks a rejection that set no message, and
        // it fails any expected comparison.
        if (sheet.apply(app)) return std::nullopt;
        return sheet.validation.value_or("(closed without message?)");
    }

    TestFolder folder;
    FakeToolkit toolkit;
    AppModel app{toolkit.services()};
};

// Case names are matched exactly, so a lower-cased name finds nothing. The loop casts every
// integer from 0 through saveName, which covers all cases when the enumerators run contiguously
// from zero and saveName is last.
TEST_F(ValueSheetTest, NamesAndLayoutOfTheCases) {
    EXPECT_EQ(inversionInputNamed("Maximum Iteration"), InversionInput::iterations);
    EXPECT_FALSE(inversionInputNamed("maximum iteration"));
    for (int k = 0; k <= static_cast<int>(InversionInput::saveName); ++k) {
        const auto kind = static_cast<InversionInput>(k);
        EXPECT_EQ(inversionInputNamed(inversionInputName(kind)), kind);
    }
    ValueSheet electrode(InversionInput::electrode);
    electrode.load(app);
    EXPECT_EQ(electrode.value, "1");
    EXPECT_EQ(electrode.comparison, "=");
    // comparisonOptions are (label, symbol) pairs.
    EXPECT_EQ(electrode.comparisonOptions().back().first, "Equal to (=)");
    EXPECT_EQ(ValueSheet(InversionInput::filterDepth).comparisonOptions().back().second, "<");
    EXPECT_FALSE(ValueSheet(InversionInput::lambda).hasComparison());
    EXPECT_EQ(ValueSheet(InversionInput::initialRho).fieldTitle(), "Resistivity (blank = automatic)");
    EXPECT_EQ(ValueSheet(InversionInput::correction).note(), "Choose the reference data file after Apply.");

    // With no survey open, lambda pre-fills as "100.0" and iterations as "20".
    ValueSheet lambda(InversionInput::lambda);
    lambda.load(app);
    EXPECT_EQ(lambda.value, "100.0");
    ValueSheet iterations(InversionInput::iterations);
    iterations.load(app);
    EXPECT_EQ(iterations.value, "20");
}

// The bounds for append come from the 48-electrode survey. Accepted values accumulate in
// app.settings, so the checks after the loop see the last accepted value of each case. Examples: "
// 20 " is trimmed and accepted after "100" is rejected, "1e999" overflows to a non-finite value
// and is rejected, and a 64-byte name passes while 65 bytes or an embedded NUL fail.
TEST_F(ValueSheetTest, RejectionsAndAcceptedSettings) {
    open(wennerSurvey(48));
    const std::string negative = "Enter a finite, non-negative number.";
    const std::string positive = "The value must be greater than zero.";
    const std::string name = "Enter a name of up to 64 bytes without path separators.";
    struct Case {
        InversionInput kind;
        std::string text;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {InversionInput::append, "0", "Enter an integer from 1 to 48."},
        {InversionInput::append, "48.5", "Enter an integer from 1 to 48."},
        {InversionInput::iterations, "100", "Enter an integer from 1 to 99."},
        {InversionInput::iterations, " 20 ", std::nullopt},
        {InversionInput::divergence, "2.0", std::nullopt},
        {InversionInput::threshold, "-1", negative},
        {InversionInput::threshold, "inf", negative},
        {InversionInput::threshold, "1e999", negative},
        {InversionInput::threshold, "abc", negative},
        {InversionInput::threshold, "-0", std::nullopt},
        {InversionInput::target, "0", std::nullopt},
        {InversionInput::lambda, "0", positive},
        {InversionInput::acTolerance, "0", positive},
        {InversionInput::errorFloor, "0", positive},
        {InversionInput::lambda, "250", std::nullopt},
        {InversionInput::initialRho, "50", std::nullopt},
        {InversionInput::saveName, "a/b", name},
        {InversionInput::saveName, "a\\b", name},
        {InversionInput::saveName, std::string(65, 'x'), name},
        {InversionInput::saveName, std::string("a\0b", 3), name},
        {InversionInput::saveName, std::string(64, 'x'), std::nullopt},
    };
    // The streamed case name and text label any failing row.
    for (const Case& c : cases) {
        EXPECT_EQ(enter(c.kind, c.text), c.message) << inversionInputName(c.kind) << " '" << c.text << "'";
    }
    const SolverSettings& s = app.settings();
    EXPECT_EQ(s.iterations, 20);
    // "2.0" is accepted for the integer divergence and stored as 2.
    EXPECT_EQ(s.divergence, 2);
    EXPECT_EQ(s.threshold, 0.0);
    // "-0" is accepted but stored as positive zero.
    EXPECT_FALSE(std::signbit(s.threshold));
    EXPECT_EQ(s.target, 0.0);
    EXPECT_EQ(s.initialLambda, 250.0);
    EXPECT_EQ(s.initialResistivity, 50.0);
    EXPECT_EQ(s.saveName, std::string(64, 'x'));

    // Whitespace-only text for the initial resistivity empties the optional, which the field title
    // calls automatic. An empty save name is accepted and stored empty.
    EXPECT_EQ(enter(InversionInput::initialRho, "   "), std::nullopt);
    EXPECT_FALSE(app.settings().initialResistivity);
    EXPECT_EQ(enter(InversionInput::saveName, ""), std::nullopt);
    EXPECT_EQ(app.settings().saveName, "");

    // The corrected-error field is not trimmed.
    EXPECT_EQ(enter(InversionInput::flatten, "3", "", " 10"), "Corrected error must be positive.");
    // For the correction case, zero fails just as the untrimmed " 10" does for flatten.
    EXPECT_EQ(enter(InversionInput::correction, "3", "", "0"), "Corrected error must be positive.");

    // Cancel clears only the save name.
    app.settings.edit([](SolverSettings& st) { st.saveName = "run"; });
    // Cancel needs no load and works on a temporary sheet.
    ValueSheet(InversionInput::lambda).cancel(app);
    EXPECT_EQ(app.settings().saveName, "run");
    ValueSheet(InversionInput::saveName).cancel(app);
    EXPECT_EQ(app.settings().saveName, "");
}

// The sheet is never loaded, so apply works straight from the fields. The message is checked only
// after the second rejection, showing that validation holds the latest text only.
TEST_F(ValueSheetTest, ASecondRejectionReplacesTheFirstAndAValidValueCloses) {
    ValueSheet sheet(InversionInput::iterations);
    sheet.value = "0";
    EXPECT_FALSE(sheet.apply(app));
    sheet.value = "-5";
    EXPECT_FALSE(sheet.apply(app));
    EXPECT_EQ(sheet.validation, "Enter a finite, non-negative number.");
    sheet.value = "30";
    EXPECT_TRUE(sheet.apply(app));
    EXPECT_EQ(app.settings().iterations, 30);
}

TEST_F(ValueSheetTest, SurveyEditsAndDeferredCommands) {
    // With no survey, the electrode's upper bound is zero, so even "1" is rejected.
    EXPECT_EQ(enter(InversionInput::electrode, "1"), "Enter an integer from 1 to 0.");
    open(wennerSurvey(24));
    ValueSheet append(InversionInput::append);
    append.load(app);
    // For a 24-electrode survey, append pre-fills "13".
    EXPECT_EQ(append.value, "13");

    // ">" with 10 keeps the first ten electrodes and the readings using only them.
    const std::size_t before = app.active()->measurements.size();
    EXPECT_EQ(enter(InversionInput::electrode, "10", ">"), std::nullopt);
    const Survey& cut = *app.active();
    // Electrodes and topography are cut to the same count.
    EXPECT_EQ(cut.electrodes.size(), 10u);
    EXPECT_EQ(cut.topography.size(), 10u);
    EXPECT_LT(cut.measurements.size(), before);
    for (const Measurement& m : cut.measurements) {
        for (int e : m.electrodes) EXPECT_LT(e, 10);
    }

    // Error floor stores the setting even before it reaches the survey.
    EXPECT_EQ(enter(InversionInput::errorFloor, "4"), std::nullopt);
    EXPECT_EQ(app.settings().errorFloor, 4.0);

    // Append waits for the main thread's next turn.
    EXPECT_EQ(enter(InversionInput::append, "5"), std::nullopt);
    // The count is taken after apply, so the comparison isolates what draining the toolkit adds.
    const std::size_t readings = app.active()->measurements.size();
    toolkit.drain();  // the second-survey chooser is cancelled: nothing appended
    EXPECT_EQ(app.active()->measurements.size(), readings);
}

// Scaling alternate readings by 0.01 and 10 spreads the apparent resistivities widely. Filtering
// with "<" removes the readings below the cut, and every survivor must be at or above it.
TEST_F(ValueSheetTest, FilterByValueKeepsTheOtherSide) {
    Survey survey = wennerSurvey(12);
    for (std::size_t k = 0; k < survey.measurements.size(); ++k) {
        survey.measurements[k].resistance *= (k % 2 == 0) ? 0.01 : 10.0;
    }
    open(survey);
    std::vector<double> rhoa;
    for (const Measurement& m : app.active()->measurements) rhoa.push_back(app.active()->apparent(m));
    // Twice the smallest value guarantees at least the minimum reading falls below the cut and is
    // removed.
    const double cut = *std::min_element(rhoa.begin(), rhoa.end()) * 2;
    EXPECT_EQ(enter(InversionInput::filterValue, text::shortest(cut), "<"), std::nullopt);
    for (const Measurement& m : app.active()->measurements) EXPECT_GE(app.active()->apparent(m), cut);
}

}  // namespace
}  // namespace orvel::app::testing
