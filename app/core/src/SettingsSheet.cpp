#include "orvel/app/SettingsSheet.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "orvel/Text.hpp"
#include "orvel/app/AppModel.hpp"

namespace orvel::app::SettingsSheet {

std::string initialResistivityText(const std::optional<double>& value) {
    return value ? text::shortest(*value) : std::string();
}

std::optional<double> initialResistivityFromText(const std::string& text) { return text::parseNumber(text); }

void setFixedLambda(AppModel& app, bool fixed) {
    app.settings.edit([fixed](SolverSettings& s) {
        s.fixedLambda = fixed;
        if (fixed) s.divergence = 3;
    });
}

void setPlotHeightRatio(AppModel& app, double ratio) {
    PlotOptions options = app.plot();
    options.aspect = ratio;
    app.setPlot(options);
    options = app.plot();
    options.aspectAutomatic = false;
    app.setPlot(options);
}

std::optional<double> decimalFromText(const std::string& text) {
    const std::optional<double> value = text::parseNumber(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

namespace {

// A whole number's value, or none when it does not fit 64 bits; the text is
// not a whole number at all when the outer optional is empty.
std::optional<std::optional<std::int64_t>> wholeNumber(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || end != digits.data() + digits.size()) return std::nullopt;
    if (failure == std::errc::result_out_of_range) return std::optional<std::int64_t>();
    if (failure != std::errc()) return std::nullopt;
    return std::optional<std::int64_t>(value);
}

}  // namespace

std::optional<std::int64_t> integerFromText(const std::string& text) {
    const auto whole = wholeNumber(text);
    return whole ? *whole : std::nullopt;
}

IntegerRange storedIntRange() {
    constexpr std::int64_t low = std::numeric_limits<int>::min();
    constexpr std::int64_t high = std::numeric_limits<int>::max();
    return {low, high, "Enter an integer from " + std::to_string(low) + " to " + std::to_string(high) + "."};
}

IntegerRange electrodeIntervalRange() { return {1, 100000, "Enter an interval from 1 to 100000."}; }

std::optional<std::int64_t> integerInRange(const std::string& text, const IntegerRange& range) {
    const std::optional<std::int64_t> value = integerFromText(text);
    if (!value || *value < range.minimum || *value > range.maximum) return std::nullopt;
    return value;
}

std::optional<std::string> integerRefusal(const std::string& text, const IntegerRange& range) {
    const auto whole = wholeNumber(text);
    if (!whole || (*whole && **whole >= range.minimum && **whole <= range.maximum)) return std::nullopt;
    return range.message;
}

}  // namespace orvel::app::SettingsSheet
