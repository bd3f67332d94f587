#include "core/array1.hpp"
#include "core/fatal.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace {

struct Ended {
    int status = -1;
    std::string out;
};

// Runs f in a child process with standard output captured.
Ended run_captured(const std::function<void()>& f) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        dup2(fd[1], 1);
        f();
        std::_Exit(0);
    }
    close(fd[1]);
    Ended e;
    char buf[256];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0) e.out.append(buf, static_cast<std::size_t>(n));
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return e;
}

}  // namespace

TEST(Fatal, FatalStopWritesRecordsFlushesAndExitsWithStatusOne) {
    const Ended e = run_captured([] {
        std::cout << "pending ";
        std::printf("stdio ");
        fatal_stop("Incorrect survey type");
    });
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.out, "pending stdio  Incorrect survey type\n");
}

TEST(Fatal, EachLineOfTheMessageIsItsOwnRecord) {
    const Ended e = run_captured([] {
        fatal_stop("Please initialize forward model before initialize inverse model!!!\nBy using x\n");
    });
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.out, " Please initialize forward model before initialize inverse model!!!\n By using x\n");
}

#if ORVEL_ARRAY_CHECKS
TEST(FatalDeathTest, IndexOutsideAnArrayEndsTheProcess) {
    Array1<int> a(3);
    EXPECT_EXIT(a(4) = 1, testing::ExitedWithCode(2), "index 4 outside 1:3 at .*FatalTest.cpp");
    Array2<double> m(2, 3);
    EXPECT_EXIT(m(3, 1) = 1.0, testing::ExitedWithCode(2), "row 3 outside 1:2");
    Array1<double> none;
    EXPECT_EXIT(none(1) = 1.0, testing::ExitedWithCode(2), "not allocated");
}
#endif
