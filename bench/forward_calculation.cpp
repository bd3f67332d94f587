// Time of one forward calculation with 1 and 8 threads: a 48-electrode line
// (1 m spacing) with 1026 data (Wenner a = 1..15 and dipole-dipole a = 1..3,
// n = 1..6) over a 100 ohm-m half-space, on grids of 0.25 m and 0.125 m
// cells down to 4 m, padded by cells growing by 1.3 to 400 m beyond the line
// and below it (9,400 and 25,311 nodes).
//
// For each grid and thread count a fresh process runs the forward-calculation
// entry several times, as a worker would (read the files, compute, write the
// response and the model). The first call of a process builds the stencil
// geometry and the unit sources; later calls reuse them, as every forward
// calculation of an inversion does. Printed: the first call, the median of
// the later calls, the median of the forward driver alone (what an inversion
// repeats) with the processor time of all its threads, the worst deviation of
// the apparent resistivity from 100 ohm-m, and a whole process as the worker
// runs it: this program started afresh for one call (loading, reading,
// computing, writing, ending), its elapsed and processor time (the median of
// `calls` processes).
//
//   forward_calculation [calls per process (default 5)] [folder to keep the responses in, or -]
//                       [cell size (0.25 or 0.125), or - for both] [threads (default 1 and 8)]

#include <omp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/base/arg_reader.hpp"
#include "core/survey/dataio_dcr2d.hpp"
#include "core/forward/fwd_dcr2d.hpp"
#include "core/forward/fwd_lapack_dcr2d.hpp"
#include "core/base/grid2d_dcr.hpp"
#include "core/forward/modelio_dcr2d.hpp"
#include "core/base/param_dcr2d.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"
#include "orvelert_api.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int electrodes = 48;
constexpr double rho = 100.0;

orvel::Survey line_survey() {
    std::vector<orvel::Point> points;
    for (int e = 0; e < electrodes; ++e) points.push_back({static_cast<double>(e), 0.0});
    orvel::Survey survey("bench", 1.0, orvel::ArrayCode::wenner, points, points, {});
    std::vector<std::vector<int>> quads;
    for (int a = 1; 3 * a < electrodes; ++a) {
        for (int first = 0; first + 3 * a < electrodes; ++first) {
            quads.push_back({first, first + 3 * a, first + a, first + 2 * a});
        }
    }
    for (int a = 1; a <= 3; ++a) {
        for (int n = 1; n <= 6; ++n) {
            for (int first = 0; first + (n + 2) * a < electrodes; ++first) {
                quads.push_back({first + a, first, first + (n + 1) * a, first + (n + 2) * a});
            }
        }
    }
    for (const auto& q : quads) {
        const double k = survey.factor(q);
        survey.measurements.emplace_back(q, rho / k, 0.01 * rho / k);
    }
    return survey;
}

// Nodes from a to b at spacing h, then cells growing by 1.3 until `reach`
// beyond b (mirrored for the left side by the caller).
std::vector<double> padding(double h, double reach) {
    std::vector<double> out;
    double d = h;
    double x = 0.0;
    while (x < reach) {
        d *= 1.3;
        x += d;
        out.push_back(x);
    }
    return out;
}

orvel::ResistivityModel half_space(double h) {
    std::vector<double> xs;
    const std::vector<double> pad = padding(h, 400.0);
    for (auto it = pad.rbegin(); it != pad.rend(); ++it) xs.push_back(-*it);
    const int inner = static_cast<int>(std::lround((electrodes - 1) / h));
    for (int i = 0; i <= inner; ++i) xs.push_back(i * h);
    for (const double p : pad) xs.push_back(electrodes - 1.0 + p);
    std::vector<double> zs;
    const int top = static_cast<int>(std::lround(4.0 / h));
    for (int i = 0; i <= top; ++i) zs.push_back(i * h);
    for (const double p : padding(h, 396.0)) zs.push_back(4.0 + p);
    const std::vector<double> r((xs.size() - 1) * (zs.size() - 1), rho);
    return orvel::ResistivityModel(xs, zs, r, 0.0);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of all threads of this process.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct Timing {
    double first = NAN;
    double repeat = NAN;
    double driver = NAN;
    double driver_cpu = NAN;
    int nodes = 0;
};

// One forward-calculation call on the files in dir, as the worker makes it;
// false when the calculation failed.
bool forward_call(const fs::path& dir, int threads) {
    arg_reader::Arg_info info;
    info.d = (dir / "line.kpr").string();
    info.m = (dir / "model.m2d").string();
    info.r = (dir / "fwd").string();
    info.np = threads;
    info.approx = param_dcr2d::Approximation::fd;
    std::int32_t code = 0;
    std::int32_t count = 0;
    solve_fwd_(info, code, count);
    return code == 0;
}

// Runs in the child process: `calls` forward-calculation calls and as many
// calls of the driver alone.
Timing measure(const fs::path& dir, int threads, int calls) {
    Timing t;
    std::vector<double> repeats;
    for (int c = 0; c < calls; ++c) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = forward_call(dir, threads);
        const double s = seconds_since(start);
        if (!ok) std::exit(2);
        if (c == 0) {
            t.first = s;
        } else {
            repeats.push_back(s);
        }
    }
    t.repeat = median(repeats);

    dataio_dcr2d::Main_data_dcr2d data;
    grid2d_dcr::Gr2d_dcr_new grid;
    dcr2dphy::Model_inv_dcr2d model;
    dataio_dcr2d::read_dcr2d_datafile(data, (dir / "line.kpr").string());
    model.grid = &grid;
    modelio_dcr2d::read_dcr2d_model((dir / "model.m2d").string(), model, param_dcr2d::Approximation::fd);
    fwd_dcr2d::state().approx = param_dcr2d::Approximation::fd;
    data.model = &model;
    t.nodes = grid.get_number_node2d();
    std::vector<double> driver;
    std::vector<double> driver_cpu;
    for (int c = 0; c < calls; ++c) {
        const double cpu = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        fwd_lapack_dcr2d::dcr2dfwd_lapack(data);
        driver.push_back(seconds_since(start));
        driver_cpu.push_back(cpu_seconds() - cpu);
    }
    t.driver = median(driver);
    t.driver_cpu = median(driver_cpu);
    data.model = nullptr;
    model.deall_model_fwd_dcr2d();
    return t;
}

