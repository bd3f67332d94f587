#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// A value of /proc/self/status in bytes ("VmRSS", "VmData", ...); -1 when it
// is not there.
inline std::int64_t status_bytes(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1)) * 1024;
    }
    return -1;
}
