#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

// Runs code that may end the process in a child, with standard output
// captured, to check both the exit status and what the solver printed.
struct ChildResult {
    int status = -1;  // exit status, -1 when the child did not exit normally
    std::string out;
};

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
    ChildResult r;
    char buf[256];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
