#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "support/TestFolder.hpp"
#include "support/WaitUntil.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/NativeRunner.hpp"
#include "orvel/Text.hpp"

using orvel::Cancellation;
using orvel::CancellationError;
using orvel::EngineError;
using orvel::NativeEvent;
using orvel::NativeRequest;
using orvel::NativeRunner::run;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
namespace fs = std::filesystem;

namespace {

// Fake workers are small shell scripts; the runner treats them like the real one.
class NativeRunnerTest : public ::testing::Test {
protected:
    TestFolder folder;
    fs::path runFolder = folder.path() / "run";
    NativeRequest request{{"-d", folder.write("data.kpr", "x"), "-r", (folder.path() / "result").string()},
                          0,
                          (folder.path() / "run" / "solver.log").string(),
                          (folder.path() / "run").string()};
    Cancellation cancellation;
    std::mutex lock;
    std::vector<NativeEvent> events;

    fs::path worker(const std::string& body) {
        const fs::path path = folder.write("worker.sh", "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::int64_t runWorker(const std::string& body) {
        return run(request, worker(body), cancellation, [this](const NativeEvent& e) {
            std::lock_guard guard(lock);
            events.push_back(e);
        });
    }

    std::vector<std::string> messages(const std::string& type) {
        std::lock_guard guard(lock);
        std::vector<std::string> out;
        for (const NativeEvent& e : events) {
            if (e.type == type) out.push_back(e.message.value_or(""));
        }
        return out;
    }
};

}  // namespace

TEST_F(NativeRunnerTest, ResultGivesItsIterationAndEventsPassInOrder) {
    const std::int64_t iteration = runWorker(
        "cat > request.json\n"
        "echo '{\"type\":\"progress\",\"stage\":0,\"iteration\":-1,\"rms\":0}'\n"
        "echo '{\"type\":\"result\",\"iteration\":7}'");
    EXPECT_EQ(iteration, 7);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], NativeEvent("progress", 0, -1, 0.0));
    EXPECT_EQ(events[1], NativeEvent("result", std::nullopt, 7));
    // The request arrives whole, without a line feed, in the run folder.
    EXPECT_EQ(orvel::text::readFile(runFolder / "request.json"), request.json());
}

TEST_F(NativeRunnerTest, WorkerStartsInTheRunFolderWithItsEnvironment) {
    ::setenv("OPENBLAS_NUM_THREADS", "3", 1);
    ::setenv(orvel::NativeRunner::unbufferedVariable, "n", 1);
    ::unsetenv("MKL_NUM_THREADS");
    const char* wait = std::getenv("OMP_WAIT_POLICY");
    const std::string saved_wait = wait ? wait : "";
    ::unsetenv("OMP_WAIT_POLICY");
    const char* spin = std::getenv("GOMP_SPINCOUNT");
    const std::string saved_spin = spin ? spin : "";
    ::unsetenv("GOMP_SPINCOUNT");
    runWorker(
        "cat > /dev/null\n"
        "echo \"$PWD $OPENBLAS_NUM_THREADS $MKL_NUM_THREADS $ORVELERT_UNBUFFERED $OMP_WAIT_POLICY $GOMP_SPINCOUNT $#\" "
        "> "
        "environment.txt\n"
        "echo '{\"type\":\"result\",\"iteration\":0}'");
    ::unsetenv("OPENBLAS_NUM_THREADS");
    ::unsetenv(orvel::NativeRunner::unbufferedVariable);
    if (wait) ::setenv("OMP_WAIT_POLICY", saved_wait.c_str(), 1);
    if (spin) ::setenv("GOMP_SPINCOUNT", saved_spin.c_str(), 1);
    EXPECT_EQ(orvel::text::readFile(runFolder / "environment.txt"),
              fs::canonical(runFolder).string() + " 3 1 y passive 10000 0\n");
}

