#include "core/survey/dataio_dcr2d.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "core/survey/data_factor_dcr2d.hpp"
#include "core/survey/data_filter_dcr2d.hpp"
#include "core/base/data_text.hpp"
#include "core/survey/extract_dcr2d_electrode_position.hpp"
#include "core/base/fatal.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/base/string_utility.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txrx_info_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace dataio_dcr2d {

using ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d;
using ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d;

Raw_files& state() {
    static Raw_files s;
    return s;
}

namespace {

using data_text::stop;
using string_utility::strlowcase;
using string_utility::trim_trailing;

// The pipeline steps of the two file types.
void read_one(Kpr_file_rawdata_dcr2d& d) {
    d.read_dcr2d_kpr_datafile();
    d.extract_dcr2d_kpr_datafile();
    data_filter_dcr2d::negative_filter_dcr2d_kpr_file(d);
}
void read_one(Dat_file_rawdata_dcr2d& d) {
    d.read_dcr2d_dat_datafile();
    data_filter_dcr2d::negative_filter_dcr2d_dat_file(d);
}
std::int32_t code_of(const Kpr_file_rawdata_dcr2d& d) { return d.array_code; }
std::int32_t code_of(const Dat_file_rawdata_dcr2d& d) { return d.sub_array_code; }
void setup_all(Array1<Kpr_file_rawdata_dcr2d>& d) { txrx_info_dcr2d::setup_alldict_dcr2d_kpr_file(d); }
void setup_all(Array1<Dat_file_rawdata_dcr2d>& d) { txrx_info_dcr2d::setup_alldict_dcr2d_dat_file(d); }
void derive(Kpr_file_rawdata_dcr2d& d) {
    txrx_info_dcr2d::nlevel_cal_dcr2d_kpr_file(d);
    data_factor_dcr2d::cal_geo_k_dcr2d(d.tx_index, d.rx_index, d.ndata, d.geo_k);
    create_kpr_data_vector_dcr2d(d);
    extract_dcr2d_electrode_position::compute_topo_kpr_dcr2d(d);
}
void derive(Dat_file_rawdata_dcr2d& d) {
    txrx_info_dcr2d::nlevel_cal_dcr2d_dat_file(d);
    data_factor_dcr2d::cal_geo_k_dcr2d(d.tx_index, d.rx_index, d.ndata, d.geo_k);
    create_dat_data_vector_dcr2d(d);
    extract_dcr2d_electrode_position::compute_topo_dat_dcr2d(d);
}
void merge(Main_data_dcr2d& self, const Array1<Kpr_file_rawdata_dcr2d>& d) { merge_kpr_data_vector_dcr2d(self, d); }
void merge(Main_data_dcr2d& self, const Array1<Dat_file_rawdata_dcr2d>& d) { merge_dat_data_vector_dcr2d(self, d); }

// Apparent resistivities are turned into resistances only when every factor
// that is a number is positive; otherwise the values stay as read.
bool factors_positive(const Array1<double>& geo_k, std::ptrdiff_t first, std::ptrdiff_t last) {
    double smallest = std::numeric_limits<double>::infinity();
    bool any = false;
    for (std::ptrdiff_t i = first; i <= last; ++i)
        if (!std::isnan(geo_k(i))) smallest = std::min(smallest, geo_k(i)), any = true;
    return any && smallest > 0.0;
}

void to_resistance(Array1<double>& val, Array1<double>& err, const Array1<double>& geo_k) {
    for (std::ptrdiff_t i = 1; i <= val.ubound(); ++i) {
        val(i) /= geo_k(i);
        err(i) /= geo_k(i);
    }
}

// A set with a negative factor holds apparent resistivities (the forward
// calculation then gives apparent resistivities too), so resistances of such
// a file are turned into apparent resistivities, and back when written.
bool some_factor_negative(const Array1<double>& geo_k, std::ptrdiff_t first, std::ptrdiff_t last) {
    for (std::ptrdiff_t i = first; i <= last; ++i)
        if (geo_k(i) < 0.0) return true;
    return false;
}

void to_apparent(Array1<double>& val, Array1<double>& err, const Array1<double>& geo_k) {
    for (std::ptrdiff_t i = 1; i <= val.ubound(); ++i) {
        val(i) *= geo_k(i);
        err(i) *= std::fabs(geo_k(i));
    }
}

// Surface positions and depths closer than this fraction of the electrode
// spacing are one (1 mm on a 1 m line).
constexpr double surface_merge_fraction = 1e-3;

// A file none of whose data is positive, named with the lines of its data
// rows as the engine names them.
template <class Record>
[[noreturn]] void refuse_nonpositive(const Record& d) {
    const std::string message = "No positive data value";
    const auto [first, last] = d.data_lines;
    if (first == last) data_text::stop_at(message, d.file_name, first, "the only datum is not positive");
    stop(message, d.file_name,
         "none of the " + std::to_string(last - first + 1) + " data on lines " + std::to_string(first) + " to " +
             std::to_string(last) + " is positive");
}

// Keeps the surveyed ground through the surface points that lay on it.
// Merging close positions and depths moves a point of the surface by less
// than `step`: a point halfway between two electrodes, on the ground, may
// then lie a millimetre or so off it, and the mesh would take the ground
// between it and its electrodes as straight, cutting off a ripple there. A
// point within `step` of the ground becomes a point of it, in place of a
// ground point as close along the line.
void keep_surface_on_ground(Array2<double>& ground, const Array2<double>& topo, std::int32_t ntopo, double step) {
    if (ground.rows() < 2 || !(step > 0.0)) return;
    std::vector<std::array<double, 2>> points;
    for (std::ptrdiff_t k = 1; k <= ground.rows(); ++k) points.push_back({ground(k, 1), ground(k, 2)});
    bool changed = false;
    for (std::int32_t i = 1; i <= ntopo; ++i) {
        const double x = topo(i, 1), z = topo(i, 2);
        const auto after = std::lower_bound(points.begin(), points.end(), x,
                                            [](const std::array<double, 2>& p, double v) { return p[0] < v; });
        if (after == points.begin() || after == points.end()) {
            if (after != points.end() && (*after)[0] == x && (*after)[1] != z && std::fabs((*after)[1] - z) < step)
                (*after)[1] = z, changed = true;
            continue;
        }
        const auto before = after - 1;
        if ((*after)[0] == x && (*after)[1] == z) continue;
        const double w = ((*after)[0] - (*before)[0]) > 0.0 ? (x - (*before)[0]) / ((*after)[0] - (*before)[0]) : 0.0;
        const double on = (*before)[1] + w * ((*after)[1] - (*before)[1]);
        if (!(std::fabs(on - z) < step)) continue;
        const auto near = std::fabs((*after)[0] - x) <= std::fabs(x - (*before)[0]) ? after : before;
        if (std::fabs((*near)[0] - x) < step) {
            *near = {x, z};
        } else {
            points.insert(after, {x, z});
        }
        changed = true;
    }
    if (!changed) return;
    ground.allocate(static_cast<std::ptrdiff_t>(points.size()), 2);
    for (std::size_t k = 0; k < points.size(); ++k) {
        ground(static_cast<std::ptrdiff_t>(k) + 1, 1) = points[k][0];
        ground(static_cast<std::ptrdiff_t>(k) + 1, 2) = points[k][1];
    }
}

template <class Record>
void run_pipeline(Main_data_dcr2d& self, Array1<Record>& d) {
    for (std::ptrdiff_t i = 1; i <= d.ubound(); ++i) {
        read_one(d(i));
        if (d(i).ndata < 1) refuse_nonpositive(d(i));
    }
    // One data set has one electrode layout per datum.
    const std::int32_t c1 = code_of(d(1));
    for (std::ptrdiff_t i = 2; i <= d.ubound(); ++i) {
        const std::int32_t c = code_of(d(i));
        if (param_dcr2d::celec(c) != param_dcr2d::celec(c1) || param_dcr2d::nelec(c) != param_dcr2d::nelec(c1))
            stop("Electrodes per datum differ from the first data file", d(i).file_name);
    }
    extract_dcr2d_electrode_position::ground_positions_dcr2d(d);
    setup_all(d);
    for (std::ptrdiff_t i = 1; i <= d.ubound(); ++i) derive(d(i));
    merge(self, d);
    // A surface offset far below any electrode spacing is no topography: it
    // would only give the model a cell row or column as thin as the offset.
    txrx_info_dcr2d::merge_close_positions_dcr2d(self.topo, self.ntopo, surface_merge_fraction * self.spacing);
    self.ground.allocate(self.ntopo, 2);
    for (std::int32_t i = 1; i <= self.ntopo; ++i) {
        self.ground(i, 1) = self.topo(i, 1);
        self.ground(i, 2) = self.topo(i, 2);
    }
    txrx_info_dcr2d::thin_surface_dcr2d(self.topo, self.ntopo);
    txrx_info_dcr2d::step_gentle_segments_dcr2d(self.topo, self.ntopo);
    // The points thinning and stepping add lie on the ground between others:
    // one a hair off a depth or a position the surface has already would give
    // the model a row or a column a hair thin, which spoils the solve.
    txrx_info_dcr2d::merge_close_positions_dcr2d(self.topo, self.ntopo, surface_merge_fraction * self.spacing);
    keep_surface_on_ground(self.ground, self.topo, self.ntopo, surface_merge_fraction * self.spacing);
}

// Positions and elevations of the data files carry two decimals; positions
// closer than half that step are one point of the ground, and two elevations
// of one point that differ by more than the step are two different grounds.
constexpr double topo_position_tolerance = 0.005;
constexpr double topo_elevation_tolerance = 0.01 + 1e-9;

std::string metres(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Several data files of one line (or of overlapping lines) each describe the
// same ground: the data set's surface is the union of their points, ordered
// along the line, one point per position (the first listed where they agree).
// A surface that repeats positions cannot be gridded or meshed.
template <class Record>
void join_topography(Main_data_dcr2d& self, const Array1<Record>& d) {
    struct Point {
        std::array<double, 4> row;
        std::ptrdiff_t file;
    };
    std::vector<Point> points;
    std::int32_t t = 0;
    for (std::ptrdiff_t f = 1; f <= d.ubound(); ++f) {
        for (std::int32_t j = 1; j <= d(f).ntopo; ++j) {
            ++t;
            points.push_back({{self.topo(t, 1), self.topo(t, 2), self.topo(t, 3), self.topo(t, 4)}, f});
        }
    }
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.row[0] < b.row[0]; });
    std::vector<Point> surface;
    for (const Point& p : points) {
        if (!surface.empty() && std::fabs(p.row[0] - surface.back().row[0]) <= topo_position_tolerance) {
            const Point& kept = surface.back();
            if (kept.file != p.file && std::fabs(p.row[1] - kept.row[1]) > topo_elevation_tolerance) {
                fatal_stop("The data files " + std::string(trim_trailing(d(kept.file).file_name)) + " and " +
                           std::string(trim_trailing(d(p.file).file_name)) + " give the position " + metres(p.row[0]) +
                           " m two elevations (" + metres(kept.row[1]) + " m and " + metres(p.row[1]) + " m)");
            }
            if (kept.file != p.file) continue;
        }
        surface.push_back(p);
    }
    self.ntopo = static_cast<std::int32_t>(surface.size());
    self.topo.allocate(self.ntopo, 4);
    for (std::int32_t i = 1; i <= self.ntopo; ++i)
        for (std::int32_t c = 1; c <= 4; ++c) self.topo(i, c) = surface[static_cast<std::size_t>(i - 1)].row[c - 1];
}

