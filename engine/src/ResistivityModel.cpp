#include "orvel/ResistivityModel.hpp"

#include <nlohmann/json.hpp>

#include "JsonFields.hpp"

namespace orvel {

void to_json(nlohmann::json& j, const ResistivityModel& model) {
    j = nlohmann::json{{"x", model.x}, {"z", model.z}, {"rho", model.rho}};
    if (model.rms) j["rms"] = *model.rms;
}

void from_json(const nlohmann::json& j, ResistivityModel& model) {
    using namespace json_fields;
    ResistivityModel out;
    out.x = numbers(j.at("x"));
    out.z = numbers(j.at("z"));
    out.rho = numbers(j.at("rho"));
    out.rms = optionalNumber(j, "rms");
    model = std::move(out);
}

}  // namespace orvel