TEST_F(NativeRunnerTest, FailuresAndTheirMessages) {
    const std::string log = request.logPath;
    struct Case {
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"cat >/dev/null; exit 0", "Worker ended without a result (exit 0). Log: " + log},
        {"cat >/dev/null; echo '{\"type\":\"error\",\"message\":\"Unsupported native ABI\"}'; exit 1",
         "Unsupported native ABI"},
        {"cat >/dev/null; echo 'not json'; echo '{\"type\":\"error\",\"message\":\"late\"}'; exit 1", "late"},
        {"cat >/dev/null; echo '{\"type\":\"error\",\"message\":\"early\"}'; echo '{}'; exit 1",
         "Invalid worker event"},
        // An error without a message clears what was remembered.
        {"cat >/dev/null; echo 'x'; echo '{\"type\":\"error\"}'; exit 1",
         "Worker ended without a result (exit 1). Log: " + log},
        // A clean exit after a result still fails when a bad line was seen; an empty line is one.
        {"cat >/dev/null; echo; echo '{\"type\":\"result\",\"iteration\":2}'", "Invalid worker event"},
        {"cat >/dev/null; echo '{\"type\":\"result\"}'", "Worker ended without a result (exit 0). Log: " + log},
        {"cat >/dev/null; echo '{\"type\":\"result\",\"iteration\":2}'; exit 3",
         "Worker ended without a result (exit 3). Log: " + log},
        // Death by a signal names the signal, not an exit status; a kill the run
        // did not send points at the memory the system ran out of.
        {"cat >/dev/null; kill -9 $$",
         "Worker ended without a result (ended by signal 9: " + std::string(::strsignal(SIGKILL)) +
             "; the system may have run out of memory). Log: " + log},
        {"cat >/dev/null; kill -SEGV $$",
         "Worker ended without a result (ended by signal " + std::to_string(SIGSEGV) + ": " +
             std::string(::strsignal(SIGSEGV)) + "). Log: " + log},
    };
    for (const Case& c : cases) {
        EXPECT_THAT([&] { runWorker(c.body); }, ThrowsMessage<EngineError>(StrEq(c.message))) << c.body;
    }
}

TEST_F(NativeRunnerTest, FailuresCarryTheSolversLastMessageFromTheLog) {
    const std::string log = request.logPath;
    const std::string longLine(400, 'x');
    struct Case {
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        // A fatal stop: its message follows the last progress line.
        {"cat >/dev/null; echo '! Inversion Mode: Normal' >&2; echo ' Negative resistivity in model.m2d' >&2; "
         "echo >&2; exit 1",
         "Worker ended without a result (exit 1): Negative resistivity in model.m2d. Log: " + log},
        // The worker's own message stays first; the reason follows it.
        {"cat >/dev/null; echo 'orvelert_run: the calculation needs more memory than the machine has' >&2; "
         "echo '{\"type\":\"error\",\"message\":\"C++ status 1\"}'; exit 1",
         "C++ status 1: orvelert_run: the calculation needs more memory than the machine has. Log: " + log},
        // A worker's message that is the solver's reason is not repeated.
        {"cat >/dev/null; echo 'orvelert_run: -maxiter must lie between 1 and 99' >&2; "
         "echo '{\"type\":\"error\",\"message\":\"-maxiter must lie between 1 and 99\"}'; exit 1",
         "-maxiter must lie between 1 and 99. Log: " + log},
        {"cat >/dev/null; echo ' Invalid topography in line.dat' >&2; echo ' line 7: a count, not a type' >&2; "
         "echo '{\"type\":\"error\",\"message\":\"Invalid topography in line.dat line 7: a count, not a "
         "type.\"}'; exit 1",
         "Invalid topography in line.dat line 7: a count, not a type. Log: " + log},
        // Lines before the last progress line belong to a stage that went on.
        {"cat >/dev/null; echo 'more than one grid' >&2; echo '! Iteration 1' >&2; exit 1",
         "Worker ended without a result (exit 1). Log: " + log},
        // Several trailing lines are joined; a reason that ends a sentence keeps its stop.
        {"cat >/dev/null; echo 'Factorization Error' >&2; echo '  12 12 3 3 10 -2.' >&2; exit 0",
         "Worker ended without a result (exit 0): Factorization Error 12 12 3 3 10 -2. Log: " + log},
        // One long line is cut.
        {"cat >/dev/null; echo '" + longLine + "' >&2; exit 1",
         "Worker ended without a result (exit 1): " + longLine.substr(0, orvel::NativeRunner::maxSolverMessageBytes) +
             "... Log: " + log},
    };
    for (const Case& c : cases) {
        EXPECT_THAT([&] { runWorker(c.body); }, ThrowsMessage<EngineError>(StrEq(c.message))) << c.body;
    }
}

