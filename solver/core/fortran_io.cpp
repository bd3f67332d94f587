/*
 * Formats values the way Fortran edit descriptors (I, F, E, ES, A, L) and list-directed output do,
 * and reads list-directed input. FormatParser turns a format string into a tree of Nodes.
 * FormatWriter walks that tree, takes the Items in order, and when items remain after the last
 * descriptor it starts a new line and resumes at the last top-level group. On input, a Statement
 * pulls records from a RecordSource (one string, or the lines of a stream), splits them into
 * values by blanks, commas, slashes and repeat counts, and assigns those values to Targets.
 * InputFile wraps a ListReader over a file and stops the program, naming the file and line, on any
 * failure or missing value.
 */
#include "core/fortran_io.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>

#include "core/fatal.hpp"

namespace fortran_io {

namespace {

// At least one asterisk, even when w is zero or negative, so an overflowing field never vanishes.
std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 1)), '*'); }

// Right-justifies; never truncates, and a width of zero or less returns s as it is.
std::string pad_left(const std::string& s, int w) {
    if (w <= 0 || static_cast<int>(s.size()) >= w) return s;
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Fits the body into w characters, or gives asterisks.
std::string fit(const std::string& body, int w) {
    // With w <= 0 the body is returned unpadded. For example fit("12345", 4) gives "****".
    if (w > 0 && static_cast<int>(body.size()) > w) return stars(w);
    return pad_left(body, w);
}

// NaN and the infinities as words; w = 0 means "as narrow as possible".
bool special(double v, int w, std::string& out) {
    // Width 0 writes the shortest full word. A narrow field falls back from "Infinity" to "Inf" to
    // asterisks; a minus sign needs one more column. For example -inf in width 5 gives " -Inf".
    if (std::isnan(v)) {
        out = (w == 0 || w >= 3) ? pad_left("NaN", w) : stars(w);
        return true;
    }
    if (std::isinf(v)) {
        const bool neg = v < 0;
        if (w == 0) {
            out = neg ? "-Infinity" : "Infinity";
        } else if (w >= 8 + (neg ? 1 : 0)) {
            out = pad_left(neg ? "-Infinity" : "Infinity", w);
        } else if (w >= 3 + (neg ? 1 : 0)) {
            out = pad_left(neg ? "-Inf" : "Inf", w);
        } else {
            out = stars(w);
        }
        return true;
    }
    return false;
}

// Decimal text of v as printf's %.*f / %.*e would give it in the C locale,
// whatever locale the process runs in.
std::string decimal(double v, std::chars_format form, int digits) {
    // 340 characters hold the widest fixed-notation double (309 integer digits) plus sign and
    // point; the requested decimals come on top.
    std::string buf(static_cast<std::size_t>(340 + std::max(digits, 0)), '\0');
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, form, digits);
    if (res.ec != std::errc()) runtime_stop("fortran_io: number does not fit its text buffer");
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

// Scientific digits of |v| rounded to `sig` significant digits: the digits
// without point and the decimal exponent of the first one (d.ddd x 10^x).
void scientific(double v, int sig, std::string& digits, int& x) {
    // Precision sig-1 in scientific form yields d.ddd e±xx, and the point is dropped. For example
    // v = 1234.0 with sig = 3 gives "1.23e+03", so digits is "123" and x is 3. Rounding that
    // carries (9.99 to 1.0e+01) is already folded into x by to_chars.
    const std::string s = decimal(std::fabs(v), std::chars_format::scientific, sig - 1);
    const auto epos = s.find('e');
    digits.clear();
    for (std::size_t i = 0; i < epos; ++i)
        if (s[i] != '.') digits += s[i];
    x = std::atoi(s.c_str() + epos + 1);
}

// Exponent part: E+dd / +ddd without e, E+0...d with e digits. Empty when it
// does not fit.
std::string exponent_text(int exp, int e) {
    // For example: exp -5 with e 0 gives "E-05"; exp 150 with e 0 gives "+150" (the letter is
    // dropped); exp 7 with e 3 gives "E+007"; 1000 or more with e 0 gives empty, and the callers
    // turn that into asterisks.
    const int a = std::abs(exp);
    const char sign = exp < 0 ? '-' : '+';
    if (e > 0) {
        std::string d = std::to_string(a);
        if (static_cast<int>(d.size()) > e) return {};
        return std::string("E") + sign + std::string(static_cast<std::size_t>(e) - d.size(), '0') + d;
    }
    if (a <= 99) {
        std::string d = std::to_string(a);
        return std::string("E") + sign + (a < 10 ? "0" : "") + d;
    }
    if (a <= 999) return std::string(1, sign) + std::to_string(a);
    return {};
}

}  // namespace

