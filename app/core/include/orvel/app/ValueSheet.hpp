#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvel/app/AppModel.hpp"
#include "orvel/app/InversionInput.hpp"

namespace orvel::app {

// The state and rules of one presentation of the one-value input sheet: what
// it shows, how it pre-fills its fields, and how "Apply" and "Cancel" check
// and apply the typed value. The toolkit's dialog only mirrors these fields.
struct ValueSheet {
    InversionInput kind;
    // The main field.
    std::string value;
    // The second field of the correction and flatten cases.
    std::string correctedError = "10";
    // The picker's selection: ">", "<" or "=".
    std::string comparison = ">";
    // The rejection message shown in the sheet.
    std::optional<std::string> validation;

    explicit ValueSheet(InversionInput kind) : kind(kind) {}

    // The sheet's title.
    std::string title() const { return std::string(inversionInputName(kind)); }
    // Whether the "Remove measurements" picker is shown, and its options as
    // (label, value) pairs in display order.
    bool hasComparison() const;
    std::vector<std::pair<std::string, std::string>> comparisonOptions() const;
    // The correction and flatten cases have a second field, "Corrected error (%)".
    bool hasCorrectedError() const;
    // The title of the main field.
    std::string fieldTitle() const;
    // An extra line under the fields; empty for none.
    std::string note() const;

    // Pre-fills the fields from the current state.
    void load(const AppModel& app);
    // Checks the text and applies it. True: the sheet closes (the commands of
    // append, correction and flatten are queued to run after it has closed);
    // false: validation holds the message and the sheet stays open.
    bool apply(AppModel& app);
    // "Cancel": clears the save name for the save-name case; changes nothing else.
    void cancel(AppModel& app) const;
};

// The cut-off edit of "Remove Electrode" with ">": keeps the first n electrodes
// and the measurements that use only them.
void keepFirstElectrodes(Survey& survey, int n);

}  // namespace orvel::app
