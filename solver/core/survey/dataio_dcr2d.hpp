#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/array1.hpp"
#include "core/survey/ascii_dcr2d_dat_datafile.hpp"
#include "core/survey/ascii_dcr2d_kpr_datafile.hpp"

namespace dcr2dphy {
struct Model_inv_dcr2d;
}

// The data set of one solve input: every data file of a KPR or DAT file, or of
// a data list file naming several files of one type, read through one
// pipeline into flat per-datum arrays with one electrode numbering, and
// written back in the layout of the files it came from.
namespace dataio_dcr2d {

struct Main_data_dcr2d {
    Array1<double> val;             // values: resistances when converted from apparent resistivities
    Array1<double> err;             // absolute errors, unit of val
    Array1<double> geo_k;           // geometric factors
    double spacing = 0.0;           // electrode spacing of the data set
    Array1<std::int32_t> level;     // data levels
    Array2<std::int32_t> tx_index;  // ncurrent x ndata global electrode numbers (A, B)
    Array2<std::int32_t> rx_index;  // npotential x ndata (M, N)
    std::int32_t ndata = 999;
    std::int32_t nelectrode = 999;  // largest global electrode number of the data
    std::int32_t ncurrent = 0;
    std::int32_t npotential = 0;
    std::int32_t positive_geo_k = 1;  // 0 when some geometric factor is negative
    std::int32_t position_type = 0;   // of the first data file: 1 true horizon, 2 along surface
    std::string file_type;            // "dat" or "kpr" after a read, else empty
    // The model whose response the set describes; attached by the drivers,
    // never owned.
    dcr2dphy::Model_inv_dcr2d* model = nullptr;
    Array2<double> topo;  // ntopo x 4 (horizontal x, z, given x, z), file after file
    std::int32_t ntopo = 0;
    // Every point of the ground (horizontal x, z) before the surface is
    // thinned to the electrodes' spacing: the automatic grid follows it
    // between the surface points it keeps.
    Array2<double> ground;
    // Why the surface has two depths at one position, naming the file's own
    // point; empty when it has not.
    std::string surface_fault;

    // read_dcr2d_datafile and write_dcr2d_datafile.
    void read(std::string_view datafile, std::string_view tag = {});
    void write(std::string_view rf, std::int32_t kind) const;
};

// Raw records of the data files, one per file in list order, kept after a read
// for the data writer and the per-file misfit: no tag, tag "df", tag "rf".
struct Raw_files {
    Array1<ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d> d_dat, d0_dat, r0_dat;
    Array1<ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d> d_kpr, d0_kpr, r0_kpr;

    void reset() { *this = Raw_files{}; }
};

// The module's state: the raw records of the reads of this run.
Raw_files& state();

// Reads a data file (extension dat or kpr, any case) or a data list file into
// the record. Input that cannot be read ends the process with a message that
// names the file.
void read_dcr2d_datafile(Main_data_dcr2d& self, std::string_view datafile, std::string_view tag = {});

// Writes the record's values (KPR: and errors) into one file per input file of
// the untagged read, under names made from the base name rf: kind 1
// "<input>_<rf less extension>.ext", kind 2 "<input>_<rf>.ext", any other kind
// the file number inserted after the last "_" of rf's file name
// ("/r/result_inv_003" -> "/r/result_inv_1_003.kpr"), else appended.
void write_dcr2d_datafile(const Main_data_dcr2d& self, std::string_view rf, std::int32_t kind);

// The output name of input file number `index` (path fn) under those rules.
std::string output_name(std::string_view fn, std::string_view rf, std::int32_t kind, std::int32_t index,
                        std::string_view ext);

// Values and errors of one file from its rows; apparent resistivities become
// resistances when all its factors that are numbers are positive.
void create_kpr_data_vector_dcr2d(ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d& d);
void create_dat_data_vector_dcr2d(ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d& d);

// Where datum k of the untagged read comes from: its file, its number among
// the data kept from that file (files follow each other in list order) and
// the file's line of its row (0 when not known).
struct Datum_origin {
    std::string file;
    std::int32_t datum = 0;
    std::size_t line = 0;
};
Datum_origin datum_origin(std::int32_t k);

// Datum k of the record for a message: its number in its file, the line of
// its row and where its electrodes stand as the file gives them, "datum 6 of
// s.dat at line 17 (C1 x = 5 m, z = 0 m; C2 x = 14 m, z = 0 m; P1 ...; P2 ...)".
std::string describe_datum(const Main_data_dcr2d& self, std::int32_t k);

// Ends the process when a calculated value of the record is not a finite
// number: "The calculated response is not a finite number at <datum>".
void refuse_nonfinite_response(const Main_data_dcr2d& self);

// Joins the files' per-datum vectors and topography into the record.
void merge_kpr_data_vector_dcr2d(Main_data_dcr2d& self,
                                 const Array1<ascii_dcr2d_kpr_datafile::Kpr_file_rawdata_dcr2d>& d);
void merge_dat_data_vector_dcr2d(Main_data_dcr2d& self,
                                 const Array1<ascii_dcr2d_dat_datafile::Dat_file_rawdata_dcr2d>& d);

}  // namespace dataio_dcr2d
