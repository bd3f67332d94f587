// Wall time and peak memory of a Normal inversion with default settings
// ("-e 2") of a two-layer earth (100 ohm-m over 10 ohm-m at 3 m) under a line
// of electrodes 1 m apart with Wenner (a up to 10) and dipole-dipole arrays,
// on 1 and 8 threads, split into forward calculations, Jacobians, covariance
// products, Gram matrices and model updates; beside the peak, the memory the
// solver reckoned the run needs before it started.
//
// Every calculation runs in a process of its own, as the worker runs it: the
// program starts itself again with "--run <request>" for each one. The
// observed data are the solver's own forward response on a finer grid with 2 %
// seeded Gaussian noise.
//
//   inversion [--loaded] [case...]
//     case: <electrodes>[w<largest Wenner a>][e], for example 96, 96e, 96w15e;
//           "e": every datum carries its own error in the file (an error
//           column of 2 % of the value, written as the file rounds it), else
//           the file has no errors and "-e 2" gives all the same one.
//     default: 48 96 48e 96e 96w15e 144e (927, 2175, 2610 and 3423 data)
//     --loaded: each case runs a second time beside one CPU-bound process per
//           CPU this process may use
//   ORVEL_BENCH_THREADS="1 8"        thread counts to run
//   ORVEL_BENCH_BLAS_THREADS=n       BLAS threads (default: the run's thread count)
//   ORVEL_BENCH_MAXITER=n            stop each inversion after n iterations
//   ORVEL_BENCH_KEEP=1               keep the run folder
//   OMP_WAIT_POLICY=active           OpenMP threads spin while they wait
//                                    (default here as in the workflow: passive
//                                    after GOMP_SPINCOUNT=10000)

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"
#include "orvelert_api.h"
#include "orvelert_api.hpp"
#include "core/base/memory_budget.hpp"
#include "core/inversion/cal_model_update_lapack_dcr2d.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Options = std::vector<std::pair<std::string, std::string>>;

// Child: reads "mode" and option pairs (tab-separated) from the request file,
// runs the entry once and writes the code, status and time split beside it.
int run_request(const std::string& request) {
    std::ifstream in(request);
    std::int32_t mode = 0;
    in >> mode;
    std::string line;
    std::getline(in, line);
    Options options;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        options.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    std::vector<char> slots(options.size() * 2 * 256, '\0');
    for (std::size_t i = 0; i < options.size(); ++i) {
        std::memcpy(slots.data() + 512 * i, options[i].first.data(), options[i].first.size());
        std::memcpy(slots.data() + 512 * i + 256, options[i].second.data(), options[i].second.size());
    }
    // A quiet run takes the trials that decompose their own systems one by
    // one, as the solver does on a quiet machine, whatever else this machine
    // runs meanwhile: its time and peak memory are those of a quiet machine.
    if (std::getenv("ORVEL_BENCH_QUIET") != nullptr) {
        cal_model_update_lapack_dcr2d::set_side_by_side(cal_model_update_lapack_dcr2d::Side_by_side::never);
    }
    std::int32_t status = -1;
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t code =
        orvelert_run(mode, static_cast<std::int32_t>(options.size() * 2), slots.data(), nullptr, &status);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const orvelert_api::Inversion_times& t = orvelert_api::state().inversion_times;
    std::ofstream out(request + ".times");
    out << code << ' ' << status << ' ' << wall.count() << ' ' << t.iterations << ' ' << t.forward << ' ' << t.forwards
        << ' ' << t.jacobian << ' ' << t.cmjkt << ' ' << t.gram << ' ' << t.update << ' ' << t.updates << ' '
        << memory_budget::state().needed / 1000000 << '\n';
    return 0;
}

struct Times {
    int code = -1;
    int status = -1;
    double wall = 0, forward = 0, jacobian = 0, cmjkt = 0, gram = 0, update = 0;
    int iterations = 0, forwards = 0, updates = 0;
    long peak_mb = 0;      // largest resident set of the run's process, in MB (10^6 bytes)
    long estimate_mb = 0;  // the memory the solver reckoned the run needs, in MB
};

// Starts this program with `args`, its output into `log`; the process id.
pid_t spawn_self(const std::vector<std::string>& args, const fs::path& log, const std::vector<std::string>& env_text) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> text = env_text;
    std::vector<char*> env;
    for (std::string& e : text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -1 : pid;
}

