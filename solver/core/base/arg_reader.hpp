#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/param_dcr2d.hpp"

// The solver's option record and the reader that applies one option/value
// pair to it.
//
// Text fields hold the option's value without its trailing blanks (they are
// not significant), cut to the field's width: 256 characters for names, 10
// for `jacobian`. An empty text means the option was not
// given. Flags are 1 (yes) or 0 (no).
namespace arg_reader {

struct Arg_info {
    std::string d;                  // survey data file or data list file
    std::string e;                  // error percentage or error file
    std::string r;                  // result path and base name
    std::string m;                  // prior model (inversion) / model (forward)
    std::string mi;                 // initial model of an inversion
    std::string prelambda;          // lambda-schedule file
    std::int32_t np = 0;            // threads; 0 lets the driver choose
    std::int32_t nx = 2;            // horizontal grid setting
    double initial_rho = 0.0;       // starting resistivity (ohm-m), 0 = none
    std::string update;             // model-update file
    std::int32_t timelapse = 1;     // 1 cascaded, 2 difference
    std::string d0;                 // reference data of a difference time-lapse run
    std::string r0;                 // reference response of that run
    std::string jacobian = "FULL";  // "FULL": new sensitivities every iteration
    double diffusion = 4.0;         // model covariance setting
    double lambda = 2.0;            // log10 of the starting lambda
    std::int32_t msub = 0;          // merge deep cells horizontally
    double z_criteria = 0.0;        // depth setting of that merging
    double target = 1.0;            // target RMS misfit
    // Forward method from the first two characters of "-approx"; empty when
    // they name none of "fd", "fe", "hy".
    std::optional<param_dcr2d::Approximation> approx = param_dcr2d::Approximation::hy;
    double minlambda = -10.0;    // log10 of the smallest lambda
    double espacing = 0.0;       // electrode spacing setting
    std::string sgrid;           // vertical-grid file
    std::int32_t fixlambda = 0;  // keep lambda fixed
    std::int32_t maxiter = 20;   // maximum number of iterations
    std::int32_t ndiverge = 1;   // diverging iterations tolerated
    std::int32_t pci = 0;        // pattern-constrained inversion
    std::int32_t pcisign = 0;    // 1 plus, 0 minus
    std::int32_t rmtemp = 1;
    std::int32_t tlrepair = 1;
    double tlcutoff = 10.0;
    std::int32_t plot = 0;
};

// Applies one pair. The option name is matched after dropping its trailing
// blanks and lower-casing it (leading blanks are kept, so " -d" matches
// nothing); unknown options are ignored. Numbers are read in free format from
// the start of the value: a value that is not a number of the field's kind,
// or a blank one, ends the process with a message naming the option. A
// leading comma or slash leaves a numeric field unchanged. Word options
// ("yes"/"no", "cascaded"/"difference", "plus"/"minus") compare the whole
// lower-cased value; another word leaves the field unchanged.
void arg_reader_orveltomo2d(Arg_info& info, std::string_view option, std::string_view value);

}  // namespace arg_reader
