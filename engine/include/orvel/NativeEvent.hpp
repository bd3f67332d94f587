#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvel/ResistivityModel.hpp"
#include "orvel/Survey.hpp"

namespace orvel {

// One report of a running calculation. "progress", "result" and "error" come
// from the worker; "log" and "output" are made inside the application, which
// alone fills the preview fields.
struct NativeEvent {
    std::string type;
    std::optional<std::int64_t> stage;      // 0 start, 1 initial misfit, 2 iteration, 3 end
    std::optional<std::int64_t> iteration;  // of a progress report; final iteration of a result
    std::optional<double> rms;
    std::optional<std::string> message;
    std::optional<std::vector<Survey>> previewInputs;
    std::optional<ResistivityModel> previewModel;
    std::optional<std::vector<Survey>> previewResponses;
    std::optional<ResistivityModel> previewReferenceModel;

    NativeEvent() = default;
    explicit NativeEvent(std::string type, std::optional<std::int64_t> stage = std::nullopt,
                         std::optional<std::int64_t> iteration = std::nullopt, std::optional<double> rms = std::nullopt,
                         std::optional<std::string> message = std::nullopt)
        : type(std::move(type)), stage(stage), iteration(iteration), rms(rms), message(std::move(message)) {}

    // A "log" or "output" event carrying only a message.
    static NativeEvent withMessage(std::string type, std::string message) {
        return NativeEvent(std::move(type), std::nullopt, std::nullopt, std::nullopt, std::move(message));
    }

    // Compact JSON object followed by one line feed: one line of the pipe.
    std::string line() const;
    // Reads one event from the JSON text of a line (without its line feed).
    // Fails with nlohmann's exceptions when the text is no event.
    static NativeEvent parse(std::string_view text);

    bool operator==(const NativeEvent&) const = default;
};

// JSON form: "type" always; every other key only when present ("rms" only when
// finite). Reading requires "type" and ignores unknown keys.
void to_json(nlohmann::json& j, const NativeEvent& event);
void from_json(const nlohmann::json& j, NativeEvent& event);

}  // namespace orvel