// The magnitude is built as -(value+1)+1 in unsigned arithmetic so that INT64_MIN does not
// overflow. m is the minimum digit count, and a negative m means none. With m = 0 a zero prints as
// an all-blank field. For example format_i(-42, 6, 4) gives " -0042".
std::string format_i(std::int64_t value, int w, int m) {
    const bool neg = value < 0;
    const std::uint64_t mag =
        neg ? static_cast<std::uint64_t>(-(value + 1)) + 1u : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(mag);
    if (m == 0 && mag == 0) digits.clear();
    if (m > 0 && static_cast<int>(digits.size()) < m)
        digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
    return fit((neg ? "-" : "") + digits, w);
}

std::string format_f(double value, int w, int d) {
    std::string out;
    if (special(value, w, out)) return out;
    // signbit rather than < 0, so -0.0 prints with its minus sign.
    const std::string sign = std::signbit(value) ? "-" : "";
    std::string s = decimal(std::fabs(value), std::chars_format::fixed, d);
    // With no decimals the point is still written, as in F5.0 of 3.0 giving "   3.".
    if (d == 0) s += '.';
    std::string body = sign + s;
    // The zero before the point is optional: dropped only when it does not fit.
    if (w > 0 && static_cast<int>(body.size()) > w && s.size() > 2 && s[0] == '0' && s[1] == '.')
        body = sign + s.substr(1);
    return fit(body, w);
}

// The digits follow the form 0.d1d2... times 10^exp. Its exponent is one above the scientific one.
// For example 1234.0 in E10.3 gives digits "123", exp 4, body "0.123E+04", padded to " 0.123E+04".
// Zero gives d zeros and E+00.
std::string format_e(double value, int w, int d, int e) {
    std::string out;
    if (special(value, w, out)) return out;
    if (d < 1) runtime_stop("format_e: E edit descriptor needs at least one digit");
    std::string digits;
    int exp = 0;
    if (value == 0.0) {
        digits.assign(static_cast<std::size_t>(d), '0');
    } else {
        int x = 0;
        scientific(value, d, digits, x);
        exp = x + 1;
    }
    const std::string et = exponent_text(exp, e);
    if (et.empty()) return stars(w);
    const std::string sign = std::signbit(value) ? "-" : "";
    std::string body = sign + "0." + digits + et;
    // The leading zero is optional and goes first when the field is too narrow. With w = 0 it is
    // always dropped, since any body exceeds 0.
    if (static_cast<int>(body.size()) > w) body = sign + "." + digits + et;
    return fit(body, w);
}

// ES keeps d+1 significant digits, with one digit before the point and the unshifted exponent. For
// example 1234.0 in ES10.3 gives " 1.234E+03".
std::string format_es(double value, int w, int d, int e) {
    std::string out;
    if (special(value, w, out)) return out;
    std::string digits;
    int exp = 0;
    if (value == 0.0) {
        digits.assign(static_cast<std::size_t>(d) + 1, '0');
    } else {
        scientific(value, d + 1, digits, exp);
    }
    const std::string et = exponent_text(exp, e);
    if (et.empty()) return stars(w);
    const std::string sign = std::signbit(value) ? "-" : "";
    return fit(sign + digits.substr(0, 1) + "." + digits.substr(1) + et, w);
}

// ---------------------------------------------------------------- format

namespace {

// One parsed format item. A w of -1 marks a missing width (bare A), a d of -1 a missing minimum
// digit count (bare Iw), and an e of 0 the default exponent form.
struct Node {
    enum class Kind { group, data, literal, blanks, newline };
    Kind kind = Kind::group;
    int repeat = 1;
    char code = 0;  // data: 'I', 'F', 'E', 'S' (ES), 'A', 'L'
    int w = -1, d = -1, e = 0;
    std::string text;  // literal
    std::vector<Node> children;
};

// Recursive-descent parser. Blanks and commas between items are skipped everywhere, and any syntax
// error stops the run through fail.
class FormatParser {
public:
    explicit FormatParser(std::string_view f) : f_(f) {}

