// A stand-in for orvelert-worker in the workflow tests: it reads the request
// like the real worker and writes the files a solver run of that request
// leaves behind, without solving anything. Inversion models are uniform on a
// small fixed grid; responses are copies of the inputs.
//
// The environment variable ORVEL_FAKE_PLAN may name a JSON file whose object
// maps pass names (the run folder's name) or "*" to what that pass does:
//   "iteration": final iteration (default 2)    "rms": misfit (default 0.5)
//   "rho": model resistivity (default 100)      "noLambda": write no ".lr"
//   "noResponse": write no response             "fail": an error message
//   "noRms": models without a misfit
//   "hang": seconds to wait, ignoring SIGTERM, before going on
// Every pass appends its name to the file named by ORVEL_FAKE_TRACE, if set.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "orvel/NativeEvent.hpp"
#include "orvel/NativeRequest.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvel/Text.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string optionValue(const std::vector<std::string>& args, const std::string& option) {
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == option) return args[i + 1];
    }
    return "";
}

std::string lowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The data files of "-d": a list file ("File: n" and n paths) or one file.
std::vector<fs::path> dataFiles(const fs::path& data) {
    const std::vector<std::string> lines = orvel::text::splitLines(orvel::text::readFile(data));
    if (lines.empty() || lines[0].rfind("File: ", 0) != 0) return {data};
    const int count = std::stoi(lines[0].substr(6));
    return std::vector<fs::path>(lines.begin() + 1, lines.begin() + 1 + count);
}

json planFor(const std::string& pass) {
    const char* file = std::getenv("ORVEL_FAKE_PLAN");
    if (!file) return json::object();
    const json plan = json::parse(orvel::text::readFile(file));
    if (plan.contains(pass)) return plan[pass];
    if (plan.contains("*")) return plan["*"];
    return json::object();
}

void emit(const orvel::NativeEvent& event) { std::cout << event.line() << std::flush; }

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const orvel::NativeRequest request = json::parse(input).get<orvel::NativeRequest>();
    const std::string pass = fs::path(request.workDirectory).filename().string();
    if (const char* trace = std::getenv("ORVEL_FAKE_TRACE")) {
        std::ofstream(trace, std::ios::app) << pass << "\n";
    }
    const json plan = planFor(pass);
    std::cerr << "! fake worker: " << pass << std::endl;
    // A hanging pass ignores SIGTERM from before it reports its start, so a
    // cancel that follows the report always finds it deaf.
    if (plan.contains("hang")) std::signal(SIGTERM, SIG_IGN);
    // Written before the start is reported, so a test that has seen the
    // report finds the file complete.
    std::ofstream("worker.pid") << ::getpid() << "\n";
    emit(orvel::NativeEvent("progress", 0, -1, 0.0));

    if (plan.contains("hang")) {
        std::this_thread::sleep_for(std::chrono::duration<double>(plan["hang"].get<double>()));
    }
    if (plan.contains("fail")) {
        emit(orvel::NativeEvent::withMessage("error", plan["fail"].get<std::string>()));
        return 1;
    }

    const std::vector<fs::path> inputs = dataFiles(optionValue(request.arguments, "-d"));
    const std::string prefix = optionValue(request.arguments, "-r");
    const std::optional<double> rms =
        plan.value("noRms", false) ? std::nullopt : std::optional<double>(plan.value("rms", 0.5));
    const bool responses = !plan.value("noResponse", false);

    if (request.mode == 1) {
        // A forward calculation writes one response per input and rewrites
        // its model with the misfit.
        for (std::size_t k = 0; k < inputs.size() && responses; ++k) {
            fs::copy_file(inputs[k], prefix + "_" + std::to_string(k + 1) + lowerExtension(inputs[k]),
                          fs::copy_options::overwrite_existing);
        }
        const fs::path modelFile = optionValue(request.arguments, "-m");
        orvel::ResistivityModel model = orvel::ResistivityModel::read(modelFile);
        model.rms = rms;
        model.write(modelFile);
        emit(orvel::NativeEvent("progress", 3, 0, 0.0));
        emit(orvel::NativeEvent("result", std::nullopt, 0));
        return 0;
    }

    const int iteration = plan.value("iteration", 2);
    char number[16];
    std::snprintf(number, sizeof number, "%03d", iteration);
    const double rho = plan.value("rho", 100.0);
    orvel::ResistivityModel({0, 5, 10}, {0, 2, 4}, {rho, rho, rho, rho}, rms).write(prefix + "_" + number + ".m2d");
    for (std::size_t k = 0; k < inputs.size() && responses; ++k) {
        fs::copy_file(inputs[k], prefix + "_" + std::to_string(k + 1) + "_" + number + lowerExtension(inputs[k]),
                      fs::copy_options::overwrite_existing);
    }
    if (!plan.value("noLambda", false)) {
        std::ofstream(prefix + "_" + number + ".lr") << "  2.000000  1.00      0.00\n";
    }
    if (iteration >= 1) std::ofstream(fs::path(prefix).parent_path() / "Jk_Homo.mask") << pass << "\n";
    emit(orvel::NativeEvent("progress", 2, iteration, 1.0));
    emit(orvel::NativeEvent("progress", 3, iteration, 1.0));
    emit(orvel::NativeEvent("result", std::nullopt, iteration));
    return 0;
}
