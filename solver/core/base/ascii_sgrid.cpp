#include "core/base/ascii_sgrid.hpp"

#include <cstdint>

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
    sgrid.allocate(n);
    for (std::int32_t k = 1; k <= n; ++k) {
        in.read({sgrid(k)});
        if (const auto far = constants::position_fault(sgrid(k), "depth")) in.fail(*far);
    }
}

}  // namespace ascii_sgrid
