// The real worker program, started directly with a request on its standard
// input and through the engine's runner and solver pass.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ForwardGrid.hpp"
#include "support/SharedData.hpp"
#include "support/StatedMemory.hpp"
#include "support/Surveys.hpp"
#include "support/TestFolder.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/SolverPass.hpp"
#include "orvel/Text.hpp"
#include "orvel/Workflow.hpp"

using orvel::NativeEvent;
using orvel::NativeRequest;
using orvel::support::wennerLine;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const fs::path worker = ORVEL_WORKER;

struct Outcome {
    int status = -1;  // wait status
    std::vector<NativeEvent> events;
};

// Runs the worker with the bytes on its standard input; its events are read
// from its standard output, its standard error goes to `errors`. With
// `readerGone` its standard output is a pipe whose reading end is closed. A
// `shell` text (limits, variables) runs in /bin/sh before the worker, which
// then takes the shell's process. `whileRunning`, when given, is called with
// that process's id every 0.2 ms until it ends.
Outcome runDirectly(const TestFolder& folder, const std::string& input, bool readerGone = false,
                    const std::string& shell = "", const std::function<void(pid_t)>& whileRunning = {}) {
    const fs::path in = folder.write("stdin.json", input);
    const fs::path out = folder.path() / "stdout.txt";
    const fs::path errors = folder.path() / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    int gone[2] = {-1, -1};
    if (readerGone && ::pipe(gone) == 0) {
        ::close(gone[0]);
        posix_spawn_file_actions_adddup2(&actions, gone[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
    std::string path = worker.string();
    std::string sh = "/bin/sh";
    std::string option = "-c";
    std::string script = shell + "\nexec \"$0\"";
    char* argv[] = {path.data(), nullptr};
    char* shellArgv[] = {sh.data(), option.data(), script.data(), path.data(), nullptr};
    pid_t pid = 0;
    Outcome outcome;
    const int spawned = shell.empty() ? posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ)
                                      : posix_spawn(&pid, sh.c_str(), &actions, nullptr, shellArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (gone[1] >= 0) ::close(gone[1]);
    if (spawned != 0) return outcome;
    if (whileRunning) {
        while (waitpid(pid, &outcome.status, WNOHANG) == 0) {
            whileRunning(pid);
            ::usleep(200);
        }
    } else {
        waitpid(pid, &outcome.status, 0);
    }
    if (readerGone) return outcome;
    for (const std::string& line : orvel::text::splitLines(orvel::text::readFile(out))) {
        outcome.events.push_back(NativeEvent::parse(line));
    }
    return outcome;
}

// A Wenner file of 150 electrodes whose first two columns were swapped: it
// reads as a survey of thousands of electrodes, which needs over 10 GB.
fs::path swappedWenner(const TestFolder& folder) {
    std::string rows;
    int count = 0;
    for (int a = 1; a <= 48; ++a) {
        for (int first = 0; first + 3 * a < 150; ++first, ++count) {
            rows += std::to_string(a) + " " + std::to_string(first + 1.5 * a) + " " + std::to_string(10 + a % 7) + "\n";
        }
    }
    return folder.write("swapped.dat",
                        "Blocks\n1.00\n1\n" + std::to_string(count) + "\n1\n0\n" + rows + "0\n0\n0\n0\n");
}

// The number of outcome events ("result" or "error") of a run.
std::ptrdiff_t outcomeCount(const Outcome& outcome) {
    return std::count_if(outcome.events.begin(), outcome.events.end(),
                         [](const NativeEvent& e) { return e.type == "error" || e.type == "result"; });
}

// The model file of the iteration a "result" event gives, of the run whose
// result prefix is folder/result.
std::string finalModel(const TestFolder& folder, const std::string& result, const NativeEvent& event) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "_%03d", static_cast<int>(event.iteration.value_or(-1)));
    return orvel::text::readFile(folder.path() / (result + tag + ".m2d"));
}

orvel::ResistivityModel halfSpace(double rho, double left, double right) {
    return examples::forwardModel(left, right, 0.25, [rho](double, double) { return rho; });
}

class RealWorker : public ::testing::Test {
protected:
    TestFolder folder;
    std::mutex lock;
    std::vector<NativeEvent> events;

    orvel::PassContext context() {
        orvel::PassContext c;
        c.stagingFolder = folder.path();
        c.baseOptions = c.settings.arguments();
        c.worker = worker;
        c.cancellation = std::make_shared<orvel::Cancellation>();
        c.event = [this](const NativeEvent& e) {
            std::lock_guard guard(lock);
            events.push_back(e);
        };
        return c;
    }

    // Inverts `data` (with `options` more) with the BLAS at eight threads of
    // its own, first without a limit, then under each of `limits` set by the
    // shell command `ulimit` and killed after `seconds`. Every limited run
    // ends with one outcome event after its progress: its result, with the
    // model the unlimited run gives, or the memory message with its figures;
    // and none is refused once a smaller limit has given a result. Returns
    // whether any limited run gave its result.
    bool runUnderLimits(const fs::path& data, const std::vector<std::string>& options, const std::string& ulimit,
                        const std::vector<std::string>& limits, int seconds) {
        const std::string log = (folder.path() / "solver.log").string();
        const auto request = [&](const std::string& result) {
            std::vector<std::string> arguments = {"-d", data.string(), "-r", (folder.path() / result).string()};
            arguments.insert(arguments.end(), options.begin(), options.end());
            return NativeRequest(arguments, 0, log, folder.path().string()).json();
        };
        const Outcome free = runDirectly(folder, request("free"), false, "export OPENBLAS_NUM_THREADS=8");
        EXPECT_EQ(outcomeCount(free), 1);
        if (free.events.empty() || free.events.back().type != "result") {
            ADD_FAILURE() << "without a limit: "
                          << (free.events.empty() ? "" : free.events.back().message.value_or(""));
            return false;
        }
        const std::string model = finalModel(folder, "free", free.events.back());
        bool ran = false;
        for (const std::string& limit : limits) {
            const std::string shell = "export OPENBLAS_NUM_THREADS=8\n" + ulimit + " " + limit +
                                      "\nexec timeout -s KILL " + std::to_string(seconds) + " \"$0\"";
            SCOPED_TRACE(shell);
            fs::remove(log);
            const Outcome outcome = runDirectly(folder, request("limited"), false, shell);
            EXPECT_TRUE(WIFEXITED(outcome.status));
            if (outcomeCount(outcome) != 1) {
                ADD_FAILURE() << "the run must end with one outcome event";
                continue;
            }
            const NativeEvent& last = outcome.events.back();
            for (std::size_t i = 0; i + 1 < outcome.events.size(); ++i) EXPECT_EQ(outcome.events[i].type, "progress");
            if (last.type == "result") {
                EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
                EXPECT_EQ(finalModel(folder, "limited", last), model);
                ran = true;
            } else {
                EXPECT_FALSE(ran) << "refused under a larger limit than one it ran under";
                EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
                EXPECT_THAT(last.message.value_or(""),
                            ::testing::MatchesRegex("the calculation needs more memory than the machine has: "
                                                    "about .* needed, .* available"));
            }
        }
        return ran;
    }

    std::vector<NativeEvent> ofType(const std::string& type) {
        std::lock_guard guard(lock);
        std::vector<NativeEvent> out;
        for (const NativeEvent& e : events) {
            if (e.type == type) out.push_back(e);
        }
        return out;
    }
};

}  // namespace

