#pragma once

#include <vector>

#include "orvel/Survey.hpp"

namespace orvel {

// The apparent-resistivity pseudo-section of a survey as coloured cells, with the
// extent of the drawing and the value range of the colour scale. Measurements
// that cannot be placed or valued are left out; building never fails.
struct PseudoSectionGrid {
    struct Cell {
        double x0 = 0.0;     // left edge
        double x1 = 0.0;     // right edge
        double z0 = 0.0;     // upper edge (smaller pseudo-depth)
        double z1 = 0.0;     // lower edge
        double value = 0.0;  // apparent resistivity, ohm-metres, > 0

        bool operator==(const Cell&) const = default;
    };

    // Ordered by z0, then x0, both ascending.
    std::vector<Cell> cells;
    // The defaults are the extent and range of a grid without cells.
    double xMin = 0.0;
    double xMax = 1.0;
    double zMin = 0.0;
    double zMax = 1.0;
    double deepestCentre = 1.0;
    double valueMin = 1.0;
    double valueMax = 10.0;

    PseudoSectionGrid() = default;
    explicit PseudoSectionGrid(const Survey& survey);

    bool operator==(const PseudoSectionGrid&) const = default;
};

}  // namespace orvel
