// Module fixed_format_io, input: list-directed reading.

#include "core/base/fixed_format_io.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "core/base/fatal.hpp"
#include "core/base/solver_files.hpp"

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

bool parse_real(std::string_view t, double& value) {
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    const std::string_view rest = t.substr(i);
    if (iequal(rest, "inf") || iequal(rest, "infinity")) {
        value = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (iequal(rest, "nan") || (rest.size() >= 5 && iequal(rest.substr(0, 4), "nan(") && rest.back() == ')')) {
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

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool ends_value(char c) { return blank(c) || c == ',' || c == '/'; }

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
            if (pos_ >= rec_.size() || ends_value(rec_[pos_])) {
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
    const std::size_t first = record.find_first_not_of(" \t");
    const std::size_t last = record.find_last_not_of(" \t");
    const std::string_view text =
        first == std::string::npos ? std::string_view() : std::string_view(record).substr(first, last - first + 1);
    if (!parse_real(text, value)) {
        // Enough of the text to find it; a record may be a whole file long.
        constexpr std::size_t shown = 40;
        const std::string quoted = text.size() > shown ? std::string(text.substr(0, shown)) + "..." : std::string(text);
        message_ = "\"" + quoted + "\" is not one number";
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

void InputFile::read(std::initializer_list<Target> targets) {
    if (reader_->read(targets) != ReadStatus::ok) fail(reader_->message());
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
