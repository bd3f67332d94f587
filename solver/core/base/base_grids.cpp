/*
 * Keeps a rectilinear grid whose counts and cell sizes are all derived from the two node lists
 * given to initialize_grid2d, with initialized telling whether those lists are held.
 * deallocate_grid2d undoes that; duplicate_grid2d goes through the target's own virtual release
 * and initialisation, so a derived target rebuilds itself in its own way. grid_compare_dcr2d and
 * info_grid2d only read the node lists.
 */
#include "core/base/base_grids.hpp"

#include "core/base/fixed_format_io.hpp"

namespace base_grids {

namespace {

// Count of entries that differ; arrays of different length always differ.
bool same_nodes(const Array1<double>& a, const Array1<double>& b) {
    // Lengths are compared first, so the loop only indexes entries that both arrays have.
    if (a.size() != b.size()) return false;
    std::int64_t differences = 0;
    for (Array1<double>::index i = 1; i <= a.size(); ++i)
        if (a(i) != b(i)) ++differences;
    return differences == 0;
}

}  // namespace

bool Base_grid2d::grid_compare_dcr2d(const Base_grid2d& other) const {
    // x is checked first: when both directions differ, only the x message is printed.
    if (!same_nodes(xs, other.xs)) {
        fixed_format_io::print({"Grid in x direction are not consistant!!!"});
        return false;
    }
    if (!same_nodes(zs, other.zs)) {
        fixed_format_io::print({"Grid in z direction are not consistant!!!"});
        return false;
    }
    return true;
}

void Base_grid2d::deallocate_grid2d() {
    nx_element = nz_element = number_node = number_element = 0;
    dx.deallocate();
    dz.deallocate();
    xs.deallocate();
    zs.deallocate();
    initialized = 0;
}

void Base_grid2d::initialize_grid2d(const Array1<double>& xS, const Array1<double>& zS) {
    // Example: 4 x nodes and 3 z nodes give 3 x 2 cells, 12 nodes and 6 elements.
    nx_element = static_cast<std::int32_t>(xS.size()) - 1;
    nz_element = static_cast<std::int32_t>(zS.size()) - 1;
    number_node = (nx_element + 1) * (nz_element + 1);
    number_element = nx_element * nz_element;
    dx.allocate(nx_element);
    dz.allocate(nz_element);
    // The grid keeps node arrays built from copies of the values, so later changes to xS or zS do
    // not reach it.
    xs = Array1<double>(std::vector<double>(xS.begin(), xS.end()));
    zs = Array1<double>(std::vector<double>(zS.begin(), zS.end()));
    for (std::int32_t i = 1; i <= nx_element; ++i) dx(i) = xs(i + 1) - xs(i);
    for (std::int32_t j = 1; j <= nz_element; ++j) dz(j) = zs(j + 1) - zs(j);
    initialized = 1;
}

void Base_grid2d::duplicate_grid2d(Base_grid2d& target) const {
    if (&target == this) return;  // releasing the target would lose the source
    // An uninitialised target is not released first; initialize_grid2d sets every field either
    // way.
    if (target.initialized == 1) target.deallocate_grid2d();
    target.initialize_grid2d(xs, zs);
}

void Base_grid2d::info_grid2d() const {
    using fixed_format_io::print;
    // A grid never initialised, or released since, prints only this notice.
    if (initialized == 0) {
        print({"Grid is not initialed"});
        return;
    }
    const char* rule = "!===========================================";
    // z comes first: the count prints as z nodes x x nodes.
    print({"Number of grid ", get_nz_node2d(), " x ", get_nx_node2d()});
    print({rule});
    print({"! Vertical Grid ============================"});
    print({rule});
    for (std::int32_t j = 1; j <= nz_element + 1; ++j) print({j, zs(j)});
    print({rule});
    print({"! Horizontal Grid =========================="});
    print({rule});
    for (std::int32_t i = 1; i <= nx_element + 1; ++i) print({i, xs(i)});
}

}  // namespace base_grids
