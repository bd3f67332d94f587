#include "core/base/ascii_prelambda.hpp"

#include "core/base/fixed_format_io.hpp"
#include "core/base/string_utility.hpp"

namespace ascii_prelambda {

void read_prelambda_file(std::string_view prelambda_file, Array1<double>& prelambda, std::int32_t& nprelambda) {
    using string_utility::fixed_text;
    fixed_format_io::InputFile in(fixed_text(prelambda_file, 100));

    const std::string first = fixed_text(in.record(), 100);
    const auto colon = first.find(':');
    const std::string part = colon == std::string::npos ? first : first.substr(colon + 1);
    std::int32_t n = 0;
    if (fixed_format_io::read_list(part, {n}) != fixed_format_io::ReadStatus::ok || n < 0)
        in.fail("no count of lambda values in \"" + first + "\"");

    prelambda.deallocate();
    prelambda.allocate(n);
    for (std::int32_t k = 1; k <= n; ++k) in.read({prelambda(k)});
    nprelambda = n;
}

}  // namespace ascii_prelambda