// One CPU-bound process per CPU this process may use, for as long as the
// value lives.
class Load {
public:
    explicit Load(const fs::path& dir) {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        for (int i = 0; i < cpus; ++i) {
            const pid_t pid = spawn_self({"--spin"}, dir / "spin.log", {});
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Load() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> pids_;
};

int spin() {
    volatile double x = 1.0;
    for (;;) x = x * 1.0000001 + 1e-9;
}

Times run_child(const fs::path& dir, const std::string& name, int mode, const Options& options, bool quiet = true) {
    const fs::path request = dir / (name + ".request");
    {
        std::ofstream out(request);
        out << mode << '\n';
        for (const auto& [o, v] : options) out << o << '\t' << v << '\n';
    }
    // The BLAS gets the calculation's thread count as well; OpenMP threads
    // spin briefly, then sleep while they wait, as the workflow starts the
    // worker, unless OMP_WAIT_POLICY or GOMP_SPINCOUNT says otherwise.
    std::vector<std::string> env_text;
    bool wait = false;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "OPENBLAS_NUM_THREADS=", 21) != 0) env_text.emplace_back(*e);
        if (std::strncmp(*e, "OMP_WAIT_POLICY=", 16) == 0 || std::strncmp(*e, "GOMP_SPINCOUNT=", 15) == 0) wait = true;
    }
    if (!wait) {
        env_text.emplace_back("OMP_WAIT_POLICY=passive");
        env_text.emplace_back("GOMP_SPINCOUNT=10000");
    }
    if (quiet) env_text.emplace_back("ORVEL_BENCH_QUIET=1");
    const char* blas = std::getenv("ORVEL_BENCH_BLAS_THREADS");
    for (const auto& [o, v] : options) {
        if (o == "-np") env_text.push_back("OPENBLAS_NUM_THREADS=" + (blas ? std::string(blas) : v));
    }
    Times t;
    const pid_t pid = spawn_self({"--run", request.string()}, dir / (name + ".log"), env_text);
    if (pid <= 0) return t;
    int st = 0;
    struct rusage usage {};
    wait4(pid, &st, 0, &usage);
    t.peak_mb = usage.ru_maxrss * 1024 / 1000000;  // ru_maxrss counts kilobytes of 1024 bytes
    std::ifstream in(request.string() + ".times");
    in >> t.code >> t.status >> t.wall >> t.iterations >> t.forward >> t.forwards >> t.jacobian >> t.cmjkt >> t.gram >>
        t.update >> t.updates >> t.estimate_mb;
    return t;
}

// One line of the benchmark.
struct Case {
    int electrodes = 48;
    int wenner = 10;            // largest Wenner a
    bool error_column = false;  // each datum with its own error in the file
    std::string label;
};

Case parse_case(const std::string& word) {
    Case c;
    c.label = word;
    std::size_t at = 0;
    c.electrodes = std::stoi(word, &at);
    if (at < word.size() && word[at] == 'w') {
        std::size_t more = 0;
        c.wenner = std::stoi(word.substr(at + 1), &more);
        at += 1 + more;
    }
    if (at < word.size() && word[at] == 'e') {
        c.error_column = true;
        ++at;
    }
    if (at != word.size() || c.electrodes < 8 || c.wenner < 1) {
        std::cerr << "not a case: " << word << "\n";
        std::exit(2);
    }
    return c;
}