    // The outer parentheses are optional. With them, only blanks or commas may follow the closing
    // one.
    Node parse() {
        skip();
        Node root;
        if (pos_ < f_.size() && f_[pos_] == '(') {
            ++pos_;
            root.children = list(')');
            skip();
            if (pos_ != f_.size()) fail("text after the closing parenthesis");
        } else {
            root.children = list('\0');
        }
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        runtime_stop("bad format \"" + std::string(f_) + "\": " + why);
    }
    void skip() {
        while (pos_ < f_.size() && (f_[pos_] == ' ' || f_[pos_] == ',')) ++pos_;
    }
    bool digit() const { return pos_ < f_.size() && f_[pos_] >= '0' && f_[pos_] <= '9'; }
    // Reads an unsigned run of decimal digits; the absence of any digit is an error.
    int number() {
        if (!digit()) fail("number expected");
        int n = 0;
        while (digit()) n = n * 10 + (f_[pos_++] - '0');
        return n;
    }
    char upper() const {
        const char c = f_[pos_];
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }

    // A close of '\0' marks the unparenthesised top level, where the end of the text ends the
    // list. Inside parentheses, the end of the text is an error.
    std::vector<Node> list(char close) {
        std::vector<Node> out;
        while (true) {
            skip();
            if (pos_ >= f_.size()) {
                if (close == '\0') return out;
                fail("missing closing parenthesis");
            }
            if (f_[pos_] == close) {
                ++pos_;
                return out;
            }
            out.push_back(item());
        }
    }

