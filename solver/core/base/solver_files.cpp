#include "core/base/solver_files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace solver_files {

namespace {

namespace fs = std::filesystem;

Outcome failed(Failure failure, int err) { return {failure, std::strerror(err)}; }

// Writes all of text, retrying short writes and interrupted calls.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The name a new file is written under: hidden, beside the target, unique to
// this process and call.
std::string temporary_name(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return (target.parent_path() / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-" +
                                    std::to_string(counter.fetch_add(1))))
        .string();
}

// The temporary files of the replacements in progress, for the termination
// handler. It may run on any thread at any instruction, so everything it
// reads is fixed storage and lock-free atomics. A slot's states:
//   claimed  the writer is copying its path in;
//   opening  the file may or may not exist yet (its open is under way);
//   open     the file exists under the path until it is renamed or removed;
//   taken    the handler is removing it and the process is ending.
enum Slot_state : int { slot_free, slot_claimed, slot_opening, slot_open, slot_taken };

struct Temporary_slot {
    std::atomic<int> state{slot_free};
    std::atomic<pid_t> owner{0};  // the writer's thread
    char path[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// The solver replaces one file at a time; the slots leave room for more.
Temporary_slot temporaries[16];
std::atomic<int> terminating{0};

// Once the handler has begun the process ends as soon as it returns. A writer
// that notices stops where it is, neither creating a file the handler would
// no longer see nor reporting a failure, so the signal alone ends the process.
[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

// One replacement's entry in the registry. A path too long for a slot could
// not be created anyway; with every slot in use the file goes unregistered.
class Registered_temporary {
public:
    explicit Registered_temporary(const std::string& path) {
        if (path.size() >= sizeof(Temporary_slot::path)) return;
        for (Temporary_slot& slot : temporaries) {
            int expected = slot_free;
            if (slot.state.compare_exchange_strong(expected, slot_claimed)) {
                slot_ = &slot;
                break;
            }
        }
        if (slot_ == nullptr) return;
        std::memcpy(slot_->path, path.c_str(), path.size() + 1);
        slot_->owner.store(::gettid());
        // Either the handler sees this slot as opening, or the writer sees it
        // has begun: both are sequentially consistent stores followed by loads.
        slot_->state.store(slot_opening);
        if (terminating.load() != 0) wait_for_the_end();
    }

    Registered_temporary(const Registered_temporary&) = delete;
    Registered_temporary& operator=(const Registered_temporary&) = delete;

    // Clears the slot once the file is renamed or removed. A slot the
    // handler has taken stays with it.
    ~Registered_temporary() {
        if (slot_ == nullptr) return;
        int expected = slot_open;
        if (slot_->state.compare_exchange_strong(expected, slot_free)) return;
        expected = slot_opening;
        slot_->state.compare_exchange_strong(expected, slot_free);
    }

    // The file now exists under the path, or (created == false) never will.
    void opened(bool created, const std::string& path) {
        if (slot_ == nullptr || !created) return;
        int expected = slot_opening;
        if (!slot_->state.compare_exchange_strong(expected, slot_open)) {
            // The handler gave up waiting for the open and removed nothing.
            ::unlink(path.c_str());
            wait_for_the_end();
        }
    }

private:
    Temporary_slot* slot_ = nullptr;  // not owned
};

extern "C" void remove_temporaries_and_end(int signal_number) {
    terminating.store(1);
    const pid_t self = ::gettid();
    for (Temporary_slot& slot : temporaries) {
        int state = slot.state.load();
        // Another thread's open ends at once; this thread's was interrupted
        // and the name is removed whether or not the file was made.
        for (int k = 0; k < 1000 && state == slot_opening && slot.owner.load() != self; ++k) {
            ::poll(nullptr, 0, 1);
            state = slot.state.load();
        }
        while ((state == slot_opening || state == slot_open) && !slot.state.compare_exchange_weak(state, slot_taken)) {}
        // Only the hidden temporary name is removed: after its rename it names
        // nothing, and the user's file is never touched here.
        if (state == slot_opening || state == slot_open) ::unlink(slot.path);
    }
    // The signal stays blocked until the handler returns and then ends the
    // process with its default action.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Fills the new file open at fd, named temp, and renames it over target;
// `old` is the status of the file replaced, if any.
Outcome write_and_rename(int fd, const std::string& temp, const fs::path& target, const struct stat* old,
                         std::string_view text) {
    int err = 0;
    if (old != nullptr && ::fchmod(fd, old->st_mode & 07777) != 0) err = errno;
    if (err == 0 && !write_all(fd, text)) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err == 0) return {};
    ::unlink(temp.c_str());
    // A failure during a termination may be the handler's removal of temp.
    if (terminating.load() != 0) wait_for_the_end();
    return failed(Failure::write, err);
}

}  // namespace

void remove_temporaries_on_termination() {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_end;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGHUP);
        ::sigaction(signal_number, &action, nullptr);
    }
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Outcome replace(const std::string& path, std::string_view text) {
    fs::path target(path);
    std::error_code ec;
    // Replacing a link would cut it off from the file it names; the file is replaced instead.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    if (target.filename().empty()) return failed(Failure::create, EISDIR);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return failed(Failure::create, EISDIR);

    std::string temp;
    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_name(target);
        Registered_temporary registered(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        err = errno;
        registered.opened(fd >= 0, temp);
        if (fd >= 0) return write_and_rename(fd, temp, target, exists ? &old : nullptr, text);
        if (err != EEXIST) break;
    }
    if (terminating.load() != 0) wait_for_the_end();
    return failed(Failure::create, err);
}

std::string message(std::string_view what, const std::string& path, const Outcome& outcome) {
    return std::string(what) + path + " (" + outcome.reason + ")";
}

}  // namespace solver_files