TEST_F(RealWorker, ForwardPassGivesProgressResultAndThePredictedFiles) {
    const orvel::SolverPass pass(context());
    const std::vector<fs::path> inputs = pass.write({wennerLine("line", 16, 1.0)}, "input", false);
    const fs::path model = folder.path() / "model.m2d";
    halfSpace(100.0, 0.0, 15.0).write(model);

    const orvel::WorkflowResult result = pass.solve(inputs, "forward", {"-m", model.string()}, true);
    EXPECT_EQ(result.model, model);
    ASSERT_EQ(result.responses.size(), 1u);
    EXPECT_EQ(result.responses[0], folder.path() / "forward" / "result_1.kpr");

    const std::vector<NativeEvent> progress = ofType("progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], NativeEvent("progress", 0, -1, 0.0));
    EXPECT_EQ(progress[1].stage, 3);
    EXPECT_EQ(progress[1].iteration, 0);
    EXPECT_EQ(ofType("result").size(), 1u);
    EXPECT_FALSE(ofType("log").empty());

    // A half-space of 100 ohm-m gives 100 ohm-m apparent resistivity.
    const orvel::Survey response = orvel::Survey::read(result.responses[0], 3.0);
    ASSERT_EQ(response.measurements.size(), result.inputSurveys[0].measurements.size());
    for (const orvel::Measurement& m : response.measurements) EXPECT_NEAR(response.apparent(m), 100.0, 3.0);
}

TEST_F(RealWorker, InversionPassEndsWithItsResult) {
    const orvel::SolverPass pass(context());
    const std::vector<fs::path> inputs = pass.write({wennerLine("line", 16, 1.0)}, "input", false);
    try {
        const orvel::WorkflowResult result = pass.solve(inputs, "normal-1", {}, false);
        EXPECT_TRUE(fs::exists(result.model));
        EXPECT_EQ(ofType("result").size(), 1u);
        const std::vector<NativeEvent> progress = ofType("progress");
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress.back().stage, 3);
        EXPECT_EQ(progress.back().iteration, ofType("result")[0].iteration);
    } catch (const orvel::EngineError& e) {
        FAIL() << e.message() << "\n" << orvel::text::readFile(folder.path() / "normal-1" / "solver.log");
    }
}

