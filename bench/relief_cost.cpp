// Cost of the starting response of an inversion on ground with relief, at
// the default settings, beside a level line of the same electrodes: lines of
// 24 and 48 electrodes 1 m apart (Wenner, dipole-dipole, pole-dipole and
// pole-pole data of a uniform 100 ohm-m earth) on level ground, on a hill 2 m
// high given at the electrodes only and surveyed every 0.2, 0.1 and 0.25 m, on
// level ground whose pegs scatter by 2 cm, and the hill with a 15 cm ripple
// given at the electrodes only and surveyed every 0.2 m.
//
// Each line runs as the worker runs it: this program started afresh for one
// inversion that stops at its starting misfit (reading, the automatic grid,
// the model covariance, one forward calculation, writing), then afresh for
// one forward calculation of that starting model. Printed per line: the
// grid's cells, the median elapsed times of `runs` processes on one thread
// each, and the worst
// deviation of the starting response from 100 ohm-m (the exact answer only on
// level ground; on relief a measure of how far the ground bends the data).
//
//   relief_cost [runs (default 3)]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "orvel/ResistivityModel.hpp"
#include "orvelert_api.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Ground = std::function<double(double)>;  // depth of the ground at x (m below a datum)
using Quad = std::array<int, 4>;

struct Line {
    std::string name;
    int electrodes = 24;
    Ground ground;
    double block_step = 0.0;  // a topography block every this many metres, none when 0
};

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Wenner a = 1..6, dipole-dipole (dipoles of 1 and 2, n = 1..6), pole-dipole
// (n = 1..6 both sides) and pole-pole rows among electrodes 1..n, the remotes
// being n + 1 and n + 2.
std::vector<Quad> rows(int n) {
    std::vector<Quad> out;
    for (int s = 1; s <= 6; ++s)
        for (int e = 1; e + 3 * s <= n; ++e) out.push_back({e, e + 3 * s, e + s, e + 2 * s});
    for (int a = 1; a <= 2; ++a)
        for (int k = 1; k <= 6; ++k)
            for (int e = 1; e + 2 * a + k * a <= n; ++e) out.push_back({e, e + a, e + a + k * a, e + 2 * a + k * a});
    for (int e = 1; e <= n; ++e)
        for (int k = 1; k <= 6; ++k) {
            if (e + k + 1 <= n) out.push_back({e, n + 1, e + k, e + k + 1});
            if (e - k - 1 >= 1) out.push_back({e, n + 1, e - k, e - k - 1});
        }
    for (int c = 1; c <= n; c += 2)
        for (int p = c + 1; p <= n && p <= c + 8; ++p) out.push_back({c, n + 1, p, n + 2});
    return out;
}

// The KPR file of the line, its remotes 30 m beyond its ends.
std::string kpr(const Line& line) {
    const int n = line.electrodes;
    std::vector<double> x;
    for (int e = 0; e < n; ++e) x.push_back(e);
    x.push_back(-30.0);
    x.push_back(n - 1 + 30.0);
    const std::vector<Quad> data = rows(n);
    std::string text =
        "Survey Type: DCR2D\nProfile Name: line\nArray Type: dipole-dipole\nElectrode Spacing: 1.000"
        "\nNumber of Data: " +
        std::to_string(data.size()) + "\nNumber of Electrode: " + std::to_string(x.size()) +
        "\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\nPosition Type: true horizon"
        "\nData Pattern: EC1 EC2 EP1 EP2 RHO ERR\n\nElectrode Position\n";
    for (std::size_t e = 0; e < x.size(); ++e)
        text += std::to_string(e + 1) + " " + fixed(100.0 + x[e], 3) + " " + fixed(line.ground(x[e]), 4) + "\n";
    text += "\nList\n";
    for (const Quad& r : data)
        text += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
                std::to_string(r[3]) + " 100.0 1.0\n";
    if (line.block_step > 0.0) {
        const int points = static_cast<int>(std::lround((n - 1) / line.block_step)) + 1;
        text += std::to_string(points) + "\n";
        for (int k = 0; k < points; ++k)
            text += fixed(100.0 + k * line.block_step, 3) + " " + fixed(line.ground(k * line.block_step), 4) + "\n";
    }
    return text;
}

// The options that make this program one inversion up to its starting misfit
// or one forward calculation of the starting model (then followed by the
// data file; the results go beside it).
constexpr const char* start_option = "--start";
constexpr const char* forward_option = "--forward";

