// Module fixed_format_io, input: list-directed reading.

#include "core/base/fixed_format_io.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include <locale.h>

#include "core/base/fatal.hpp"
#include "core/base/solver_files.hpp"
#include "core/base/string_utility.hpp"

namespace fixed_format_io {

// ---------------------------------------------------------------- input

bool parse_integer(std::string_view t, std::int64_t& value) {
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
    value = neg ? static_cast<std::int64_t>(~mag + 1) : static_cast<std::int64_t>(mag);
    return true;
}

namespace {

locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A token in quotation marks for a message: enough of it to find it in its
// file (a record may be a whole file long).
std::string in_quotes(std::string_view token) {
    constexpr std::size_t shown = 40;
    std::string out(1, '"');
    out.append(token.substr(0, shown));
    if (token.size() > shown) out += "...";
    out += '"';
    return out;
}

}  // namespace

bool parse_real(std::string_view t, double& value) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    // from_chars takes no "+" sign.
    std::string text(t.substr(t.front() == '+' ? 1 : 0, t.front() == '+' ? i - 1 : i));
    if (i < t.size()) {
        const char c = t[i];
        const bool letter = c == 'e' || c == 'E' || c == 'd' || c == 'D';
        if (!letter && c != '+' && c != '-') return false;
        if (letter) ++i;
        const std::size_t sign = i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t first = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        if (i == first || i != t.size()) return false;
        // Without a letter only the solver's own Ew.d form of an exponent
        // beyond 99 (0.1000000000+100): a sign and exactly three digits.
        if (!letter && i - first != 3) return false;
        text += 'e';
        text += t.substr(sign);
    }
    double v = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ptr != text.data() + text.size()) return false;
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow alike; the C reading tells
        // them apart: an underflow is a tiny number or zero, an overflow no
        // number a file can mean.
        v = ::strtod_l(text.c_str(), nullptr, c_locale());
        if (!std::isfinite(v)) return false;
    } else if (res.ec != std::errc()) {
        return false;
    }
    value = v;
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

// One list-directed read statement over a record source.
class Statement {
public:
    Statement(RecordSource& src, std::string& message) : src_(src), message_(message) {}

    ReadStatus run(std::initializer_list<Target> targets) {
        if (!src_.next(rec_)) return eof();
        std::size_t item = 0;
        for (const Target& t : targets) {
            ++item;
            if (repeat_ == 0) {
                const ReadStatus s = next_value(t, item);
                if (s != ReadStatus::ok) return s;
                if (ended_) {
                    if (unread_ == 0) unread_ = item;
                    return ReadStatus::ok;
                }
            }
            --repeat_;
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
        while (true) {
            skip_blanks();
            if (pos_ < rec_.size()) {
                // The end of a record separates like a blank: a comma after it
                // still belongs to that separator unless one was already read.
                // So does every further comma alone on its record.
                if (rec_[pos_] != ',' || separator_ != Separator::open) break;
                ++pos_;
                skip_blanks();
                if (pos_ < rec_.size()) separator_ = Separator::comma;
                continue;
            }
            if (!src_.next(rec_)) return eof();
            pos_ = 0;
            if (separator_ == Separator::start) separator_ = Separator::open;
        }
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
        if (p > pos_ && p < rec_.size() && rec_[p] == '*') {
            std::int64_t r = 0;
            if (!parse_integer(std::string_view(rec_).substr(pos_, p - pos_), r) || r <= 0 || r > 1000000000) {
                message_ = "Zero repeat count in item " + std::to_string(item) + " of list input";
                return ReadStatus::bad_value;
            }
            repeat_ = static_cast<int>(r);
            pos_ = p + 1;
            if (ends_value(pos_)) {
                null_ = true;
                finish_value();
                return ReadStatus::ok;
            }
        }
        token_.clear();
        const char c = rec_[pos_];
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
            while (!ends_value(pos_)) token_ += rec_[pos_++];
        }
        finish_value();
        return ReadStatus::ok;
    }

