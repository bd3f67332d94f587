/*
 * Extends the base 2-D grid with lookup tables between element or node numbers and their (column,
 * row) pairs, plus each node's distance `nd` from the midpoint of the x range. Numbers run down
 * each column first, one column after another. The position lookups turn coordinates into those
 * numbers and give 0 for a point off the grid. The mapping getters hand out the number-to-pair
 * tables (`e1d`, `n1d`) or the pair-to-number tables (`e2d`, `n2d`), chosen by a mode text.
 */
#include "core/base/grid2d_dcr.hpp"

#include <cmath>

#include "core/base/fixed_format_io.hpp"
#include "core/base/string_utility.hpp"

namespace grid2d_dcr {

namespace {

// Column of the last node not right of x: the first node right of x, minus
// one. 0 left of the first node, at or beyond the last node, and for NaN.
std::int32_t column_of(const Array1<double>& xs, double x) {
    // With xs = 0, 10, 20: x = 5 first falls below xs(2), giving column 1; x = -1 gives 0; x = 20
    // finds no larger node and also gives 0.
    for (std::int32_t i = 1; i <= static_cast<std::int32_t>(xs.size()); ++i)
        if (x < xs(i)) return i - 1;
    return 0;
}

enum class Map { one_to_two, two_to_one, none };

Map map_mode(std::string_view mode) {
    const std::string m = string_utility::strlowcase(string_utility::fixed_text(mode, 6));
    if (m == "1dto2d") return Map::one_to_two;
    if (m == "2dto1d") return Map::two_to_one;
    // An unknown mode is reported on standard output, and `pick` then returns the empty static
    // table, so callers receive an array with no entries.
    fixed_format_io::print({"! Please specify mode: (1) 1dto2d or (2) 2dto1d"});
    return Map::none;
}

const Array2<std::int32_t>& pick(Map m, const Array2<std::int32_t>& one_to_two,
                                 const Array2<std::int32_t>& two_to_one) {
    static const Array2<std::int32_t> no_map;
    return m == Map::one_to_two ? one_to_two : m == Map::two_to_one ? two_to_one : no_map;
}

}  // namespace

void Gr2d_dcr_new::deallocate_grid2d() {
    Base_grid2d::deallocate_grid2d();
    e2d.deallocate();
    e1d.deallocate();
    n2d.deallocate();
    n1d.deallocate();
    nd.deallocate();
    dzn.deallocate();
}

void Gr2d_dcr_new::initialize_grid2d(const Array1<double>& xS, const Array1<double>& zS) {
    initialize_grid2d_dcr(xS, zS);
}

void Gr2d_dcr_new::initialize_grid2d_dcr(const Array1<double>& xS, const Array1<double>& zS) {
    Base_grid2d::initialize_grid2d(xS, zS);
    dzn.deallocate();
    const std::int32_t nx = get_nx_element2d();
    const std::int32_t nz = get_nz_element2d();
    const std::int32_t nn = get_number_node2d();
    const std::int32_t ne = get_number_element2d();
    nd.allocate(nn);
    n2d.allocate(nz + 1, nx + 1);
    e2d.allocate(nz, nx);
    n1d.allocate(nn, 2);
    e1d.allocate(ne, 2);
    for (std::int32_t i = 1; i <= nx; ++i) {
        for (std::int32_t j = 1; j <= nz; ++j) {
            // Elements are numbered down each column: with nz = 3, column 2, row 1 gets k =
            // (2-1)*3 + 1 = 4.
            const std::int32_t k = (i - 1) * nz + j;
            e2d(j, i) = k;
            e1d(k, 1) = i;
            e1d(k, 2) = j;
        }
    }
    for (std::int32_t i = 1; i <= nx + 1; ++i) {
        for (std::int32_t j = 1; j <= nz + 1; ++j) {
            // Nodes follow the same scheme with nz + 1 rows per column, so n2d and n1d are
            // inverses of each other.
            const std::int32_t k = (i - 1) * (nz + 1) + j;
            n2d(j, i) = k;
            n1d(k, 1) = i;
            n1d(k, 2) = j;
        }
    }
    if (nn > 0) {
        // The centre is taken from the first and last entries of the argument xS, so nd is
        // measured from the midpoint of the span passed in.
        const double xc = (xS(xS.lbound()) + xS(xS.ubound())) / 2.0;
        for (std::int32_t k = 1; k <= nn; ++k) {
            const double x = xs(n1d(k, 1));
            const std::int32_t j = n1d(k, 2);
            // The first row measures along the surface only, whatever its z.
            nd(k) = j == 1 ? std::fabs(xc - x) : std::sqrt((xc - x) * (xc - x) + zs(j) * zs(j));
        }
    }
}

void Gr2d_dcr_new::duplicate_grid2d_dcr(base_grids::Base_grid2d& target) const {
    if (&target == this) return;  // releasing the target would lose the source
    if (target.initialized == 1) target.deallocate_grid2d();
    target.initialize_grid2d(get_x_grid2d(), get_z_grid2d());
    // Only a target that is itself a Gr2d_dcr_new receives dzn; any other target gets just the
    // base grid.
    if (auto* grid = dynamic_cast<Gr2d_dcr_new*>(&target); grid != nullptr) grid->dzn = dzn;
}

std::int32_t Gr2d_dcr_new::position_to_node_index(double x, double z) const {
    if (initialized == 0) return 0;
    const std::int32_t column = column_of(xs, x);
    std::int32_t row = 0;
    for (std::int32_t j = 1; j <= nz_element + 1; ++j) {
        // A node row matches only when z lies within 1e-8 of it, and the first such row wins.
        if (std::fabs(z - zs(j)) < 1.0e-8) {
            row = j;
            break;
        }
    }
    return column == 0 || row == 0 ? 0 : n2d(row, column);
}

std::int32_t Gr2d_dcr_new::position_to_element_index(double x, double z) const {
    if (initialized == 0 || nx_element < 1 || nz_element < 1) return 0;
    const std::int32_t column = column_of(xs, x);
    std::int32_t row = 0;
    // The z direction is judged from the first two rows only; with increasing zs, a z below zs(1)
    // gives row 0, and a z at or beyond the last row finds no row, so both return 0.
    const bool increasing = zs(1) < zs(2);
    for (std::int32_t j = 1; j <= nz_element + 1; ++j) {
        if (increasing ? z < zs(j) : zs(j) < z) {
            row = j - 1;
            break;
        }
    }
    return column == 0 || row == 0 ? 0 : e2d(row, column);
}

const Array2<std::int32_t>& Gr2d_dcr_new::get_node_mapping_grid2d_dcr(std::string_view mode) const {
    return pick(map_mode(mode), n1d, n2d);
}

const Array2<std::int32_t>& Gr2d_dcr_new::get_element_mapping_grid2d_dcr(std::string_view mode) const {
    return pick(map_mode(mode), e1d, e2d);
}

// This copies the table, so `map` stays valid after the grid is deallocated.
void Gr2d_dcr_new::get_node_mapping_grid2d_dcr(Array2<std::int32_t>& map, std::string_view mode) const {
    map = get_node_mapping_grid2d_dcr(mode);
}

void Gr2d_dcr_new::get_element_mapping_grid2d_dcr(Array2<std::int32_t>& map, std::string_view mode) const {
    map = get_element_mapping_grid2d_dcr(mode);
}

}  // namespace grid2d_dcr