    // An item is an optional repeat count followed by a group, a quoted literal, a slash or a
    // descriptor letter, in either case.
    Node item() {
        Node n;
        bool counted = false;
        if (digit()) {
            n.repeat = number();
            counted = true;
        }
        if (pos_ >= f_.size()) fail("descriptor expected");
        const char c = f_[pos_];
        if (c == '(') {
            ++pos_;
            n.kind = Node::Kind::group;
            n.children = list(')');
            return n;
        }
        // A doubled quote inside the literal stands for one quote, so 'it''s' gives it's. A repeat
        // count may not precede a literal.
        if (c == '\'' || c == '"') {
            if (counted) fail("repeat count before a literal");
            ++pos_;
            n.kind = Node::Kind::literal;
            while (true) {
                if (pos_ >= f_.size()) fail("unterminated literal");
                if (f_[pos_] == c) {
                    if (pos_ + 1 < f_.size() && f_[pos_ + 1] == c) {
                        n.text += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                n.text += f_[pos_++];
            }
            return n;
        }
        if (c == '/') {
            ++pos_;
            n.kind = Node::Kind::newline;
            return n;
        }
        const char u = upper();
        ++pos_;
        switch (u) {
            // In nX the count is the number of blanks, not a repeat, so it moves to w and the node
            // is walked once. A bare X gives one blank.
            case 'X':
                n.kind = Node::Kind::blanks;
                n.w = n.repeat;
                n.repeat = 1;
                return n;
            case 'I':
                n.kind = Node::Kind::data;
                n.code = 'I';
                n.w = number();
                if (pos_ < f_.size() && f_[pos_] == '.') {
                    ++pos_;
                    n.d = number();
                }
                return n;
            case 'F':
            case 'E':
                n.kind = Node::Kind::data;
                n.code = u;
                // ES is recognised here as E followed by S, and stored under the single code 'S'.
                if (u == 'E' && pos_ < f_.size() && (f_[pos_] == 'S' || f_[pos_] == 's')) {
                    n.code = 'S';
                    ++pos_;
                }
                n.w = number();
                if (pos_ >= f_.size() || f_[pos_] != '.') fail("decimal count expected");
                ++pos_;
                n.d = number();
                // An exponent width Ee is accepted only for E and ES, not for F.
                if (n.code != 'F' && pos_ < f_.size() && (f_[pos_] == 'E' || f_[pos_] == 'e')) {
                    ++pos_;
                    n.e = number();
                }
                return n;
            case 'A':
                n.kind = Node::Kind::data;
                n.code = 'A';
                if (digit()) n.w = number();
                return n;
            case 'L':
                n.kind = Node::Kind::data;
                n.code = 'L';
                n.w = number();
                return n;
            default:
                fail(std::string("unsupported descriptor '") + c + "'");
        }
    }

    std::string_view f_;
    std::size_t pos_ = 0;
};

// next_ indexes the next unused item. stopped_ is set when a data descriptor is reached with no
// item left, and nothing after that point is written. For example ('a=',I3,' b=',I3) with one item
// 5 gives "a=  5 b=".
class FormatWriter {
public:
    FormatWriter(std::string_view fmt, const Item* items, std::size_t count)
        : fmt_(fmt), items_(items), count_(count) {}

    // restart is the index of the last top-level group, or 0 if there is none. For example (I3)
    // with items 1 and 2 gives "  1\n  2". A pass that takes no item while items remain stops the
    // run rather than loop forever.
    std::string run() {
        const Node root = FormatParser(fmt_).parse();
        const auto& top = root.children;
        std::size_t restart = 0;
        for (std::size_t i = 0; i < top.size(); ++i)
            if (top[i].kind == Node::Kind::group) restart = i;
        std::size_t from = 0;
        while (true) {
            const std::size_t before = next_;
            for (std::size_t i = from; i < top.size() && !stopped_; ++i) walk(top[i]);
            if (stopped_ || next_ >= count_) break;
            if (next_ == before) runtime_stop("format \"" + std::string(fmt_) + "\" takes no items");
            out_ += '\n';
            from = restart;
        }
        return out_;
    }

private:
    // The repeat count applies to groups as well as descriptors. For example 2(I2,'x') writes each
    // child twice in order.
    void walk(const Node& n) {
        for (int r = 0; r < n.repeat && !stopped_; ++r) {
            switch (n.kind) {
                case Node::Kind::group:
                    for (const Node& c : n.children) {
                        if (stopped_) break;
                        walk(c);
                    }
                    break;
                case Node::Kind::literal:
                    out_ += n.text;
                    break;
                case Node::Kind::blanks:
                    out_.append(static_cast<std::size_t>(n.w), ' ');
                    break;
                case Node::Kind::newline:
                    out_ += '\n';
                    break;
                case Node::Kind::data:
                    if (next_ >= count_) {
                        stopped_ = true;
                        return;
                    }
                    out_ += edit(n, items_[next_++]);
                    break;
            }
        }
    }

    [[noreturn]] void mismatch(const Node& n) const {
        runtime_stop("format \"" + std::string(fmt_) + "\": item " + std::to_string(next_) +
                     " does not match its descriptor " + std::string(1, n.code));
    }

    // A kind mismatch stops the run. next_ has already been advanced, so the item number reported
    // counts from 1.
    std::string edit(const Node& n, const Item& it) const {
        switch (n.code) {
            case 'I':
                if (it.kind() != Item::Kind::integer) mismatch(n);
                return format_i(it.integer(), n.w, n.d);
            case 'F':
            case 'E':
            case 'S': {
                if (it.kind() != Item::Kind::real) mismatch(n);
                if (n.code == 'F') return format_f(it.real(), n.w, n.d);
                if (n.code == 'E') return format_e(it.real(), n.w, n.d, n.e);
                return format_es(it.real(), n.w, n.d, n.e);
            }
            case 'A': {
                if (it.kind() != Item::Kind::text) mismatch(n);
                const std::string& s = it.text();
                // Without a width the whole text is written. A longer text keeps its leftmost w
                // characters, and a shorter one is right-justified.
                if (n.w < 0) return s;
                if (static_cast<int>(s.size()) >= n.w) return s.substr(0, static_cast<std::size_t>(n.w));
                return pad_left(s, n.w);
            }
            case 'L':
                if (it.kind() != Item::Kind::logical) mismatch(n);
                return pad_left(it.integer() ? "T" : "F", n.w);
        }
        // Reached only for a code outside those above; mismatch does not return.
        mismatch(n);
    }

    std::string_view fmt_;
    const Item* items_;
    std::size_t count_;
    std::size_t next_ = 0;
    bool stopped_ = false;
    std::string out_;
};

// The value is written with 17 significant digits in a 25-column field. When the point position e
// of the 0.ddd form lies in 0..17, it uses fixed notation padded to 20 plus five blanks. Otherwise
// it uses d.ddd with a three-digit exponent. For example 1.5 gives "1.5000000000000000" and 1e20
// gives "1.0000000000000000E+020".
std::string list_real(double v) {
    std::string out;
    if (special(v, 25, out)) return out;
    const std::string sign = std::signbit(v) ? "-" : "";
    std::string digits;
    int x = 0;
    if (v != 0.0) scientific(v, 17, digits, x);
    // Zero takes e = 1, giving sixteen zero decimals after "0.".
    const int e = v == 0.0 ? 1 : x + 1;
    if (e >= 0 && e <= 17) {
        const std::string s = decimal(std::fabs(v), std::chars_format::fixed, 17 - e);
        return pad_left(sign + s + (17 - e == 0 ? "." : ""), 20) + "     ";
    }
    return pad_left(sign + digits.substr(0, 1) + "." + digits.substr(1) + exponent_text(x, 3), 25);
}

// Each item gets a leading blank, except text that directly follows text, so adjacent strings
// join. For example (3, "ab", "cd") gives " " + "          3" + " ab" + "cd". An empty list gives
// a single blank.
std::string list_record(const Item* items, std::size_t count) {
    std::string out;
    bool previous_text = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Item& it = items[i];
        if (i == 0 || it.kind() != Item::Kind::text || !previous_text) out += ' ';
        switch (it.kind()) {
            case Item::Kind::integer:
                out += format_i(it.integer(), it.wide() ? 20 : 11);
                break;
            case Item::Kind::real:
                out += list_real(it.real());
                break;
            case Item::Kind::logical:
                out += it.integer() ? 'T' : 'F';
                break;
            case Item::Kind::text:
                out += it.text();
                break;
        }
        previous_text = it.kind() == Item::Kind::text;
    }
    if (count == 0) out = " ";
    return out;
}

}  // namespace

std::string format(std::string_view fmt, std::initializer_list<Item> items) {
    return FormatWriter(fmt, items.begin(), items.size()).run();
}

std::string format(std::string_view fmt, const std::vector<Item>& items) {
    return FormatWriter(fmt, items.data(), items.size()).run();
}

std::string list_directed(std::initializer_list<Item> items) { return list_record(items.begin(), items.size()); }

std::string list_directed(const std::vector<Item>& items) { return list_record(items.data(), items.size()); }

void print(std::initializer_list<Item> items) {
    // std::cout is flushed first so that its pending text comes before this line, which is written
    // straight to stdout.
    const std::string line = list_record(items.begin(), items.size()) + "\n";
    std::cout.flush();
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// ---------------------------------------------------------------- input

bool parse_integer(std::string_view t, std::int64_t& value) {
    // The input is an optional sign followed by one or more digits, with no blanks. The limit is
    // 2^63 for negatives, so "-9223372036854775808" is accepted and "9223372036854775808" is
    // rejected. On failure value is left untouched.
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i >= t.size()) return false;
    std::uint64_t mag = 0;
    const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        const auto dgt = static_cast<std::uint64_t>(t[i] - '0');
        if (mag > (limit - dgt) / 10) return false;
        mag = mag * 10 + dgt;
    }
    // Two's-complement negation of the magnitude, valid even for 2^63.
    value = neg ? static_cast<std::int64_t>(~mag + 1) : static_cast<std::int64_t>(mag);
    return true;
}