TEST_F(RealWorker, BadRequestsGiveOneErrorEventAndExitStatusOne) {
    const std::string data = folder.write("data.kpr", "x");
    const std::string log = (folder.path() / "solver.log").string();
    const auto request = [&](std::vector<std::string> args, int mode = 1, std::string logPath = "") {
        return NativeRequest(std::move(args), mode, logPath.empty() ? log : logPath, folder.path().string()).json();
    };
    struct Case {
        std::string input;
        std::string message;  // start of the message
    };
    const std::vector<Case> cases = {
        // The JSON reader's own text never reaches the user: it may quote raw bytes.
        {"", "Invalid solver request"},
        {"{\"arguments\":[],\"mode\":1,\"logPath\":\"x\"}", "Invalid solver request"},
        {"{\"arguments\":[\"-d\",\"/x\xe9.kpr\",\"-r\",\"r\"],\"mode\":0,\"logPath\":\"l\",\"workDirectory\":\".\"}",
         "Invalid solver request"},
        // The JSON reader stops at a NUL byte; text after it is no part of a request.
        {request({"-d", data, "-r", (folder.path() / "r").string(), "-m", data}) + std::string("\0{\"x\":1}", 8),
         "Invalid solver request"},
        {NativeRequest({"-d", data, "-r", (folder.path() / "r").string(), "-m", data}, 1, log,
                       (folder.path() / "none").string())
             .json(),
         "Run folder does not exist: " + (folder.path() / "none").string()},
        {request({"-d", "/dev/zero", "-r", (folder.path() / "r").string(), "-m", data}),
         "Input is not a file: /dev/zero"},
        {request({"-d", data}), "Invalid solver request"},
        {request({"-d", data, "-plot", "yes"}), "Unknown or duplicate option: -plot"},
        {request({"-d", data, "-r", (folder.path() / "r").string()}), "Missing data, output or forward model"},
        {request({"-d", data, "-r", (folder.path() / "r").string(), "-m", data}, 1,
                 (folder.path() / "none" / "solver.log").string()),
         "Cannot open solver log: " + (folder.path() / "none" / "solver.log").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runDirectly(folder, c.input);
        ASSERT_TRUE(WIFEXITED(outcome.status)) << c.input;
        EXPECT_EQ(WEXITSTATUS(outcome.status), 1) << c.input;
        ASSERT_EQ(outcome.events.size(), 1u) << c.input;
        EXPECT_EQ(outcome.events[0].type, "error");
        EXPECT_THAT(outcome.events[0].message.value_or(""), StartsWith(c.message)) << c.input;
        // Failures before the log is opened leave it alone.
        EXPECT_FALSE(fs::exists(log)) << c.input;
    }
}

// A machine without the memory for the calculation's threads or the BLAS work
// buffers: the OpenMP runtime would end the process without a word, the BLAS
// stop it by a signal or retry for ever. Whatever the BLAS thread setting,
// the run ends with one error event that gives the reason, exit status 1 and
// the reason in the log, and through the runner with the reason in its
// message, said once.
TEST_F(RealWorker, AnAddressSpaceTooSmallEndsWithTheMemoryMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#else
    const orvel::SolverPass pass(context());
    const std::vector<fs::path> inputs = pass.write({wennerLine("line", 16, 1.0)}, "input", false);
    const std::string memory = "the calculation needs more memory than the machine has";
    const std::string log = (folder.path() / "solver.log").string();
    const std::string request =
        NativeRequest({"-d", inputs[0].string(), "-r", (folder.path() / "r").string(), "-np", "4"}, 0, log,
                      folder.path().string())
            .json();
    for (const std::string limit : {"80000", "150000"}) {
        for (const std::string blas :
             {"unset OPENBLAS_NUM_THREADS", "export OPENBLAS_NUM_THREADS=1", "export OPENBLAS_NUM_THREADS=4"}) {
            const std::string shell = blas + "\nulimit -v " + limit;
            fs::remove(log);
            const Outcome outcome = runDirectly(folder, request, false, shell);
            ASSERT_TRUE(WIFEXITED(outcome.status)) << shell;
            EXPECT_EQ(WEXITSTATUS(outcome.status), 1) << shell;
            ASSERT_EQ(outcome.events.size(), 2u) << shell;
            EXPECT_EQ(outcome.events[0].type, "progress") << shell;
            EXPECT_EQ(outcome.events[1].type, "error") << shell;
            EXPECT_THAT(outcome.events[1].message.value_or(""), StartsWith(memory)) << shell;
            EXPECT_THAT(orvel::text::readFile(log), HasSubstr("orvelert_run: " + memory)) << shell;
        }
    }

    // Through the runner: the worker started by a script that sets the limit.
    const std::string limited =
        folder.write("limited-worker", "#!/bin/sh\nulimit -v 150000\nexec '" + worker.string() + "'\n");
    fs::permissions(limited, fs::perms::owner_all);
    orvel::PassContext c = context();
    c.worker = limited;
    const fs::path passLog = folder.path() / "normal-1" / "solver.log";
    try {
        orvel::SolverPass(c).solve(inputs, "normal-1", {}, false);
        FAIL() << "the calculation must fail";
    } catch (const orvel::EngineError& e) {
        EXPECT_THAT(e.message(), StartsWith(memory));
        EXPECT_THAT(e.message(), ::testing::EndsWith(". Log: " + passLog.string()));
        EXPECT_THAT(e.message(), ::testing::Not(HasSubstr("orvelert_run")));
    }
#endif
}

// A Wenner file whose first two columns were swapped (the spacing read as
// the array centre and the centre as the spacing) reads as a survey of over a
// thousand electrodes, whose inversion would need far more memory than a
// machine has. The run stops before its large arrays with the memory message,
// the estimate and what is available, and is not ended by the kernel. An
// address-space limit keeps the test from ever taking that memory.
TEST_F(RealWorker, ASurveyTooLargeForTheMachineEndsWithTheEstimate) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#else
    const fs::path data = swappedWenner(folder);
    const std::string memory = "the calculation needs more memory than the machine has: about ";
    const std::string log = (folder.path() / "solver.log").string();
    const std::string request =
        NativeRequest({"-d", data.string(), "-r", (folder.path() / "r").string(), "-maxiter", "1", "-np", "2"}, 0, log,
                      folder.path().string())
            .json();
    const Outcome outcome = runDirectly(folder, request, false, "ulimit -v 8000000");
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 1);
    ASSERT_EQ(outcome.events.size(), 2u);
    EXPECT_THAT(outcome.events[1].message.value_or(""), StartsWith(memory));
    EXPECT_THAT(outcome.events[1].message.value_or(""), HasSubstr(" GB needed, "));
    EXPECT_THAT(orvel::text::readFile(log), HasSubstr("orvelert_run: " + memory));

    // Through the runner, its message ends with the solver's.
    const std::string limited =
        folder.write("limited-worker", "#!/bin/sh\nulimit -v 8000000\nexec '" + worker.string() + "'\n");
    fs::permissions(limited, fs::perms::owner_all);
    orvel::PassContext c = context();
    c.worker = limited;
    try {
        orvel::SolverPass(c).solve({data}, "normal-1", {}, false);
        FAIL() << "the calculation must fail";
    } catch (const orvel::EngineError& e) {
        EXPECT_THAT(e.message(), StartsWith(memory));
        EXPECT_THAT(e.message(), HasSubstr(" GB needed, "));
        EXPECT_THAT(e.message(), HasSubstr(" available. Log: "));
        EXPECT_THAT(e.message(), ::testing::Not(HasSubstr("orvelert_run")));
    }
