/*
 * Runs the solver's orvelert_run entry point in a child copy of the current test executable and
 * collects what it reports. run writes a request file holding the mode, the number of calls and
 * one tab-separated option/value line per option. It then spawns /proc/self/exe with stdout and
 * stderr sent to solver.log, the request path in ORVEL_SOLVER_RUN_REQUEST, and the chosen
 * OPENBLAS_NUM_THREADS. The child must call run_child_request, which finds the variable, makes the
 * calls and writes each call's results to request.txt.result before exiting. The parent then waits
 * for the child, reads the log and parses the result file into Calls.
 */
#include "SolverRunSupport.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "orvelert_api.h"

extern char** environ;

namespace solver_run {

namespace {

// run removes any inherited value of this variable before setting its own, so the child sees only
// this request.
constexpr const char* request_variable = "ORVEL_SOLVER_RUN_REQUEST";

// Filled by collect during one orvelert_run call and cleared before each call. It is a global
// because the callback receives only stage, iteration and value, with no context pointer.
std::vector<Progress> reports;

void collect(std::int32_t stage, std::int32_t iteration, double value) { reports.push_back({stage, iteration, value}); }

// Request file: "mode calls", then one line per pair, option and value
// separated by a tab.
void run_request(const char* path) {
    std::ifstream in(path);
    std::int32_t mode = 0;
    int calls = 0;
    in >> mode >> calls;
    std::string line;
    // Discards the rest of the first line, so the loop starts at the first option line. A line
    // with no tab becomes an option with an empty value.
    std::getline(in, line);
    Options options;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        options.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    // The options are packed once and reused for every call. The count passed to orvelert_run is
    // two slots per option.
    const std::vector<char> slots = pack(options);
    const std::string result_path = std::string(path) + ".result";
    std::FILE* out = std::fopen(result_path.c_str(), "w");
    for (int c = 0; c < calls; ++c) {
        reports.clear();
        // A status that the call does not set shows as -99 in the result file.
        std::int32_t status = -99;
        const std::int32_t code =
            orvelert_run(mode, static_cast<std::int32_t>(options.size() * 2), slots.data(), collect, &status);
        std::fprintf(out, "call %d %d %zu\n", code, status, reports.size());
        for (const Progress& p : reports) std::fprintf(out, "%d %d %.17g\n", p.stage, p.iteration, p.value);
        // Flushing after each call keeps the lines of earlier calls on disk even if a later call
        // ends the process.
        std::fflush(out);
    }
    std::fclose(out);
    std::fflush(nullptr);
    // A normal exit, so that the leak check of sanitizer builds covers the run.
    std::exit(0);
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

void run_child_request() {
    if (const char* path = std::getenv(request_variable)) run_request(path);
}

std::vector<char> pack(const Options& options) {
    // Each option and each value gets its own zero-filled 256-byte slot, and longer text is cut at
    // 256 bytes. For example, two options make four slots, or 1024 bytes.
    std::vector<char> slots(options.size() * 2 * 256, '\0');
    std::size_t i = 0;
    for (const auto& [option, value] : options) {
        std::memcpy(slots.data() + 256 * i++, option.data(), std::min<std::size_t>(option.size(), 256));
        std::memcpy(slots.data() + 256 * i++, value.data(), std::min<std::size_t>(value.size(), 256));
    }
    return slots;
}

Result run(const std::filesystem::path& folder, std::int32_t mode, const Options& options, int calls,
           const std::filesystem::path& workdir, int blas_threads) {
    const std::filesystem::path request = std::filesystem::absolute(folder / "request.txt");
    {
        std::ofstream out(request);
        out << mode << ' ' << calls << '\n';
        for (const auto& [option, value] : options) out << option << '\t' << value << '\n';
    }
    const std::filesystem::path log = std::filesystem::absolute(folder / "solver.log");

    // Copies the parent's environment without any earlier request or BLAS thread setting, then
    // appends both, so the child gets exactly one of each.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const auto named = [&](const char* name) { return std::strncmp(*e, name, std::strlen(name)) == 0; };
        if (!named(request_variable) && !named("OPENBLAS_NUM_THREADS=")) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(request_variable) + "=" + request.string());
    env_text.push_back("OPENBLAS_NUM_THREADS=" + std::to_string(blas_threads));
    std::vector<char*> env;
    for (std::string& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the log, truncating it, and then copied onto 2, so both output
    // streams of the child go to one file per run.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    Result r;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn fails, the default Result is returned without waiting and with no calls.
    if (spawned != 0) return r;
    int st = 0;
    waitpid(pid, &st, 0);
    // A child that ends without a normal exit reports -1.
    r.exit_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.log = read_all(log);

    // Each record is the word "call", then code, status and a count n, followed by n progress
    // lines. The leading word is read but not checked, and an empty or absent result file gives no
    // calls.
    std::istringstream in(read_all(request.string() + ".result"));
    std::string word;
    while (in >> word) {
        Call c;
        std::size_t n = 0;
        in >> c.code >> c.status >> n;
        for (std::size_t k = 0; k < n; ++k) {
            Progress p{};
            in >> p.stage >> p.iteration >> p.value;
            c.progress.push_back(p);
        }
        r.calls.push_back(c);
    }
    return r;
}

}  // namespace solver_run
