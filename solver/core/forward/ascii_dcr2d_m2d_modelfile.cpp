#include "core/forward/ascii_dcr2d_m2d_modelfile.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/base/constants.hpp"
#include "core/base/fatal.hpp"
#include "core/base/solver_files.hpp"
#include "core/base/fixed_format_io.hpp"
#include "core/base/string_utility.hpp"

namespace ascii_dcr2d_m2d_modelfile {

using i32 = std::int32_t;
using dcr2dphy::Model_fwd_dcr2d;
using dcr2dphy::Model_inv_dcr2d;

namespace {

// Header lines are records of up to 100 characters.
constexpr std::size_t header_width = 100;

// Largest grid the solver takes: the forward mesh built on the cells (refined
// further around the electrodes) must stay a size the machine can hold. A
// uniform model describes any grid in a few lines, so the file's length
// bounds nothing.
constexpr std::int64_t max_cells = 250000;

class Model_reader {
public:
    explicit Model_reader(const std::string& name) : name_(regular(name)), in_(name), reader_(in_) {
        if (!in_) fatal_stop("Cannot open model file: " + name_);
    }

    // The name of a file that may be opened: a folder, a FIFO or a device is
    // refused before the stream would fail, block or never end.
    static const std::string& regular(const std::string& name) {
        std::error_code ec;
        if (std::filesystem::exists(name, ec) && !solver_files::is_regular_file(name))
            fatal_stop("Cannot open model file: " + name + " (not a regular file)");
        return name;
    }

    [[noreturn]] void fail(const std::string& what) const {
        fatal_stop("Invalid model file " + name_ + " (line " + std::to_string(reader_.record_number()) + "): " + what);
    }

    std::string header(const char* what) {
        std::string line;
        if (!reader_.read_record(line)) fail(std::string("missing ") + what);
        if (line.size() > header_width) line.resize(header_width);
        return line;
    }

    // The two cell counts, alone on their line: with a third value there
    // ("40,5 20") the counts would be misread and the lines after them with it.
    i32 count(i32& other) {
        i32 nx = 0;
        i32 nz = 0;
        std::string line;
        std::string more;
        std::size_t assigned = 0;
        if (!reader_.read_record(line)) fail("the cell counts cannot be read (end of file)");
        const auto status = fixed_format_io::read_list(line, {nx, nz, more}, nullptr, &assigned);
        if (status == fixed_format_io::ReadStatus::bad_value || assigned != 2)
            fail("the cell counts cannot be read (two whole numbers alone on their line)");
        // Both counts must be positive and the node count must fit the numbering.
        const std::int64_t nodes = (std::int64_t{nx} + 1) * (std::int64_t{nz} + 1);
        if (nx < 1 || nz < 1 || nodes > std::numeric_limits<i32>::max()) {
            fail("invalid cell counts " + std::to_string(nx) + " and " + std::to_string(nz));
        }
        if (std::int64_t{nx} * nz > max_cells) {
            fail("the grid has " + std::to_string(nx) + " × " + std::to_string(nz) +
                 " cells, more than the solver handles");
        }
        other = nz;
        return nx;
    }

    // One value line: the line holds that number and nothing else.
    double value(const char* what) {
        double v = std::numeric_limits<double>::quiet_NaN();
        const auto status = reader_.read_number(v);
        if (status != fixed_format_io::ReadStatus::ok) fail(std::string("a ") + what + " cannot be read: " + reader_.message());
        if (!std::isfinite(v)) fail(std::string("a ") + what + " cannot be read: it is not a finite number");
        return v;
    }