#endif
}

// A fatal stop inside the solver ends the worker with one error event that
// gives the solver's message, as a refusal does.
// Under a data limit below the estimate, with the BLAS at eight threads of
// its own, BLAS threads that cannot take their work buffers wait for memory
// for ever; the worker ends all the same after its error event, which gives
// the reason. (A worker that does not end is killed by the time limit here,
// and the test fails.)
TEST_F(RealWorker, ARefusedRunEndsItsProcessWhateverItsBlasThreadsDo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more memory than any limit left to the run";
#else
    const fs::path data = swappedWenner(folder);
    const std::string memory = "the calculation needs more memory than the machine has";
    const std::string log = (folder.path() / "solver.log").string();
    const std::string request =
        NativeRequest({"-d", data.string(), "-r", (folder.path() / "r").string(), "-maxiter", "1"}, 0, log,
                      folder.path().string())
            .json();
    for (const std::string limit : {"600000", "1000000"}) {
        const std::string shell =
            "export OPENBLAS_NUM_THREADS=8\nulimit -d " + limit + "\nexec timeout -s KILL 300 \"$0\"";
        fs::remove(log);
        const Outcome outcome = runDirectly(folder, request, false, shell);
        ASSERT_TRUE(WIFEXITED(outcome.status)) << shell;
        EXPECT_EQ(WEXITSTATUS(outcome.status), 1) << shell;
        ASSERT_FALSE(outcome.events.empty()) << shell;
        EXPECT_EQ(outcome.events.back().type, "error") << shell;
        EXPECT_THAT(outcome.events.back().message.value_or(""), StartsWith(memory)) << shell;
        EXPECT_EQ(std::count_if(outcome.events.begin(), outcome.events.end(),
                                [](const NativeEvent& e) { return e.type == "error" || e.type == "result"; }),
                  1)
            << shell;
    }
#endif
}

// A survey of 24 electrodes that needs a few tens of MB, run under a data
// limit with the BLAS at eight threads of its own, each of whose work buffers
// alone takes over 100 MB of the limit. The run either completes, with the
// model it gives without a limit, or ends with the memory message and its
// figures; either way with exactly one outcome event, never by a signal or
// by waiting for memory for ever. (A worker that does not end is killed by
// the time limit here, and the test fails.)
TEST_F(RealWorker, ARunUnderADataLimitCompletesOrEndsWithTheMemoryMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more memory than any limit left to the run";
#else
    const fs::path line = folder.path() / "line.kpr";
    wennerLine("line", 24, 1.0).writeKPR(line);
    // The limits in KiB: about 300 MB and 1 GB.
    runUnderLimits(line, {}, "ulimit -d", {"292969", "976563"}, 300);

    // Through the runner, as the application runs a calculation.
    const std::string limited = folder.write(
        "limited-worker", "#!/bin/sh\nexport OPENBLAS_NUM_THREADS=8\nulimit -d 292969\nexec timeout -s KILL 300 '" +
                              worker.string() + "'\n");
    fs::permissions(limited, fs::perms::owner_all);
    orvel::PassContext c = context();
    c.worker = limited;
    const orvel::SolverPass pass(c);
    try {
        const orvel::WorkflowResult result =
            pass.solve(pass.write({wennerLine("line", 24, 1.0)}, "input", false), "normal-1", {}, false);
        EXPECT_TRUE(fs::exists(result.model));
        EXPECT_EQ(ofType("result").size(), 1u);
    } catch (const orvel::EngineError& e) {
        EXPECT_THAT(e.message(), StartsWith("the calculation needs more memory than the machine has: about "));
    }
#endif
}

