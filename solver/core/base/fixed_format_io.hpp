#pragma once

// Text in the solver's own conventions.
//
// Output: fixed-width fields named by their edit descriptors (Iw, Iw.m, Fw.d,
// Ew.d, ESw.d, Ew.dEe, nX, A, quoted literals) exactly as the solver's files
// and logs carry them, plus list-directed records (one blank, then the items).
// A value that does not fit its field becomes a field of asterisks; NaN and the
// infinities are written as words right-aligned in the field.
//
// Input: list-directed ("free format") reading. A value ends at a blank, a tab
// (or other white space, Unicode spaces such as U+00A0 included), a comma, a
// slash or the end of the record; a slash ends the whole read and leaves the
// remaining targets unchanged, as does an empty value between two commas for
// its own target; a real is a whole token that reads as a finite decimal
// number, with an E, e, D or d exponent (see parse_real); words may be quoted
// with apostrophes or quotation marks; a read that needs more values than its
// record holds continues on the next records, and the rest of the last record
// is ignored.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fixed_format_io {

// ---------------------------------------------------------------- output

// Iw and Iw.m (m < 0: no minimum digit count).
std::string format_i(std::int64_t value, int w, int m = -1);
// Fw.d
std::string format_f(double value, int w, int d);
// Ew.d, and Ew.dEe when e > 0. Without e the exponent is E+dd, or +ddd (no
// letter) for exponents beyond 99.
std::string format_e(double value, int w, int d, int e = 0);
// ESw.d, and ESw.dEe when e > 0.
std::string format_es(double value, int w, int d, int e = 0);
// `fixed`, the text of value in a fixed form w wide, when it reads back as
// the same number; else the shortest text that does, right-aligned in w
// characters (wider with one leading blank). Where a file must give back the
// very positions it was written from (electrodes a few millimetres apart,
// grid nodes millions of metres from x = 0). A value that is not finite keeps
// `fixed`.
std::string round_trip(const std::string& fixed, double value, int w);
// The shortest text that reads back as value ("1234567.8915", "0.1", "1e-07"),
// for messages that must tell neighbouring positions apart.
std::string shortest(double value);

// One output item of a format or list-directed record.
class Item {
public:
    enum class Kind { integer, real, text, logical };

    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Item(T v)
        : kind_(Kind::integer), i_(static_cast<std::int64_t>(v)), wide_(sizeof(T) > 4) {}
    template <class T>
    requires std::is_floating_point_v<T> Item(T v) : kind_(Kind::real), d_(static_cast<double>(v)) {}
    Item(bool v) : kind_(Kind::logical), i_(v ? 1 : 0) {}
    Item(std::string_view v) : kind_(Kind::text), s_(v) {}
    Item(const std::string& v) : kind_(Kind::text), s_(v) {}
    Item(const char* v) : kind_(Kind::text), s_(v) {}

    Kind kind() const { return kind_; }
    std::int64_t integer() const { return i_; }
    double real() const { return d_; }
    const std::string& text() const { return s_; }
    // True for 64-bit integers (list-directed output gives them a wider field).
    bool wide() const { return wide_; }

private:
    Kind kind_;
    std::int64_t i_ = 0;
    double d_ = 0.0;
    std::string s_;
    bool wide_ = false;
};

// Applies a format such as "(2I5,1x,E20.10)" or "(A,I6,'x',F10.4)" to the
// items. Supports I, F, E, ES, A, L, nX, '/' and quoted literals, repeat
// counts on descriptors and parenthesised groups, and format reversion: when
// items remain at the end of the format a new record starts at the last
// top-level group (or at the start). Records are joined with '\n'; the result
// has no trailing newline. A malformed format or an item of the wrong kind is
// a programming error and ends the process.
std::string format(std::string_view fmt, std::initializer_list<Item> items);
std::string format(std::string_view fmt, const std::vector<Item>& items);

// One list-directed record: a blank, then the items. Integers take 12
// characters (a blank and I11; 64-bit integers a blank and I20), reals a
// blank and 25 characters (17 significant digits, fixed for 0.1 <= |x| < 1e17,
// else with a three-digit exponent), logicals " T"/" F"; texts are written as
// they are, preceded by a blank unless the previous item was a text too.
std::string list_directed(std::initializer_list<Item> items);
std::string list_directed(const std::vector<Item>& items);

// Writes one list-directed record to standard output ("write(*,*)").
void print(std::initializer_list<Item> items);

// ---------------------------------------------------------------- input

enum class ReadStatus { ok, end_of_file, bad_value };