// Observed data of the two-layer earth under a line of n electrodes 1 m
// apart: Wenner up to a = `wenner`, dipole-dipole of dipole length 1 and 2 up
// to level 8.
fs::path make_line(const fs::path& dir, const Case& c) {
    const int n = c.electrodes;
    std::vector<orvel::Point> points;
    for (int e = 0; e < n; ++e) points.push_back({double(e), 0.0});
    orvel::Survey survey("bench", 1.0, orvel::ArrayCode::wenner, points, points, {});
    auto add = [&](int c1, int c2, int p1, int p2) {
        const std::vector<int> idx{c1, c2, p1, p2};
        const double k = survey.factor(idx);
        survey.measurements.emplace_back(idx, 100.0 / k, 1.0 / k);
    };
    for (int a = 1; a <= c.wenner && 3 * a < n; ++a) {
        for (int f = 0; f + 3 * a < n; ++f) add(f, f + 3 * a, f + a, f + 2 * a);
    }
    for (int d = 1; d <= 2; ++d) {
        for (int level = 1; level <= 8; ++level) {
            for (int f = 0; f + d * (level + 2) < n; ++f) add(f + d, f, f + d * (level + 1), f + d * (level + 2));
        }
    }
    const std::string tag = "line" + c.label;
    survey.writeKPR(dir / (tag + ".kpr"));

    // The true model: four cells per spacing under the line, a node at 3 m.
    std::vector<double> xs;
    double x = 0.0, dx = 0.25;
    std::vector<double> left;
    for (int i = 0; i < 14; ++i) left.push_back(x -= (dx *= 1.5));
    xs.assign(left.rbegin(), left.rend());
    for (int i = 0; i <= 4 * (n - 1); ++i) xs.push_back(0.25 * i);
    x = n - 1.0;
    dx = 0.25;
    for (int i = 0; i < 14; ++i) xs.push_back(x += (dx *= 1.5));
    std::vector<double> zs{0.0};
    double dz = 0.125;
    while (zs.back() < 60.0) {
        const double next = zs.back() + dz;
        zs.push_back(zs.back() < 3.0 && next > 3.0 ? 3.0 : next);
        dz *= 1.12;
    }
    for (int i = 0; i < 10; ++i) zs.push_back(zs.back() + (dz *= 1.5));
    std::vector<double> rho;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t k = 0; k + 1 < zs.size(); ++k) rho.push_back((zs[k] + zs[k + 1]) / 2 < 3.0 ? 100.0 : 10.0);
    }
    orvel::ResistivityModel(xs, zs, rho, 0.0).write(dir / (tag + "_true.m2d"));
    const Times fwd = run_child(dir, tag + "_forward", 1,
                                {{"-d", (dir / (tag + ".kpr")).string()},
                                 {"-r", (dir / (tag + "_fwd")).string()},
                                 {"-m", (dir / (tag + "_true.m2d")).string()}});
    if (fwd.code != 0) {
        std::cerr << "forward calculation failed, see " << (dir / (tag + "_forward.log")) << "\n";
        std::exit(1);
    }
    orvel::Survey observed = orvel::Survey::read(dir / (tag + "_1_fwd.kpr"), 1.0);
    std::mt19937 random(1234u + static_cast<unsigned>(n));
    std::normal_distribution<double> gauss(0.0, 0.02);
    for (orvel::Measurement& m : observed.measurements) {
        m.resistance *= 1.0 + gauss(random);
        if (c.error_column) m.error = 0.02 * std::fabs(m.resistance);
    }
    observed.sourceIncludesError = c.error_column;
    const fs::path file = dir / (tag + "_observed.kpr");
    observed.writeKPR(file);
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return run_request(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--spin") == 0) return spin();

    bool loaded = false;
    std::vector<Case> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--loaded") == 0) {
            loaded = true;
        } else {
            cases.push_back(parse_case(argv[i]));
        }
    }
    if (cases.empty()) {
        for (const char* word : {"48", "96", "48e", "96e", "96w15e", "144e"}) cases.push_back(parse_case(word));
    }
    std::vector<int> threads{1, 8};
    if (const char* t = std::getenv("ORVEL_BENCH_THREADS")) {
        threads.clear();
        std::istringstream in(t);
        for (int v; in >> v;) threads.push_back(v);
    }

    std::random_device seed;
    const fs::path dir = fs::temp_directory_path() / ("orvel-bench-inversion-" + std::to_string(seed()));
    fs::create_directories(dir);
    std::printf("%5s %6s %7s %3s %6s %8s %7s %7s %5s %5s %9s %6s %9s %9s %9s %9s %4s %s\n", "elec", "data", "errors",
                "np", "load", "wall s", "peak MB", "est. MB", "ratio", "iter", "forward s", "calls", "jacob. s",
                "CmJkT s", "Gram s", "update s", "upd", "result");
    for (const Case& c : cases) {
        const fs::path observed = make_line(dir, c);
        const int ndata = static_cast<int>(orvel::Survey::read(observed, 1.0).measurements.size());
        for (const int np : threads) {
            for (const bool busy : loaded ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
                const std::string name = "inv" + c.label + "_np" + std::to_string(np) + (busy ? "_loaded" : "");
                Times t;
                {
                    std::unique_ptr<Load> load = busy ? std::make_unique<Load>(dir) : nullptr;
                    Options options{{"-d", observed.string()},
                                    {"-r", (dir / name).string()},
                                    {"-e", "2"},
                                    {"-np", std::to_string(np)}};
                    if (const char* most = std::getenv("ORVEL_BENCH_MAXITER")) options.emplace_back("-maxiter", most);
                    t = run_child(dir, name, 0, options, !busy);
                }
                std::string result = "code " + std::to_string(t.code) + ", final iteration " + std::to_string(t.status);
                std::ifstream log(dir / (name + ".log"));
                for (std::string line; std::getline(log, line);) {
                    if (line.rfind("! Stop Condition: ", 0) == 0) result += ", " + line.substr(18);
                    if (line.rfind("! RMS Misfit: ", 0) == 0) result += ", RMS" + line.substr(13);
                }
                std::printf("%5d %6d %7s %3d %6s %8.2f %7ld %7ld %5.2f %5d %9.2f %6d %9.2f %9.2f %9.2f %9.2f %4d %s\n",
                            c.electrodes, ndata, c.error_column ? "column" : "uniform", np, busy ? "loaded" : "quiet",
                            t.wall, t.peak_mb, t.estimate_mb,
                            t.peak_mb > 0 ? static_cast<double>(t.estimate_mb) / static_cast<double>(t.peak_mb) : 0.0,
                            t.iterations, t.forward, t.forwards, t.jacobian, t.cmjkt, t.gram, t.update, t.updates,
                            result.c_str());
                std::fflush(stdout);
            }
        }
    }
    if (!std::getenv("ORVEL_BENCH_KEEP")) fs::remove_all(dir);
    return 0;
}
