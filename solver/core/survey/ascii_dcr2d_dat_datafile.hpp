#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/array1.hpp"

// The contents of one DAT survey file as the solver keeps them. Both layouts
// are read; conventional rows are turned into the general four-electrode
// layout on reading, so every record reads back as a general one (array code
// 11) and is written in that layout.
namespace ascii_dcr2d_dat_datafile {

struct Dat_file_rawdata_dcr2d {
    std::string title;      // line 1
    std::string file_name;  // the file to read; set by the caller
    double electrode_spacing = 0.0;
    std::int32_t array_code = 999;        // 11 after every read
    std::int32_t sub_array_code = 999;    // the array of the data
    std::int32_t measurement_type = 999;  // 0 apparent resistivity, 1 resistance
    std::int32_t ndata = 999;             // N
    std::int32_t xlocation_type = 0;      // 2 along surface; 2 after converting a conventional file
    Array2<double> rawdata;               // N general rows: count, x z of each electrode, value[, ip]
    std::int32_t ip_flag = 999;           // 1 when rows carry a chargeability
    std::int32_t ncolumn = 0;             // ip_flag + 2 nelec(sub_array_code) + 2
    Array1<double> val;                   // data values used by the inversion
    Array1<double> err;                   // their errors
    Array1<double> geo_k;                 // geometric factors
    Array1<std::int32_t> level;           // data levels
    Array2<std::int32_t> tx_index;        // celec x N global electrode numbers
    Array2<std::int32_t> rx_index;        // (nelec - celec) x N
    std::int32_t nelectrode = 0;          // distinct electrodes of the data
    std::int32_t ntopo = 0;               // topography points (0: none)
    Array2<double> topo;                  // (x, z) as read; four columns once processed
    bool rows_at_zero = false;            // every electrode of the file at z = 0: they stand on its topography
    std::string surface_fault;            // why the surface has two depths at one x; empty when it has not
    Array2<double> pelec;                 // four-column electrode table
    std::size_t topo_line = 0;            // line of the topography block's count (0: no block)
    std::size_t data_lines[2] = {0, 0};   // lines of the first and the last data row as read
    std::vector<std::size_t> row_lines;   // the line of each row of rawdata (kept in step by the filter)

    // Allocates val, err, geo_k, level (N entries) and tx_index, rx_index, all zero.
    void setup_dat_data_vector_dcr2d();
    // Writes the record in the general layout, replacing an existing file.
    // Positions come from the dictionaries through tx_index and rx_index.
    void write_dcr2d_dat_datafile(const std::string& filename) const;
    // Reads the file named by file_name. Input that cannot be read ends the
    // process with a message naming the file.
    void read_dcr2d_dat_datafile();
};

// Fills one general-layout row (1..ncolumn of out) from one conventional row
// (x, a[, n], value[, ip]) of array code `code`. The x-location type 1 means x
// is the centre of the array, any other value the first electrode.
void convert_res2d_to_rawdata(std::int32_t code, const Array1<double>& in, std::int32_t xlocation_type,
                              std::int32_t ip_flag, Array1<double>& out);

}  // namespace ascii_dcr2d_dat_datafile
