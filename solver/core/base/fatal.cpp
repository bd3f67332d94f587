#include "core/base/fatal.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace {

std::atomic<Failure_handler> failure_handler{nullptr};
std::atomic_flag stopping = ATOMIC_FLAG_INIT;

void flush_all() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

// The message's lines, trimmed, joined by blanks: a reason fits one line of
// the caller's report.
std::string one_line(std::string_view message) {
    std::string out;
    while (!message.empty()) {
        const auto nl = message.find('\n');
        std::string_view line = message.substr(0, nl);
        const auto first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos) {
            line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
            if (!out.empty()) out += ' ';
            out += line;
        }
        if (nl == std::string_view::npos) break;
        message.remove_prefix(nl + 1);
    }
    return out;
}

void tell(const std::string& reason, std::int32_t ending) {
    if (const Failure_handler handler = failure_handler.load()) handler(one_line(reason).c_str(), ending);
}

// One stop per process: the first thread to stop reports and ends it; a
// thread that stops meanwhile (another block of the same parallel loop)
// waits for that end, so the reason given is the one that ends the process.
void claim_the_stop() {
    if (stopping.test_and_set()) {
        for (;;) ::pause();
    }
}

}  // namespace

void set_failure_handler(Failure_handler handler) { failure_handler.store(handler); }

void report_failure(const std::string& reason) { tell(reason, 0); }

void print_fatal_message(const std::string& message) {
    std::string out;
    std::string_view rest = message;
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    // Each line becomes its own record, as the solver's other free-format lines.
    while (true) {
        const auto nl = rest.find('\n');
        out += ' ';
        out += rest.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    std::cout.flush();
    std::fwrite(out.data(), 1, out.size(), stdout);
    flush_all();
}

void fatal_stop(const std::string& message) {
    claim_the_stop();
    print_fatal_message(message);
    tell(message, 1);
    // _Exit: other threads may still run parallel loops; static destructors
    // must not run under them.
    std::_Exit(1);
}

void runtime_stop(const std::string& message) {
    claim_the_stop();
    std::cout.flush();
    std::fflush(stdout);
    std::string out = "Runtime error: " + message + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    flush_all();
    tell(out, 1);
    std::_Exit(2);
}