// A survey of 84 readings on 24 electrodes, run with the BLAS at eight
// threads of its own under address-space limits such as shared computers
// set (thread stacks, memory arenas and the BLAS's work buffers of over
// 100 MB each all count against them). Each run ends within a minute with one
// outcome event: its result, the model an unlimited run gives, or the memory
// message with its figures; and once a limit has given a result, every larger
// one does. (A worker that does not end is killed by the time limit here,
// and the test fails.) One iteration reaches every parallel part of the run.
TEST_F(RealWorker, ARunUnderAnAddressSpaceLimitEndsAndRunsUnderEveryLargerOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#else
    const fs::path data = shared_data_file("resipy_wenner_blocks.dat");
    if (!fs::exists(data)) GTEST_SKIP() << "no shared data folder: " << data;
    // The limits in KiB: 1.6, 2.0 and 4.0 GB.
    const bool ran = runUnderLimits(data, {"-maxiter", "1"}, "ulimit -v", {"1562500", "1953125", "3906250"}, 60);
    EXPECT_TRUE(ran) << "a survey that needs under 1 GB must run under a 4 GB limit";
#endif
}

// A survey of 24 electrodes on four threads under address-space limits too
// small for it, the smallest too small even to start a thread beside the
// survey: each refusal states the same needs whatever the limit, the least
// (on one thread, more than the limit) and that of its four threads.
TEST_F(RealWorker, OneSurveyStatesOneNeedUnderEveryLimitTooSmallForIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#else
    const fs::path line = folder.path() / "line.kpr";
    wennerLine("line", 24, 1.0).writeKPR(line);
    const std::string request =
        NativeRequest({"-d", line.string(), "-r", (folder.path() / "r").string(), "-maxiter", "1", "-np", "4"}, 0,
                      (folder.path() / "solver.log").string(), folder.path().string())
            .json();
    const std::string memory = "the calculation needs more memory than the machine has: about ";
    std::optional<std::string> least, all;
    // 50, 100 and 160 MB, in KiB.
    for (const std::string limit : {"48828", "97656", "156250"}) {
        SCOPED_TRACE(limit);
        const Outcome outcome =
            runDirectly(folder, request, false, "export OPENBLAS_NUM_THREADS=8\nulimit -v " + limit);
        ASSERT_FALSE(outcome.events.empty());
        const std::string message = outcome.events.back().message.value_or("");
        ASSERT_THAT(message, StartsWith(memory));
        // "428 MB needed, 881 MB for all 4 threads, 419 MB available"; on
        // a machine of one CPU the need on all threads is the least.
        EXPECT_THAT(message.substr(memory.size()),
                    ::testing::MatchesRegex(
                        "[0-9]+ MB needed, ([0-9.]+ [MG]B for all [0-9]+ threads, )?[0-9.]+ [MkG]B available"))
            << message;
        const std::size_t needed = message.find(" needed, ");
        const std::size_t threads = message.find(" for all ");
        const std::size_t last = message.rfind(", ");
        const std::string stated_least = message.substr(memory.size(), needed - memory.size());
        const std::string stated_all =
            threads == std::string::npos ? stated_least : message.substr(needed + 9, threads - needed - 9);
        if (!least) {
            least = stated_least;
            all = stated_all;
        }
        EXPECT_TRUE(same_stated_need(stated_least, *least)) << message;
        EXPECT_TRUE(same_stated_need(stated_all, *all)) << message;
        const std::string available = message.substr(last + 2, message.find(" available") - last - 2);
        EXPECT_GT(stated_bytes(stated_least), stated_bytes(available)) << message;
    }
#endif
}

namespace {

// The largest VmData (private writable mappings) seen of a process, in MB.
struct DataPeak {
    double megabytes = 0.0;         // private writable mappings (VmData)
    double addressMegabytes = 0.0;  // the whole address space (VmSize)
    void operator()(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            for (auto [key, peak] : {std::pair{"VmData:", &megabytes}, std::pair{"VmSize:", &addressMegabytes}}) {
                if (line.rfind(key, 0) == 0) *peak = std::max(*peak, std::stod(line.substr(7)) * 1024 / 1e6);
            }
        }
    }
};

