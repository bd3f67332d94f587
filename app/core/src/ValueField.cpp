/*
 * Keeps the text state of numeric input fields, and fieldText formats doubles for them. Each state
 * keeps text_ as typed while its field has focus, and boundChanged leaves that text alone during
 * focus. Losing focus through focusChanged(false) either stores the text through the binding or
 * puts the bound value back. RatioFieldState also stores valid text on every keystroke.
 * AutoValueFieldState takes "auto" to ask for an automatic value. NumberFieldState keeps a refusal
 * message when the binding rejects the text.
 */
#include "orvel/app/ValueField.hpp"

#include <charconv>
#include <cmath>

#include "orvel/Text.hpp"
#include "orvel/app/AppModel.hpp"
#include "orvel/app/SettingsSheet.hpp"

namespace orvel::app {

namespace {

// Beyond what the bound type holds, at either end.
constexpr const char* outsideRange = "Outside the range of this field";

// Compares after text::trim with ASCII letters lowered, so "Auto" and "AUTO" also match.
bool isAuto(const std::string& text) {
    std::string t = text::trim(text);
    for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return t == "auto";
}

}  // namespace

std::string fieldText(double value) {
    // Values of up to six significant digits read exactly as stored; anything
    // longer is mostly the residue of arithmetic on binary fractions (10.51
    // computed as 10.510000000000002) and shows rounded to six digits.
    const std::string exact = text::shortest(value);
    // Whole and non-finite values skip rounding.
    if (!std::isfinite(value) || value == std::trunc(value)) return exact;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6).ptr;
    std::string rounded(buffer, end);
    // If the six-digit form reads back as the same double, the shortest exact form is shown
    // instead. Example: 1.5 gives "1.5" both ways. 10.510000000000002 rounds to "10.51", which
    // reads back differently, so the rounded text is used.
    if (text::parseNumber(rounded) == value) return exact;
    // Rounding can drop the fraction: 123456.7 becomes "123457", shown as "123457.0" so it does
    // not read as a whole number.
    if (rounded.find_first_of(".e") == std::string::npos) rounded += ".0";
    return rounded;
}

