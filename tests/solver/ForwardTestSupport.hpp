#pragma once

// Grids and analytic solutions shared by the forward-calculation tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/array1.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"
#include "support/FatalStop.hpp"

namespace forward_test {

// The forward calculation keeps process-wide state (stencil, electrode rows,
// unit sources, dictionaries, air resistivity): each test starts and ends
// with it cleared.
class ForwardStateTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

private:
    static void clear() {
        dcr2dphy::state().reset();
        fwd_dcr2d::state().reset();
        param_dcr2d::state().reset();
        txtypes_dcr2d::deall_txdict_dcr2d();
        rxtypes_dcr2d::deall_rxdict_dcr2d();
    }
};

// Node positions of a survey line: electrodes at 0, L, ..., (n - 1) L with
// `per_spacing` nodes per electrode spacing, and `pad` cells on each side
// growing by `growth`.
inline std::vector<double> line_nodes(int electrodes, double spacing, int per_spacing, int pad = 12,
                                      double growth = 1.5) {
    const double h = spacing / per_spacing;
    std::vector<double> left;
    double dx = h;
    double x = 0.0;
    for (int i = 0; i < pad; ++i) {
        dx *= growth;
        x -= dx;
        left.push_back(x);
    }
    std::vector<double> xs(left.rbegin(), left.rend());
    const int inner = (electrodes - 1) * per_spacing;
    for (int i = 0; i <= inner; ++i) xs.push_back(i * h);
    x = (electrodes - 1) * spacing;
    dx = h;
    for (int i = 0; i < pad; ++i) {
        dx *= growth;
        x += dx;
        xs.push_back(x);
    }
    return xs;
}

// Depths: a first cell of height `first`, then cells growing by `growth`
// down to `depth`, then `pad` cells growing by 1.5. Depths listed in
// `include` are made nodes (for example a layer boundary).
inline std::vector<double> depth_nodes(double first, double depth, int pad = 12, double growth = 1.1,
                                       std::vector<double> include = {}) {
    std::vector<double> zs{0.0};
    double dz = first;
    double z = 0.0;
    std::size_t next = 0;
    while (z < depth) {
        double step = dz;
        if (next < include.size() && z + step > include[next] - 1e-9) {
            step = include[next] - z;
            ++next;
        }
        z += step;
        zs.push_back(z);
        dz *= growth;
    }
    for (int i = 0; i < pad; ++i) {
        dz *= 1.5;
        z += dz;
        zs.push_back(z);
    }
    return zs;
}

inline Array1<double> array_of(const std::vector<double>& v) { return Array1<double>(std::vector<double>(v)); }

// The four-electrode combination f(C1, P1) - f(C1, P2) - f(C2, P1) + f(C2, P2)
// of a per-pair quantity (a potential, an inverse distance), in that order.
template <class PerPair>
double electrode_sum(PerPair f, double c1, double c2, double p1, double p2) {
    return f(c1, p1) - f(c1, p2) - f(c2, p1) + f(c2, p2);
}

// 1/|C1P1| - 1/|C1P2| - 1/|C2P1| + 1/|C2P2| of surface electrodes.
inline double inverse_distance_sum(double c1, double c2, double p1, double p2) {
    return electrode_sum([](double s, double p) { return 1.0 / std::fabs(s - p); }, c1, c2, p1, p2);
}

// Geometric factor with the solver's pi numerator for surface electrodes at
// positions c1, c2, p1, p2 along the line.
inline double geometric_factor(double c1, double c2, double p1, double p2) {
    return std::numbers::pi / inverse_distance_sum(c1, c2, p1, p2);
}

// Apparent resistivity of a surface array over a layer of resistivity rho1
// and thickness t on a half-space of rho2 (image series).
inline double two_layer_apparent(double rho1, double rho2, double t, double c1, double c2, double p1, double p2) {
    const double kappa = (rho2 - rho1) / (rho2 + rho1);
    auto potential = [&](double r) {
        double v = 1.0 / r;
        double kn = 1.0;
        for (int n = 1; n <= 2000; ++n) {
            kn *= kappa;
            if (std::fabs(kn) < 1e-16) break;
            v += 2.0 * kn / std::sqrt(r * r + (2.0 * n * t) * (2.0 * n * t));
        }
        return v;
    };
    const double sum = electrode_sum([&](double s, double p) { return potential(std::fabs(s - p)); }, c1, c2, p1, p2);
    return rho1 * sum / inverse_distance_sum(c1, c2, p1, p2);
}

// The four electrode positions (in spacings) of the Wenner array of size a and
// of the dipole-dipole array of level n (dipole length 1) starting at `first`.
struct Quad {
    int c1, c2, p1, p2;
};
inline Quad wenner(int first, int a) { return {first, first + 3 * a, first + a, first + 2 * a}; }
inline Quad dipole_dipole(int first, int n) { return {first + 1, first, first + n + 1, first + n + 2}; }

}  // namespace forward_test
