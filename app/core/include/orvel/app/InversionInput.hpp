#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::app {

// The purposes of the one-value input sheet. The name of a case is the sheet's
// title and the text it is known by.
enum class InversionInput {
    append,
    correction,
    filterValue,
    electrode,
    errorFloor,
    filterDepth,
    flatten,
    initialRho,
    lambda,
    divergence,
    iterations,
    target,
    threshold,
    acTolerance,
    saveName,
};

// "Append File", "Automatic Correction", ... "Save Name".
std::string_view inversionInputName(InversionInput kind);
// The case with that name; none for any other text.
std::optional<InversionInput> inversionInputNamed(std::string_view name);

}  // namespace orvel::app