// A target of a list-directed read: a 32- or 64-bit integer, a 64-bit real or
// a text (an unquoted word, or a quoted one that may hold blanks).
class Target {
public:
    Target(std::int32_t& v) : kind_(Kind::i32), p_(&v) {}
    Target(std::int64_t& v) : kind_(Kind::i64), p_(&v) {}
    Target(double& v) : kind_(Kind::real), p_(&v) {}
    Target(std::string& v) : kind_(Kind::text), p_(&v) {}

    enum class Kind { i32, i64, real, text };
    Kind kind() const { return kind_; }
    void* pointer() const { return p_; }

private:
    Kind kind_;
    void* p_;
};

// Reads records (lines) from a stream, with list-directed read statements and
// plain record reads. A line's terminating CR (CR LF files) is dropped.
class ListReader {
public:
    explicit ListReader(std::istream& in);

    // Reads the next record as text. False at end of file.
    bool read_record(std::string& record);

    // One read statement: starts at the next record, continues onto further
    // records while targets remain, ignores the rest of its last record.
    // Targets before a failure keep the values read; later ones are unchanged.
    ReadStatus read(std::initializer_list<Target> targets);

    // Reads the next record as one real that is the whole record, white space
    // around it aside: "1,5", "1 5" or "100 ohm" are no such number
    // (bad_value), where a list-directed read would take the 1 or the 100 and
    // drop the rest. A blank record is none either.
    ReadStatus read_number(double& value);

    // Description of the last failure ("Bad integer for item 2 in list input").
    const std::string& message() const { return message_; }
    // The first target (1-based) that the last read left unchanged through an
    // empty value or a slash; 0 when every target got a value.
    std::size_t unread() const { return unread_; }
    // Number of records consumed so far (the line of the last failure).
    std::size_t record_number() const { return records_; }

private:
    std::istream& in_;
    std::string message_;
    std::size_t records_ = 0;
    std::size_t unread_ = 0;
};

// A solver input file whose failures are fatal: a file that does not exist
// stops the process with "File does not exist: " and the name, one that cannot
// be opened with "Error opening file: " and the name, and a read that finds no
// record or no readable value with "Error reading <name> at line <n>: " and
// the reason. A read that leaves a target without a value (an empty value
// between commas, or a slash) fails too. Input files tune a whole calculation;
// a half-read one must not let it go on.
class InputFile {
public:
    explicit InputFile(const std::string& name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The next record as text.
    std::string record();
    // One list-directed read statement (see ListReader::read) that must give
    // every target a value.
    void read(std::initializer_list<Target> targets);
    // The read of row `row` (from 1) of the `count` rows announced on line
    // `count_line`: at the end of the file the message says that the file
    // holds fewer rows than announced ("End of file: line 2 announces 5 rows,
    // the file holds 3"). A reader keeps its rows in a container that grows
    // as they are read, so a count far beyond the file's rows takes no memory.
    void read_row(std::initializer_list<Target> targets, std::int64_t row, std::int64_t count, std::size_t count_line,
                  std::string_view what);
    // Rows 1..count of two reals each, announced on line `count_line`, read
    // by read_row; `fault` gives the reason a value of a column (1 or 2)
    // cannot stand, or nothing.
    std::vector<std::array<double, 2>> read_pairs(
        std::int64_t count, std::size_t count_line, std::string_view what,
        const std::function<std::optional<std::string>(double value, int column)>& fault);
    // Stops the process with a message naming the file and the current line.
    [[noreturn]] void fail(const std::string& reason) const;

    const std::string& name() const { return name_; }

private:
    // Fails unless the read gave every target a value.
    void checked(ReadStatus status, const std::string& end_of_file) const;

    std::string name_;
    std::unique_ptr<std::istream> in_;
    std::unique_ptr<ListReader> reader_;
};

// One read statement on a single text (an internal record): values missing at
// the end of the text give end_of_file. On failure *message (when given)
// describes it; *assigned (when given) receives the number of targets that got
// a value (null values and a slash leave targets without one).
ReadStatus read_list(std::string_view text, std::initializer_list<Target> targets, std::string* message = nullptr,
                     std::size_t* assigned = nullptr);

// Parses one whole token (no separators) as an integer: an optional sign and
// decimal digits within the 64-bit range.
bool parse_integer(std::string_view token, std::int64_t& value);
// Parses one whole token as a finite real: an optional sign, digits with an
// optional point, an optional exponent with E, e, D or d. The engine reads
// numbers by the same rule, so a file one side takes the other takes too.
// Refused: "inf", "nan", a value beyond the double range ("1e400"), other
// exponent letters ("1q5") and an exponent without a letter ("1.5+3") except
// the solver's own Ew.d form of a three-digit exponent ("0.1000000000-100").
// An underflow reads as the nearest tiny value or zero.
bool parse_real(std::string_view token, double& value);

}  // namespace fixed_format_io
