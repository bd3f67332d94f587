/*
 * Applies one option/value pair to the solver's option record: the lower-cased option name selects
 * a field, text options store the trimmed value, numeric ones are read in free format and word
 * options compare the lower-cased value. Some options set two fields, so the order of calls
 * matters: "-m" sets both the prior and the initial model and a later "-m0" or "-mi" replaces one
 * of them, and "-prelambda" also fixes lambda.
 */
#include "core/base/arg_reader.hpp"

#include <cmath>

#include "core/base/fatal.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/string_utility.hpp"

namespace arg_reader {

namespace {

using string_utility::fixed_text;
using string_utility::strlowcase;

// Width every option name and value is cut to, including the text handed to the number reader.
constexpr std::size_t text_width = 256;

[[noreturn]] void bad_value(std::string_view option, std::string_view value) {
    fatal_stop("Invalid value for option " + std::string(option) + ": \"" + fixed_text(value, text_width) + "\"");
}

// The first free-format value of the text into `field`. False when a null
// value (leading comma or slash) leaves the field as it is.
template <class T>
bool read_value(T& field, std::string_view option, std::string_view value) {
    // The copy starts from the field's current value, so a null value, from which read_list
    // assigns nothing, leaves the field unchanged.
    T v = field;
    std::size_t assigned = 0;
    if (fixed_format_io::read_list(value.substr(0, std::min(value.size(), text_width)), {v}, nullptr, &assigned) !=
        fixed_format_io::ReadStatus::ok)
        bad_value(option, value);
    field = v;
    // Callers such as "-lambda" use this to act only on a value that was really read.
    return assigned == 1;
}

// "yes" -> 1, "no" -> 0, anything else leaves the flag.
void read_yes_no(std::int32_t& flag, std::string_view value) {
    // The whole lower-cased value must match: "YES" sets 1, "y" changes nothing.
    const std::string word = strlowcase(fixed_text(value, text_width));
    if (word == "yes") flag = 1;
    if (word == "no") flag = 0;
}

}  // namespace

void arg_reader_orveltomo2d(Arg_info& info, std::string_view option, std::string_view value) {
    const std::string name = strlowcase(fixed_text(option, text_width));
    const std::string text = fixed_text(value, text_width);
    const std::string word = strlowcase(text);

    if (name == "-d") {
        info.d = text;
    } else if (name == "-e") {
        info.e = text;
    } else if (name == "-r") {
        info.r = text;
    } else if (name == "-m") {
        info.m = text;
        info.mi = info.m;
    } else if (name == "-m0") {
        info.m = text;
    } else if (name == "-mi") {
        info.mi = text;
    } else if (name == "-np") {
        read_value(info.np, name, value);
    } else if (name == "-nx") {
        read_value(info.nx, name, value);
    } else if (name == "-initial_rho") {
        read_value(info.initial_rho, name, value);
    } else if (name == "-update") {
        info.update = text;
    } else if (name == "-timelapse") {
        if (word == "cascaded") info.timelapse = 1;
        if (word == "difference") info.timelapse = 2;
    } else if (name == "-d0") {
        info.d0 = text;
    } else if (name == "-r0") {
        info.r0 = text;
    } else if (name == "-diffusion") {
        read_value(info.diffusion, name, value);
    } else if (name == "-jacobian") {
        // Starts from the current setting so a null value keeps it; the result is upper-cased and
        // cut to 10 characters, so "full" gives "FULL".
        std::string w = info.jacobian;
        read_value(w, name, value);
        info.jacobian = string_utility::strupcase(fixed_text(w, 10));
    } else if (name == "-lambda") {
        double lambda = 0.0;
        // Stored as a power of ten: 100 gives 2.
        if (read_value(lambda, name, value)) info.lambda = std::log10(lambda);
    } else if (name == "-msub") {
        read_yes_no(info.msub, value);
    } else if (name == "-z_criteria") {
        read_value(info.z_criteria, name, value);
    } else if (name == "-target") {
        read_value(info.target, name, value);
    } else if (name == "-approx") {
        std::string w;
        // Only the first two characters choose the method; a null value leaves approx as it was.
        if (read_value(w, name, value)) info.approx = param_dcr2d::get_approximation(fixed_text(w, 2));
    } else if (name == "-minlambda") {
        read_value(info.minlambda, name, value);
    } else if (name == "-espacing") {
        read_value(info.espacing, name, value);
    } else if (name == "-sgrid") {
        info.sgrid = text;
    } else if (name == "-fixlambda") {
        read_yes_no(info.fixlambda, value);
    } else if (name == "-maxiter") {
        read_value(info.maxiter, name, value);
    } else if (name == "-prelambda") {
        info.prelambda = text;
        // A later "-fixlambda no" can still clear this.
        info.fixlambda = 1;
    } else if (name == "-ndiverge") {
        read_value(info.ndiverge, name, value);
    } else if (name == "-pci") {
        read_yes_no(info.pci, value);
    } else if (name == "-pcisign") {
        // Other words leave pcisign unchanged.
        if (word == "plus") info.pcisign = 1;
        if (word == "minus") info.pcisign = 0;
    } else if (name == "-rmtemp") {
        read_yes_no(info.rmtemp, value);
    } else if (name == "-tlcutoff") {
        read_value(info.tlcutoff, name, value);
    } else if (name == "-tlrepair") {
        read_yes_no(info.tlrepair, value);
    } else if (name == "-plot") {
        // Options not listed fall through with no effect.
        read_yes_no(info.plot, value);
    }
}

}  // namespace arg_reader
