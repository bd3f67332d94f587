#pragma once

// A small inversion model with its model covariance for the Occam tests.

#include <cstdint>
#include <random>

#include "core/base/array1.hpp"
#include "core/inversion/cmjkt_dcr2d.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_dcr2d.hpp"
#include "core/inversion/model_inv_parameters_lapack_dcr2d.hpp"
#include "solver/Dcr2dphyTestSupport.hpp"

namespace occam_test {

// Uneven 6 x 5 cell grid; the top row holds no inversion cells (like air),
// the others one inversion cell per grid cell, or, `merged`, the deepest row
// one inversion cell per pair of grid cells side by side. Builds the
// covariance operators for electrode spacing 1 and releases them at the end.
struct SmallInversion {
    dcr2dphy_test::Built<dcr2dphy::Model_inv_dcr2d> built;
    dataio_dcr2d::Main_data_dcr2d data;

    explicit SmallInversion(std::int32_t ndata, bool merged = false) {
        const Array1<double> xs{0.0, 1.0, 2.5, 3.0, 4.0, 6.0, 7.0};
        const Array1<double> zs{0.0, 0.5, 1.0, 1.8, 3.0, 5.0};
        const Array1<double> cond{0.01};
        built.model.initialize(xs, zs, param_dcr2d::Approximation::fd, &cond);
        Array1<std::int32_t> g2u(built.grid.get_number_element2d(), 0);
        std::int32_t next = 0;
        for (std::int32_t ix = 1; ix <= 6; ++ix)
            for (std::int32_t iz = 2; iz <= 5; ++iz)
                g2u(built.cell(iz, ix)) = merged && iz == 5 && ix % 2 == 0 ? g2u(built.cell(iz, ix - 1)) : ++next;
        built.model.initialize_model_inv_dcr2d(&g2u);
        model_inv_parameters_dcr2d::state().reset();
        model_inv_parameters_lapack_dcr2d::cal_diffusion_coefficient_dcr2d(built.model, 1.0, 0);
        data.ndata = ndata;
        data.model = &built.model;
    }
    ~SmallInversion() {
        model_inv_parameters_dcr2d::state().reset();
        cmjkt_dcr2d::state().reset();
    }
    std::int32_t cells() const { return built.model.get_inv_n_cell(); }
};

// Entries uniform in [-1, 1) from a fixed seed.
inline Array2<double> random_matrix(std::ptrdiff_t rows, std::ptrdiff_t cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Array2<double> a(rows, cols);
    for (double& v : a) v = u(gen);
    return a;
}

inline Array1<double> column(const Array2<double>& a, std::ptrdiff_t j) {
    Array1<double> v(a.rows());
    for (std::ptrdiff_t i = 1; i <= a.rows(); ++i) v(i) = a(i, j);
    return v;
}

inline double dot(const Array1<double>& a, const Array1<double>& b) {
    double s = 0.0;
    for (std::ptrdiff_t i = 1; i <= a.size(); ++i) s += a(i) * b(i);
    return s;
}

}  // namespace occam_test
