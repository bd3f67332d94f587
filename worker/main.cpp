// orvelert-worker: reads one solver request on standard input, runs the
// solver library once and reports progress and the outcome as one JSON event
// per line on the standard output it was started with. Everything the solver
// prints goes to the run log. Exit status 0 after a "result" event, 1 after
// an "error" event, which carries the reason the solver gave, also when the
// solver ends the process itself.

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "orvel/EngineError.hpp"
#include "orvel/NativeEvent.hpp"
#include "orvel/NativeRequest.hpp"
#include "orvel/NativeRunner.hpp"
#include "orvelert_api.h"

namespace {

// Whether the process runs under a limit of its address space or of its data:
// both count the BLAS threads' stacks and work buffers.
bool underAMemoryLimit() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

// Under a memory limit the BLAS library would start its own threads when it
// is loaded, each taking a large work buffer: a thread that cannot start
// stops the process by a signal, one that finds no room for its buffer
// retries for ever. The worker then starts itself again with the BLAS at one
// thread (the solver holds it there under a limit anyway), before the library
// is initialised: the functions of .preinit_array run before those of the
// shared libraries. The environment is copied without allocating, as nothing
// is initialised yet.
void singleThreadedBlasUnderALimit(int, char** argv, char** envp) {
    if (envp == nullptr || !underAMemoryLimit()) return;
    static constexpr char variable[] = "OPENBLAS_NUM_THREADS=";
    static char one[] = "OPENBLAS_NUM_THREADS=1";
    static char* environment[4096];
    std::size_t n = 0;
    for (char** e = envp; *e != nullptr; ++e) {
        if (std::strcmp(*e, one) == 0) return;
        if (std::strncmp(*e, variable, sizeof variable - 1) == 0) continue;
        if (n + 2 >= std::size(environment)) return;
        environment[n++] = *e;
    }
    environment[n++] = one;
    environment[n] = nullptr;
    ::execve("/proc/self/exe", argv, environment);
    // Should the exec fail, the worker goes on as it is.
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const startUnderALimit)(int, char**,
                                                                             char**) = singleThreadedBlasUnderALimit;

constexpr std::size_t slotSize = 256;

// The standard output the worker was started with; stays the event channel
// after descriptors 1 and 2 point at the run log.
int eventFD = -1;

// One event, one line, one write. A lost event is not fatal: the exit status
// still tells the outcome.
void emit(const orvel::NativeEvent& event) {
    std::string line;
    try {
        line = event.line();
    } catch (...) {
        return;
    }
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(eventFD, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Ends the process after its "error" event, whatever its other threads do:
// BLAS threads that wait for memory under a data limit never finish, and the
// exit handlers would wait for them. The log is complete first, then the event
// goes out, then the process ends.
[[noreturn]] void fail(const std::string& message) {
    std::fflush(nullptr);
    emit(orvel::NativeEvent::withMessage("error", message));
    ::_exit(1);
}

// The solver's reason for a calculation it refuses; "C++ status" and the
// return code stand in for it where it gave none.
std::string failureReason;

// A refusal is kept for the error event once orvelert_run returns; a fatal
// stop, after which the solver would end the process, is reported at once.
extern "C" void reportFailure(const char* reason, std::int32_t ending) {
    if (ending != 0) fail(reason);
    failureReason = reason;
}

extern "C" void reportProgress(std::int32_t stage, std::int32_t iteration, double value) {
    std::optional<double> rms;
    if (std::isfinite(value)) rms = value;
    emit(orvel::NativeEvent("progress", stage, iteration, rms));
}

std::string readStandardInput() {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "Cannot read the request");
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Points standard output and standard error at the end of the run log and
// keeps the log current line by line.
void redirectIntoLog(const std::string& logPath) {
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw orvel::EngineError("Cannot open solver log: " + logPath + ": " + std::strerror(errno));
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
    const char* unbuffered = std::getenv(orvel::NativeRunner::unbufferedVariable);
    const bool none = unbuffered != nullptr && std::string(unbuffered) == "y";
    std::setvbuf(stdout, nullptr, none ? _IONBF : _IOLBF, BUFSIZ);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

// count x 256 zero bytes with argument i at byte 256 i. Each copy stops one
// byte before its slot's end, so every slot keeps its terminating zero.
std::vector<char> argumentSlots(const std::vector<std::string>& arguments) {
    std::vector<char> block(arguments.size() * slotSize, '\0');
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::memcpy(block.data() + i * slotSize, arguments[i].data(), std::min(arguments[i].size(), slotSize - 1));
    }
    return block;
}

// The request on standard input. Text that is not one JSON request (a NUL
// byte, after which the JSON reader would stop reading, among others) is
// refused with a plain message: the reader's own text may quote raw bytes.
orvel::NativeRequest readRequest() {
    const std::string text = readStandardInput();
    if (text.find('\0') != std::string::npos) throw orvel::EngineError("Invalid solver request");
    try {
        return nlohmann::json::parse(text).get<orvel::NativeRequest>();
    } catch (const nlohmann::json::exception&) {
        throw orvel::EngineError("Invalid solver request");
    }
}

int runRequest() {
    const orvel::NativeRequest request = readRequest();
    request.validate();
    // The runner starts the worker in the run folder it has made; a request
    // naming no such folder comes from elsewhere.
    std::error_code ec;
    if (!std::filesystem::is_directory(request.workDirectory, ec)) {
        throw orvel::EngineError("Run folder does not exist: " + request.workDirectory);
    }
    redirectIntoLog(request.logPath);
    if (orvelert_abi_version() != 1) throw orvel::EngineError("Unsupported native ABI");
    const std::vector<char> slots = argumentSlots(request.arguments);
    orvelert_on_failure(reportFailure);
    std::int32_t status = -1;
    const std::int32_t code = orvelert_run(request.mode, static_cast<std::int32_t>(request.arguments.size()),
                                           slots.data(), reportProgress, &status);
    if (code == 0 && status >= 0) {
        emit(orvel::NativeEvent("result", std::nullopt, status));
        return 0;
    }
    if (!failureReason.empty()) throw orvel::EngineError(failureReason);
    throw orvel::EngineError("C++ status " + std::to_string(code));
}

}  // namespace

int main() {
    eventFD = ::dup(1);
    if (eventFD >= 0) ::fcntl(eventFD, F_SETFD, FD_CLOEXEC);
    // A caller that has gone makes event writes fail instead of ending the worker.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return runRequest();
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("Unknown failure");
    }
}
