#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/array1.hpp"

// The contents of one KPR survey file as the solver keeps them: header texts
// (lower-cased, without trailing blanks), the Electrode Position block, the
// data rows as read and the topography, plus the per-datum vectors that the
// data-set reader derives from them.
namespace ascii_dcr2d_kpr_datafile {

struct Kpr_file_rawdata_dcr2d {
    std::string survey_type;            // "Survey Type" value
    std::string array_type;             // "Array Type" value
    std::string rho_type;               // "RHO Type" value, at most 11 characters
    std::string ip_include;             // "IP Include" value, at most 3 characters
    std::string error_include;          // "Error Include" value, at most 3 characters
    std::string position_type;          // "Position Type" value, at most 15 characters
    std::string data_pattern;           // "Data Pattern" value
    Array2<double> electrode_position;  // one row per electrode: number, x, z

    // Column of ec1, ec2, ep1, ep2 in the pattern (counted from 1) and 1 when present.
    std::int32_t iec1 = 0, iec2 = 0, iep1 = 0, iep2 = 0;
    std::int32_t fec1 = 0, fec2 = 0, fep1 = 0, fep2 = 0;
    // The same for rho, err, ip, ip_err.
    std::int32_t irho = 0, ierr = 0, iip = 0, iip_err = 0;
    std::int32_t frho = 0, ferr = 0, fip = 0, fip_err = 0;

    std::string profile_name;  // "Profile Name" value
    std::string file_name;     // the file to read; set by the caller
    double electrode_spacing = 0.0;
    std::int32_t array_code = 999;         // from the array type
    std::int32_t measure_index = 999;      // 0 resistivity, 1 resistance, -1 other
    std::int32_t ndata = 999;              // N
    std::int32_t position_type_index = 0;  // 1 true horizon, 2 along surface, 0 other
    Array2<double> rawdata;                // N rows, one column per recognised pattern column
    std::int32_t ncolumn = 0;              // recognised pattern columns
    Array1<double> val;                    // data values used by the inversion
    Array1<double> err;                    // their errors
    Array1<double> geo_k;                  // geometric factors
    Array1<std::int32_t> level;            // data levels
    Array2<std::int32_t> tx_index;         // celec x N global electrode numbers
    Array2<std::int32_t> rx_index;         // (nelec - celec) x N
    std::int32_t nelectrode = 0;           // "Number of Electrode" value
    std::int32_t ntopo = 0;                // topography points (0: none)
    Array2<double> topo;                   // (x, z) as read; four columns once processed
    bool rows_at_zero = false;             // every electrode of the file at z = 0: they stand on its topography
    std::string surface_fault;             // why the surface has two depths at one x; empty when it has not
    Array2<double> pelec;                  // four-column electrode table
    std::size_t electrode_line = 0;        // line of the "Electrode Position" marker
    std::size_t topo_line = 0;             // line of the topography block's count (0: no block)
    std::size_t data_lines[2] = {0, 0};    // lines of the first and the last data row as read
    std::vector<std::size_t> row_lines;    // the line of each row of rawdata (kept in step by the filter)

    // Decodes the array type, rho type and position type into their codes.
    void extract_dcr2d_kpr_datafile();
    // Allocates val, err, geo_k, level (N entries) and tx_index, rx_index, all zero.
    void setup_kpr_data_vector_dcr2d();
    // Writes the record in the KPR layout, replacing an existing file.
    void write_dcr2d_kpr_datafile(const std::string& filename) const;
    // Reads the file named by file_name. Input that cannot be read ends the
    // process with a message naming the file.
    void read_dcr2d_kpr_datafile();
};

// Sets the column positions, flags and ncolumn from the data pattern: words are
// taken in order until the first one that is no column name.
void identify_order_kpr_pattern_dcr2d(Kpr_file_rawdata_dcr2d& d);

}  // namespace ascii_dcr2d_kpr_datafile