// One fresh process per measurement, so every first call starts from nothing.
Timing in_child(const fs::path& dir, int threads, int calls) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(3);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Timing t = measure(dir, threads, calls);
        if (write(fds[1], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    Timing t;
    const bool ok = read(fds[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measurement process failed\n");
        std::exit(1);
    }
    return t;
}

// The option that makes this program one whole forward process.
constexpr const char* one_call_option = "--one-call";

struct Process_timing {
    double elapsed = NAN;
    double cpu = NAN;
};

// This program started afresh for one forward call on the files in dir; the
// medians over `runs` processes.
Process_timing whole_processes(const fs::path& dir, int threads, int runs) {
    std::vector<double> elapsed;
    std::vector<double> cpu;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string folder = dir.string();
    const std::string count = std::to_string(threads);
    for (int r = 0; r < runs; ++r) {
        std::vector<char*> args{const_cast<char*>(self.c_str()), const_cast<char*>(one_call_option),
                                const_cast<char*>(folder.c_str()), const_cast<char*>(count.c_str()), nullptr};
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", self.c_str());
            std::exit(1);
        }
        int status = 0;
        rusage u{};
        wait4(pid, &status, 0, &u);
        elapsed.push_back(seconds_since(start));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "forward process failed\n");
            std::exit(1);
        }
        cpu.push_back(static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                      1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec));
    }
    return {median(elapsed), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], one_call_option) == 0) {
        return forward_call(argv[2], std::atoi(argv[3])) ? 0 : 2;
    }
    const int calls = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5;
    const fs::path keep = argc > 2 && std::string(argv[2]) != "-" ? fs::path(argv[2]) : fs::path();
    const std::vector<double> cells = argc > 3 && std::string(argv[3]) != "-" ? std::vector<double>{std::atof(argv[3])}
                                                                              : std::vector<double>{0.25, 0.125};
    const std::vector<int> thread_counts = argc > 4 ? std::vector<int>{std::atoi(argv[4])} : std::vector<int>{1, 8};
    std::random_device seed;
    const fs::path dir = fs::temp_directory_path() / ("orvel-bench-" + std::to_string(seed()));
    fs::create_directories(dir);
    if (!keep.empty()) fs::create_directories(keep);

    const orvel::Survey survey = line_survey();
    std::printf("%zu data, %d electrodes, %d calls per process\n", survey.measurements.size(), electrodes, calls);
    std::printf("%8s %7s %7s %10s %10s %10s %10s %10s %11s %11s\n", "cell(m)", "nodes", "threads", "first(s)",
                "repeat(s)", "driver(s)", "cpu(s)", "worst(%)", "process(s)", "proc-cpu(s)");
    for (const double h : cells) {
        survey.writeKPR(dir / "line.kpr");
        half_space(h).write(dir / "model.m2d");
        for (const int threads : thread_counts) {
            const Timing t = in_child(dir, threads, calls);
            const orvel::Survey response = orvel::Survey::read(dir / "fwd_1.kpr", 1.0);
            double worst = 0.0;
            for (const auto& m : response.measurements) {
                worst = std::max(worst, std::fabs(response.apparent(m) / rho - 1.0));
            }
            const Process_timing p = whole_processes(dir, threads, calls);
            std::printf("%8.3f %7d %7d %10.4f %10.4f %10.4f %10.4f %10.3f %11.4f %11.4f\n", h, t.nodes, threads,
                        t.first, t.repeat, t.driver, t.driver_cpu, 100.0 * worst, p.elapsed, p.cpu);
            std::fflush(stdout);
            if (!keep.empty()) {
                char name[64];
                std::snprintf(name, sizeof name, "h%ld_np%d.kpr", std::lround(1000 * h), threads);
                fs::copy_file(dir / "fwd_1.kpr", keep / name, fs::copy_options::overwrite_existing);
                std::snprintf(name, sizeof name, "h%ld_np%d.m2d", std::lround(1000 * h), threads);
                fs::copy_file(dir / "model.m2d", keep / name, fs::copy_options::overwrite_existing);
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
