#include "core/base/solver_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

}  // namespace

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
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporary_name(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failed(Failure::create, errno);

    int err = 0;
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    if (err == 0 && !write_all(fd, text)) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return failed(Failure::write, err);
    }
    return {};
}

std::string message(std::string_view what, const std::string& path, const Outcome& outcome) {
    return std::string(what) + path + " (" + outcome.reason + ")";
}

}  // namespace solver_files