// Makes a folder refuse new entries, or a file refuse to be replaced, and
// gives it back as it was: by the file system's immutable flag for the
// super-user, whom permission bits do not stop, else for a folder by its
// permission bits. Whether that worked is in `held`.
class Unchangeable {
public:
    explicit Unchangeable(const fs::path& entry) : entry_(entry) {
        if (::geteuid() != 0) {
            if (!fs::is_directory(entry_)) return;
            fs::permissions(entry_, fs::perms::owner_read | fs::perms::owner_exec);
            held = true;
            return;
        }
        fd_ = ::open(entry_.c_str(), O_RDONLY);
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags_ = flags;
        flags |= FS_IMMUTABLE_FL;
        held = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~Unchangeable() {
        if (fd_ >= 0) {
            if (held) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
            ::close(fd_);
        } else if (held) {
            fs::permissions(entry_, fs::perms::owner_all);
        }
    }
    Unchangeable(const Unchangeable&) = delete;
    Unchangeable& operator=(const Unchangeable&) = delete;

    bool held = false;

private:
    fs::path entry_;
    int fd_ = -1;
    int flags_ = 0;
};

}  // namespace

// The refusals of a run that cannot end as asked say what the user can
// change, in the user's terms: the output folder the user chose rather than
// the hidden staging folder in it, and under a memory limit, a need close to
// what the run really takes beside the limit itself, so that the user can
// tell what limit would do.
TEST_F(RealWorker, ARunThatCannotEndSaysWhatToChange) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more memory than any limit left to the run";
#else
    const fs::path output = folder.path() / "results";
    // A Normal inversion of a small survey through the workflow, whose output
    // folder `damage` changes once the worker has started.
    const auto runSpoiled = [&](const std::function<void()>& damage) {
        orvel::Cancellation never;
        bool done = false;
        try {
            orvel::Workflow::run({wennerLine("line", 16, 1.0)}, orvel::SolverSettings(), output, worker, never,
                                 std::nullopt, std::nullopt, {}, [&](const NativeEvent& e) {
                                     if (done || e.type != "progress") return;
                                     done = true;
                                     damage();
                                 });
        } catch (const orvel::EngineError& e) {
            return e.message();
        }
        return std::string("(the run ended with its result)");
    };
    const std::string removed = runSpoiled([&] { fs::remove_all(output); });
    const std::string stagingRemoved = runSpoiled([&] {
        for (const auto& entry : fs::directory_iterator(output)) {
            if (entry.path().filename().string().rfind(".orvelert-staging-", 0) == 0) fs::remove_all(entry.path());
        }
    });
    // A folder that turns read-only, and one that refuses to replace the
    // earlier model of the survey's name.
    std::optional<Unchangeable> unchangeable;
    const std::string refused = runSpoiled([&] { unchangeable.emplace(output); });
    const bool heldReadOnly = unchangeable && unchangeable->held;
    unchangeable.reset();
    const std::string oneFileRefused = runSpoiled([&] {
        folder.write("results/line_inv.m2d", "an earlier model\n");
        unchangeable.emplace(output / "line_inv.m2d");
    });
    const bool heldFile = unchangeable && unchangeable->held;
    unchangeable.reset();

    // A survey of 24 electrodes that needs about 140 MB of private mappings
    // with one thread, the BLAS's work buffer of over 100 MB among them: what
    // it takes under a data limit of 1 GB, with one thread.
    const fs::path line = folder.path() / "line.kpr";
    wennerLine("line", 24, 1.0).writeKPR(line);
    const std::string log = (folder.path() / "solver.log").string();
    const std::string request = NativeRequest({"-d", line.string(), "-r", (folder.path() / "r").string(), "-np", "1"},
                                              0, log, folder.path().string())
                                    .json();
    const auto underDataLimit = [&](long kib, const std::function<void(pid_t)>& watch = {}) {
        return runDirectly(folder, request, false, "export OPENBLAS_NUM_THREADS=8\nulimit -d " + std::to_string(kib),
                           watch);
    };
    DataPeak peak;
    const Outcome measured = underDataLimit(976563, std::ref(peak));
    ASSERT_EQ(measured.events.back().type, "result") << measured.events.back().message.value_or("");
    // The run's refusal under a data ("-d") or an address-space ("-v") limit.
    const auto limitRefusal = [&](const std::string& limit, long kib) {
        const Outcome outcome = runDirectly(
            folder, request, false, "export OPENBLAS_NUM_THREADS=8\nulimit " + limit + " " + std::to_string(kib));
        return outcome.events.empty() ? std::string("(no event)") : outcome.events.back().message.value_or("");
    };

    const std::string memory = "the calculation needs more memory than the machine has: about ";
    struct Case {
        std::string what;
        std::string message;
        std::string expected;  // a regular expression
        double peak = 0.0;     // MB the message's need must lie close to; 0: none
    };
    std::vector<Case> cases = {
        {"output folder removed", removed,
         "The output folder " + output.string() +
             " was removed or moved during the calculation; its results could not be saved\\."},
        {"staging folder removed", stagingRemoved,
         "The calculation's working folder in the output folder " + output.string() +
             " was removed during the calculation; its results could not be saved\\."},
        {"data limit of 120 MB", limitRefusal("-d", 117188), memory + "[0-9]+ MB needed, 120 MB available",
         peak.megabytes},
        {"data limit of 100 MB", limitRefusal("-d", 97656), memory + "[0-9]+ MB needed, 100 MB available",
         peak.megabytes},
        // So little that the run's model cannot be laid out: its need all the
        // same, in what the limit counts, not the limit again.
        {"address-space limit of 50 MB", limitRefusal("-v", 48828), memory + "[0-9]+ MB needed, 50 MB available",
         peak.addressMegabytes},
    };
    if (heldReadOnly) {
        cases.push_back({"output folder read-only", refused,
                         "The output folder " + output.string() +
                             " can no longer be written \\([A-Za-z ]+\\); the calculation's results could not be "
                             "saved\\."});
    } else {
        std::printf("(the output folder could not be made read-only here: that case is left out)\n");
    }
    if (heldFile) {
        cases.push_back({"one file refused", oneFileRefused,
                         "The calculation's results could not be saved in the output folder " + output.string() +
                             ": [A-Za-z ]+\\."});
    } else {
        std::printf("(a file could not be made unchangeable here: that case is left out)\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(c.message, ::testing::MatchesRegex(c.expected));
        EXPECT_THAT(c.message, ::testing::Not(HasSubstr(".orvelert-staging-")));
        if (c.peak == 0.0) continue;
        ASSERT_EQ(c.message.rfind(memory, 0), 0u);
        const double needed = std::stod(c.message.substr(memory.size()));
        EXPECT_GE(needed, 0.95 * c.peak) << "peak " << c.peak << " MB";
        EXPECT_LE(needed, 1.2 * c.peak) << "peak " << c.peak << " MB";
    }
#endif
}