template <class Record>
void merge_common(Main_data_dcr2d& self, const Array1<Record>& d, std::int32_t first_position_type) {
    std::int32_t ndata = 0, ntopo = 0;
    for (std::ptrdiff_t i = 1; i <= d.ubound(); ++i) {
        ndata += d(i).ndata;
        ntopo += d(i).ntopo;
        self.ncurrent = param_dcr2d::celec(code_of(d(i)));
        self.npotential = param_dcr2d::nelec(code_of(d(i))) - self.ncurrent;
    }
    self.ndata = ndata;
    self.ntopo = ntopo;
    self.position_type = first_position_type;
    self.val.allocate(ndata);
    self.err.allocate(ndata);
    self.geo_k.allocate(ndata);
    self.level.allocate(ndata);
    self.tx_index.allocate(self.ncurrent, ndata);
    self.rx_index.allocate(self.npotential, ndata);
    self.topo.allocate(ntopo, 4);
    std::int32_t k = 0, t = 0;
    for (std::ptrdiff_t f = 1; f <= d.ubound(); ++f) {
        const Record& r = d(f);
        for (std::int32_t j = 1; j <= r.ndata; ++j) {
            ++k;
            self.val(k) = r.val(j);
            self.err(k) = r.err(j);
            self.geo_k(k) = r.geo_k(j);
            self.level(k) = r.level(j);
            for (std::int32_t s = 1; s <= self.ncurrent; ++s) self.tx_index(s, k) = r.tx_index(s, j);
            for (std::int32_t s = 1; s <= self.npotential; ++s) self.rx_index(s, k) = r.rx_index(s, j);
        }
        for (std::int32_t j = 1; j <= r.ntopo; ++j) {
            ++t;
            for (std::int32_t c = 1; c <= 4; ++c) self.topo(t, c) = r.topo(j, c);
        }
    }
    if (d.ubound() > 1) join_topography(self, d);
    self.surface_fault.clear();
    for (std::ptrdiff_t f = 1; f <= d.ubound() && self.surface_fault.empty(); ++f)
        self.surface_fault = d(f).surface_fault;
    std::int32_t largest = std::numeric_limits<std::int32_t>::min();
    for (const std::int32_t e : self.tx_index) largest = std::max(largest, e);
    for (const std::int32_t e : self.rx_index) largest = std::max(largest, e);
    self.nelectrode = largest;
    double smallest = std::numeric_limits<double>::infinity();
    for (const double g : self.geo_k)
        if (!std::isnan(g)) smallest = std::min(smallest, g);
    if (smallest < 0.0) self.positive_geo_k = 0;
}