int run(const fs::path& data, bool forward) {
    const fs::path dir = data.parent_path();
    std::vector<std::pair<std::string, std::string>> options = {{"-d", data.string()}, {"-np", "1"}};
    if (forward) {
        options.push_back({"-m", (dir / "inv_000.m2d").string()});
        options.push_back({"-r", (dir / "fwd").string()});
    } else {
        options.push_back({"-r", (dir / "inv").string()});
        options.push_back({"-target", "1000"});
    }
    std::vector<char> slots(options.size() * 2 * 256, '\0');
    std::size_t i = 0;
    for (const auto& [option, value] : options) {
        std::memcpy(slots.data() + 256 * i++, option.data(), std::min<std::size_t>(option.size(), 255));
        std::memcpy(slots.data() + 256 * i++, value.data(), std::min<std::size_t>(value.size(), 255));
    }
    std::int32_t status = 0;
    return orvelert_run(forward ? 1 : 0, static_cast<std::int32_t>(options.size() * 2), slots.data(), nullptr, &status);
}

// Median elapsed seconds of `runs` fresh processes each making the starting
// response (or the forward calculation) of the line in dir; NaN when one
// fails.
double timed_runs(const fs::path& dir, const char* option, int runs) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string data = (dir / "line.kpr").string();
    std::vector<double> elapsed;
    for (int r = 0; r < runs; ++r) {
        std::vector<char*> args{const_cast<char*>(self.c_str()), const_cast<char*>(option),
                                const_cast<char*>(data.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "solver.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::fflush(stdout);
        const auto begin = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, args.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", self.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
        elapsed.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return NAN;
    }
    std::sort(elapsed.begin(), elapsed.end());
    return elapsed[elapsed.size() / 2];
}

// Worst deviation, in per cent, of the starting response from 100 ohm-m.
double worst_deviation(const fs::path& dir) {
    std::ifstream in(dir / "inv_1_000.kpr");
    std::string text;
    while (std::getline(in, text) && text != "List") {}
    double worst = 0.0;
    int c1 = 0, c2 = 0, p1 = 0, p2 = 0;
    double value = NAN;
    while (in >> c1 >> c2 >> p1 >> p2 >> value && std::getline(in, text))
        worst = std::max(worst, std::fabs(value / 100.0 - 1.0) * 100.0);
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], start_option) == 0) return run(argv[2], false) == 0 ? 0 : 2;
    if (argc == 3 && std::strcmp(argv[1], forward_option) == 0) return run(argv[2], true) == 0 ? 0 : 2;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    setenv("OMP_NUM_THREADS", "1", 1);
    setenv("OPENBLAS_NUM_THREADS", "1", 1);

    // Depths below a datum, as KPR rows give them.
    const Ground level = [](double) { return 10.0; };
    const auto hill = [](double span) {
        return [span](double x) {
            return x <= 0.0 || x >= span ? 10.0 : 10.0 - 2.0 * std::pow(std::sin(std::numbers::pi * x / span), 2);
        };
    };
    const Ground pegs = [](double x) { return 10.0 + 0.02 * std::sin(2.3 * x + 0.4) * std::cos(0.7 * x); };
    const Ground rippled = [&](double x) { return hill(23.0)(x) + 0.15 * std::sin(2.9 * x); };
    const std::vector<Line> lines = {
        {"level-24", 24, level},
        {"hill-24", 24, hill(23.0)},
        {"hill-24-every0.2", 24, hill(23.0), 0.2},
        {"hill-24-every0.1", 24, hill(23.0), 0.1},
        {"hill-24-every0.25", 24, hill(23.0), 0.25},
        {"level-48", 48, level},
        {"hill-48", 48, hill(47.0)},
        {"pegs-48", 48, pegs},
        {"rippled-24", 24, rippled},
        {"rippled-24-dense", 24, rippled, 0.2},
    };

    std::random_device seed;
    const fs::path root = fs::temp_directory_path() / ("orvel-relief-" + std::to_string(seed()));
    std::printf("%-18s %6s %6s %10s %10s %10s\n", "line", "cols", "rows", "start(s)", "forward(s)", "worst(%)");
    for (const Line& line : lines) {
        const fs::path dir = root / line.name;
        fs::create_directories(dir);
        std::ofstream(dir / "line.kpr") << kpr(line);
        const double start = timed_runs(dir, start_option, runs);
        if (std::isnan(start)) {
            std::ifstream log(dir / "solver.log");
            std::string text, last;
            while (std::getline(log, text))
                if (!text.empty()) last = text;
            std::printf("%-18s failed:%s\n", line.name.c_str(), last.c_str());
            continue;
        }
        const double forward = timed_runs(dir, forward_option, runs);
        const orvel::ResistivityModel model = orvel::ResistivityModel::read(dir / "inv_000.m2d");
        std::printf("%-18s %6d %6d %10.3f %10.3f %10.2f\n", line.name.c_str(), model.nx(), model.nz(), start, forward,
                    worst_deviation(dir));
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
