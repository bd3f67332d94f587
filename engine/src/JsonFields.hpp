#pragma once

// Strict field access for the JSON forms of the engine records: a missing
// required key, a value of the wrong kind or a number that does not fit fails
// with nlohmann's own exceptions, never with a silently converted value.

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvel::json_fields {

using nlohmann::json;

[[noreturn]] inline void fail(const json& j, const std::string& what) { throw json::type_error::create(302, what, &j); }

inline double number(const json& j) {
    if (!j.is_number()) fail(j, "type must be number, but is " + std::string(j.type_name()));
    return j.get<double>();
}

inline int integer(const json& j) {
    if (j.is_number_integer()) {
        const auto v = j.get<long long>();
        if (j.is_number_unsigned() &&
            j.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<int>::max())) {
            fail(j, "integer out of range");
        }
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) fail(j, "integer out of range");
        return static_cast<int>(v);
    }
    if (j.is_number_float()) {
        const double v = j.get<double>();
        if (v == std::trunc(v) && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
            return static_cast<int>(v);
        }
    }
    fail(j, "type must be an integer, but is " + std::string(j.type_name()));
}

inline bool boolean(const json& j) {
    if (!j.is_boolean()) fail(j, "type must be boolean, but is " + std::string(j.type_name()));
    return j.get<bool>();
}

inline std::string string(const json& j) {
    if (!j.is_string()) fail(j, "type must be string, but is " + std::string(j.type_name()));
    return j.get<std::string>();
}

// A key that may be missing; null counts as missing.
inline const json* optionalField(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

inline std::optional<double> optionalNumber(const json& j, const char* key) {
    if (const json* v = optionalField(j, key)) return number(*v);
    return std::nullopt;
}

inline std::optional<bool> optionalBoolean(const json& j, const char* key) {
    if (const json* v = optionalField(j, key)) return boolean(*v);
    return std::nullopt;
}

inline std::vector<double> numbers(const json& j) {
    if (!j.is_array()) fail(j, "type must be array, but is " + std::string(j.type_name()));
    std::vector<double> out;
    out.reserve(j.size());
    for (const auto& v : j) out.push_back(number(v));
    return out;
}

}  // namespace orvel::json_fields