// The raw-record slots of a tag: no tag, "df", "rf"; any other tag reads into
// the private arrays given.
template <class Record>
Array1<Record>& slot_of(std::string_view tag, Array1<Record>& none, Array1<Record>& df, Array1<Record>& rf,
                        Array1<Record>& other) {
    if (tag.empty()) return none;
    if (tag == "df") return df;
    if (tag == "rf") return rf;
    return other;
}

template <class Record>
void write_files(const Main_data_dcr2d& self, const Array1<Record>& slot, std::string_view rf, std::int32_t kind,
                 std::string_view ext) {
    std::int32_t total = 0;
    for (std::ptrdiff_t i = 1; i <= slot.ubound(); ++i) total += slot(i).ndata;
    if (total != self.ndata) runtime_stop("data set does not match the data files it was read from");
    std::int32_t last = 0;
    for (std::ptrdiff_t i = 1; i <= slot.ubound(); ++i) {
        Record c = slot(i);
        const std::int32_t first = last + 1;
        last += c.ndata;
        for (std::int32_t j = 1; j <= c.ndata; ++j) {
            c.val(j) = self.val(first + j - 1);
            if constexpr (std::is_same_v<Record, Kpr_file_rawdata_dcr2d>) c.err(j) = self.err(first + j - 1);
        }
        // Back to apparent resistivities for a file that was converted on
        // reading; the test is the file's own, as it was then.
        std::int32_t measure = 0;
        if constexpr (std::is_same_v<Record, Kpr_file_rawdata_dcr2d>)
            measure = c.measure_index;
        else
            measure = c.measurement_type;
        if (measure == 0 && factors_positive(self.geo_k, first, last)) {
            for (std::int32_t j = 1; j <= c.ndata; ++j) {
                c.val(j) *= self.geo_k(first + j - 1);
                if constexpr (std::is_same_v<Record, Kpr_file_rawdata_dcr2d>) c.err(j) *= self.geo_k(first + j - 1);
            }
        } else if (measure == 1 && some_factor_negative(self.geo_k, first, last)) {
            for (std::int32_t j = 1; j <= c.ndata; ++j) {
                c.val(j) /= self.geo_k(first + j - 1);
                if constexpr (std::is_same_v<Record, Kpr_file_rawdata_dcr2d>)
                    c.err(j) /= std::fabs(self.geo_k(first + j - 1));
            }
        }
        const std::string name = output_name(slot(i).file_name, rf, kind, static_cast<std::int32_t>(i), ext);
        // No reader takes a file with such a value back; stop before writing it.
        for (std::int32_t j = 1; j <= c.ndata; ++j)
            if (!std::isfinite(c.val(j))) stop("Non-finite response at datum " + std::to_string(j), name);
        if constexpr (std::is_same_v<Record, Kpr_file_rawdata_dcr2d>)
            c.write_dcr2d_kpr_datafile(name);
        else
            c.write_dcr2d_dat_datafile(name);
    }
}

}  // namespace

