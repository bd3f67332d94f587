#include "orvel/Text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "NumberParsing.hpp"
#include "orvel/EngineError.hpp"

namespace orvel::text {

namespace fs = std::filesystem;

namespace {

// Characters of windows-1252 at the bytes 0x80 to 0x9F, as browsers read the
// encoding: the five bytes the code page leaves free stand for the C1 control
// characters of their own value, so every byte is a character and every
// character of the table one byte.
constexpr char16_t windows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Control characters that no text line holds: all below the blank but tab,
// the line breaks, vertical tab and form feed, and DEL.
bool controlByte(unsigned char c) { return (c < 0x20 && (c < 0x09 || c > 0x0D)) || c == 0x7F; }

// Byte pairs of the file's start of which one byte is NUL, the same one in
// each: ASCII text in UTF-16 without a byte-order mark.
bool utf16WithoutMark(std::string_view bytes) {
    const std::size_t pairs = std::min<std::size_t>(bytes.size() / 2, 100);
    std::size_t low = 0, high = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        const bool first = bytes[2 * k] == '\0', second = bytes[2 * k + 1] == '\0';
        low += second && !first;
        high += first && !second;
    }
    return pairs >= 2 && (std::max(low, high) * 2 >= pairs) && std::min(low, high) == 0;
}

// Refuses bytes that are no text this reader takes: text in UTF-16 or UTF-32,
// which plain-text readers see as bytes between NULs, and the bytes of a
// program or a picture, where control characters make up 1 % or more.
void refuseUnlessText(std::string_view bytes, const fs::path& path) {
    const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    using namespace std::string_view_literals;
    const char* wide = starts("\xFF\xFE\0\0"sv) || starts("\0\0\xFE\xFF"sv)                      ? "UTF-32"
                       : starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv) || utf16WithoutMark(bytes) ? "UTF-16"
                                                                                                 : nullptr;
    if (wide) {
        throw parsing::refusal("Unsupported text encoding", path,
                               std::string(": the file is ") + wide + " text; save it as UTF-8 or plain text");
    }
    const auto controls = static_cast<std::size_t>(
        std::count_if(bytes.begin(), bytes.end(), [](char c) { return controlByte(static_cast<unsigned char>(c)); }));
    if (controls == 0 || controls * 100 < bytes.size()) return;
    const auto first =
        std::find_if(bytes.begin(), bytes.end(), [](char c) { return controlByte(static_cast<unsigned char>(c)); });
    const std::string_view before(bytes.data(), static_cast<std::size_t>(first - bytes.begin()));
    const std::size_t line =
        splitLines(before).size() + (before.empty() || before.back() == '\n' || before.back() == '\r');
    const std::size_t percent = std::max<std::size_t>(1, controls * 100 / bytes.size());
    throw parsing::refusal("Not a text file", path, line,
                           std::to_string(percent) + " % of its bytes are control characters (the first, " +
                               parsing::visible(std::string_view(&*first, 1)) +
                               ", on this line), as in a program or a picture rather than text");
}

}  // namespace

FileText readText(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) {
        throw fs::filesystem_error("cannot read file", path,
                                   ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (fs::is_directory(path, ec)) {
        throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::is_a_directory));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("cannot read file", path,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    }
    std::string bytes = std::move(buffer).str();
    // A byte-order mark is not part of the text.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    refuseUnlessText(bytes, path);
    if (isValidUtf8(bytes)) return {std::move(bytes), "UTF-8"};
    // Any other text is in the code page of the instrument's computer, whose
    // letters past ASCII are the Latin-1 ones and a few more.
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        appendUtf8(text, byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : byte);
    }
    return {std::move(text), windows1252};
}

std::string readFile(const fs::path& path) { return readText(path).text; }

