#include "core/base/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace {

void flush_all() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

}  // namespace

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
    print_fatal_message(message);
    // _Exit: other threads may still run parallel loops; static destructors
    // must not run under them.
    std::_Exit(1);
}

void runtime_stop(const std::string& message) {
    std::cout.flush();
    std::fflush(stdout);
    std::string out = "Runtime error: " + message + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    flush_all();
    std::_Exit(2);
}