// Refuses unparseable text, NaN, infinities, zero and negative numbers.
std::optional<double> positiveNumber(const std::string& text) {
    const std::optional<double> value = text::parseNumber(text);
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

RatioFieldState::RatioFieldState(Binding binding, std::function<void(const std::string&)> report)
    : binding_(std::move(binding)), report_(std::move(report)), text_(stateText()) {}

std::string RatioFieldState::stateText() const { return binding_.automatic() ? "auto" : fieldText(binding_.value()); }

// Valid text is stored at once while typing. Invalid text stays in text_ with no report until
// focus leaves.
void RatioFieldState::edited(const std::string& text) {
    text_ = text;
    if (isAuto(text)) {
        binding_.set(std::nullopt, true);
    } else if (const auto value = positiveNumber(text)) {
        binding_.set(*value, false);
    }
}

void RatioFieldState::boundChanged() {
    // While focused, the user's text is not overwritten by the bound value.
    if (!focused_) text_ = stateText();
}

void RatioFieldState::focusChanged(bool focused) {
    focused_ = focused;
    if (focused) return;
    const std::string trimmed = text::trim(text_);
    // Text the user left as shown keeps the stored value exactly.
    if (trimmed == stateText()) {
        text_ = stateText();
    } else if (isAuto(trimmed)) {
        binding_.set(std::nullopt, true);
        text_ = "auto";
    } else if (const auto value = positiveNumber(trimmed)) {
        binding_.set(*value, false);
        text_ = fieldText(*value);
    } else {
        // Invalid text is reported once and replaced by the stored state.
        report_("Figure ratio must be 'auto' or a positive number.");
        text_ = stateText();
    }
}

AutoValueFieldState::AutoValueFieldState(Binding binding, std::function<void(const std::string&)> report)
    : binding_(std::move(binding)), report_(std::move(report)), text_(fieldText(binding_.value())) {}

void AutoValueFieldState::boundChanged() {
    if (!focused_) text_ = fieldText(binding_.value());
}

void AutoValueFieldState::focusChanged(bool focused) {
    focused_ = focused;
    if (!focused) commit();
}

// "auto" only displays what binding_.reset returns; this branch does not call set. With no reset,
// or an absent or non-finite result, the message is reported and the stored value shows again.
void AutoValueFieldState::commit() {
    const std::string trimmed = text::trim(text_);
    // Text the user left as shown keeps the stored value exactly.
    if (trimmed == fieldText(binding_.value())) {
        text_ = trimmed;
    } else if (isAuto(trimmed)) {
        const std::optional<double> automatic = binding_.reset ? binding_.reset() : std::nullopt;
        if (automatic && std::isfinite(*automatic)) {
            text_ = fieldText(*automatic);
        } else {
            report_("Automatic value is unavailable until the corresponding data or model is loaded.");
            text_ = fieldText(binding_.value());
        }
    } else if (const auto value = positiveNumber(trimmed)) {
        binding_.set(*value);
        text_ = fieldText(*value);
    } else {
        report_("Enter 'auto' or a positive finite number.");
        text_ = fieldText(binding_.value());
    }
}

// Shows the bound value through fieldText. store returns a refusal reason, or nullopt after
// calling set. It refuses text that does not parse, and non-finite numbers as outside the range.
NumberFieldState::Binding NumberFieldState::decimal(std::function<double()> get, std::function<void(double)> set) {
    return {[get] { return fieldText(get()); },
            [set](const std::string& text) -> std::optional<std::string> {
                const std::optional<double> value = text::parseNumber(text);
                if (!value) return "Not a number";
                if (!std::isfinite(*value)) return outsideRange;
                set(*value);
                return std::nullopt;
            }};
}

// Whole-number syntax is checked first, so "1.0" is "Not a whole number". A value beyond int64 or
// outside [minimum, maximum] is outsideRange. Example: "12" with maximum 10 is outsideRange.
NumberFieldState::Binding NumberFieldState::integer(std::function<std::int64_t()> get,
                                                    std::function<void(std::int64_t)> set, std::int64_t minimum,
                                                    std::int64_t maximum) {
    return {[get] { return std::to_string(get()); },
            [set, minimum, maximum](const std::string& text) -> std::optional<std::string> {
                if (!SettingsSheet::isWholeNumberText(text)) return "Not a whole number";
                const std::optional<std::int64_t> value = SettingsSheet::integerFromText(text);
                if (!value || *value < minimum || *value > maximum) return outsideRange;
                set(*value);
                return std::nullopt;
            }};
}

NumberFieldState::NumberFieldState(Binding binding) : binding_(std::move(binding)) { showBound(); }

// Puts the bound text on display and clears any refusal and the edited flag.
void NumberFieldState::showBound() {
    lastShown_ = binding_.shown();
    text_ = lastShown_;
    refusal_.reset();
    edited_ = false;
}

void NumberFieldState::edited(const std::string& text) {
    text_ = text;
    edited_ = true;
}

void NumberFieldState::boundChanged() {
    // Compares the shown text, not the number, so changes too small to show are ignored.
    if (binding_.shown() == lastShown_) return;
    if (focused_) {
        // While focused, only the remembered text moves. The field keeps what the user sees until
        // commit.
        lastShown_ = binding_.shown();
    } else {
        showBound();
    }
}

void NumberFieldState::focusChanged(bool focused) {
    focused_ = focused;
    if (!focused) commit();
}

void NumberFieldState::commit() {
    if (!edited_) {
        // A value that changed while the field had the focus shows now.
        if (!focused_ && text_ != binding_.shown()) showBound();
        return;
    }
    // Text the user left as shown keeps the stored value exactly.
    if (text_ == binding_.shown()) {
        showBound();
        return;
    }
    // On refusal, text_ and edited_ are kept, so the typed text stays and the next commit tries it
    // again. Example: "abc" over a bound 3 leaves refusal_ "Not a number; the value stays 3.".
    if (const std::optional<std::string> reason = binding_.store(text_)) {
        refusal_ = *reason + "; the value stays " + binding_.shown() + ".";
    } else {
        showBound();
    }
}

}  // namespace orvel::app
