#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/base/array1.hpp"
#include "core/base/maths.hpp"

// The lookups shared by the transmitter and receiver dictionaries. Entries are
// scanned in order and compared exactly; the last matching entry wins, so the
// results stay those of a plain linear scan whatever the dictionary holds.
namespace dictionary_lookup {

// Coordinates 1-2 (which = 1) or 3-4 (any other which) of a location.
inline std::array<double, 2> pair_of(const std::array<double, 4>& location, std::int32_t which) {
    return which == 1 ? std::array<double, 2>{location[0], location[1]}
                      : std::array<double, 2>{location[2], location[3]};
}

// out = the selected pair of the last entry with that id, else NaN; true when
// both values were found.
template <class Entry>
bool id_to_position(const Array1<Entry>& dict, std::array<double, 2>& out, std::int32_t id, std::int32_t which) {
    out = {maths::nan_rsp(), maths::nan_rsp()};
    if (dict.allocated()) {
        for (std::ptrdiff_t i = 1; i <= dict.ubound(); ++i)
            if (dict(i).id == id) out = pair_of(dict(i).location, which);
    }
    return !std::isnan(out[0]) && !std::isnan(out[1]);
}

// The id of the last entry whose selected pair equals pos, 0 when none does.
template <class Entry>
std::int32_t position_to_id(const Array1<Entry>& dict, const std::array<double, 2>& pos, std::int32_t which) {
    std::int32_t found = 0;
    if (dict.allocated()) {
        for (std::ptrdiff_t i = 1; i <= dict.ubound(); ++i) {
            const auto p = pair_of(dict(i).location, which);
            if (pos[0] == p[0] && pos[1] == p[1]) found = dict(i).id;
        }
    }
    return found;
}

}  // namespace dictionary_lookup
