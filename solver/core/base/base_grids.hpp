#pragma once

#include <cstdint>

#include "core/base/array1.hpp"

// Rectilinear two-dimensional grid: node coordinates along x (the survey line)
// and z, the cell sizes between them and the counts.
namespace base_grids {

class Base_grid2d {
public:
    std::int32_t nx_element = 0;      // cells in x (x nodes - 1)
    std::int32_t nz_element = 0;      // cells in z
    std::int32_t number_node = 0;     // (nx_element + 1) * (nz_element + 1)
    std::int32_t number_element = 0;  // nx_element * nz_element
    Array1<double> dx;                // dx(i) = xs(i+1) - xs(i), i = 1..nx_element
    Array1<double> dz;                // dz(j) = zs(j+1) - zs(j), j = 1..nz_element
    Array1<double> xs;                // node x, 1..nx_element+1
    Array1<double> zs;                // node z, 1..nz_element+1
    std::int32_t initialized = 0;

    Base_grid2d() = default;
    Base_grid2d(const Base_grid2d&) = default;
    Base_grid2d& operator=(const Base_grid2d&) = default;
    Base_grid2d(Base_grid2d&&) = default;
    Base_grid2d& operator=(Base_grid2d&&) = default;
    virtual ~Base_grid2d() = default;

    // True when xs and zs of both grids are equal value by value (and in
    // number); otherwise prints which direction differs and gives false.
    bool grid_compare_dcr2d(const Base_grid2d& other) const;

    // Views of the grid's own arrays, valid until it is deallocated or
    // initialised again; and copies into caller-owned arrays.
    const Array1<double>& get_dx_grid2d() const { return dx; }
    const Array1<double>& get_dz_grid2d() const { return dz; }
    const Array1<double>& get_x_grid2d() const { return xs; }
    const Array1<double>& get_z_grid2d() const { return zs; }
    void get_dx_grid2d(Array1<double>& out) const { out = dx; }
    void get_dz_grid2d(Array1<double>& out) const { out = dz; }
    void get_x_grid2d(Array1<double>& out) const { out = xs; }
    void get_z_grid2d(Array1<double>& out) const { out = zs; }

    std::int32_t get_number_element2d() const { return number_element; }
    std::int32_t get_nx_element2d() const { return nx_element; }
    std::int32_t get_nx_node2d() const { return nx_element + 1; }
    std::int32_t get_nz_node2d() const { return nz_element + 1; }
    std::int32_t get_nz_element2d() const { return nz_element; }
    std::int32_t get_number_node2d() const { return number_node; }

    // Zeroes the counts and releases the arrays; harmless on a fresh grid.
    virtual void deallocate_grid2d();

    // Builds the grid from node coordinates. No order or size check: callers
    // pass increasing x and, for depth grids, increasing z. An initialised
    // grid is released first.
    virtual void initialize_grid2d(const Array1<double>& xS, const Array1<double>& zS);
    void initialize(const Array1<double>& xS, const Array1<double>& zS) { initialize_grid2d(xS, zS); }

    // Makes target (another grid) a grid on this grid's coordinates, through
    // the target's own release and initialisation.
    void duplicate_grid2d(Base_grid2d& target) const;

    // Prints the counts and the node coordinates to standard output.
    void info_grid2d() const;
};

}  // namespace base_grids
