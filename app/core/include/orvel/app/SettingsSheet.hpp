#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvel/SolverSettings.hpp"

namespace orvel::app {

class AppModel;

// The bindings of the settings sheet's fields that are more than "write the
// one field".
namespace SettingsSheet {

// The initial-resistivity field: empty for automatic, else the shortest decimal form.
std::string initialResistivityText(const std::optional<double>& value);
// Whatever reads as a number is stored; anything else (blank included) means automatic.
std::optional<double> initialResistivityFromText(const std::string& text);

// "Fixed lambda": turning it on also sets the maximum divergence to 3.
void setFixedLambda(AppModel& app, bool fixed);

// "Plot height ratio": the ratio and, in a second write, automatic aspect off.
void setPlotHeightRatio(AppModel& app, double ratio);

// A whole-number field's value: an optional sign and digits only, within 64
// bits; none for anything else.
std::optional<std::int64_t> integerFromText(const std::string& text);
// Whether the text is written as a whole number (an optional sign and
// digits), however large.
bool isWholeNumberText(const std::string& text);

// An entry of a number field that was not taken: the field's label, the text
// left in it and why it was not taken.
struct EntryNotTaken {
    std::string field;
    std::string text;
    std::string reason;

    bool operator==(const EntryNotTaken&) const = default;
};

// Closing the sheet ("Done", Escape) while entries were not taken: the first
// attempt keeps the sheet open on the first of them and the note names them
// all; closing again with the same entries leaves them, the user having been
// told. With every entry taken the sheet closes at once.
class CloseCheck {
public:
    bool mayClose(const std::vector<EntryNotTaken>& notTaken);
    // Whether a close was just refused over exactly these entries.
    bool stopped(const std::vector<EntryNotTaken>& notTaken) const;

private:
    std::optional<std::vector<EntryNotTaken>> told_;
};

// The sheet's note on the entries not taken, one line each (empty when there
// are none); after a refused close it also says how to close without them.
std::string notTakenNote(const std::vector<EntryNotTaken>& notTaken, bool stopped);

}  // namespace SettingsSheet

}  // namespace orvel::app
