// Replacing files the solver writes, the regular-file check of its readers,
// and exceptions inside parallel loops.

#include "core/base/parallel_guard.hpp"
#include "core/base/solver_files.hpp"

#include <gtest/gtest.h>

#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.hpp"
#include "orvel/Text.hpp"
#include "support/TestFolder.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

mode_t mode_of(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    // Masking with 07777 keeps the permission and setuid/setgid/sticky bits and drops the
    // file-type bits, so the result compares directly with 0640.
    return st.st_mode & 07777;
}

TEST(SolverFiles, ReplaceWritesTheTextAndKeepsTheFileMode) {
    TestFolder folder;
    const fs::path file = folder.write("model.m2d", "old");
    // owner read/write plus group read is 0640; the check below shows the replaced file keeps this
    // mode rather than a default one.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const solver_files::Outcome written = solver_files::replace(file.string(), "new text\n");
    EXPECT_TRUE(written) << written.reason;
    EXPECT_EQ(orvel::text::readFile(file), "new text\n");
    EXPECT_EQ(mode_of(file), 0640u);
    // Only the target remains, so a successful replace leaves no temporary sibling behind.
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"model.m2d"});

    // A file that does not exist yet is created.
    const fs::path fresh = folder.path() / "fresh.kpr";
    EXPECT_TRUE(solver_files::replace(fresh.string(), "x"));
    EXPECT_EQ(orvel::text::readFile(fresh), "x");
}

// A file-size limit makes the write fail part-way, as a full disk does.
TEST(SolverFiles, FailedWriteLeavesTheOldFileByteForByte) {
    TestFolder folder;
    const std::string old = "RMS Misfit:    1.00000\n   1    1\n";
    const fs::path file = folder.write("model.m2d", old);
    // Runs in a child so the file-size limit and the ignored SIGXFSZ stay out of the test process.
    // With SIGXFSZ ignored, writing past 4096 bytes fails with an error ("File too large") instead
    // of killing the process, and 100000 bytes is well past the limit.
    const ChildResult r = run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const solver_files::Outcome written = solver_files::replace(file.string(), std::string(100000, 'x'));
        std::printf("%d %s", static_cast<int>(written.failure), written.reason.c_str());
    });
    EXPECT_EQ(r.out, std::to_string(static_cast<int>(solver_files::Failure::write)) + " File too large");
    // The failed write changes neither the old text nor the folder's listing.
    EXPECT_EQ(orvel::text::readFile(file), old);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"model.m2d"});
}

TEST(SolverFiles, FileThatCannotBeCreatedIsACreateFailure) {
    TestFolder folder;
    fs::create_directories(folder.path() / "folder.m2d");
    // A missing parent folder, a name that is a directory, and an empty name are each expected to
    // fail at creation with a non-empty reason.
    for (const std::string name : {"missing/model.m2d", "folder.m2d", ""}) {
        const solver_files::Outcome written = solver_files::replace(folder / name, "x");
        EXPECT_EQ(written.failure, solver_files::Failure::create) << name;
        EXPECT_FALSE(written.reason.empty()) << name;
        // message joins the prefix, the name and the reason in parentheses.
        EXPECT_EQ(solver_files::message("Cannot create model file: ", name, written),
                  "Cannot create model file: " + name + " (" + written.reason + ")");
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"folder.m2d"});
}

