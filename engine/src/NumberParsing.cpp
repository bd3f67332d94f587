/*
 * Reads the numbers and words of text lines strictly and without regard to the process locale.
 * pieces splits a line at Unicode white space, as measured by whiteSpaceLength, and at commas when
 * asked. numbers reads each piece with finiteNumber, which goes through wholeDecimal, and retries
 * a refused piece with withExponentLetter. If both fail, it throws with the piece shown through
 * visible. refusal, location, quoted, found and checkIncreasing build the texts that the file
 * readers throw. The only shared state is the C locale that cLocale creates once.
 */
#include "NumberParsing.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "orvel/EngineError.hpp"
#include "orvel/Text.hpp"

namespace orvel::parsing {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Created on the first call as a function-local static and then reused for every later call, so
// strtod_l reads "." as the decimal point whatever setlocale has chosen for the process.
locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::size_t whiteSpaceLength(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[i]);
    // This covers the ASCII blank and the bytes 0x09 to 0x0D: tab, line feed, vertical tab, form
    // feed and carriage return.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // at gives 0 past the end of the text, so a multibyte sequence cut off at the end of the line
    // never matches.
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    // These are the UTF-8 forms of U+0085 and U+00A0.
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80) {
        const unsigned d = at(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)
            return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::optional<double> wholeDecimal(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0.0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // Bytes left over make the piece invalid, even when a prefix was read: "1.5x" is refused.
    if (result.ptr != last) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike; the C reading tells
        // them apart (an underflow is an ordinary tiny number or zero).
        const std::string copy(text);
        // The copy is there because strtod_l needs a NUL-terminated string. Overflow gives an
        // infinity, which finiteNumber then refuses; underflow gives a tiny value or zero.
        value = ::strtod_l(copy.c_str(), nullptr, cLocale());
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> finiteNumber(std::string_view piece) {
    std::string text(piece);
    for (char& ch : text) {
        // The D exponent is read as E: "1.5D3" reads as 1500.
        if (ch == 'D') ch = 'E';
        if (ch == 'd') ch = 'e';
    }
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') {
        body.remove_prefix(1);
        // from_chars refuses a leading "+", so one is stripped here; "++1" and "+-1" stay refused.
        if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
    }
    if (body.empty()) return std::nullopt;
    const std::optional<double> value = wholeDecimal(body);
    // This refuses infinities from overflow as well as the "inf" and "nan" pieces that from_chars
    // accepts.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::string withExponentLetter(std::string_view token, std::size_t exponentDigits) {
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    const std::size_t mantissaStart = i;
    std::size_t digits = 0;
    while (i < token.size() && isDigit(token[i])) ++i, ++digits;
    if (i < token.size() && token[i] == '.') {
        ++i;
        while (i < token.size() && isDigit(token[i])) ++i, ++digits;
    }
    // Trace of "9.89102-301": the mantissa ends at the "-" with 6 digits, and the exponent "301"
    // has 3 digits and reaches the end, so the result is "9.89102E-301". A plain "-5" reaches the
    // end of the token here and comes back unchanged.
    if (digits == 0 || i == mantissaStart || i >= token.size()) return std::string(token);
    if (token[i] != '+' && token[i] != '-') return std::string(token);
    const std::size_t sign = i++;
    const std::size_t exponentStart = i;
    while (i < token.size() && isDigit(token[i])) ++i;
    if (i == exponentStart || i != token.size()) return std::string(token);
    if (exponentDigits != 0 && i - exponentStart != exponentDigits) return std::string(token);
    std::string fixed(token.substr(0, sign));
    fixed += 'E';
    fixed += token.substr(sign);
    return fixed;
}

std::string visible(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and DEL become \xHH; bytes 0x80 and above pass through unchanged, so UTF-8
        // text stays readable.
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<double> numbers(std::string_view line, bool commas, std::string_view where) {
    std::vector<double> values;
    for (const std::string& piece : pieces(line, commas)) {
        auto value = finiteNumber(piece);
        // The solver writes 9.89102E-301 as "9.89102-301" in its fixed formats.
        if (!value) value = finiteNumber(withExponentLetter(piece, 3));
        // The message quotes the piece as it stood in the line, not the form with the exponent
        // letter added.
        if (!value) {
            std::string message = "Invalid number: " + visible(piece);
            if (!where.empty()) message += " (" + std::string(where) + ")";
            throw EngineError(message);
        }
        values.push_back(*value);
    }
    return values;
}

std::string location(const std::filesystem::path& file, std::size_t line) {
    return file.filename().string() + ", line " + std::to_string(line);
}

EngineError refusal(std::string_view text, const std::filesystem::path& file, std::string_view detail) {
    return EngineError(std::string(text) + " (" + file.filename().string() + std::string(detail) + ")");
}

EngineError refusal(std::string_view text, const std::filesystem::path& file, std::size_t line,
                    std::string_view detail) {
    return refusal(text, file, ", line " + std::to_string(line) + ": " + std::string(detail));
}

std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 40;
    std::size_t cut = text.size();
    if (cut > longest) {
        cut = longest;
        // Cut between characters, not inside one.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string out(1, '"');
    out += visible(text.substr(0, cut));
    if (cut < text.size()) out += "...";
    out += '"';
    return out;
}

void checkIncreasing(const std::vector<double>& values, const std::vector<std::size_t>& lines, std::string_view message,
                     const std::filesystem::path& file) {
    // !(b > a) flags both equal neighbours and NaN. The iterator points at the first value of the
    // pair, so k is the index of the later, offending value, and lines.at throws if lines is
    // shorter than values.
    const auto at = std::adjacent_find(values.begin(), values.end(), [](double a, double b) { return !(b > a); });
    if (at == values.end()) return;
    const auto k = static_cast<std::size_t>(at - values.begin()) + 1;
    throw refusal(message, file, lines.at(k), text::shortest(values[k]) + " follows " + text::shortest(values[k - 1]));
}

std::string found(std::size_t numbers) {
    return "found " + std::to_string(numbers) + (numbers == 1 ? " number" : " numbers");
}

std::optional<long long> integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    // A "+" alone is empty once stripped, so it is refused here. Values outside the range of long
    // long fail in from_chars and give none.
    if (text.empty() || (text.size() == 1 && text.front() == '-')) return std::nullopt;
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string> pieces(std::string_view line, bool commas) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // The separator returns its length in bytes, so a multibyte space is skipped whole.
    auto separator = [&](std::size_t k) -> std::size_t {
        if (commas && line[k] == ',') return 1;
        return whiteSpaceLength(line, k);
    };
    while (i < line.size()) {
        const std::size_t start = i;
        while (i < line.size() && separator(i) == 0) ++i;
        // A run of separators gives no empty piece: "1,,2" with commas gives "1" and "2".
        if (i > start) out.emplace_back(line.substr(start, i - start));
        if (i < line.size()) i += separator(i);
    }
    return out;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only the letters A to Z change; the bytes of UTF-8 characters stay untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace orvel::parsing
