#pragma once

// What a number is and what separates numbers, as both the engine's readers
// and the solver's take them from the same survey files: the engine's tests
// and the solver's run these tables through their own readers.

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace number_tokens {

struct Token {
    std::string text;
    std::optional<double> value;  // none: no number, refused with the token named
};

inline const std::vector<Token>& tokens() {
    static const std::vector<Token> table = {
        {"12.5", 12.5},
        {"-3", -3.0},
        {"+4", 4.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e2", 100.0},
        {"1E-3", 1e-3},
        {"1.5D2", 150.0},
        {"1.5d-2", 1.5e-2},
        {"007", 7.0},
        // The solver's fixed form of an exponent beyond 99 drops the letter.
        {"0.1000000000-100", 0.1e-100},
        {"-0.1234567890+101", -0.1234567890e101},
        // Below the smallest double: zero or the nearest tiny value.
        {"1e-400", 0.0},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"1q5", std::nullopt},
        {"1.5Q2", std::nullopt},
        {"1.5+3", std::nullopt},
        {"1.5-30", std::nullopt},
        {"1.0+1000", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"1e400", std::nullopt},
        {"1.8e308", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"1.5E+", std::nullopt},
        {"e5", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"12.5abc", std::nullopt},
        {"1_000", std::nullopt},
        {"abc", std::nullopt},
    };
    return table;
}

// Lines of the three numbers 1, 2 and 3 with the separators a field file may
// hold: blanks, tabs, commas and the Unicode spaces that spreadsheets and word
// processors write (UTF-8).
inline const std::vector<std::string>& separated_lines() {
    static const std::vector<std::string> lines = {
        "1 2 3",
        "  1\t2 \t 3  ",
        "1,2,3",
        "1 , 2,\t3",
        "1\u00A02\u00A03",                // no-break space
        "1\u20032\u30003",                // em space, ideographic space
        "\u00A01 \u00A02\u2009 3\u00A0",  // mixed with blanks, thin space
        "1\u202F2\u205F3",                // narrow no-break space, medium mathematical space
        "1\u20002\u200A3",                // en quad, hair space
    };
    return lines;
}

// Lines that hold a piece that is no number, and that piece as it stands in
// the line: characters that look like spaces but are none stay inside it.
struct BadLine {
    std::string line;
    std::string piece;
};

inline const std::vector<BadLine>& bad_lines() {
    static const std::vector<BadLine> lines = {
        {"1 2q 3", "2q"},           {"1\u00AD2 3", "1\u00AD2"},  // soft hyphen
        {"1\u00B72 3", "1\u00B72"},                              // middle dot
        {"1 2\u200B3", "2\u200B3"},                              // zero-width space: no white space
        {"1 nan 3", "nan"},
    };
    return lines;
}

}  // namespace number_tokens