    // Consumes the separator after a value: blanks and at most one comma.
    // Without a comma the separator stays open (a comma may still follow at
    // the start of a later record).
    void finish_value() {
        skip_blanks();
        if (pos_ < rec_.size() && rec_[pos_] == ',') {
            ++pos_;
            separator_ = Separator::comma;
        } else {
            separator_ = Separator::open;
        }
    }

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
                    message_ = "Bad integer for item " + std::to_string(item) + " in list input: " + in_quotes(token_) +
                               " is not a whole number";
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
                    message_ = "Bad real number in item " + std::to_string(item) +
                               " of list input: " + in_quotes(token_) + " is not a finite number";
                    return false;
                }
                *static_cast<double*>(t.pointer()) = v;
                return true;
            }
            case Target::Kind::text:
                *static_cast<std::string*>(t.pointer()) = token_;
                return true;
        }
        return false;
    }

    // Blanks: ASCII and Unicode white space (string_utility::white_space_length).
    void skip_blanks() {
        while (const std::size_t n = string_utility::white_space_length(rec_, pos_)) pos_ += n;
    }
    bool ends_value(std::size_t p) const {
        return p >= rec_.size() || rec_[p] == ',' || rec_[p] == '/' || string_utility::white_space_length(rec_, p) != 0;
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

ReadStatus ListReader::read(std::initializer_list<Target> targets) {
    message_.clear();
    StreamSource src(in_, records_);
    Statement statement(src, message_);
    const ReadStatus s = statement.run(targets);
    unread_ = statement.unread();
    return s;
}

ReadStatus ListReader::read_number(double& value) {
    message_.clear();
    unread_ = 0;
    std::string record;
    if (!read_record(record)) {
        message_ = "End of file";
        return ReadStatus::end_of_file;
    }
    const std::string_view text = string_utility::trim_white_space(record);
    if (!parse_real(text, value)) {
        message_ = in_quotes(text) + " is not one number";
        return ReadStatus::bad_value;
    }
    return ReadStatus::ok;
}

InputFile::InputFile(const std::string& name) : name_(name) {
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) fatal_stop("File does not exist: " + name);
    // A folder, a FIFO (whose open blocks) or a device is no input file.
    if (!solver_files::is_regular_file(name)) fatal_stop("Error opening file: " + name);
    auto file = std::make_unique<std::ifstream>(name);
    if (!file->is_open()) fatal_stop("Error opening file: " + name);
    in_ = std::move(file);
    reader_ = std::make_unique<ListReader>(*in_);
}

InputFile::~InputFile() = default;

std::string InputFile::record() {
    std::string line;
    if (!reader_->read_record(line)) fail("End of file");
    return line;
}

void InputFile::read(std::initializer_list<Target> targets) { checked(reader_->read(targets), "End of file"); }

void InputFile::read_row(std::initializer_list<Target> targets, std::int64_t row, std::int64_t count,
                         std::size_t count_line, std::string_view what) {
    checked(reader_->read(targets), "End of file: line " + std::to_string(count_line) + " announces " +
                                        std::to_string(count) + " " + std::string(what) + ", the file holds " +
                                        std::to_string(row - 1));
}

std::vector<std::array<double, 2>> InputFile::read_pairs(
    std::int64_t count, std::size_t count_line, std::string_view what,
    const std::function<std::optional<std::string>(double value, int column)>& fault) {
    std::vector<std::array<double, 2>> rows;
    for (std::int64_t k = 1; k <= count; ++k) {
        std::array<double, 2> row{};
        read_row({row[0], row[1]}, k, count, count_line, what);
        for (int column = 1; column <= 2; ++column)
            if (const auto reason = fault(row[static_cast<std::size_t>(column - 1)], column)) fail(*reason);
        rows.push_back(row);
    }
    return rows;
}

void InputFile::checked(ReadStatus status, const std::string& end_of_file) const {
    if (status == ReadStatus::end_of_file) fail(end_of_file);
    if (status != ReadStatus::ok) fail(reader_->message());
    // An empty value or a slash would leave a table entry at whatever it held.
    if (reader_->unread() != 0) fail("No value for item " + std::to_string(reader_->unread()) + " of list input");
}

void InputFile::fail(const std::string& reason) const {
    fatal_stop("Error reading " + name_ + " at line " + std::to_string(reader_->record_number()) + ": " + reason);
}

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

}  // namespace fixed_format_io
