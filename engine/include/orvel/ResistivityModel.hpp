#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvel {

// A rectilinear two-dimensional resistivity model.
struct ResistivityModel {
    // nx + 1 horizontal node positions, metres.
    std::vector<double> x;
    // nz + 1 node depths, metres, increasing downward.
    std::vector<double> z;
    // nx * nz cell resistivities, column by column: cell (i, k) is rho[i * nz + k].
    std::vector<double> rho;
    // RMS misfit of the calculation that produced the model.
    std::optional<double> rms;

    ResistivityModel() = default;
    ResistivityModel(std::vector<double> x, std::vector<double> z, std::vector<double> rho,
                     std::optional<double> rms = std::nullopt)
        : x(std::move(x)), z(std::move(z)), rho(std::move(rho)), rms(rms) {}

    // Cell counts: node counts minus one (-1 for no nodes).
    int nx() const { return static_cast<int>(x.size()) - 1; }
    int nz() const { return static_cast<int>(z.size()) - 1; }

    // Model text file ("m2d").
    static ResistivityModel read(const std::filesystem::path& path);
    void write(const std::filesystem::path& path) const;

    // Log-resistivity average of two models on one grid, each weighted by one
    // minus its RMS; the result keeps a's nodes and RMS.
    static ResistivityModel combinePCI(const ResistivityModel& a, const ResistivityModel& b);

    bool operator==(const ResistivityModel&) const = default;
};

void to_json(nlohmann::json& j, const ResistivityModel& model);
void from_json(const nlohmann::json& j, ResistivityModel& model);

}  // namespace orvel
