// Time of one forward calculation (eight wavenumbers, all electrodes as unit
// sources) for lines of 48 and 96 electrodes, on a grid of the size the
// automatic inversion grid makes: (2n + 18) x 23 cells at two cells per
// electrode spacing. Reports the time per wavenumber, and separately the
// assembly and factorisation of one wavenumber's band matrix.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/array1.hpp"
#include "core/dataio_dcr2d.hpp"
#include "core/dcr2dphy.hpp"
#include "core/dcr2dphy_lapack.hpp"
#include "core/fwd_dcr2d.hpp"
#include "core/fwd_lapack_dcr2d.hpp"
#include "core/grid2d_dcr.hpp"
#include "core/modelio_dcr2d.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

namespace {

namespace fs = std::filesystem;

// A Wenner survey of n electrodes (spacing 1 m) and a layered model on the
// grid size of the automatic inversion grid, read back through the solver's
// own readers.
class Line {
public:
    explicit Line(int n) {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("orvel-bench-" + std::to_string(seed()));
        fs::create_directories(dir_);

        std::vector<orvel::Point> electrodes;
        for (int e = 0; e < n; ++e) electrodes.push_back({static_cast<double>(e), 0.0});
        orvel::Survey survey("bench", 1.0, orvel::ArrayCode::wenner, electrodes, electrodes, {});
        for (int a = 1; 3 * a < n; ++a) {
            for (int first = 0; first + 3 * a < n; ++first) {
                const std::vector<int> idx{first, first + 3 * a, first + a, first + 2 * a};
                const double k = survey.factor(idx);
                survey.measurements.emplace_back(idx, 100.0 / k, 1.0 / k);
            }
        }
        survey.writeKPR(dir_ / "line.kpr");

        // 2(n - 1) cells under the line and 10 growing cells on each side.
        std::vector<double> xs;
        double dx = 0.5;
        double x = 0.0;
        std::vector<double> left;
        for (int i = 0; i < 10; ++i) {
            dx *= 1.3;
            x -= dx;
            left.push_back(x);
        }
        xs.assign(left.rbegin(), left.rend());
        for (int i = 0; i <= 2 * (n - 1); ++i) xs.push_back(0.5 * i);
        x = n - 1.0;
        dx = 0.5;
        for (int i = 0; i < 10; ++i) {
            dx *= 1.3;
            x += dx;
            xs.push_back(x);
        }
        std::vector<double> zs{0.0};
        double dz = 0.25;
        for (int j = 0; j < 23; ++j) {
            zs.push_back(zs.back() + dz);
            dz *= 1.2;
        }
        std::vector<double> rho;
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            for (std::size_t j = 0; j + 1 < zs.size(); ++j) rho.push_back(zs[j] < 3.0 ? 100.0 : 20.0);
        }
        orvel::ResistivityModel(xs, zs, rho, 0.0).write(dir_ / "model.m2d");

        fwd_dcr2d::state().approx = param_dcr2d::Approximation::fd;
        dataio_dcr2d::read_dcr2d_datafile(data_, (dir_ / "line.kpr").string());
        model_.grid = &grid_;
        modelio_dcr2d::read_dcr2d_model((dir_ / "model.m2d").string(), model_, param_dcr2d::Approximation::fd);
        data_.model = &model_;
    }
    ~Line() {
        model_.deall_model_fwd_dcr2d();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    dataio_dcr2d::Main_data_dcr2d& data() { return data_; }
    const dcr2dphy::Model_inv_dcr2d& model() const { return model_; }
    int cells_x() const { return grid_.get_nx_element2d(); }
    int cells_z() const { return grid_.get_nz_element2d(); }

private:
    fs::path dir_;
    grid2d_dcr::Gr2d_dcr_new grid_;
    dcr2dphy::Model_inv_dcr2d model_;
    dataio_dcr2d::Main_data_dcr2d data_;
};

void BM_ForwardCalculation(benchmark::State& state) {
    Line line(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fwd_lapack_dcr2d::dcr2dfwd_lapack(line.data());
        benchmark::DoNotOptimize(line.data().val.data());
    }
    state.counters["cells"] = line.cells_x() * line.cells_z();
    state.counters["data"] = line.data().ndata;
    // Seconds per wavenumber: eight wavenumbers per calculation.
    state.counters["per_wavenumber"] =
        benchmark::Counter(8, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WavenumberFactorisation(benchmark::State& state) {
    Line line(static_cast<int>(state.range(0)));
    const grid2d_dcr::Gr2d_dcr_new& g = *line.model().get_grid();
    // One wavenumber and no right-hand sides: assembly and dgbtrf only.
    Array1<double> k(1, dcr2dphy::k_ref[7]);
    Array2<double> none(g.get_number_node2d(), 0);
    for (auto _ : state) {
        dcr2dphy_lapack::compute_potential_fd_dcr2d(none, line.model(), k);
    }
    state.counters["nodes"] = g.get_number_node2d();
}

BENCHMARK(BM_ForwardCalculation)->Arg(48)->Arg(96)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavenumberFactorisation)->Arg(48)->Arg(96)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
