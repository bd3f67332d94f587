/*
 * Runs the one-value dialog for each inversion input. The names table gives each InversionInput
 * its display name both ways. load fills value, and for electrode also comparison, from the
 * current settings or from fixed defaults. apply trims and checks the text and writes the message
 * into validation when it returns false. Otherwise it writes one SolverSettings field, filters the
 * data, edits the active survey, or posts a data operation to the AppModel. cancel only resets a
 * save name.
 */
#include "orvel/app/ValueSheet.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "orvel/DataTools.hpp"
#include "orvel/Text.hpp"

namespace orvel::app {

namespace {

// Both lookups scan this table in order and return the first match. A kind or name not listed
// gives an empty view or nullopt.
constexpr std::array<std::pair<InversionInput, std::string_view>, 15> names = {{
    {InversionInput::append, "Append File"},
    {InversionInput::correction, "Automatic Correction"},
    {InversionInput::filterValue, "Filter Data with value"},
    {InversionInput::electrode, "Remove Electrode"},
    {InversionInput::errorFloor, "Set Error Floor"},
    {InversionInput::filterDepth, "Filter Data with zpos"},
    {InversionInput::flatten, "Flatten Data"},
    {InversionInput::initialRho, "Initial Resistivity"},
    {InversionInput::lambda, "Initial Value"},
    {InversionInput::divergence, "Maximum Diverge"},
    {InversionInput::iterations, "Maximum Iteration"},
    {InversionInput::target, "Target"},
    {InversionInput::threshold, "Time Lapse Threshold"},
    {InversionInput::acTolerance, "AC Tolerance"},
    {InversionInput::saveName, "Save Name"},
}};

// With no active survey the count is 0, so apply then refuses every append and electrode value.
int electrodeCount(const AppModel& app) {
    const Survey* survey = app.active();
    return survey ? static_cast<int>(survey->electrodes.size()) : 0;
}

// The member pointer lets one helper write a SolverSettings field of any type through
// settings.edit.
template <class T>
void setSetting(AppModel& app, T SolverSettings::*field, T value) {
    app.settings.edit([&](SolverSettings& settings) { settings.*field = std::move(value); });
}

}  // namespace

std::string_view inversionInputName(InversionInput kind) {
    for (const auto& [k, name] : names) {
        if (k == kind) return name;
    }
    return {};
}

std::optional<InversionInput> inversionInputNamed(std::string_view name) {
    for (const auto& [k, n] : names) {
        if (n == name) return k;
    }
    return std::nullopt;
}

bool ValueSheet::hasComparison() const {
    // Only the value filter, the depth filter and electrode removal offer a comparison choice.
    return kind == InversionInput::filterValue || kind == InversionInput::electrode ||
           kind == InversionInput::filterDepth;
}

std::vector<std::pair<std::string, std::string>> ValueSheet::comparisonOptions() const {
    if (!hasComparison()) return {};
    // Electrodes compare with > or =; both filters compare with > or <.
    if (kind == InversionInput::electrode) return {{"Greater than (>)", ">"}, {"Equal to (=)", "="}};
    return {{"Greater than (>)", ">"}, {"Less than (<)", "<"}};
}

bool ValueSheet::hasCorrectedError() const {
    return kind == InversionInput::correction || kind == InversionInput::flatten;
}

std::string ValueSheet::fieldTitle() const {
    switch (kind) {
        case InversionInput::correction:
        case InversionInput::flatten:
            return "Tolerance";
        case InversionInput::append:
            return "First electrode of appended data";
        case InversionInput::initialRho:
            return "Resistivity (blank = automatic)";
        default:
            return title();
    }
}

std::string ValueSheet::note() const {
    return kind == InversionInput::correction ? "Choose the reference data file after Apply." : "";
}

void ValueSheet::load(const AppModel& app) {
    // Whole strings, not character literals, are assigned: GCC 12 warns
    // wrongly (-Wrestrict) about the copy of a literal into a string here.
    using namespace std::string_literals;
    const SolverSettings& s = app.settings();
    switch (kind) {
        case InversionInput::append:
            // The default append position is half the electrode count plus one: 24 electrodes give
            // "13", none gives "1".
            value = std::to_string(electrodeCount(app) / 2 + 1);
            break;
        case InversionInput::correction:
        case InversionInput::flatten:
            value = "3"s;
            break;
        case InversionInput::filterValue:
        case InversionInput::filterDepth:
            value = "0"s;
            break;
        case InversionInput::electrode:
            value = "1"s;
            comparison = "="s;
            break;
        case InversionInput::errorFloor:
            value = text::shortest(s.errorFloor);
            break;
        case InversionInput::initialRho:
            // An unset initial resistivity shows blank, which apply takes back as unset.
            value = s.initialResistivity ? text::shortest(*s.initialResistivity) : "";
            break;
        case InversionInput::lambda:
            value = text::shortest(s.initialLambda);
            break;
        case InversionInput::divergence:
            value = std::to_string(s.divergence);
            break;
        case InversionInput::iterations:
            value = std::to_string(s.iterations);
            break;
        case InversionInput::target:
            value = text::shortest(s.target);
            break;
        case InversionInput::threshold:
            value = text::shortest(s.threshold);
            break;
        case InversionInput::acTolerance:
            value = text::shortest(s.acTolerance);
            break;
        case InversionInput::saveName:
            value = s.saveName;
            break;
    }
}

void ValueSheet::cancel(AppModel& app) const {
    // Dismissing the save-name sheet clears the stored name; every other kind leaves the settings
    // untouched.
    if (kind == InversionInput::saveName) setSetting(app, &SolverSettings::saveName, std::string());
}

bool ValueSheet::apply(AppModel& app) {
    const std::string t = text::trim(value);
    // A blank initial resistivity is handled before parsing, which would otherwise refuse empty
    // text.
    if (kind == InversionInput::initialRho && t.empty()) {
        setSetting(app, &SolverSettings::initialResistivity, std::optional<double>());
        return true;
    }
    if (kind == InversionInput::saveName) {
        // The explicit length 3 keeps the NUL in the set of refused characters; a plain literal
        // would end before it. The name is limited to 64 bytes and may not contain '/', '\\' or
        // NUL.
        if (t.size() > 64 || t.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
            validation = "Enter a name of up to 64 bytes without path separators.";
            return false;
        }
        setSetting(app, &SolverSettings::saveName, t);
        return true;
    }

    const std::optional<double> parsed = text::parseNumber(t);
    // Non-numbers, NaN, infinities and negatives are refused for every remaining kind.
    if (!parsed || !std::isfinite(*parsed) || *parsed < 0) {
        validation = "Enter a finite, non-negative number.";
        return false;
    }
    // Negative zero passes the check above and is stored as plain 0.0.
    const double v = *parsed == 0 ? 0.0 : *parsed;  // -0 counts as zero

    std::optional<int> limit;
    if (kind == InversionInput::append || kind == InversionInput::electrode) limit = electrodeCount(app);
    if (kind == InversionInput::divergence || kind == InversionInput::iterations) limit = 99;
    // Electrode kinds take an integer from 1 to the electrode count, and divergence and iterations
    // take one from 1 to 99. Example: with 12 electrodes, both 12.5 and 13 are refused.
    if (limit && (v != std::floor(v) || v < 1 || v > *limit)) {
        validation = "Enter an integer from 1 to " + std::to_string(*limit) + ".";
        return false;
    }

    switch (kind) {
        case InversionInput::correction:
        case InversionInput::errorFloor:
        case InversionInput::flatten:
        case InversionInput::initialRho:
        case InversionInput::lambda:
        case InversionInput::acTolerance:
            // These kinds must be strictly positive. Filters, target and threshold may be 0, and
            // the integer kinds are already at least 1.
            if (v == 0) {
                validation = "The value must be greater than zero.";
                return false;
            }
            break;
        default:
            break;
    }

    double c = 0;
    // Correction and flatten also need a positive, finite corrected error from the second field.
    if (hasCorrectedError()) {
        const std::optional<double> error = text::parseNumber(correctedError);
        if (!error || !std::isfinite(*error) || *error <= 0) {
            validation = "Corrected error must be positive.";
            return false;
        }
        c = *error;
    }

    const double infinity = std::numeric_limits<double>::infinity();
    AppModel* model = &app;
    switch (kind) {
        case InversionInput::append: {
            const int first = static_cast<int>(v);
            // Append, correct and flatten are posted to run later, with a raw pointer to the
            // model, so app must still exist when the task runs.
            app.post([model, first] { model->appendData(first); });
            break;
        }
        case InversionInput::correction:
            app.post([model, v, c] { model->correctData(v, c); });
            break;
        case InversionInput::flatten:
            app.post([model, v, c] { model->flattenData(v, c); });
            break;
        case InversionInput::filterValue:
            // "<" passes v as the lower bound with +∞ above it. Any other comparison passes −∞ up
            // to v.
            if (comparison == "<") {
                app.filter(v, infinity);
            } else {
                app.filter(-infinity, v);
            }
            break;
        case InversionInput::filterDepth:
            if (comparison == "<") {
                app.filterDepth(v, infinity);
            } else {
                app.filterDepth(-infinity, v);
            }
            break;
        case InversionInput::electrode: {
            const int n = static_cast<int>(v);
            // "=" calls removeElectrode with the entered number. Any other comparison keeps only
            // the first n electrodes of the active survey.
            if (comparison == "=") {
                app.removeElectrode(n);
            } else {
                app.editActive(false, [n](Survey& survey) { keepFirstElectrodes(survey, n); });
            }
            break;
        }
        case InversionInput::errorFloor:
            setSetting(app, &SolverSettings::errorFloor, v);
            // The floor is stored in the settings and then also passed to app.errorFloor.
            app.errorFloor(v);
            break;
        case InversionInput::initialRho:
            setSetting(app, &SolverSettings::initialResistivity, std::optional<double>(v));
            break;
        case InversionInput::lambda:
            setSetting(app, &SolverSettings::initialLambda, v);
            break;
        case InversionInput::divergence:
            // v was checked to be a whole number from 1 to 99, so the cast is exact.
            setSetting(app, &SolverSettings::divergence, static_cast<std::int64_t>(v));
            break;
        case InversionInput::iterations:
            setSetting(app, &SolverSettings::iterations, static_cast<std::int64_t>(v));
            break;
        case InversionInput::target:
            setSetting(app, &SolverSettings::target, v);
            break;
        case InversionInput::threshold:
            setSetting(app, &SolverSettings::threshold, v);
            break;
        case InversionInput::acTolerance:
            setSetting(app, &SolverSettings::acTolerance, v);
            break;
        case InversionInput::saveName:
            // A save name has already been stored and returned above.
            break;
    }
    return true;
}

void keepFirstElectrodes(Survey& survey, int n) {
    // Drops every measurement that uses any electrode index of n or more. Example: with n = 3,
    // {0,1,2} stays and {0,1,3} goes.
    std::erase_if(survey.measurements, [n](const Measurement& m) {
        return std::any_of(m.electrodes.begin(), m.electrodes.end(), [n](int e) { return e >= n; });
    });
    // Only shrinks; an n at or above the count leaves the electrodes as they are.
    if (static_cast<int>(survey.electrodes.size()) > n) survey.electrodes.resize(static_cast<std::size_t>(n));
    // Topography copies the electrodes first. With alongSurface it becomes DataTools::horizontal
    // of them, and falls back to the copy if that throws.
    survey.topography = survey.electrodes;
    if (survey.alongSurface) {
        try {
            survey.topography = DataTools::horizontal(survey.electrodes);
        } catch (const std::exception&) {
            survey.topography = survey.electrodes;
        }
    }
}

}  // namespace orvel::app
