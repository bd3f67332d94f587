#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/array1.hpp"
#include "core/base/base_grids.hpp"

// The solver's model grid: a Base_grid2d with the numbering of its nodes and
// cells, the node distances from the surface midpoint and position lookups.
//
// Nodes and cells are numbered from 1 in column order: down each column (z
// fastest), the columns from left to right. Node (row j, column i) is
// (i - 1) * (nz_element + 1) + j; cell (j, i) is (i - 1) * nz_element + j and
// lies between x nodes i, i+1 and z nodes j, j+1.
namespace grid2d_dcr {

class Gr2d_dcr_new : public base_grids::Base_grid2d {
public:
    Array1<double> nd;         // node distance, 1..number_node
    Array2<std::int32_t> n2d;  // n2d(j, i): node number of row j, column i
    Array2<std::int32_t> e2d;  // e2d(j, i): cell number of row j, column i
    Array2<std::int32_t> n1d;  // n1d(k, 1) column, n1d(k, 2) row of node k
    Array2<std::int32_t> e1d;  // e1d(k, 1) column, e1d(k, 2) row of cell k
    // Depth offsets of the nodes that a mesh on relief moves off their node
    // row onto the ground surface, by node number; not allocated while no
    // node is moved. Every other node lies on its row and column.
    Array1<double> dzn;

    // Base release, then the maps and distances.
    void deallocate_grid2d() override;
    // Base initialisation, then numbering and node distances.
    void initialize_grid2d(const Array1<double>& xS, const Array1<double>& zS) override;
    void initialize_grid2d_dcr(const Array1<double>& xS, const Array1<double>& zS);

    // As duplicate_grid2d: target (another grid) is released when initialised
    // and initialised again on this grid's coordinates.
    void duplicate_grid2d_dcr(base_grids::Base_grid2d& target) const;

    // Depth of node k: its row's depth plus its offset.
    double node_z(std::int32_t k) const { return zs(n1d(k, 2)) + (dzn.allocated() ? dzn(k) : 0.0); }
    bool has_moved_nodes() const { return dzn.allocated(); }

    // Node distances: |xc - xs(i)| on the first row, sqrt((xc - xs(i))^2 +
    // zs(j)^2) below, xc the middle of the x range.
    const Array1<double>& get_node_distance_grid2d_dcr() const { return nd; }

    // Node at (x, z): the column of the last node not right of x (none at or
    // beyond the last node), the row whose z lies within 1e-8 m of z; 0 when
    // either is missing.
    std::int32_t position_to_node_index(double x, double z) const;
    // Cell containing (x, z): xs(k) <= x < xs(k+1), and zs(k) <= z < zs(k+1)
    // for increasing z (zs(k+1) < z <= zs(k) for decreasing z); 0 outside.
    std::int32_t position_to_element_index(double x, double z) const;

    // Mode "1dto2d" gives n1d / e1d, "2dto1d" gives n2d / e2d (the first six
    // characters, any case). Any other mode prints a line and gives a map that
    // is not allocated (the copying forms leave `map` not allocated).
    const Array2<std::int32_t>& get_node_mapping_grid2d_dcr(std::string_view mode) const;
    const Array2<std::int32_t>& get_element_mapping_grid2d_dcr(std::string_view mode) const;
    void get_node_mapping_grid2d_dcr(Array2<std::int32_t>& map, std::string_view mode) const;
    void get_element_mapping_grid2d_dcr(Array2<std::int32_t>& map, std::string_view mode) const;
};

}  // namespace grid2d_dcr
