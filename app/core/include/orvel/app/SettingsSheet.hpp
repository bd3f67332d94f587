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

// A whole-number field's value: an optional sign and digits only, within 64
// bits; none for anything else.
std::optional<std::int64_t> integerFromText(const std::string& text);
// Whether the text is written as a whole number (an optional sign and
// digits), however large.
bool isWholeNumberText(const std::string& text);

}  // namespace SettingsSheet

}  // namespace orvel::app
