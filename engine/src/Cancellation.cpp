/*
 * Runs and stops solver worker processes. WorkerProcess wraps a child's pid, using a pidfd when
 * the kernel offers one. It checks the child without reaping it, reaps it once and keeps its
 * status. Cancellation keeps a stop flag and the attached worker under one lock: cancel sends
 * SIGTERM and then SIGKILL after killDelay, and check throws CancellationError once the flag is
 * set.
 */
#include "orvel/Cancellation.hpp"

#include <cerrno>
#include <csignal>
#include <thread>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvel {

namespace {

// Direct system calls: the C library's wrappers are not declared for C++ here.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Gives -1 on failure or without the call, and the methods then fall back to kill and to
    // sleeping in short steps.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

void sendThroughPidfd(int pidfd, int signalNumber) {
#ifdef SYS_pidfd_send_signal
    ::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0);
#endif
}

}  // namespace

WorkerProcess::WorkerProcess(pid_t pid) : pid_(pid) {
    // The process is our unreaped child here, so the id is still its own.
    pidfd_ = openPidfd(pid);
}

WorkerProcess::~WorkerProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool WorkerProcess::isRunning() {
    std::lock_guard guard(lock_);
    if (reaped_) return false;
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so wait can still reap it and read its status; a failing
    // waitid counts as not running.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    // With WNOHANG a child that has not exited leaves the zeroed si_pid at 0.
    return info.si_pid == 0;
}

void WorkerProcess::signal(int signalNumber) {
    std::lock_guard guard(lock_);
    // Once reaped, the pid may belong to another process, so nothing is sent.
    if (reaped_) return;
    if (pidfd_ >= 0) {
        sendThroughPidfd(pidfd_, signalNumber);
    } else {
        ::kill(pid_, signalNumber);
    }
}

int WorkerProcess::wait() {
    {
        std::lock_guard guard(lock_);
        if (reaped_) return status_;
    }
    siginfo_t info{};
    // Blocks outside the lock, so other threads can still signal the child meanwhile.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    std::lock_guard guard(lock_);
    // Another thread may have reaped the child between the two locks; this keeps waitpid to one
    // call.
    if (!reaped_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        status_ = status;
        reaped_ = true;
    }
    return status_;
}

bool WorkerProcess::waitFor(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (isRunning()) {
        // Rounded up, so that the wait never ends before its timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (pidfd_ >= 0) {
            // A pidfd turns readable when the process exits.
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    return true;
}

int WorkerProcess::terminate() {
    if (isRunning()) {
        signal(SIGTERM);
        if (!waitFor(Cancellation::killDelay)) signal(SIGKILL);
    }
    return wait();
}

bool Cancellation::isCancelled() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

void Cancellation::attach(std::shared_ptr<WorkerProcess> process) {
    bool stopped = false;
    {
        std::lock_guard guard(lock_);
        child_ = std::move(process);
        stopped = stopped_;
    }
    // A run cancelled before its worker was attached stops that worker at once.
    if (stopped) cancel();
}

void Cancellation::cancel() {
    std::shared_ptr<WorkerProcess> child;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        child = child_;
    }
    // Without a worker the flag alone is set, and a later attach acts on it.
    if (!child || !child->isRunning()) return;
    child->signal(SIGTERM);
    // The delayed kill keeps its own reference to the process.
    std::thread([child] {
        if (!child->waitFor(killDelay)) child->signal(SIGKILL);
    }).detach();
}

void Cancellation::check() const {
    if (isCancelled()) throw CancellationError();
}

}  // namespace orvel
