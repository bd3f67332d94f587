#pragma once

// A model grid for forward calculations along a flat survey line: nodes every
// `h` metres from `left` to `right`, twelve cells growing by half on each
// side, and depths from h/2 growing by a tenth down to 20 m, then twelve cells
// growing by half. Four nodes per electrode spacing keep the finite
// differences within about 1 % of a half-space.

#include <functional>
#include <vector>

#include "orvel/ResistivityModel.hpp"

namespace examples {

// Resistivity at the centre (x, z) of a cell.
inline orvel::ResistivityModel forwardModel(double left, double right, double h,
                                            const std::function<double(double, double)>& resistivity) {
    std::vector<double> x;
    double dx = h;
    for (int i = 0; i < 12; ++i) {
        dx *= 1.5;
        x.insert(x.begin(), (x.empty() ? left : x.front()) - dx);
    }
    for (double v = left; v <= right + h / 2; v += h) x.push_back(v);
    dx = h;
    for (int i = 0; i < 12; ++i) {
        dx *= 1.5;
        x.push_back(x.back() + dx);
    }
    std::vector<double> z = {0.0};
    double dz = h / 2;
    while (z.back() < 20.0) {
        z.push_back(z.back() + dz);
        dz *= 1.1;
    }
    for (int i = 0; i < 12; ++i) {
        dz *= 1.5;
        z.push_back(z.back() + dz);
    }
    std::vector<double> rho;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        for (std::size_t k = 0; k + 1 < z.size(); ++k) {
            rho.push_back(resistivity((x[i] + x[i + 1]) / 2, (z[k] + z[k + 1]) / 2));
        }
    }
    // The solver reads the misfit line of every model it is given.
    return orvel::ResistivityModel(x, z, rho, 0.0);
}

}  // namespace examples