// Every run that cannot start through the worker ends with exit status 1 and
// one error event giving the reason the solver or its reader gave, which the
// log holds as well.
TEST_F(RealWorker, AFailedStartEndsWithOneErrorEventThatSaysWhy) {
    const fs::path model = folder.path() / "model.m2d";
    halfSpace(100.0, 0.0, 15.0).write(model);
    const fs::path wider = folder.path() / "wider.m2d";
    halfSpace(100.0, 0.0, 17.0).write(wider);
    const fs::path line = folder.path() / "line.kpr";
    wennerLine("line", 16, 1.0).writeKPR(line);
    struct Case {
        std::vector<std::string> arguments;
        int mode;
        std::string reason;  // a part of the event's message
    };
    std::vector<Case> cases = {
        {{"-d", folder.write("empty.kpr", "x\n"), "-m", model.string()}, 1, "Incorrect survey type"},
        {{"-d", line.string(), "-m", folder.write("bad.m2d", "not a model\n")}, 1, "bad.m2d"},
        {{"-d", line.string(), "-m0", model.string(), "-mi", wider.string()},
         0,
         "Grid of Initial Model is not consistent with that of Prior Model"},
    };
    SharedFiles shared;
    const fs::path topography = shared_data_file("resipy_dd_topo.dat");
    if (shared.has(topography)) cases.push_back({{"-d", topography.string()}, 0, "Invalid topography"});
    const std::string log = (folder.path() / "solver.log").string();
    for (Case& c : cases) {
        c.arguments.insert(c.arguments.end(), {"-r", (folder.path() / "r").string()});
        fs::remove(log);
        const Outcome outcome =
            runDirectly(folder, NativeRequest(c.arguments, c.mode, log, folder.path().string()).json());
        ASSERT_TRUE(WIFEXITED(outcome.status)) << c.arguments[1];
        EXPECT_EQ(WEXITSTATUS(outcome.status), 1) << c.arguments[1];
        ASSERT_FALSE(outcome.events.empty()) << c.arguments[1];
        const NativeEvent& last = outcome.events.back();
        EXPECT_EQ(last.type, "error") << c.arguments[1];
        EXPECT_THAT(last.message.value_or(""), HasSubstr(c.reason)) << c.arguments[1];
        EXPECT_NE(last.message, "C++ status 1");
        for (std::size_t i = 0; i + 1 < outcome.events.size(); ++i) EXPECT_EQ(outcome.events[i].type, "progress");
        // The log says it too, in the solver's own lines.
        EXPECT_THAT(orvel::text::readFile(log), HasSubstr(c.reason)) << c.arguments[1];
    }
    if (shared.incomplete()) GTEST_SKIP() << shared.missing();
}

