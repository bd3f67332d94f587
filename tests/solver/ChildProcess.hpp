#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Runs code that may end the process in a child, with standard output
// captured, to check both the exit status and what the solver printed.
struct ChildResult {
    int status = -1;  // exit status, -1 when the child did not exit normally
    std::string out;
};

namespace child_process_detail {

// What the child writes to `fd` until it closes it, and how it ended.
inline ChildResult collect(int fd, pid_t pid) {
    ChildResult r;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace child_process_detail

inline ChildResult run_in_child(const std::function<void()>& f) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        dup2(fd[1], 1);
        f();
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    close(fd[1]);
    return child_process_detail::collect(fd[0], pid);
}

// A child that is this test program started anew rather than forked. A forked
// child holds whatever the test process has mapped and started by then: the
// BLAS library's threads, stacks and work buffers (their number set by the
// environment the program was started in), the C library's memory arenas and
// cached thread stacks, what earlier tests left. A fresh one holds none of
// that, and starts on one OpenMP and one BLAS thread, set in its environment
// before any library is loaded, as every test runs under ctest. What it runs
// is a body registered by name (fresh_child::Registered); it gets its arguments, and
// its standard output and error are captured together.
namespace fresh_child {

using Body = void (*)(const std::vector<std::string>& args);

inline std::map<std::string, Body>& bodies() {
    static std::map<std::string, Body> all;
    return all;
}

inline constexpr const char* variable = "ORVEL_FRESH_CHILD";

// Registers a body at static initialisation, before main runs.
struct Registered {
    Registered(const char* name, Body body) { bodies()[name] = body; }
};

// Called first thing in main: in a child run() started, runs its body and
// exits; otherwise returns.
inline void run_requested(int argc, char** argv) {
    const char* name = std::getenv(variable);
    if (name == nullptr) return;
    const auto body = bodies().find(name);
    if (body == bodies().end()) {
        std::fprintf(stderr, "no child body named %s\n", name);
        std::_Exit(127);
    }
    body->second(std::vector<std::string>(argv + 1, argv + argc));
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

// Runs the body `name` with `args` in a fresh child and waits for it.
inline ChildResult run(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> env_text;
    for (char** e = ::environ; *e != nullptr; ++e) {
        const auto named = [&](const char* prefix) { return std::strncmp(*e, prefix, std::strlen(prefix)) == 0; };
        if (!named((std::string(variable) + "=").c_str()) && !named("OMP_NUM_THREADS=") &&
            !named("OPENBLAS_NUM_THREADS=")) {
            env_text.emplace_back(*e);
        }
    }
    env_text.insert(env_text.end(),
                    {std::string(variable) + "=" + name, "OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"});
    std::vector<char*> env;
    for (std::string& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> arg_text{exe};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : arg_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fd[2];
    if (pipe2(fd, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fd[1]);
    if (spawned != 0) {
        close(fd[0]);
        return {};
    }
    return child_process_detail::collect(fd[0], pid);
}

}  // namespace fresh_child