namespace {

// Only a is lowercased, so b must already be lowercase.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Accepts inf, infinity, nan and nan(...) in any case. Otherwise it accepts digits with an
// optional point (at least one digit in all), then an optional exponent introduced by e, d or q,
// or by a bare sign as in 1.0-3. The exponent needs at least one digit.
bool parse_real(std::string_view t, double& value) {
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    const std::string_view rest = t.substr(i);
    if (iequal(rest, "inf") || iequal(rest, "infinity")) {
        value = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (iequal(rest, "nan") ||
        (rest.size() >= 5 && iequal(rest.substr(0, 4), "nan(") && rest.back() == ')')) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    std::string mantissa;
    std::size_t int_digits = 0, digits = 0;
    while (i < t.size() && is_digit(t[i])) {
        mantissa += t[i++];
        ++int_digits;
        ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        mantissa += t[i++];
        while (i < t.size() && is_digit(t[i])) {
            mantissa += t[i++];
            ++digits;
        }
    }
    if (digits == 0) return false;
    long long exp = 0;
    if (i < t.size()) {
        const char c = t[i];
        const bool letter = c == 'e' || c == 'E' || c == 'd' || c == 'D' || c == 'q' || c == 'Q';
        if (!letter && c != '+' && c != '-') return false;
        if (letter) ++i;
        bool eneg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
        if (i >= t.size()) return false;
        for (; i < t.size(); ++i) {
            if (!is_digit(t[i])) return false;
            // Accumulation stops once the exponent reaches 100000, which keeps the long long from
            // overflowing; such a value is far outside the double range anyway.
            if (exp < 100000) exp = exp * 10 + (t[i] - '0');
        }
        if (eneg) exp = -exp;
    }
    const std::string text = mantissa + "e" + std::to_string(exp);
    double v = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow reads as infinity, underflow as zero.
        const bool nonzero = mantissa.find_first_of("123456789") != std::string::npos;
        std::size_t lead = mantissa.find_first_of("123456789");
        // Only the sign of magnitude matters here. For example "1e400" gives 401 and reads as
        // infinity, while "1e-400" gives -399 and reads as zero.
        long long magnitude = exp + static_cast<long long>(int_digits);
        if (lead != std::string::npos && lead > int_digits) magnitude -= static_cast<long long>(lead - int_digits);
        v = (nonzero && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
        return false;
    }
    value = neg ? -v : v;
    return true;
}

namespace {

// Supplies records to a read statement.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual bool next(std::string& record) = 0;
};

class TextSource : public RecordSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    // The whole text is one record, and every later call reports the end.
    bool next(std::string& record) override {
        if (used_) return false;
        used_ = true;
        record.assign(text_);
        return true;
    }

private:
    std::string_view text_;
    bool used_ = false;
};

class StreamSource : public RecordSource {
public:
    StreamSource(std::istream& in, std::size_t& count) : in_(in), count_(count) {}
    // A trailing carriage return is removed so that CRLF lines read like LF lines. count_ refers
    // to the ListReader's counter, so record numbers keep counting across statements.
    bool next(std::string& record) override {
        if (!std::getline(in_, record)) return false;
        if (!record.empty() && record.back() == '\r') record.pop_back();
        ++count_;
        return true;
    }

private:
    std::istream& in_;
    std::size_t& count_;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool ends_value(char c) { return blank(c) || c == ',' || c == '/'; }

// One list-directed read statement over a record source.
class Statement {
public:
    // One list-directed read. The record, position, pending repeat count and separator state
    // persist from one target to the next.
    Statement(RecordSource& src, std::string& message) : src_(src), message_(message) {}

