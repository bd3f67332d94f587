// Module fixed_format_io, output: fixed-width fields, format statements and list-directed records.

#include "core/base/fixed_format_io.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/base/fatal.hpp"

namespace fixed_format_io {

namespace {

// Even a zero or negative width gives one asterisk, so an overflowing field is never empty.
std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 1)), '*'); }

// A width of zero or less, or text already at least w long, leaves the text as it is; it is never
// cut here.
std::string pad_left(const std::string& s, int w) {
    if (w <= 0 || static_cast<int>(s.size()) >= w) return s;
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Fits the body into w characters, or gives asterisks.
std::string fit(const std::string& body, int w) {
    if (w > 0 && static_cast<int>(body.size()) > w) return stars(w);
    return pad_left(body, w);
}

// NaN and the infinities as words; w = 0 means "as narrow as possible".
bool special(double v, int w, std::string& out) {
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
    // The buffer takes the 309 integer digits of the largest double, plus point and sign, plus the
    // requested decimals, so to_chars failing here means a broken invariant, not bad input.
    std::string buf(static_cast<std::size_t>(340 + std::max(digits, 0)), '\0');
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, form, digits);
    if (res.ec != std::errc()) runtime_stop("fixed_format_io: number does not fit its text buffer");
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

// Scientific digits of |v| rounded to `sig` significant digits: the digits
// without point and the decimal exponent of the first one (d.ddd x 10^x).
void scientific(double v, int sig, std::string& digits, int& x) {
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

std::string format_i(std::int64_t value, int w, int m) {
    const bool neg = value < 0;
    // The magnitude is built as -(value + 1) + 1 in unsigned arithmetic so that the most negative
    // int64 is not negated.
    const std::uint64_t mag = neg ? static_cast<std::uint64_t>(-(value + 1)) + 1u : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(mag);
    // Iw.0 with zero writes no digits, so the field is all blanks; m below zero, as from Iw
    // without .m, pads nothing.
    if (m == 0 && mag == 0) digits.clear();
    // The minimum digit count pads with zeros after the sign: format_i(-7, 6, 3) gives "  -007".
    if (m > 0 && static_cast<int>(digits.size()) < m)
        digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
    return fit((neg ? "-" : "") + digits, w);
}

std::string format_f(double value, int w, int d) {
    std::string out;
    if (special(value, w, out)) return out;
    // The sign comes from signbit, so negative zero is written "-0.00" with F5.2.
    const std::string sign = std::signbit(value) ? "-" : "";
    std::string s = decimal(std::fabs(value), std::chars_format::fixed, d);
    // F5.0 keeps the point: 12.0 becomes "  12.".
    if (d == 0) s += '.';
    std::string body = sign + s;
    // The zero before the point is optional: dropped only when it does not fit.
    if (w > 0 && static_cast<int>(body.size()) > w && s.size() > 2 && s[0] == '0' && s[1] == '.')
        body = sign + s.substr(1);
    return fit(body, w);
}

std::string format_e(double value, int w, int d, int e) {
    std::string out;
    if (special(value, w, out)) return out;
    if (d < 1) runtime_stop("format_e: E edit descriptor needs at least one digit");
    std::string digits;
    int exp = 0;
    // Zero has no exponent to find: d zeros with exponent 0 give "0.000E+00" for E9.3.
    if (value == 0.0) {
        digits.assign(static_cast<std::size_t>(d), '0');
    } else {
        int x = 0;
        scientific(value, d, digits, x);
        // E writes 0.ddd, so the exponent is one more than scientific's d.dd exponent: 1234.5 in
        // E10.3 gives digits "123", exp 4, " 0.123E+04".
        exp = x + 1;
    }
    const std::string et = exponent_text(exp, e);
    if (et.empty()) return stars(w);
    const std::string sign = std::signbit(value) ? "-" : "";
    std::string body = sign + "0." + digits + et;
    // As in F, the leading zero goes only when the body is too wide; fit still gives asterisks if
    // it remains too wide.
    if (static_cast<int>(body.size()) > w) body = sign + "." + digits + et;
    return fit(body, w);
}

std::string format_es(double value, int w, int d, int e) {
    std::string out;
    if (special(value, w, out)) return out;
    std::string digits;
    int exp = 0;
    if (value == 0.0) {
        digits.assign(static_cast<std::size_t>(d) + 1, '0');
    } else {
        // ES keeps one digit before the point, so it asks for d + 1 significant digits and uses
        // scientific's exponent unchanged: 1234.5 in ES10.2 gives "  1.23E+03".
        scientific(value, d + 1, digits, exp);
    }
    const std::string et = exponent_text(exp, e);
    if (et.empty()) return stars(w);
    const std::string sign = std::signbit(value) ? "-" : "";
    return fit(sign + digits.substr(0, 1) + "." + digits.substr(1) + et, w);
}

// The fixed-width text is kept when it parses back to exactly the value. Otherwise the shortest
// exact text is right-aligned in w: 1.234 with "      1.23" becomes "     1.234". A text wider
// than w is written after one blank so it stays apart from the previous field.
std::string round_trip(const std::string& fixed, double value, int w) {
    if (!std::isfinite(value)) return fixed;
    const std::size_t first = fixed.find_first_not_of(' ');
    double back = 0.0;
    // A field of asterisks or all blanks never counts as reading back.
    if (first != std::string::npos && fixed.find('*') == std::string::npos &&
        parse_real(std::string_view(fixed).substr(first), back) && back == value) {
        return fixed;
    }
    const std::string text = shortest(value);
    const std::size_t width = static_cast<std::size_t>(std::max(w, 0));
    if (text.size() < width) return std::string(width - text.size(), ' ') + text;
    return ' ' + text;
}

std::string shortest(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // With no format and no precision, to_chars gives the shortest text that reads back as the
    // same double; 32 characters hold any of them.
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

// ---------------------------------------------------------------- format

namespace {

// One parsed descriptor. The root of a format is a group with repeat 1; for blanks, w holds the
// count; for I, d holds the minimum digits; and -1 in w or d means "not given".
struct Node {
    enum class Kind { group, data, literal, blanks, newline };
    Kind kind = Kind::group;
    int repeat = 1;
    char code = 0;  // data: 'I', 'F', 'E', 'S' (ES), 'A', 'L'
    int w = -1, d = -1, e = 0;
    std::string text;  // literal
    std::vector<Node> children;
};

class FormatParser {
public:
    explicit FormatParser(std::string_view f) : f_(f) {}

    // The outer parentheses are optional; when present, nothing but blanks and commas may follow
    // the closing one.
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
    // Commas are plain separators here, skipped like blanks, so "(I3 I3)" and "(I3,I3)" parse the
    // same.
    void skip() {
        while (pos_ < f_.size() && (f_[pos_] == ' ' || f_[pos_] == ',')) ++pos_;
    }
    bool digit() const { return pos_ < f_.size() && f_[pos_] >= '0' && f_[pos_] <= '9'; }
    int number() {
        if (!digit()) fail("number expected");
        int n = 0;
        while (digit()) n = n * 10 + (f_[pos_++] - '0');
        return n;
    }
    // Descriptors are read case-insensitively ("f8.2" is F8.2); literals keep their case.
    char upper() const {
        const char c = f_[pos_];
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }

    // A close of '\0' means the list runs to the end of the text; any other close must appear
    // before the end.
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
        if (c == '\'' || c == '"') {
            if (counted) fail("repeat count before a literal");
            ++pos_;
            n.kind = Node::Kind::literal;
            while (true) {
                if (pos_ >= f_.size()) fail("unterminated literal");
                if (f_[pos_] == c) {
                    // A doubled quote inside a literal stands for one quote: 'It''s' gives It's.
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
        // A count before '/' is kept as the repeat, so "2/" starts two new records.
        if (c == '/') {
            ++pos_;
            n.kind = Node::Kind::newline;
            return n;
        }
        const char u = upper();
        ++pos_;
        switch (u) {
            // nX takes its count as the number of blanks, not as a repeat; a bare X writes one
            // blank.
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
                // "ES" is told apart from "E" only by the letter right after E.
                if (u == 'E' && pos_ < f_.size() && (f_[pos_] == 'S' || f_[pos_] == 's')) {
                    n.code = 'S';
                    ++pos_;
                }
                n.w = number();
                if (pos_ >= f_.size() || f_[pos_] != '.') fail("decimal count expected");
                ++pos_;
                n.d = number();
                // An exponent width (Ee) is read only for E and ES; F has none.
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

class FormatWriter {
public:
    FormatWriter(std::string_view fmt, const Item* items, std::size_t count)
        : fmt_(fmt), items_(items), count_(count) {}

    // When items remain after the whole format, a new record begins and output resumes at the last
    // top-level group, with its repeat count. Example: "(A,2(I3))" with "x", 1, 2, 3, 4 gives "x
    // 1  2\n  3  4". Without a top-level group it resumes at the start.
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
            // A pass that takes no item, such as a restart over only literals, would loop forever,
            // so it ends the process.
            if (next_ == before) runtime_stop("format \"" + std::string(fmt_) + "\" takes no items");
            out_ += '\n';
            from = restart;
        }
        return out_;
    }

private:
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
                    // A data descriptor with no item left stops all further output, including the
                    // literals after it. Literals met before it in the same pass are still
                    // written.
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
        // next_ has already moved past the item being edited, so the number given counts items
        // from 1.
        runtime_stop("format \"" + std::string(fmt_) + "\": item " + std::to_string(next_) +
                     " does not match its descriptor " + std::string(1, n.code));
    }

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
                // Without a width, A writes the whole text; with one, a longer text keeps its
                // first w characters and a shorter one is right-aligned.
                if (n.w < 0) return s;
                if (static_cast<int>(s.size()) >= n.w) return s.substr(0, static_cast<std::size_t>(n.w));
                return pad_left(s, n.w);
            }
            case 'L':
                if (it.kind() != Item::Kind::logical) mismatch(n);
                return pad_left(it.integer() ? "T" : "F", n.w);
        }
        // Only reached for a code the parser never produces; it keeps every path of edit ending.
        mismatch(n);
    }

    std::string_view fmt_;
    const Item* items_;
    std::size_t count_;
    std::size_t next_ = 0;
    bool stopped_ = false;
    std::string out_;
};

// Each real takes 25 characters at 17 significant digits. A decimal exponent e of 0 to 17 gives
// fixed notation in 20 characters plus 5 blanks: 1.5 has x 0, e 1, and 16 decimals. Values outside
// that range use d.dddE+xxx with a three-digit exponent.
std::string list_real(double v) {
    std::string out;
    if (special(v, 25, out)) return out;
    const std::string sign = std::signbit(v) ? "-" : "";
    std::string digits;
    int x = 0;
    if (v != 0.0) scientific(v, 17, digits, x);
    // Zero has no digits to scan, so it takes e 1 and is written with 16 decimals.
    const int e = v == 0.0 ? 1 : x + 1;
    if (e >= 0 && e <= 17) {
        const std::string s = decimal(std::fabs(v), std::chars_format::fixed, 17 - e);
        return pad_left(sign + s + (17 - e == 0 ? "." : ""), 20) + "     ";
    }
    return pad_left(sign + digits.substr(0, 1) + "." + digits.substr(1) + exponent_text(x, 3), 25);
}

std::string list_record(const Item* items, std::size_t count) {
    if (count == 0) return " ";
    std::string out;
    bool previous_text = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Item& it = items[i];
        // Each item gets one leading blank, except text right after text, so consecutive text
        // items run together.
        if (i == 0 || it.kind() != Item::Kind::text || !previous_text) out += ' ';
        switch (it.kind()) {
            case Item::Kind::integer:
                // Integers take 11 characters, or 20 for items marked wide.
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
    const std::string line = list_record(items.begin(), items.size()) + "\n";
    // Output written earlier through std::cout is flushed first, so it appears before this line on
    // stdout; the line itself is left unflushed.
    std::cout.flush();
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace fixed_format_io
