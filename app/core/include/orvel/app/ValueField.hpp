#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace orvel::app {

// The numbers of the value fields as a person writes them: the shortest
// decimal form that reads back as the value when that has at most six
// significant digits (whole numbers keep ".0"), else the value rounded to six
// significant digits. Read with the strict whole-text conversion; a field whose
// text is left as shown keeps the stored value.
std::string fieldText(double value);
// A finite number greater than zero, else none.
std::optional<double> positiveNumber(const std::string& text);

// The text and focus of a figure-ratio field bound to a ratio and its
// automatic flag ("auto"). The toolkit forwards edits, focus changes and
// changes of the bound values; it shows `text`.
class RatioFieldState {
public:
    struct Binding {
        std::function<double()> value;
        std::function<bool()> automatic;
        // Stores the ratio and the flag together.
        std::function<void(std::optional<double> value, bool automatic)> set;
    };

    RatioFieldState(Binding binding, std::function<void(const std::string&)> report);

    const std::string& text() const { return text_; }
    bool focused() const { return focused_; }

    // Every edit while typing: "auto" sets the flag, a positive number the ratio.
    void edited(const std::string& text);
    // The bound ratio or flag changed elsewhere: the text follows without focus.
    void boundChanged();
    void focusChanged(bool focused);

private:
    std::string stateText() const;

    Binding binding_;
    std::function<void(const std::string&)> report_;
    std::string text_;
    bool focused_ = false;
};

// The text and focus of a value field whose "auto" asks a reset operation for
// the automatic value (which the operation stores itself).
class AutoValueFieldState {
public:
    struct Binding {
        std::function<double()> value;
        std::function<void(double)> set;
        std::function<std::optional<double>()> reset;
    };

    AutoValueFieldState(Binding binding, std::function<void(const std::string&)> report);

    const std::string& text() const { return text_; }
    bool focused() const { return focused_; }

    void edited(const std::string& text) { text_ = text; }
    void boundChanged();
    void focusChanged(bool focused);
    // Return in the field, or the focus leaving it.
    void commit();

private:
    Binding binding_;
    std::function<void(const std::string&)> report_;
    std::string text_;
    bool focused_ = false;
};

// The text of a number field of a form or panel, bound to a decimal or a
// whole-number value. The value changes only when an edited text is committed
// (Return, or the focus leaving the field) and reads whole as a value of the
// field's kind: no keystroke is taken on its own, so no prefix of what the user
// types is ever stored. Any other text stays in the field as typed, with the
// reason in `refusal`, while the value keeps what it held.
class NumberFieldState {
public:
    struct Binding {
        // The bound value as the field shows it.
        std::function<std::string()> shown;
        // Reads a committed text: stores its value and returns none, or
        // stores nothing and returns why the text was not taken.
        std::function<std::optional<std::string>(const std::string&)> store;
    };
    // Any finite number.
    static Binding decimal(std::function<double()> get, std::function<void(double)> set);
    // A whole number from minimum to maximum: the values the bound type holds.
    static Binding integer(std::function<std::int64_t()> get, std::function<void(std::int64_t)> set,
                           std::int64_t minimum, std::int64_t maximum);
    template <class Int>
    static Binding integer(std::function<Int()> get, std::function<void(Int)> set) {
        return integer([get] { return static_cast<std::int64_t>(get()); },
                       [set](std::int64_t v) { set(static_cast<Int>(v)); }, std::numeric_limits<Int>::min(),
                       std::numeric_limits<Int>::max());
    }

    explicit NumberFieldState(Binding binding);

    const std::string& text() const { return text_; }
    // The bound value's text: what the field shows when it holds no entry.
    std::string shown() const { return binding_.shown(); }
    // Why the committed text was not taken, and that the value stayed.
    const std::optional<std::string>& refusal() const { return refusal_; }

    void edited(const std::string& text);
    // The bound value changed: an unfocused field shows it, replacing any
    // entry that was not taken; a change that leaves the shown text as it was
    // (any change elsewhere in the state) keeps the entry.
    void boundChanged();
    void focusChanged(bool focused);
    // Return in the field, or the focus leaving it.
    void commit();

private:
    void showBound();

    Binding binding_;
    std::string text_;
    std::string lastShown_;
    std::optional<std::string> refusal_;
    bool edited_ = false;
    bool focused_ = false;
};

}  // namespace orvel::app
