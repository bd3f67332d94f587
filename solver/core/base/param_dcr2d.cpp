/*
 * Turns the survey's keywords (array, measurement, position kind, IP, approximation) into codes
 * and codes back into names, gives the per-array-code counts from fixed tables, and holds the
 * run's shared settings. The keyword lookups first drop trailing blanks only, so the text must
 * otherwise match exactly. Unknown text or codes fall to a fixed fallback (0, -1, "unknown", "no"
 * or nullopt) rather than failing.
 */
#include "core/base/param_dcr2d.hpp"

#include <array>

#include "core/base/string_utility.hpp"

namespace param_dcr2d {

// A function-local static: the one Settings of the process, built on first call; callers restore
// defaults with reset().
Settings& state() {
    static Settings s;
    return s;
}

const Array1<double> zs_default = {0.0,    0.2,    0.4,    0.6,    0.8,    1.0,    1.35,   1.735,
                                   2.159,  2.624,  3.137,  3.7,    4.546,  5.814,  7.717,  10.57,
                                   14.851, 21.271, 30.902, 45.349, 67.019, 99.523, 148.28, 221.415};

namespace {

// The three tables are indexed by code minus one; a 0 entry marks a code without an entry.
constexpr std::array<std::int32_t, 15> nelec_table = {4, 2, 4, 4, 4, 3, 4, 4, 0, 0, 4, 4, 4, 0, 4};
constexpr std::array<std::int32_t, 15> celec_table = {2, 1, 2, 2, 2, 1, 2, 2, 0, 0, 2, 2, 2, 0, 2};
constexpr std::array<std::int32_t, 15> ncol_table = {3, 3, 4, 0, 0, 3, 4, 3, 0, 0, 0, 0, 0, 0, 0};

// The range check keeps any code from indexing past the table: code 3 reads table[2], while codes
// 0 and 16 give 0.
std::int32_t lookup(const std::array<std::int32_t, 15>& table, std::int32_t code) {
    return code >= 1 && code <= 15 ? table[static_cast<std::size_t>(code - 1)] : 0;
}

// Only trailing blanks go, so "dd " matches "dd" while " dd" matches nothing.
std::string_view key(std::string_view text) { return string_utility::trim_trailing(text); }

}  // namespace

std::int32_t nelec(std::int32_t code) { return lookup(nelec_table, code); }
std::int32_t celec(std::int32_t code) { return lookup(celec_table, code); }
std::int32_t ncol4res2d(std::int32_t code) { return lookup(ncol_table, code); }

std::int32_t get_arraytype(std::string_view configure) {
    const auto k = key(configure);
    if (k == "wa" || k == "wenner" || k == "wenner-alpha") return 1;
    if (k == "dd" || k == "dipole-dipole") return 3;
    if (k == "ws" || k == "wenner-schlumberger") return 7;
    if (k == "gd" || k == "gradient") return 15;
    return 0;
}

// Returns -1 for unknown text, because 0 already means resistivity.
std::int32_t get_measure_index(std::string_view measuretype) {
    const auto k = key(measuretype);
    if (k == "resistivity") return 0;
    if (k == "resistance") return 1;
    return -1;
}

std::int32_t get_position_type_index(std::string_view position_type) {
    const auto k = key(position_type);
    if (k == "th" || k == "true horizon") return 1;
    if (k == "as" || k == "along surface") return 2;
    return 0;
}

std::int32_t get_ip_include_index(std::string_view ip_include) { return key(ip_include) == "yes" ? 1 : 0; }

std::string get_configuration(std::int32_t code) {
    switch (code) {
        case 1:
            return "wenner-alpha";
        case 2:
            return "pole-pole";
        case 3:
            return "dipole-dipole";
        case 4:
            return "wenner-beta";
        case 5:
            return "wenner-gamma";
        case 6:
            return "pole-dipole";
        case 7:
            return "wenner-schlumberger";
        case 8:
            return "equatorial";
        case 15:
            return "gradient";
        default:
            return "unknown";
    }
}

std::string get_measure_type(std::int32_t index) {
    return index == 0 ? "resistivity" : index == 1 ? "resistance" : "unknown";
}

std::string get_position_type(std::int32_t index) {
    return index == 1 ? "true horizon" : index == 2 ? "along surface" : "unknown";
}

// The only lookup here that also lower-cases, after trimming, so "FE " gives fe.
std::optional<Approximation> get_approximation(std::string_view code) {
    const std::string word = string_utility::strlowcase(key(code));
    if (word == "fd") return Approximation::fd;
    if (word == "fe") return Approximation::fe;
    if (word == "hy") return Approximation::hy;
    return std::nullopt;
}

// Any index but 1, an unknown one included, gives "no".
std::string get_ip_include(std::int32_t index) { return index == 1 ? "yes" : "no"; }

}  // namespace param_dcr2d