namespace {

template <class Record>
Datum_origin origin_in(const Array1<Record>& files, std::int32_t k) {
    std::int32_t first = 1;
    for (std::ptrdiff_t f = 1; f <= files.size(); ++f) {
        const Record& file = files(f);
        if (k < first + file.ndata) {
            const auto row = static_cast<std::size_t>(k - first);
            return {file.file_name, k - first + 1, row < file.row_lines.size() ? file.row_lines[row] : 0};
        }
        first += file.ndata;
    }
    return {};
}

}  // namespace

Datum_origin datum_origin(std::int32_t k) {
    const Raw_files& raw = state();
    if (raw.d_dat.allocated()) return origin_in(raw.d_dat, k);
    return origin_in(raw.d_kpr, k);
}

std::string describe_datum(const Main_data_dcr2d& self, std::int32_t k) {
    const Datum_origin at = datum_origin(k);
    std::string text = "datum " + std::to_string(at.datum) + " of " + std::string(trim_trailing(at.file));
    if (at.line != 0) text += " at line " + std::to_string(at.line);
    text += " (";
    const auto electrode = [&text](const char* name, std::ptrdiff_t n, const std::array<double, 2>& p) {
        char place[96];
        std::snprintf(place, sizeof place, "%s%td x = %g m, z = %g m", name, n, p[0], p[1]);
        if (text.back() != '(') text += "; ";
        text += place;
    };
    std::array<double, 2> p{};
    for (std::ptrdiff_t j = 1; j <= self.tx_index.rows(); ++j) {
        txtypes_dcr2d::tx_id_to_position_dcr2d(p, self.tx_index(j, k), 2);
        electrode("C", j, p);
    }
    for (std::ptrdiff_t j = 1; j <= self.rx_index.rows(); ++j) {
        rxtypes_dcr2d::rx_id_to_position_dcr2d(p, self.rx_index(j, k), 2);
        electrode("P", j, p);
    }
    return text + ")";
}