// A worker that has given its outcome but does not end (threads that keep
// it alive, here a shell that ignores SIGTERM and waits for ever) is ended
// after the grace period, and the run ends with the outcome it gave: the
// error's message or the result's iteration. Nothing of it outlives the run.
TEST_F(NativeRunnerTest, AWorkerThatHasGivenItsOutcomeIsNotWaitedFor) {
    const std::string hang = "trap '' TERM\nmkfifo never\nread x <> never";
    const std::string refused = "the calculation needs more memory than the machine has: about 24.1 GB needed, 22.0 GB "
                                "available";
    struct Case {
        std::string event;
        std::optional<std::int64_t> iteration;  // none: the run fails with `refused`
    };
    for (const Case& c : {Case{"{\"type\":\"error\",\"message\":\"" + refused + "\"}", std::nullopt},
                          Case{"{\"type\":\"result\",\"iteration\":4}", 4}}) {
        fs::remove_all(runFolder);
        const std::string body = "cat >/dev/null\necho $$ > pid\necho '" + c.event + "'\n" + hang;
        if (c.iteration) {
            EXPECT_EQ(runWorker(body), *c.iteration);
        } else {
            EXPECT_THAT([&] { runWorker(body); }, ThrowsMessage<EngineError>(StrEq(refused)));
        }
        const pid_t pid = std::stoi(orvel::text::readFile(runFolder / "pid"));
        EXPECT_EQ(::kill(pid, 0), -1) << c.event;
        EXPECT_EQ(errno, ESRCH) << c.event;
    }
}

TEST_F(NativeRunnerTest, TrailingPartialLineIsIgnored) {
    EXPECT_EQ(runWorker("cat >/dev/null; printf '{\"type\":\"result\",\"iteration\":3}\\n{\"type\":\"error\"'"), 3);
}

TEST_F(NativeRunnerTest, LogLinesBeginningWithBangAreForwardedTrimmed) {
    runWorker(
        "cat >/dev/null\n"
        "printf '  ! Forward Modelling  \\nplain line\\n\\t!-> Lambda: 2\\n' >&2\n"
        "echo '{\"type\":\"result\",\"iteration\":0}'\n"
        "printf ' unterminated ' >&2");
    EXPECT_THAT(messages("log"), ElementsAre("! Forward Modelling", "!-> Lambda: 2", " unterminated "));
}

TEST_F(NativeRunnerTest, LogLinesArriveWhileTheWorkerRuns) {
    std::atomic<bool> seenEarly{false};
    std::atomic<bool> finished{false};
    // The worker holds back its result until the log line has arrived (the
    // test marks that with a file in the run folder), or for a minute at most.
    const fs::path script = worker(
        "cat >/dev/null\n"
        "echo '! first' >&2\n"
        "i=0; while [ ! -e seen ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
        "echo '{\"type\":\"result\",\"iteration\":0}'");
    run(request, script, cancellation, [&](const NativeEvent& e) {
        if (e.type == "log" && !finished) {
            seenEarly = true;
            std::ofstream(runFolder / "seen").put('\n');
        }
        if (e.type == "result") finished = true;
    });
    EXPECT_TRUE(seenEarly);
}

