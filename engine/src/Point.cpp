#include "orvel/Point.hpp"

#include <bit>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "JsonFields.hpp"

namespace orvel {

namespace {

std::uint64_t bitsOf(double v) noexcept {
    // Both zeros compare equal, so they must hash alike.
    return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v);
}

}  // namespace

std::size_t hashValue(const Point& point) noexcept {
    // Feed x then z through a 64-bit mix (splitmix64 finaliser) so that
    // neighbouring grid positions spread over the buckets.
    auto mix = [](std::uint64_t h) {
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBULL;
        h ^= h >> 31;
        return h;
    };
    std::uint64_t h = mix(bitsOf(point.x) + 0x9E3779B97F4A7C15ULL);
    h = mix(h ^ (bitsOf(point.z) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2)));
    return static_cast<std::size_t>(h);
}

void to_json(nlohmann::json& j, const Point& point) { j = nlohmann::json{{"x", point.x}, {"z", point.z}}; }

void from_json(const nlohmann::json& j, Point& point) {
    point.x = json_fields::number(j.at("x"));
    point.z = json_fields::number(j.at("z"));
}

}  // namespace orvel
