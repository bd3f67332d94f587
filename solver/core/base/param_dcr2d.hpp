#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/array1.hpp"

// Vocabulary of the two-dimensional DC resistivity survey: array codes and
// their electrode counts, measurement and electrode-position kinds, the air
// resistivity and the default vertical layering.
//
// Keyword lookups match exactly and case-sensitively on the text without its
// trailing blanks (leading blanks count); callers lower-case first when they
// need to.
namespace param_dcr2d {

// Settings of the run that more than one module reads.
struct Settings {
    // Resistivity (ohm-m) of air cells; the hybrid mesh and the prior model
    // may change it during a calculation.
    double airresist = 1.0e6;
    // Horizontal grid setting for the automatic model grid ("-nx").
    std::int32_t nxgrid = 2;

    void reset() { *this = Settings{}; }

    // Cell columns per electrode spacing of the automatic grid where the
    // ground has relief: half as many again as on level ground. The surface
    // crosses the cells as a staircase, one cell row per column; two columns
    // a spacing cannot carry a hill or centimetre steps between pegs.
    std::int32_t relief_columns() const { return nxgrid + nxgrid / 2; }
};

Settings& state();

// Method of the forward solve ("-approx"): finite differences on the whole
// grid, finite elements on the whole grid, or the hybrid of finite differences
// with finite-element cells along the topography on the ground nodes.
enum class Approximation { fd, fe, hy };

// The approximation named by the text without its trailing blanks, in any
// case ("fd", "FE", "hy "); nullopt for any other text.
std::optional<Approximation> get_approximation(std::string_view code);

// Normalised depths of the default vertical layering, top down, zs_default(1..24).
extern const Array1<double> zs_default;

// Per array code (1..15): electrodes per measurement, current electrodes and
// data columns of a conventional DAT line. Codes without an entry, and codes
// outside 1..15, give 0.
std::int32_t nelec(std::int32_t code);
std::int32_t celec(std::int32_t code);
std::int32_t ncol4res2d(std::int32_t code);

// "wa"/"wenner"/"wenner-alpha" 1, "dd"/"dipole-dipole" 3,
// "ws"/"wenner-schlumberger" 7, "gd"/"gradient" 15, anything else 0.
std::int32_t get_arraytype(std::string_view configure);
// "resistivity" 0, "resistance" 1, anything else -1.
std::int32_t get_measure_index(std::string_view measuretype);
// "th"/"true horizon" 1, "as"/"along surface" 2, anything else 0.
std::int32_t get_position_type_index(std::string_view position_type);
// "yes" 1, anything else 0.
std::int32_t get_ip_include_index(std::string_view ip_include);

// Reverse lookups (texts without trailing blanks): the array name or
// "unknown"; "resistivity"/"resistance"/"unknown"; "true horizon"/
// "along surface"/"unknown"; "yes"/"no".
std::string get_configuration(std::int32_t code);
std::string get_measure_type(std::int32_t index);
std::string get_position_type(std::int32_t index);
std::string get_ip_include(std::int32_t index);

}  // namespace param_dcr2d