void refuse_nonfinite_response(const Main_data_dcr2d& self) {
    for (std::int32_t k = 1; k <= self.ndata; ++k)
        if (!std::isfinite(self.val(k)))
            fatal_stop("The calculated response is not a finite number at " + describe_datum(self, k));
}

void Main_data_dcr2d::read(std::string_view datafile, std::string_view tag) {
    read_dcr2d_datafile(*this, datafile, tag);
}

void Main_data_dcr2d::write(std::string_view rf, std::int32_t kind) const { write_dcr2d_datafile(*this, rf, kind); }

void read_dcr2d_datafile(Main_data_dcr2d& self, std::string_view datafile, std::string_view tag) {
    const std::string path(data_text::trim(datafile));
    const std::string_view t = trim_trailing(tag);
    Array1<Dat_file_rawdata_dcr2d> private_dat;
    Array1<Kpr_file_rawdata_dcr2d> private_kpr;
    Raw_files& raw = state();
    Array1<Dat_file_rawdata_dcr2d>& dat = slot_of(t, raw.d_dat, raw.d0_dat, raw.r0_dat, private_dat);
    Array1<Kpr_file_rawdata_dcr2d>& kpr = slot_of(t, raw.d_kpr, raw.d0_kpr, raw.r0_kpr, private_kpr);

    const std::size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : strlowcase(path.substr(dot + 1, 3));
    if (ext == "dat" || ext == "kpr") {
        self.file_type = ext;
        if (ext == "dat") {
            dat.allocate(1);
            dat(1).file_name = path;
            kpr.deallocate();
        } else {
            kpr.allocate(1);
            kpr(1).file_name = path;
            dat.deallocate();
        }
    } else {
        const std::vector<std::string> lines = data_text::read_lines(path, "data list file");
        if (lines.empty()) stop("Empty data list file", path);
        const std::size_t colon = lines[0].find(':');
        const std::string_view count_text =
            colon == std::string::npos ? std::string_view(lines[0]) : std::string_view(lines[0]).substr(colon + 1);
        const auto n = data_text::first_integer(count_text);
        if (!n || *n < 1) stop("Invalid number of data files", path);
        if (lines.size() - 1 < static_cast<std::size_t>(*n)) stop("Fewer data files than the count", path);
        dat.allocate(*n);
        kpr.allocate(*n);
        std::string type;
        for (std::int32_t i = 1; i <= *n; ++i) {
            const std::string line(data_text::trim(lines[static_cast<std::size_t>(i)]));
            const std::size_t d = line.rfind('.');
            const std::string e = strlowcase(
                trim_trailing(d == std::string::npos ? std::string_view(line) : std::string_view(line).substr(d + 1)));
            if (e != "dat" && e != "kpr") stop("Neither a DAT nor a KPR file: " + line, path);
            if (e == "dat")
                dat(i).file_name = line;
            else
                kpr(i).file_name = line;
            if (type.empty()) type = e;
            if (type != e) fatal_stop("Data files are not consistence!!!\nDAT and KPR files in " + path);
        }
        self.file_type = type;
        if (type == "dat")
            kpr.deallocate();
        else
            dat.deallocate();
    }

    if (self.file_type == "dat")
        run_pipeline(self, dat);
    else
        run_pipeline(self, kpr);
}

