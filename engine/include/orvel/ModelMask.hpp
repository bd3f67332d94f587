#pragma once

#include <filesystem>
#include <vector>

namespace orvel {

// The sensitivity mask of a model grid, as the solver writes it ("Jk_Homo.mask").
// Only read() builds one; its fields cannot be changed afterwards.
class ModelMask {
public:
    // Reads a mask file. Cells the solver wrote as not-a-number hold 0.
    static ModelMask read(const std::filesystem::path& location);

    // The nx + 1 horizontal node positions, metres.
    const std::vector<double>& x() const noexcept { return x_; }
    // The nz + 1 node depths, metres.
    const std::vector<double>& z() const noexcept { return z_; }
    // The nx × nz cell values, column by column: for each x cell from the left,
    // its z cells from the top.
    const std::vector<double>& values() const noexcept { return values_; }

private:
    ModelMask(std::vector<double> x, std::vector<double> z, std::vector<double> values)
        : x_(std::move(x)), z_(std::move(z)), values_(std::move(values)) {}

    std::vector<double> x_;
    std::vector<double> z_;
    std::vector<double> values_;
};

}  // namespace orvel