TEST_F(NativeRunnerTest, CancelKillsAWorkerThatIgnoresTerminate) {
    const fs::path script = worker(
        "trap '' TERM\n"
        "cat >/dev/null\n"
        "echo '! started' >&2\n"
        "echo '{\"type\":\"progress\",\"stage\":0,\"iteration\":-1}'\n"
        "mkfifo never\n"
        "read x <> never");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_THROW(run(request, script, cancellation,
                     [&](const NativeEvent& e) {
                         if (e.type == "progress") cancellation.cancel();
                         std::lock_guard guard(lock);
                         events.push_back(e);
                     }),
                 CancellationError);
    // Killed after the kill delay, not before and not much later.
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, Cancellation::killDelay);
    EXPECT_LT(took, Cancellation::killDelay + loadMargin);
    EXPECT_THAT(messages("log"), ElementsAre("! started"));
    EXPECT_TRUE(cancellation.isCancelled());
}

// A wait for a process that goes on running never ends before its timeout:
// the kill delay of a cancel is a promise to the worker. Timeouts that fall
// between two whole milliseconds of the clock show a wait rounded down.
TEST(WorkerProcessWait, NeverEndsBeforeItsTimeout) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    orvel::WorkerProcess child(pid);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::chrono::milliseconds timeout(3 + attempt % 4);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(child.waitFor(timeout));
        EXPECT_GE(std::chrono::steady_clock::now() - begin, timeout) << "attempt " << attempt;
    }
    child.signal(SIGKILL);
    child.wait();
}

// A worker killed by an early cancel may be gone before the request is
// written or its output read; the run still ends as cancelled, never as a
// broken pipe. The cancel lands at moments spread over the first
// milliseconds of the run, where the request is being sent.
TEST_F(NativeRunnerTest, EarlyCancelAlwaysEndsAsCancelled) {
    const fs::path script = worker("exec sleep 30");
    for (int attempt = 0; attempt < 100; ++attempt) {
        Cancellation token;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(attempt % 40 * 200));
            token.cancel();
        });
        try {
            run(request, script, token, [](const NativeEvent&) {});
            ADD_FAILURE() << "attempt " << attempt << ": a cancelled run returned a result";
        } catch (const CancellationError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << "attempt " << attempt << ": " << e.what();
        }
        canceller.join();
    }
}

TEST_F(NativeRunnerTest, CancelledTokenStartsNothing) {
    cancellation.cancel();
    EXPECT_THROW(runWorker("echo '{\"type\":\"result\",\"iteration\":0}'"), CancellationError);
    EXPECT_FALSE(fs::exists(runFolder));
    EXPECT_THROW(cancellation.check(), CancellationError);
}

TEST_F(NativeRunnerTest, InvalidRequestStartsNothing) {
    request.arguments.resize(2);
    EXPECT_THAT([&] { runWorker("exit 0"); }, ThrowsMessage<EngineError>(StrEq("Invalid solver request")));
    EXPECT_FALSE(fs::exists(runFolder));
}

TEST_F(NativeRunnerTest, WorkerThatClosesItsInputAtOnce) {
    // The request may or may not reach the pipe before the worker closes it:
    // either the write fails with a broken pipe or the worker's own outcome counts.
    try {
        EXPECT_EQ(runWorker("exec 0<&-\necho '{\"type\":\"result\",\"iteration\":1}'"), 1);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::broken_pipe);
    }
    // A worker that is gone before the request is written.
    try {
        runWorker("exec 0<&- 1>&-; sleep 0.3; exit 0");
        ADD_FAILURE() << "a worker without a result must fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::broken_pipe);
    } catch (const EngineError& e) {
        EXPECT_THAT(e.message(), HasSubstr("Worker ended without a result (exit 0)"));
    }
}

TEST_F(NativeRunnerTest, MissingWorkerFailsToLaunch) {
    EXPECT_THROW(run(request, folder.path() / "no-such-worker", cancellation, [](const NativeEvent&) {}),
                 std::system_error);
    EXPECT_TRUE(fs::exists(request.logPath));
}