void create_kpr_data_vector_dcr2d(Kpr_file_rawdata_dcr2d& d) {
    // The ERR column carries the errors unless the header says it does not
    // ("Error Include: No"), as the engine reads the file.
    const bool with_error = d.ferr == 1 && trim_trailing(strlowcase(d.error_include)) != "no";
    for (std::int32_t i = 1; i <= d.ndata; ++i) {
        d.val(i) = d.rawdata(i, d.irho);
        if (with_error) d.err(i) = d.rawdata(i, d.ierr);
    }
    if (d.measure_index == 0 && factors_positive(d.geo_k, 1, d.ndata))
        to_resistance(d.val, d.err, d.geo_k);
    else if (d.measure_index == 1 && some_factor_negative(d.geo_k, 1, d.ndata))
        to_apparent(d.val, d.err, d.geo_k);
}

void create_dat_data_vector_dcr2d(Dat_file_rawdata_dcr2d& d) {
    const std::int32_t vcol = 2 * param_dcr2d::nelec(d.sub_array_code) + 2;
    for (std::int32_t i = 1; i <= d.ndata; ++i) {
        d.val(i) = d.rawdata(i, vcol);
        d.err(i) = std::fabs(d.val(i)) / 100.0;  // a resistance under a negative factor is negative
    }
    if (d.measurement_type == 0 && factors_positive(d.geo_k, 1, d.ndata))
        to_resistance(d.val, d.err, d.geo_k);
    else if (d.measurement_type == 1 && some_factor_negative(d.geo_k, 1, d.ndata))
        to_apparent(d.val, d.err, d.geo_k);
}

void merge_kpr_data_vector_dcr2d(Main_data_dcr2d& self, const Array1<Kpr_file_rawdata_dcr2d>& d) {
    merge_common(self, d, d(1).position_type_index);
    double spacing = d(1).electrode_spacing;
    for (std::ptrdiff_t i = 2; i <= d.ubound(); ++i) spacing = std::min(spacing, d(i).electrode_spacing);
    self.spacing = spacing;
}

void merge_dat_data_vector_dcr2d(Main_data_dcr2d& self, const Array1<Dat_file_rawdata_dcr2d>& d) {
    merge_common(self, d, d(1).xlocation_type);
    double sum = 0.0;
    for (std::ptrdiff_t i = 1; i <= d.ubound(); ++i) sum += d(i).electrode_spacing;
    self.spacing = sum / static_cast<double>(d.size());
}

std::string output_name(std::string_view fn, std::string_view rf, std::int32_t kind, std::int32_t index,
                        std::string_view ext) {
    const std::string_view r = trim_trailing(rf);
    const auto stem = [](std::string_view s) {
        const std::size_t dot = s.rfind('.');
        return std::string(dot == std::string_view::npos ? std::string_view() : s.substr(0, dot));
    };
    const std::string n = std::to_string(index);
    if (kind == 1) return stem(fn) + "_" + stem(r) + std::string(ext);
    if (kind == 2) return stem(fn) + "_" + std::string(r) + std::string(ext);
    // Position (from 1) of the last "/", 0 when there is none.
    const std::size_t slash = r.rfind('/');
    const std::size_t s = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t u = r.rfind('_');
    if (s == 0 || s == 2 || u == std::string_view::npos || u + 1 < s)
        return std::string(r) + "_" + n + std::string(ext);
    return std::string(r.substr(0, u + 1)) + n + std::string(r.substr(u)) + std::string(ext);
}

void write_dcr2d_datafile(const Main_data_dcr2d& self, std::string_view rf, std::int32_t kind) {
    if (self.file_type == "dat")
        write_files(self, state().d_dat, rf, kind, ".dat");
    else if (self.file_type == "kpr")
        write_files(self, state().d_kpr, rf, kind, ".kpr");
}

}  // namespace dataio_dcr2d
