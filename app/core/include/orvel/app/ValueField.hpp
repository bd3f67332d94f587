#pragma once

#include <functional>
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

}  // namespace orvel::app
