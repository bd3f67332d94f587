// Makes the example survey: a Wenner-Schlumberger line of 32 electrodes
// over a 100 ohm-m ground holding a conductive and a resistive block. The
// apparent resistances come from the solver's forward calculation, run through
// the worker like any calculation, plus 2 % Gaussian noise from a fixed seed,
// so the files can be made again bit for bit.
//
// Usage: orvel-make-synthetic <orvelert-worker> <output folder>
// Writes <output folder>/synthetic-line.kpr (the noisy survey) and
// <output folder>/synthetic-model.m2d (the model it was computed on).

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <random>

#include "ForwardGrid.hpp"
#include "orvel/SolverPass.hpp"
#include "orvel/Text.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int electrodes = 32;
constexpr double spacing = 2.0;
constexpr double noisePercent = 2.0;
constexpr std::uint32_t seed = 20261214;

orvel::Survey survey() {
    std::vector<orvel::Point> points;
    for (int e = 0; e < electrodes; ++e) points.push_back({spacing * e, 0.0});
    orvel::Survey s("synthetic line", spacing, orvel::ArrayCode::wennerSchlumberger, points, points, {});
    // C1, P1, P2, C2 at c, c + n a, c + (n + 1) a, c + (2 n + 1) a (electrode spacings).
    for (const auto& [a, levels] : {std::pair{1, 6}, std::pair{2, 4}, std::pair{3, 3}}) {
        for (int n = 1; n <= levels; ++n) {
            for (int c = 0; c + (2 * n + 1) * a < electrodes; ++c) {
                const std::vector<int> idx{c, c + (2 * n + 1) * a, c + n * a, c + (n + 1) * a};
                s.measurements.emplace_back(idx, 1.0, 0.0);
            }
        }
    }
    return s;
}

// Ground resistivity at the centre (x, z) of a cell.
double resistivity(double x, double z) {
    if (x > 18 && x < 28 && z > 2 && z < 7) return 20.0;
    if (x > 38 && x < 48 && z > 1 && z < 4) return 500.0;
    return 100.0;
}

orvel::ResistivityModel model() {
    return examples::forwardModel(0.0, (electrodes - 1) * spacing, spacing / 4, resistivity);
}

// Standard normal numbers by Box-Muller on the 32-bit Mersenne twister, whose
// sequence the C++ standard fixes (std::normal_distribution's is not).
class Noise {
public:
    double next() {
        const double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967296.0;
        const double u2 = static_cast<double>(engine_()) / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::mt19937 engine_{seed};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: orvel-make-synthetic <orvelert-worker> <output folder>\n";
        return 2;
    }
    try {
        const fs::path output = fs::absolute(argv[2]);
        const fs::path staging = output / ".make-synthetic";
        fs::remove_all(staging);
        fs::create_directories(staging);

        orvel::PassContext context;
        context.stagingFolder = staging;
        context.baseOptions = context.settings.arguments();
        context.worker = fs::absolute(argv[1]);
        context.cancellation = std::make_shared<orvel::Cancellation>();
        context.event = [](const orvel::NativeEvent& e) {
            if (e.message) std::cout << e.message.value() << '\n';
        };
        const orvel::SolverPass pass(context);

        const fs::path modelFile = output / "synthetic-model.m2d";
        model().write(modelFile);
        const std::vector<fs::path> inputs = pass.write({survey()}, "geometry", false);
        const orvel::WorkflowResult result = pass.solve(inputs, "forward", {"-m", modelFile.string()}, true);

        orvel::Survey line = orvel::Survey::read(result.responses.front(), noisePercent);
        line.name = "synthetic line";
        Noise noise;
        for (orvel::Measurement& m : line.measurements) {
            m.resistance *= 1.0 + noisePercent / 100.0 * noise.next();
            m.error = std::fabs(m.resistance) * noisePercent / 100.0;
        }
        line.writeKPR(output / "synthetic-line.kpr");
        // The forward calculation stored its misfit against the placeholder
        // data in the model file; keep the model clean.
        model().write(modelFile);
        fs::remove_all(staging);
        std::cout << "wrote " << (output / "synthetic-line.kpr").string() << " (" << line.measurements.size()
                  << " measurements) and " << modelFile.string() << '\n';
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
