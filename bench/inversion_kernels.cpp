// Time of one full Jacobian (forward calculation, matrix derivatives and the
// adjoint contraction) on the automatic inversion grid of a flat line of 48
// electrodes with 1026 dipole-dipole data and of 96 electrodes with 2000 data,
// on 1 and 8 threads. Also the rank-one update of the same Jacobian. The
// thread count is set per benchmark with omp_set_num_threads.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/base/array1.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/dcr2dphy.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/base/param_dcr2d.hpp"
#include "core/inversion/prior_model_dcr2d.hpp"
#include "core/forward/sen_dcr2d.hpp"
#include "core/forward/sen_lapack_dcr2d.hpp"
#include "orvel/Survey.hpp"

namespace {

namespace fs = std::filesystem;

// A dipole-dipole survey of n electrodes (spacing 1 m) with `count` data, read
// back through the solver's reader, and the homogeneous start model on the
// automatic grid with every ground cell an inversion cell.
class Line {
public:
    Line(int n, int count) {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("orvel-bench-" + std::to_string(seed()));
        fs::create_directories(dir_);
        std::vector<orvel::Point> electrodes;
        for (int e = 0; e < n; ++e) electrodes.push_back({static_cast<double>(e), 0.0});
        orvel::Survey survey("bench", 1.0, orvel::ArrayCode::dipoleDipole, electrodes, electrodes, {});
        int made = 0;
        for (int a = 1; made < count && a < n; ++a) {
            for (int level = 1; level <= 8 && made < count; ++level) {
                for (int first = 0; first + a * (level + 2) < n && made < count; ++first) {
                    const std::vector<int> idx{first + a, first, first + a * (level + 1), first + a * (level + 2)};
                    const double k = survey.factor(idx);
                    survey.measurements.emplace_back(idx, 100.0 / k, 1.0 / k);
                    ++made;
                }
            }
        }
        survey.writeKPR(dir_ / "line.kpr");

        fwd_dcr2d::state().approx = param_dcr2d::Approximation::fd;
        dataio_dcr2d::read_dcr2d_datafile(data_, (dir_ / "line.kpr").string());
        model_.grid = &grid_;
        double rho0 = 0.0;
        prior_model_dcr2d::create_prior_model_dcr2d(data_, model_, param_dcr2d::Approximation::fd, rho0);
        Array1<std::int32_t> g2u;
        dcr2dphy::cal_update_model_dcr(model_, g2u);
        model_.initialize_model_inv_dcr2d(&g2u);
        data_.model = &model_;
    }
    ~Line() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    dataio_dcr2d::Main_data_dcr2d& data() { return data_; }
    dcr2dphy::Model_inv_dcr2d& model() { return model_; }

private:
    fs::path dir_;
    grid2d_dcr::Gr2d_dcr_new grid_;
    dcr2dphy::Model_inv_dcr2d model_;
    dataio_dcr2d::Main_data_dcr2d data_;
};

void counters(benchmark::State& state, Line& line) {
    state.counters["cells"] = line.model().get_inv_n_cell();
    state.counters["data"] = line.data().ndata;
    state.counters["threads"] = static_cast<double>(state.range(2));
}

void BM_FullJacobian(benchmark::State& state) {
    Line line(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    omp_set_num_threads(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(line.data(), 0);
        benchmark::DoNotOptimize(sen_dcr2d::state().jkt.data());
    }
    counters(state, line);
}

void BM_RankOneUpdate(benchmark::State& state) {
    Line line(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    omp_set_num_threads(static_cast<int>(state.range(2)));
    sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(line.data(), 0);
    auto& s = sen_dcr2d::state();
    const std::int32_t ninv = line.model().get_inv_n_cell();
    s.logrho_i.allocate(ninv, std::log(50.0));  // a model change in every cell
    s.logr_i.allocate(line.data().ndata);
    for (std::int32_t d = 1; d <= line.data().ndata; ++d) s.logr_i(d) = std::log(line.data().val(d)) - 0.01;
    for (auto _ : state) {
        sen_lapack_dcr2d::compute_sensitivity_lapack_dcr2d(line.data(), 1);
        benchmark::DoNotOptimize(s.jkt.data());
    }
    counters(state, line);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int threads : {1, 8}) {
        b->Args({48, 1026, threads});
        b->Args({96, 2000, threads});
    }
    b->ArgNames({"electrodes", "data", "threads"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

BENCHMARK(BM_FullJacobian)->Apply(sizes);
BENCHMARK(BM_RankOneUpdate)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