TEST(SolverFiles, LinkedFileIsReplacedThroughTheLink) {
    TestFolder folder;
    fs::create_directories(folder.path() / "models");
    const fs::path target = folder.write("models/model.m2d", "old");
    const fs::path link = folder.path() / "link.m2d";
    // Replacing through the symlink keeps the link a link and puts the new text into the file it
    // points to.
    fs::create_symlink(target, link);
    EXPECT_TRUE(solver_files::replace(link.string(), "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(orvel::text::readFile(target), "new");
}

// A child replaces one file over and over with one of two large texts until
// the signal ends it; the writes run on the main thread, or on a second thread
// that blocks the signal, so the handler runs while the writer goes on. The
// signal comes at a random moment after the handler is in place.
TEST(SolverFiles, TerminatingSignalLeavesNoTemporaryFile) {
    // 2 MiB texts keep each write long enough that the signal often lands in the middle of one.
    const std::string first(1 << 21, 'a');
    const std::string second(1 << 21, 'b');
    const struct {
        int signal;
        bool other_thread;
    } cases[] = {{SIGTERM, false}, {SIGTERM, true}, {SIGINT, false}, {SIGHUP, true}};
    // A fixed seed makes the sequence of delays the same on every run.
    std::mt19937 random(40);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    for (const auto& c : cases) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            TestFolder folder;
            const fs::path file = folder.write("model.m2d", "old");
            int ready[2];
            // The pipe lets the parent wait until the child has set up its cleanup before the
            // random delay starts.
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(ready[0]);
                // The signal ends the process by default, whatever the test
                // program inherited: started in the background by a shell,
                // it ignores SIGINT, which the cleanup leaves ignored.
                std::signal(c.signal, SIG_DFL);
                // The cleanup is installed after the disposition is reset to SIG_DFL, so it sees a
                // signal that would end the process.
                solver_files::remove_temporaries_on_termination();
                const auto replace_for_ever = [&] {
                    for (bool a = true;; a = !a) solver_files::replace(file.string(), a ? first : second);
                };
                sigset_t blocked;
                sigemptyset(&blocked);
                sigaddset(&blocked, c.signal);
                if (c.other_thread) {
                    // The new thread inherits the blocked mask, so the signal can only reach the
                    // main thread, which unblocks it again once the writer has started.
                    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
                    std::thread(replace_for_ever).detach();
                    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
                }
                (void)!::write(ready[1], "x", 1);
                if (!c.other_thread) replace_for_ever();
                // In the other-thread case the main thread waits here for the signal; in the
                // main-thread case replace_for_ever never returns.
                for (;;) ::pause();
            }
            ::close(ready[1]);
            char byte = 0;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
            ::close(ready[0]);
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            ::kill(pid, c.signal);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            const std::string label = std::to_string(c.signal) + (c.other_thread ? " other thread" : "");
            // The child must still die by that same signal, not exit normally.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << label << " status " << status;
            EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"model.m2d"}) << label;
            const std::string content = orvel::text::readFile(file);
            // The file holds one whole text: the old one, or either replacement, never a mixture
            // or a truncated copy.
            EXPECT_TRUE(content == "old" || content == first || content == second) << label << ": " << content.size();
        }
    }
}

// A signal the process ignores stays ignored.
TEST(SolverFiles, IgnoredSignalIsLeftAlone) {
    // SIGHUP is ignored before the cleanup is installed; raise then returns and "alive" is
    // printed.
    const ChildResult r = run_in_child([] {
        std::signal(SIGHUP, SIG_IGN);
        solver_files::remove_temporaries_on_termination();
        std::raise(SIGHUP);
        std::printf("alive");
    });
    EXPECT_EQ(r.out, "alive");
}

TEST(SolverFiles, OnlyRegularFilesAreInputs) {
    TestFolder folder;
    const std::string file = folder.write("data.kpr", "x");
    fs::create_symlink(file, folder.path() / "link.kpr");
    ASSERT_EQ(::mkfifo((folder / "fifo.kpr").c_str(), 0600), 0);
    const struct {
        std::string path;
        bool regular;
    } cases[] = {{file, true},
                 {folder / "link.kpr", true},
                 {folder.path().string(), false},
                 {folder / "fifo.kpr", false},
                 {"/dev/zero", false},
                 {folder / "missing.kpr", false}};
    // The check follows symlinks (the link to a regular file counts) and rejects a directory, a
    // FIFO, a device and a missing path.
    for (const auto& c : cases) EXPECT_EQ(solver_files::is_regular_file(c.path), c.regular) << c.path;
}

TEST(ParallelGuard, FirstExceptionReachesTheCallingThreadAfterTheLoop) {
    const int n = 1000;
    std::vector<int> done(n, 0);
    Parallel_guard guard;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < n; ++i)
        guard.run([&] {
            if (i == n / 2) throw std::bad_alloc();
            done[static_cast<std::size_t>(i)] = 1;
        });
    // After the loop the guard reports the failure, and rethrow raises the caught exception type
    // on the calling thread.
    EXPECT_TRUE(guard.failed());
    EXPECT_THROW(guard.rethrow(), std::bad_alloc);
    EXPECT_EQ(done[n / 2], 0);
}

// A thread whose own work arrays cannot be had still reaches the loop's
// barrier, so the other threads end and the failure comes back.
TEST(ParallelGuard, FailedThreadSetupDoesNotHangTheRegion) {
    Parallel_guard guard;
    int runs = 0;
#pragma omp parallel num_threads(4)
    {
        std::optional<std::vector<double>> work;
        guard.run([&] {
            // Thread 1 fails its setup; the second test makes a single-threaded runtime fail too,
            // so a failure always occurs.
            if (omp_get_thread_num() == 1 || omp_get_num_threads() == 1) throw std::runtime_error("no memory");
            work.emplace(16);
        });
#pragma omp for schedule(static)
        for (int i = 0; i < 64; ++i)
            guard.run([&] {
#pragma omp atomic
                ++runs;
            });
    }
    EXPECT_THROW(guard.rethrow(), std::runtime_error);
    // Fewer than 64 runs shows that, once the guard has failed, bodies passed to run are skipped.
    EXPECT_LT(runs, 64);
    // A guard that saw no exception rethrows nothing.
    Parallel_guard clean;
#pragma omp parallel for
    for (int i = 0; i < 8; ++i) clean.run([] {});
    EXPECT_NO_THROW(clean.rethrow());
}

}  // namespace
