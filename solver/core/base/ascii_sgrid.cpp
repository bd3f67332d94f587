#include "core/base/ascii_sgrid.hpp"

#include <cstdint>
#include <vector>

#include "core/base/constants.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/string_utility.hpp"

namespace ascii_sgrid {

void read_sgrid_dcr2d(std::string_view sgrid_file, Array1<double>& sgrid) {
    using string_utility::fixed_text;
    fixed_format_io::InputFile in(fixed_text(sgrid_file, 256));

    sgrid.deallocate();
    const std::string first = fixed_text(in.record(), 100);
    const auto colon = first.find(':');
    const std::string part = colon == std::string::npos ? first : first.substr(colon + 1);
    if (part.find_first_not_of(" \t\r") == std::string::npos) return;

    std::int32_t n = 0;
    if (fixed_format_io::read_list(part, {n}) != fixed_format_io::ReadStatus::ok || n < 0)
        in.fail("no count of depths in \"" + first + "\"");
    std::vector<double> depths;
    for (std::int32_t k = 1; k <= n; ++k) {
        double depth = 0.0;
        in.read_row({depth}, k, n, 1, "depths");
        if (const auto far = constants::position_fault(depth, "depth")) in.fail(*far);
        // Depths count down from the surface: one above it, or one that does
        // not lie below the one before, is a slip of sign or order, and the
        // grid built from it would not be the one the file meant.
        if (depth < 0.0) in.fail("depth " + constants::shown(depth) + " lies above the surface (depths start at 0)");
        if (!depths.empty() && !(depth > depths.back()))
            in.fail("depth " + constants::shown(depth) + " does not lie below the depth " +
                    constants::shown(depths.back()) + " before it (depths increase from 0)");
        depths.push_back(depth);
    }
    sgrid = Array1<double>(depths);
}

}  // namespace ascii_sgrid