TEST_F(RealWorker, SolverFailureEndsWithItsMessageInItsErrorEvent) {
    // A model far away from the electrodes cannot hold them.
    const orvel::SolverPass pass(context());
    const std::vector<fs::path> inputs = pass.write({wennerLine("line", 16, 1.0)}, "input", false);
    const fs::path model = folder.path() / "model.m2d";
    halfSpace(100.0, 500.0, 510.0).write(model);
    const fs::path log = folder.path() / "forward" / "solver.log";
    try {
        pass.solve(inputs, "forward", {"-m", model.string()}, true);
        FAIL() << "the forward calculation must fail";
    } catch (const orvel::EngineError& e) {
        // The failure carries the solver's own message, once, then the log.
        EXPECT_THAT(e.message(), StartsWith("The model's grid does not fit this survey's electrodes or ground: "
                                            "Electrode "));
        EXPECT_THAT(e.message(), ::testing::EndsWith(" lies on no node of the model grid (model file " +
                                                     model.string() + "). Log: " + log.string()));
    }
    const std::string text = orvel::text::readFile(log);
    EXPECT_THAT(text, HasSubstr("lies on no node of the model grid"));
    EXPECT_TRUE(ofType("result").empty());
    const std::vector<NativeEvent> errors = ofType("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0].message.value_or(""),
                ::testing::EndsWith("lies on no node of the model grid (model file " + model.string() + ")"));
}

// A model cell written with a decimal comma is refused where it stands; the
// forward calculation, which writes its misfit into the model it is given,
// never starts, and the model keeps every byte.
TEST_F(RealWorker, ForwardPassRefusesAModelValueThatIsNotOneNumber) {
    const orvel::SolverPass pass(context());
    const std::vector<fs::path> inputs = pass.write({wennerLine("line", 16, 1.0)}, "input", false);
    const fs::path model = folder.path() / "model.m2d";
    halfSpace(100.0, 0.0, 15.0).write(model);
    std::vector<std::string> lines = orvel::text::splitLines(orvel::text::readFile(model));
    const auto title = std::find(lines.begin(), lines.end(), "Resistivity:");
    ASSERT_LT(title + 10, lines.end());
    *(title + 10) = "1,5";
    const std::size_t line = static_cast<std::size_t>(title - lines.begin()) + 11;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    folder.write("model.m2d", text);
    try {
        pass.solve(inputs, "forward", {"-m", model.string()}, true);
        FAIL() << "the forward calculation must fail";
    } catch (const orvel::EngineError& e) {
        EXPECT_THAT(e.message(), HasSubstr("Invalid model file " + model.string() + " (line " + std::to_string(line) +
                                           "): a resistivity cannot be read: \"1,5\" is not one number"));
    }
    EXPECT_EQ(orvel::text::readFile(model), text);
    EXPECT_TRUE(ofType("result").empty());
}

TEST_F(RealWorker, CancelStopsARunningCalculation) {
    orvel::PassContext c = context();
    const auto inner = c.event;
    c.event = [&](const NativeEvent& e) {
        if (e.type == "progress" && e.stage == 0) c.cancellation->cancel();
        inner(e);
    };
    const orvel::SolverPass pass(c);
    const std::vector<fs::path> inputs = pass.write({wennerLine("line", 16, 1.0)}, "input", false);
    const fs::path model = folder.path() / "model.m2d";
    halfSpace(100.0, 0.0, 15.0).write(model);
    EXPECT_THROW(pass.solve(inputs, "forward", {"-m", model.string()}, true), orvel::CancellationError);
    EXPECT_TRUE(ofType("result").empty());
    // The run folder and its log stay for inspection.
    EXPECT_TRUE(fs::exists(folder.path() / "forward" / "solver.log"));
}

TEST_F(RealWorker, CallerThatHasGoneDoesNotKillTheWorker) {
    const orvel::Survey line = wennerLine("line", 16, 1.0);
    line.writeKPR(folder.path() / "line.kpr");
    halfSpace(100.0, 0.0, 15.0).write(folder.path() / "model.m2d");
    const NativeRequest request({"-d", (folder.path() / "line.kpr").string(), "-r", (folder.path() / "result").string(),
                                 "-m", (folder.path() / "model.m2d").string()},
                                1, (folder.path() / "solver.log").string(), folder.path().string());
    // Every event write fails with a broken pipe; the calculation still ends normally.
    const Outcome outcome = runDirectly(folder, request.json(), true);
    ASSERT_TRUE(WIFEXITED(outcome.status)) << "signal " << WTERMSIG(outcome.status);
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    EXPECT_TRUE(fs::exists(folder.path() / "result_1.kpr"));
}

TEST_F(RealWorker, AppendsToAnExistingLog) {
    const fs::path log = folder.write("solver.log", "runner line\n");
    const orvel::Survey line = wennerLine("line", 16, 1.0);
    line.writeKPR(folder.path() / "line.kpr");
    halfSpace(100.0, 0.0, 15.0).write(folder.path() / "model.m2d");
    const NativeRequest request({"-d", (folder.path() / "line.kpr").string(), "-r", (folder.path() / "result").string(),
                                 "-m", (folder.path() / "model.m2d").string()},
                                1, log.string(), folder.path().string());
    const Outcome outcome = runDirectly(folder, request.json());
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back(), NativeEvent("result", std::nullopt, 0));
    const std::string text = orvel::text::readFile(log);
    EXPECT_THAT(text, StartsWith("runner line\n"));
    EXPECT_TRUE(fs::exists(folder.path() / "result_1.kpr"));
}
