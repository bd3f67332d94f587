/*
 * Converts a NativeEvent to and from one line of JSON text: line() writes it through to_json and
 * parse() reads it back through from_json. Only the type is always written; each optional field
 * appears only when set, and a non-finite rms is dropped. Reading checks each field's JSON type
 * and refuses the event on the first mismatch.
 */
#include "orvel/NativeEvent.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "JsonFields.hpp"

namespace orvel {

namespace {

// An absent key gives no value; a non-integer or an unsigned value above INT64_MAX is refused
// instead of wrapping, so 9223372036854775808 fails while 9223372036854775807 is kept.
std::optional<std::int64_t> optionalInteger64(const nlohmann::json& j, const char* key) {
    const nlohmann::json* v = json_fields::optionalField(j, key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) {
        json_fields::fail(*v, "type must be an integer, but is " + std::string(v->type_name()));
    }
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        json_fields::fail(*v, "integer out of range");
    }
    return v->get<std::int64_t>();
}

template <class T>
std::optional<T> optionalRecord(const nlohmann::json& j, const char* key) {
    if (const nlohmann::json* v = json_fields::optionalField(j, key)) return v->get<T>();
    return std::nullopt;
}

}  // namespace

// A message may quote bytes that are not UTF-8 (a file name, a refused
// request); they are replaced, so that every event can be written and read.
std::string NativeEvent::line() const {
    // An indent of -1 gives compact output with no line breaks, so each event takes exactly one
    // line ending in the appended newline.
    return nlohmann::json(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

NativeEvent NativeEvent::parse(std::string_view text) { return nlohmann::json::parse(text).get<NativeEvent>(); }

void to_json(nlohmann::json& j, const NativeEvent& e) {
    j = nlohmann::json{{"type", e.type}};
    if (e.stage) j["stage"] = *e.stage;
    if (e.iteration) j["iteration"] = *e.iteration;
    // JSON has no form for a non-finite number.
    if (e.rms && std::isfinite(*e.rms)) j["rms"] = *e.rms;
    if (e.message) j["message"] = *e.message;
    if (e.previewInputs) j["previewInputs"] = *e.previewInputs;
    if (e.previewModel) j["previewModel"] = *e.previewModel;
    if (e.previewResponses) j["previewResponses"] = *e.previewResponses;
    if (e.previewReferenceModel) j["previewReferenceModel"] = *e.previewReferenceModel;
}

void from_json(const nlohmann::json& j, NativeEvent& e) {
    using namespace json_fields;
    if (!j.is_object()) fail(j, "type must be object, but is " + std::string(j.type_name()));
    // Everything is read into out first, so an exception leaves e untouched.
    NativeEvent out(string(j.at("type")));
    out.stage = optionalInteger64(j, "stage");
    out.iteration = optionalInteger64(j, "iteration");
    out.rms = optionalNumber(j, "rms");
    if (const nlohmann::json* m = optionalField(j, "message")) out.message = string(*m);
    out.previewInputs = optionalRecord<std::vector<Survey>>(j, "previewInputs");
    out.previewModel = optionalRecord<ResistivityModel>(j, "previewModel");
    out.previewResponses = optionalRecord<std::vector<Survey>>(j, "previewResponses");
    out.previewReferenceModel = optionalRecord<ResistivityModel>(j, "previewReferenceModel");
    // Assigned only after every field has been read.
    e = std::move(out);
}

}  // namespace orvel
