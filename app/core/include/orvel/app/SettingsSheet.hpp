#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The number fields of the forms: a decimal field's value, or none when the
// text does not read as a finite number (the field then keeps its value).
std::optional<double> decimalFromText(const std::string& text);
// A whole-number field's value; none for anything else.
std::optional<std::int64_t> integerFromText(const std::string& text);

// The whole numbers an integer field takes and what it says to anything else
// that reads as a whole number.
struct IntegerRange {
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::string message;
};
// Every value the stored int holds ("Maximum iterations", "CPU threads" …).
IntegerRange storedIntRange();
// "Label every electrodes": the same range as the plot menu's "Label Every".
IntegerRange electrodeIntervalRange();

// The field's value when the text is a whole number in the range.
std::optional<std::int64_t> integerInRange(const std::string& text, const IntegerRange& range);
// The range's message when the text is a whole number outside the range (so
// large that no integer holds it included); none otherwise.
std::optional<std::string> integerRefusal(const std::string& text, const IntegerRange& range);

}  // namespace SettingsSheet

}  // namespace orvel::app
