/*
 * Holds the settings sheet's conversions between field text and numbers, and its edits of solver
 * and plot settings on the AppModel. CloseCheck decides whether Done may close the sheet. A
 * non-empty list of entries not taken blocks the first attempt. An identical list on the next
 * attempt lets the sheet close.
 */
#include "orvel/app/SettingsSheet.hpp"

#include <charconv>

#include "orvel/Text.hpp"
#include "orvel/app/AppModel.hpp"

namespace orvel::app::SettingsSheet {

// An unset value shows as empty text.
std::string initialResistivityText(const std::optional<double>& value) {
    return value ? text::shortest(*value) : std::string();
}

std::optional<double> initialResistivityFromText(const std::string& text) { return text::parseNumber(text); }

void setFixedLambda(AppModel& app, bool fixed) {
    app.settings.edit([fixed](SolverSettings& s) {
        s.fixedLambda = fixed;
        // Turning fixed lambda on also sets divergence to 3, in the same edit. Turning it off
        // leaves divergence as it is.
        if (fixed) s.divergence = 3;
    });
}

// The ratio and the cleared aspectAutomatic flag go in through two separate setPlot calls. The
// second call starts from plot() read again, so it builds on whatever the first one stored.
void setPlotHeightRatio(AppModel& app, double ratio) {
    PlotOptions options = app.plot();
    options.aspect = ratio;
    app.setPlot(options);
    options = app.plot();
    options.aspectAutomatic = false;
    app.setPlot(options);
}

// Accepts one optional sign followed by at least one ASCII digit. "", "+", " 1", "1.0" and "1e3"
// are all refused.
bool isWholeNumberText(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::int64_t> integerFromText(const std::string& text) {
    if (!isWholeNumberText(text)) return std::nullopt;
    std::string_view digits = text;
    // from_chars does not accept a leading '+', so it is dropped here; a '-' stays and is parsed.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A digit string too long for int64 makes from_chars report an error, so the result is nullopt
    // rather than a wrapped value.
    if (failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// An empty list closes at once. A non-empty list is remembered and refuses the close. Passing the
// same list again closes and forgets it. A changed list is remembered afresh and refuses again.
bool CloseCheck::mayClose(const std::vector<EntryNotTaken>& notTaken) {
    if (notTaken.empty() || stopped(notTaken)) {
        told_.reset();
        return true;
    }
    told_ = notTaken;
    return false;
}

bool CloseCheck::stopped(const std::vector<EntryNotTaken>& notTaken) const {
    // Holds only when something was remembered and the current non-empty list equals it entry for
    // entry.
    return told_ && !notTaken.empty() && *told_ == notTaken;
}

std::string notTakenNote(const std::vector<EntryNotTaken>& notTaken, bool stopped) {
    if (notTaken.empty()) return {};
    // Each entry adds its own line of field, quoted text and reason. The closing hint is added
    // only when stopped is true.
    std::string note = notTaken.size() == 1 ? "This entry was not taken:" : "These entries were not taken:";
    for (const EntryNotTaken& entry : notTaken) {
        note += "\n" + entry.field + " “" + entry.text + "”: " + entry.reason;
    }
    if (stopped) note += "\nCorrect them, or press Done again to close without them.";
    return note;
}

}  // namespace orvel::app::SettingsSheet
