#include "orvel/NativeRunner.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

extern char** environ;

namespace orvel {

namespace {

[[noreturn]] void failErrno(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) failErrno(errno, "Cannot create a pipe");
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// The environment of the worker: ours, its standard output unbuffered,
// single-threaded BLAS unless the caller chose otherwise (the solver runs its
// own threads), and OpenMP threads that sleep rather than spin while they wait
// unless the caller chose otherwise: on a machine busy with other work,
// spinning threads take the CPUs from the threads that have work (the OpenMP
// runtime reads the variables when the worker loads it). They spin briefly
// (GNU OpenMP's GOMP_SPINCOUNT, up to about a hundred microseconds) before
// they sleep: the eigendecomposition opens a parallel region per column, a
// few tens of microseconds apart, and waking sleeping threads for each would
// cost more than the work.
const char* const spinCount = "GOMP_SPINCOUNT=10000";

std::vector<std::string> workerEnvironment() {
    std::map<std::string, std::string> kept;
    std::vector<std::string> out;
    bool openblas = false;
    bool mkl = false;
    bool wait = false;
    const std::string unbuffered = std::string(NativeRunner::unbufferedVariable) + "=";
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind(unbuffered, 0) == 0) continue;
        if (entry.rfind("OPENBLAS_NUM_THREADS=", 0) == 0) openblas = true;
        if (entry.rfind("MKL_NUM_THREADS=", 0) == 0) mkl = true;
        if (entry.rfind("OMP_WAIT_POLICY=", 0) == 0 || entry.rfind("GOMP_SPINCOUNT=", 0) == 0) wait = true;
        out.push_back(entry);
    }
    out.push_back(unbuffered + "y");
    if (!openblas) out.emplace_back("OPENBLAS_NUM_THREADS=1");
    if (!mkl) out.emplace_back("MKL_NUM_THREADS=1");
    if (!wait) {
        out.emplace_back("OMP_WAIT_POLICY=passive");
        out.emplace_back(spinCount);
    }
    return out;
}

std::shared_ptr<WorkerProcess> launch(const std::filesystem::path& worker, const std::string& directory, int input,
                                      int output, int log) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // Nothing else of this process leaks into the worker.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The worker starts with every signal at its default and none blocked,
    // whatever this process has set up.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment = workerEnvironment();
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = worker.string();
    char* argv[] = {path.data(), nullptr};

    pid_t pid = 0;
    const int code = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (code != 0) failErrno(code, "Cannot start the worker " + path);
    return std::make_shared<WorkerProcess>(pid);
}

// Writes everything; a reader that has gone gives EPIPE instead of a SIGPIPE
// that would end this process.
void writeAll(int fd, std::string_view bytes) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    int error = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (error == EPIPE) {
        // Take the SIGPIPE this write raised before the mask is restored.
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) failErrno(error, "Cannot send the request to the worker");
}

bool isProgressLine(std::string_view line) { return !line.empty() && line.front() == '!'; }

// The file system of the folder has no room left for an unprivileged writer.
bool deviceFull(const std::filesystem::path& folder) {
    struct statvfs space {};
    return ::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0;
}

// Follows the run log: every complete line that begins with "!" once trimmed
// becomes a "log" event. The timer thread and the final drain share it.
class LogTail {
public:
    LogTail(int fd, const EventSink& event) : fd_(fd), event_(event) {}

    void drain(bool final) {
        std::lock_guard guard(drainLock_);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text::trim(text::lossyUtf8(std::string_view(pending_).substr(start, end - start)));
            if (!line.empty() && line.front() == '!') event_(NativeEvent::withMessage("log", line));
        }
        pending_.erase(0, start);
        if (final && !pending_.empty()) {
            event_(NativeEvent::withMessage("log", text::lossyUtf8(pending_)));
            pending_.clear();
        }
    }

    void start() {
        thread_ = std::thread([this] {
            std::unique_lock lock(stopLock_);
            while (!stop_) {
                lock.unlock();
                try {
                    drain(false);
                } catch (...) {
                    // A failing sink must not end the tail; the final drain reports again.
                }
                lock.lock();
                stopped_.wait_for(lock, NativeRunner::tailPeriod, [this] { return stop_; });
            }
        });
    }

    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard guard(stopLock_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }

private:
    int fd_;
    const EventSink& event_;
    std::mutex drainLock_;
    std::string pending_;
    std::mutex stopLock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

// Wait status as one number: the exit code, or the signal that ended it.
int terminationStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

// How the worker ended, in the words of a failure: its exit code, or the
// signal that ended it. A worker the run did not cancel is killed outright
// mostly by the system when memory runs out, which the user can act on.
std::string endingText(int status) {
    if (!WIFSIGNALED(status)) return "exit " + std::to_string(terminationStatus(status));
    const int signal = WTERMSIG(status);
    const char* name = ::strsignal(signal);
    std::string text = "ended by signal " + std::to_string(signal);
    if (name && *name) text += std::string(": ") + name;
    if (signal == SIGKILL) text += "; the system may have run out of memory";
    return text;
}

}  // namespace

