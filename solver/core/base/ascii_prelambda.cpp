/*
 * Reads a lambda schedule: the count from the first line, then one value per following record
 * through read_row, each refused beyond max_exponent before it is kept. The values gather in a
 * vector and are handed to prelambda and nprelambda together after all n have been read.
 */
#include "core/base/ascii_prelambda.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/fixed_format_io.hpp"
#include "core/base/string_utility.hpp"

namespace ascii_prelambda {

namespace {

// Bound on each value's magnitude: 10 to the power 300 is still a finite double, and 10 to the
// power -300 is still above zero.
constexpr double max_exponent = 300.0;

}  // namespace

void read_prelambda_file(std::string_view prelambda_file, Array1<double>& prelambda, std::int32_t& nprelambda) {
    using string_utility::fixed_text;
    fixed_format_io::InputFile in(fixed_text(prelambda_file, 100));

    const std::string first = fixed_text(in.record(), 100);
    const auto colon = first.find(':');
    // Example: "nlambda: 3" leaves " 3" to be read; a first line "3" with no colon is read whole.
    const std::string part = colon == std::string::npos ? first : first.substr(colon + 1);
    std::int32_t n = 0;
    if (fixed_format_io::read_list(part, {n}) != fixed_format_io::ReadStatus::ok || n < 0)
        in.fail("no count of lambda values in \"" + first + "\"");

    std::vector<double> lambdas;
    for (std::int32_t k = 1; k <= n; ++k) {
        double lambda = 0.0;
        in.read_row({lambda}, k, n, 1, "lambda values");
        // Each value is the base-10 logarithm of a lambda: beyond these powers
        // the lambda is no number or zero, and the update none.
        if (!(std::fabs(lambda) <= max_exponent)) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%g", lambda);
            in.fail(std::string("lambda exponent ") + shown + " lies beyond +-300: 10 to that power is no lambda");
        }
        lambdas.push_back(lambda);
    }
    // A count of 0 leaves the loop unrun and gives an empty prelambda with nprelambda 0.
    prelambda = Array1<double>(lambdas);
    nprelambda = n;
}

}  // namespace ascii_prelambda