    ReadStatus run(std::initializer_list<Target> targets) {
        // A statement always starts on a fresh record, even when no target is given.
        if (!src_.next(rec_)) return eof();
        std::size_t item = 0;
        for (const Target& t : targets) {
            ++item;
            // While repeat_ is positive, the token from r*value (or the null from r*) serves the
            // following targets without reading. For example "2*5, 7" into a, b, c gives 5, 5, 7.
            if (repeat_ == 0) {
                const ReadStatus s = next_value(t, item);
                if (s != ReadStatus::ok) return s;
                // A slash leaves this and every later target unchanged and still succeeds; unread_
                // keeps the first of them.
                if (ended_) {
                    if (unread_ == 0) unread_ = item;
                    return ReadStatus::ok;
                }
            }
            --repeat_;
            // A null value leaves its target unchanged but is recorded in unread_.
            if (null_) {
                if (unread_ == 0) unread_ = item;
                continue;
            }
            if (!assign(t, item)) return ReadStatus::bad_value;
            ++assigned_;
        }
        return ReadStatus::ok;
    }

    std::size_t assigned() const { return assigned_; }
    // The first target left without a value (empty value or slash), 0 if none.
    std::size_t unread() const { return unread_; }

private:
    ReadStatus eof() {
        message_ = "End of file";
        return ReadStatus::end_of_file;
    }