std::string NativeRunner::lastSolverMessage(const std::filesystem::path& log) {
    std::string bytes;
    {
        std::ifstream in(log, std::ios::binary);
        if (!in) return {};
        // Only the end of a long log can hold the reason of the failure.
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        const std::streamoff keep = std::min<std::streamoff>(size, 65536);
        in.seekg(size - keep);
        bytes.resize(static_cast<std::size_t>(std::max<std::streamoff>(keep, 0)));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    const std::vector<std::string> lines = text::splitAtLineBreaks(text::lossyUtf8(bytes));
    // The lines after the last progress line, last first, as far as they
    // fit; the last line always counts, cut when it alone is too long.
    std::vector<std::string> kept;
    std::size_t length = 0;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string trimmed = text::trim(*line);
        if (trimmed.empty()) continue;
        // Lines before the last progress line belong to a stage that went on.
        if (isProgressLine(trimmed)) break;
        if (!kept.empty() && length + 1 + trimmed.size() > maxSolverMessageBytes) break;
        length += trimmed.size() + (kept.empty() ? 0 : 1);
        kept.push_back(trimmed);
    }
    std::string message;
    for (auto line = kept.rbegin(); line != kept.rend(); ++line) message += (message.empty() ? "" : " ") + *line;
    if (message.size() > maxSolverMessageBytes) {
        std::size_t cut = maxSolverMessageBytes;
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
        message = message.substr(0, cut) + "...";
    }
    return message;
}

std::string NativeRunner::failureWithReason(const std::string& message, const std::filesystem::path& log,
                                            bool logNamed) {
    std::string reason = lastSolverMessage(log);
    if (reason.empty() && deviceFull(log.parent_path())) reason = std::strerror(ENOSPC);
    if (reason.empty()) return logNamed ? message + ". Log: " + log.string() : message;
    // A worker's message that gives the solver's reason already (its error
    // event carries it) is not followed by the same words again.
    const std::string_view said =
        reason.ends_with("...") ? std::string_view(reason).substr(0, reason.size() - 3) : std::string_view(reason);
    const bool same =
        !message.empty() && (reason.find(message) != std::string::npos || message.find(said) != std::string::npos);
    const std::string text = same ? message : message + ": " + reason;
    const bool stop = text.back() == '.' || text.back() == '!' || text.back() == '?';
    return text + (stop ? " " : ". ") + "Log: " + log.string();
}

std::int64_t NativeRunner::run(const NativeRequest& request, const std::filesystem::path& worker,
                               Cancellation& cancellation, const EventSink& event) {
    if (cancellation.isCancelled()) throw CancellationError();
    request.validate();
    std::filesystem::create_directories(request.workDirectory);
    { std::ofstream created(request.logPath, std::ios::binary | std::ios::trunc); }
    Descriptor logWrite(::open(request.logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (logWrite.get() < 0) failErrno(errno, "Cannot open the run log " + request.logPath);
    Pipe input;
    Pipe output;
    const std::shared_ptr<WorkerProcess> process =
        launch(worker, request.workDirectory, input.read.get(), output.write.get(), logWrite.get());
    input.read.reset();
    output.write.reset();
    cancellation.attach(process);

    Descriptor logRead;
    std::optional<LogTail> tail;
    std::optional<std::string> remembered;
    std::optional<std::int64_t> result;
    std::optional<int> status;
    std::string ending;
    std::exception_ptr failure;
    try {
        writeAll(input.write.get(), request.json());
        input.write.reset();
        logRead.reset(::open(request.logPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (logRead.get() < 0) failErrno(errno, "Cannot read the run log " + request.logPath);
        tail.emplace(logRead.get(), event);
        tail->start();

        std::string buffer;
        char chunk[65536];
        // A worker that has given its outcome ("result" or "error") gets
        // exitGrace to end; one whose threads keep it alive beyond that (BLAS
        // threads waiting for memory under a data limit) is ended, and the run
        // ends with the outcome it gave.
        std::optional<std::chrono::steady_clock::time_point> done;
        const auto graceLeft = [&] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*done + NativeRunner::exitGrace -
                                                                                    std::chrono::steady_clock::now());
            return std::max(left, std::chrono::milliseconds(0));
        };
        for (;;) {
            if (done) {
                pollfd ready{output.read.get(), POLLIN, 0};
                const int polled = ::poll(&ready, 1, static_cast<int>(graceLeft().count()));
                if (polled < 0 && errno == EINTR) continue;
                if (polled == 0) break;
            }
            const ssize_t n = ::read(output.read.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failErrno(errno, "Cannot read the worker's output");
            if (n == 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
                NativeEvent e;
                try {
                    e = NativeEvent::parse(std::string_view(buffer).substr(start, end - start));
                } catch (const std::exception&) {
                    remembered = "Invalid worker event";
                    continue;
                }
                if (e.type == "result") result = e.iteration;
                if (e.type == "error") remembered = e.message;
                if ((e.type == "result" || e.type == "error") && !done) done = std::chrono::steady_clock::now();
                event(e);
            }
            buffer.erase(0, start);
        }
        // Bytes after the last line feed are no event.
        const bool ended = done && !process->waitFor(graceLeft());
        const int waitStatus = ended ? process->terminate() : process->wait();
        status = terminationStatus(waitStatus);
        ending = endingText(waitStatus);

        if (cancellation.isCancelled()) throw CancellationError();
        // A failure carries the solver's own last words from the run log, so
        // the user need not open a log inside the hidden staging folder.
        if ((*status != 0 && !ended) || !result) {
            if (remembered) throw EngineError(failureWithReason(*remembered, request.logPath, false));
            throw EngineError(
                failureWithReason("Worker ended without a result (" + ending + ")", request.logPath, true));
        }
        // The solver finished; what went wrong was the worker's channel.
        if (remembered) throw EngineError(*remembered);
    } catch (...) {
        failure = std::current_exception();
    }

    if (tail) {
        tail->stop();
        try {
            tail->drain(true);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    logRead.reset();
    if (!status) process->terminate();
    cancellation.attach(nullptr);
    // A cancelled worker may be gone before the request reaches it or its
    // output is read: whatever failed after that, the run was cancelled.
    if (failure && cancellation.isCancelled()) throw CancellationError();
    if (failure) std::rethrow_exception(failure);
    return *result;
}

}  // namespace orvel
