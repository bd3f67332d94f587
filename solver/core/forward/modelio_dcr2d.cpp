#include "core/forward/modelio_dcr2d.hpp"

#include <string>

#include "core/base/fatal.hpp"
#include "core/forward/ascii_dcr2d_m2d_modelfile.hpp"
#include "core/base/string_utility.hpp"

namespace modelio_dcr2d {

namespace {

// The lower-cased text after the last "." without trailing blanks (the whole
// lower-cased name when it has no ".").
std::string extension_of(std::string_view modelfile) {
    const std::string lower = string_utility::strlowcase(modelfile);
    const std::size_t dot = lower.rfind('.');
    const std::string ext = dot == std::string::npos ? lower : lower.substr(dot + 1);
    return std::string(string_utility::trim_trailing(ext));
}

}  // namespace

void read_dcr2d_model(std::string_view modelfile, dcr2dphy::Model_fwd_dcr2d& model, param_dcr2d::Approximation approx,
                      const Array2<double>* topo, std::string_view datafile, const Array2<double>* ground) {
    if (extension_of(modelfile) != "m2d") return;
    try {
        ascii_dcr2d_m2d_modelfile::read_dcr2d_m2d_modelfile(modelfile, model, approx, topo, ground);
    } catch (const Refusal& refusal) {
        // The mesh knows the point; which files disagree is known here.
        throw Refusal(std::string(refusal.what()) + " (model file " +
                      std::string(string_utility::trim_trailing(modelfile)) + ", topography of data file " +
                      std::string(string_utility::trim_trailing(datafile)) + ")");
    }
}

void write_dcr2d_model(std::string_view modelfile, const dcr2dphy::Model_fwd_dcr2d& model) {
    if (extension_of(modelfile) != "m2d") return;
    ascii_dcr2d_m2d_modelfile::write_dcr2d_m2d_modelfile(modelfile, model);
}

}  // namespace modelio_dcr2d