    // Positions at the next value (or separator) and reads it into token_,
    // setting repeat_, null_ and ended_ (a slash ends the statement).
    ReadStatus next_value(const Target& t, std::size_t item) {
        // Skips blanks and reads further records as needed. The end of the file anywhere before a
        // value gives end_of_file.
        while (true) {
            while (pos_ < rec_.size() && blank(rec_[pos_])) ++pos_;
            if (pos_ < rec_.size()) {
                // The end of a record separates like a blank: a comma after it
                // still belongs to that separator unless one was already read.
                // So does every further comma alone on its record.
                if (rec_[pos_] != ',' || separator_ != Separator::open) break;
                ++pos_;
                while (pos_ < rec_.size() && blank(rec_[pos_])) ++pos_;
                if (pos_ < rec_.size()) separator_ = Separator::comma;
                continue;
            }
            if (!src_.next(rec_)) return eof();
            pos_ = 0;
            // After the first record boundary, a leading comma on the new record belongs to that
            // boundary and no longer marks a null value.
            if (separator_ == Separator::start) separator_ = Separator::open;
        }
        // Each value starts with a single use; a repeat count below overrides it.
        repeat_ = 1;
        null_ = false;
        if (rec_[pos_] == '/') {
            ended_ = true;
            return ReadStatus::ok;
        }
        if (rec_[pos_] == ',') {
            ++pos_;
            null_ = true;
            separator_ = Separator::comma;
            return ReadStatus::ok;
        }
        // A repeat count r* in front of the value (or of nothing: r null values).
        std::size_t p = pos_;
        while (p < rec_.size() && is_digit(rec_[p])) ++p;
        // The digits must be followed immediately by '*'. A count outside 1 to 10^9 fails with the
        // message below, whatever its value. For example "3*," gives three null values.
        if (p > pos_ && p < rec_.size() && rec_[p] == '*') {
            std::int64_t r = 0;
            if (!parse_integer(std::string_view(rec_).substr(pos_, p - pos_), r) || r <= 0 || r > 1000000000) {
                message_ = "Zero repeat count in item " + std::to_string(item) + " of list input";
                return ReadStatus::bad_value;
            }
            repeat_ = static_cast<int>(r);
            pos_ = p + 1;
            if (pos_ >= rec_.size() || ends_value(rec_[pos_])) {
                null_ = true;
                finish_value();
                return ReadStatus::ok;
            }
        }
        token_.clear();
        const char c = rec_[pos_];
        // Quotes are special only for a text target. For other kinds the quote becomes part of the
        // token and fails in assign.
        if ((c == '\'' || c == '"') && t.kind() == Target::Kind::text) {
            ++pos_;
            while (true) {
                if (pos_ >= rec_.size()) {
                    // A quoted text may go on in the next record.
                    if (!src_.next(rec_)) return eof();
                    pos_ = 0;
                    continue;
                }
                if (rec_[pos_] == c) {
                    if (pos_ + 1 < rec_.size() && rec_[pos_ + 1] == c) {
                        token_ += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                token_ += rec_[pos_++];
            }
        } else {
            while (pos_ < rec_.size() && !ends_value(rec_[pos_])) token_ += rec_[pos_++];
        }
        finish_value();
        return ReadStatus::ok;
    }

    // Consumes the separator after a value: blanks and at most one comma.
    // Without a comma the separator stays open (a comma may still follow at
    // the start of a later record).
    void finish_value() {
        while (pos_ < rec_.size() && blank(rec_[pos_])) ++pos_;
        // A second comma is left in place, so the next call reads it as a null value.
        if (pos_ < rec_.size() && rec_[pos_] == ',') {
            ++pos_;
            separator_ = Separator::comma;
        } else {
            separator_ = Separator::open;
        }
    }

    // On failure the target keeps its old value and message_ names the 1-based item. An i32 target
    // also rejects values that fit 64 bits but not 32.
    bool assign(const Target& t, std::size_t item) {
        switch (t.kind()) {
            case Target::Kind::i32:
            case Target::Kind::i64: {
                std::int64_t v = 0;
                bool ok = parse_integer(token_, v);
                if (ok && t.kind() == Target::Kind::i32 &&
                    (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()))
                    ok = false;
                if (!ok) {
                    message_ = "Bad integer for item " + std::to_string(item) + " in list input";
                    return false;
                }
                if (t.kind() == Target::Kind::i32)
                    *static_cast<std::int32_t*>(t.pointer()) = static_cast<std::int32_t>(v);
                else
                    *static_cast<std::int64_t*>(t.pointer()) = v;
                return true;
            }
            case Target::Kind::real: {
                double v = 0.0;
                if (!parse_real(token_, v)) {
                    message_ = "Bad real number in item " + std::to_string(item) + " of list input";
                    return false;
                }
                *static_cast<double*>(t.pointer()) = v;
                return true;
            }
            case Target::Kind::text:
                *static_cast<std::string*>(t.pointer()) = token_;
                return true;
        }
        // Reached only for a target kind not listed above.
        return false;
    }

    // What a comma at the current position means: start (in the statement's
    // first record, before any value) and comma (a comma was the last
    // separator): an empty value; open (the last value ended without a comma):
    // the separator of that value.
    enum class Separator { start, comma, open };

    RecordSource& src_;
    std::string& message_;
    std::string rec_;
    std::size_t pos_ = 0;
    Separator separator_ = Separator::start;
    std::string token_;
    // The number of targets that still receive token_ or the pending null value.
    int repeat_ = 0;
    bool null_ = false;
    bool ended_ = false;
    std::size_t assigned_ = 0;
    std::size_t unread_ = 0;
};

}  // namespace

ListReader::ListReader(std::istream& in) : in_(in) {}

bool ListReader::read_record(std::string& record) {
    StreamSource src(in_, records_);
    return src.next(record);
}

// A Statement is built anew for each call, so values left on the last record are dropped and the
// next read starts on a new line.
ReadStatus ListReader::read(std::initializer_list<Target> targets) {
    message_.clear();
    StreamSource src(in_, records_);
    Statement statement(src, message_);
    const ReadStatus s = statement.run(targets);
    unread_ = statement.unread();
    return s;
}

// A failed existence check reads as a missing file. A directory, or a file that cannot be opened,
// stops the program as an opening error.
InputFile::InputFile(const std::string& name) : name_(name) {
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) fatal_stop("File does not exist: " + name);
    auto file = std::make_unique<std::ifstream>(name);
    if (!file->is_open() || std::filesystem::is_directory(name, ec)) fatal_stop("Error opening file: " + name);
    in_ = std::move(file);
    reader_ = std::make_unique<ListReader>(*in_);
}

InputFile::~InputFile() = default;

// Returns the whole line unparsed, advancing the line count just as read does.
std::string InputFile::record() {
    std::string line;
    if (!reader_->read_record(line)) fail("End of file");
    return line;
}

// Callers get either every target filled or a stopped program, naming the cause.
void InputFile::read(std::initializer_list<Target> targets) {
    if (reader_->read(targets) != ReadStatus::ok) fail(reader_->message());
    // An empty value or a slash would leave a table entry at whatever it held.
    if (reader_->unread() != 0)
        fail("No value for item " + std::to_string(reader_->unread()) + " of list input");
}

void InputFile::fail(const std::string& reason) const {
    // The line number is the count of lines read so far, that is, the line being read when the
    // failure occurred.
    fatal_stop("Error reading " + name_ + " at line " + std::to_string(reader_->record_number()) + ": " + reason);
}

// The text is a single record. Values that run out before the targets do give end_of_file: for
// example "1 2" into three targets sets two and reports end_of_file with assigned 2. A slash or
// null value still returns ok, and those targets are not counted in assigned.
ReadStatus read_list(std::string_view text, std::initializer_list<Target> targets, std::string* message,
                     std::size_t* assigned) {
    std::string msg;
    TextSource src(text);
    Statement statement(src, msg);
    const ReadStatus s = statement.run(targets);
    if (message) *message = msg;
    if (assigned) *assigned = statement.assigned();
    return s;
}

}  // namespace fortran_io