    // n increasing values; with `from_zero` (depths, which count down from
    // the highest point of the ground) the first must not be negative. Each is
    // refused at its own line.
    Array1<double> positions(i32 n, const char* what, bool from_zero = false) {
        Array1<double> p(n);
        for (i32 i = 1; i <= n; ++i) {
            p(i) = value(what);
            if (const auto far = constants::position_fault(p(i), what)) fail(*far);
            if (i == 1 && from_zero && p(i) < 0.0) fail(std::string(what) + "s must not be negative");
            // Cells of zero or negative size make the system singular.
            if (i > 1 && !(p(i) > p(i - 1))) fail(std::string(what) + "s do not increase");
        }
        return p;
    }

    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::ifstream in_;
    fixed_format_io::ListReader reader_;
};

// The number after the first colon of a header line (the whole line without a
// colon); false when that text is blank. Text that is not wholly one number
// ("1,5" included) gives NaN.
bool number_after_colon(const std::string& line, double& v) {
    const std::size_t colon = line.find(':');
    const std::string_view text =
        colon == std::string::npos ? std::string_view(line) : std::string_view(line).substr(colon + 1);
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    const std::string_view number = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (!fixed_format_io::parse_real(number, v)) v = std::numeric_limits<double>::quiet_NaN();
    return true;
}

// True when the text after the last colon is the word "None" (any case).
bool says_none(const std::string& line) {
    const std::size_t colon = line.rfind(':');
    std::string word(colon == std::string::npos ? std::string_view(line) : std::string_view(line).substr(colon + 1));
    word.erase(0, word.find_first_not_of(" \t"));
    word.erase(word.find_last_not_of(" \t\r") + 1);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "none";
}


// Iw, widened to the number's own width when it does not fit.
std::string count_field(i32 v, int w) {
    const std::string s = fixed_format_io::format_i(v, w);
    return s.find('*') == std::string::npos ? s : std::to_string(v);
}

// Fw.d, widened until the value fits.
std::string fixed_field(double v, int w, int d) {
    std::string s = fixed_format_io::format_f(v, w, d);
    while (s.find('*') != std::string::npos && w < 64) s = fixed_format_io::format_f(v, ++w, d);
    return s;
}

}  // namespace

void read_dcr2d_m2d_modelfile(std::string_view modelfile, Model_fwd_dcr2d& model, param_dcr2d::Approximation approx,
                              const Array2<double>* topo, const Array2<double>* ground) {
    Model_reader in{std::string(string_utility::trim_trailing(modelfile))};

    // The misfit line: only an inversion model keeps its value. The engine
    // writes "RMS: None" for a model without a misfit (a model the user made or
    // combined); such a model is as good a start or forward model as any, so it
    // reads with a misfit of 0, like a model this writer saves without one.
    const std::string rms_line = in.header("RMS line");
    if (auto* inv = dynamic_cast<Model_inv_dcr2d*>(&model)) {
        double rms = 0.0;
        if (says_none(rms_line)) {
            rms = 0.0;
        } else if (!number_after_colon(rms_line, rms) || std::isnan(rms)) {
            in.fail("the RMS misfit is not a number");
        }
        inv->rms = rms;
    }

    i32 nz = 0;
    const i32 nx = in.count(nz);
    in.header("\"Horizontal Grid:\" line");
    const Array1<double> xs = in.positions(nx + 1, "horizontal position");
    in.header("\"Vertical Grid:\" line");
    const Array1<double> zs = in.positions(nz + 1, "depth", true);

    if (model.grid == nullptr) runtime_stop("read_dcr2d_m2d_modelfile: the model has no grid record");
    model.grid->initialize_grid2d_dcr(xs, zs);
    const Array2<i32>& e2d = model.grid->get_element_mapping_grid2d_dcr("2dto1d");
    Array1<double> conductivity(model.grid->get_number_element2d());

    const std::string rho_line = in.header("\"Resistivity:\" line");
    double uniform = 0.0;
    const bool has_uniform = number_after_colon(rho_line, uniform);
    if (has_uniform && std::isnan(uniform)) in.fail("the value of the \"Resistivity:\" line is not a number");
    if (has_uniform && uniform != 0.0) {
        if (!(uniform > 0.0)) in.fail("the uniform resistivity must be a positive number");
        if (const auto high = constants::data_value_fault(uniform, "uniform resistivity")) in.fail(*high);
        conductivity.fill(1.0 / uniform);
    } else {
        for (i32 i = 1; i <= nx; ++i) {
            for (i32 j = 1; j <= nz; ++j) {
                const double rho = in.value("resistivity");
                // Its reciprocal is the cell's conductivity.
                if (!(rho > 0.0)) in.fail("resistivities must be positive numbers");
                if (const auto high = constants::data_value_fault(rho, "resistivity")) in.fail(*high);
                conductivity(e2d(j, i)) = 1.0 / rho;
            }
        }
    }

    model.initialize(xs, zs, approx, &conductivity, topo, ground);
}

void write_dcr2d_m2d_modelfile(std::string_view modelfile, const Model_fwd_dcr2d& model) {
    const grid2d_dcr::Gr2d_dcr_new* g = model.get_grid();
    if (g == nullptr) runtime_stop("write_dcr2d_m2d_modelfile: the model has no grid");
    const i32 nx = g->get_nx_element2d();
    const i32 nz = g->get_nz_element2d();
    const Array1<double>& xs = g->get_x_grid2d();
    const Array1<double>& zs = g->get_z_grid2d();
    const Array2<i32>& e2d = g->get_element_mapping_grid2d_dcr("2dto1d");
    Array1<double> res;
    model.get_resistivity_model(res);

    const std::string name(string_utility::trim_trailing(modelfile));
    const auto* inv = dynamic_cast<const Model_inv_dcr2d*>(&model);
    // The file may be the user's own model: never replace it by one that no
    // reader takes back.
    if (inv != nullptr && !std::isfinite(inv->rms))
        fatal_stop("The RMS misfit is not a finite number; model file not written: " + name);
    for (const double r : res)
        if (!std::isfinite(r)) fatal_stop("A resistivity is not a finite number; model file not written: " + name);

    std::string out;
    out += "RMS Misfit: " + fixed_field(inv != nullptr ? inv->rms : 0.0, 10, 5) + '\n';
    out += count_field(nx, 4) + ' ' + count_field(nz, 4) + '\n';
    // Ten digits would move the nodes of a line millions of metres from x = 0
    // off its electrodes: a node keeps more where ten do not give it back.
    const auto node = [](double v) { return fixed_format_io::round_trip(fixed_format_io::format_e(v, 20, 10), v, 20); };
    out += "Horizontal Grid:\n";
    for (i32 i = 1; i <= nx + 1; ++i) out += node(xs(i)) + '\n';
    out += "Vertical Grid:\n";
    for (i32 j = 1; j <= nz + 1; ++j) out += node(zs(j)) + '\n';
    out += "Resistivity:\n";
    for (i32 i = 1; i <= nx; ++i) {
        for (i32 j = 1; j <= nz; ++j) out += fixed_format_io::format_e(res(e2d(j, i)), 20, 10) + '\n';
    }
    const solver_files::Outcome written = solver_files::replace(name, out);
    if (written.failure == solver_files::Failure::create)
        fatal_stop(solver_files::message("Cannot create model file: ", name, written));
    if (!written) fatal_stop(solver_files::message("Cannot write model file: ", name, written));
}

}  // namespace ascii_dcr2d_m2d_modelfile
