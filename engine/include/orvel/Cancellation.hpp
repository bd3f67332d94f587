#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <sys/types.h>

namespace orvel {

// The failure of a calculation that the user stopped. Deliberately not an
// EngineError, so callers can tell a cancellation from a failure.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("Cancelled") {}
};

// A launched worker process. Signals never reach a recycled process id: they
// go through a pidfd where the kernel has one, and otherwise are sent only
// under the lock that also guards reaping. Waiting first observes the exit
// without reaping and reaps under that lock.
class WorkerProcess {
public:
    explicit WorkerProcess(pid_t pid);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning();
    // Sends the signal unless the process has already been reaped.
    void signal(int signalNumber);
    // Blocks until the process has exited, reaps it and returns its wait
    // status (as from waitpid). Later calls return the same status.
    int wait();
    // True when the process exited within the time (it is not reaped).
    bool waitFor(std::chrono::milliseconds timeout);
    // SIGTERM, up to two seconds for the process to end, then SIGKILL; reaps it.
    int terminate();

private:
    std::mutex lock_;
    const pid_t pid_;
    int pidfd_ = -1;  // owned; -1 without kernel support
    bool reaped_ = false;
    int status_ = 0;
};

// The cancel token of one calculation, shared by the application and the
// workflow. It holds the worker of the pass that runs now.
class Cancellation {
public:
    // Time a worker gets after SIGTERM before it is killed.
    static constexpr std::chrono::milliseconds killDelay{2000};

    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    bool isCancelled() const;
    // Makes the process the current worker (nullptr detaches); cancels at once
    // when the token is already stopped.
    void attach(std::shared_ptr<WorkerProcess> process);
    // Stops the token for good. A running worker gets SIGTERM now and SIGKILL
    // after killDelay when it is still running then. Callable from any thread.
    void cancel();
    // Throws CancellationError when stopped.
    void check() const;

private:
    mutable std::mutex lock_;
    bool stopped_ = false;
    std::shared_ptr<WorkerProcess> child_;
};

}  // namespace orvel