std::optional<std::string> encoded(std::string_view text, std::string_view encoding) {
    if (encoding != windows1252) return std::string(text);
    if (!isValidUtf8(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + length > text.size()) return std::nullopt;
        unsigned cp = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        const auto at = std::find(std::begin(windows1252High), std::end(windows1252High), cp);
        if (at == std::end(windows1252High)) return std::nullopt;
        out += static_cast<char>(0x80 + (at - std::begin(windows1252High)));
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string lossyUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length > 1 && (i + length > bytes.size() || !isValidUtf8(bytes.substr(i, length)))) length = 0;
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

namespace {

// Length of the line-break character at position i, or 0 when there is none.
// LF, VT, FF, CR are single bytes; NEL is C2 85; LS and PS are E2 80 A8 / E2 80 A9.
// Lines of files end at LF and CR alone (`filesOnly`): the others are white
// space inside a line, as the solver reads the same files.
std::size_t breakLength(std::string_view s, std::size_t i, bool filesOnly) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\r') return 1;
    if (filesOnly) return 0;
    if (c == '\v' || c == '\f') return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto d = static_cast<unsigned char>(s[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

std::vector<std::string> split(std::string_view text, bool crlfAsOne) {
    const bool filesOnly = crlfAsOne;
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = breakLength(text, i, filesOnly);
        if (len == 0) {
            ++i;
            continue;
        }
        if (crlfAsOne && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') len = 2;
        lines.emplace_back(text.substr(start, i - start));
        i += len;
        start = i;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) { return split(text, true); }

std::vector<std::string> splitAtLineBreaks(std::string_view text) { return split(text, false); }

std::string trim(std::string_view s) {
    std::size_t b = 0;
    while (const std::size_t n = parsing::whiteSpaceLength(s, b)) b += n;
    std::size_t e = b;
    for (std::size_t i = b; i < s.size();) {
        if (const std::size_t n = parsing::whiteSpaceLength(s, i)) {
            i += n;
        } else {
            e = ++i;
        }
    }
    return std::string(s.substr(b, e - b));
}

void writeFileAtomically(const fs::path& path, std::string_view content) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on "." + name + ".XXXXXX".
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string pattern = (folder / name).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    }
    const fs::path temporary = pattern;
    auto fail = [&](int err) {
        ::close(fd);
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // Keep the permissions of the file being replaced; a new file gets the usual
    // rw-r--r-- rather than mkstemp's owner-only mode.
    struct stat existing {};
    ::fchmod(fd, ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644);
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
}

std::string shortest(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Plain decimal notation for ordinary magnitudes, exponent notation for very
    // small and very large ones; both forms are the shortest that round-trip.
    const bool fixed = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string out(buffer, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

namespace {

std::string formatted(double value, std::chars_format format, int decimals) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Large enough for any double in fixed form (309 integer digits) plus decimals.
    std::string buffer(static_cast<std::size_t>(330 + std::max(decimals, 0)), '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, decimals);
    buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
    return buffer;
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
    // The grammar is checked first: from_chars alone would also take "inf",
    // "nan" and hexadecimal forms, and refuses a leading plus sign.
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&] {
        const std::size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    return parsing::wholeDecimal(text);
}

std::string fixed(double value, int decimals) { return formatted(value, std::chars_format::fixed, decimals); }

std::string scientific(double value, int decimals) { return formatted(value, std::chars_format::scientific, decimals); }

std::string fileURL(const fs::path& path) {
    const std::string absolute = fs::absolute(path).lexically_normal().string();
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : absolute) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

fs::path pathFromFileURL(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    std::string_view rest = url;
    if (rest.substr(0, scheme.size()) == scheme) rest.remove_prefix(scheme.size());
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            unsigned value = 0;
            const auto r = std::from_chars(rest.data() + i + 1, rest.data() + i + 3, value, 16);
            if (r.ec == std::errc() && r.ptr == rest.data() + i + 3) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += rest[i];
    }
    return fs::path(out);
}

std::string makeUUID() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t r = generator();
        for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

}  // namespace orvel::text
