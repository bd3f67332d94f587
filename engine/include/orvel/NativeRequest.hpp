#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvel {

// One solver run as the worker receives it on its standard input.
struct NativeRequest {
    // Solver options and their values, alternating.
    std::vector<std::string> arguments;
    // 0 inversion, 1 forward calculation.
    std::int32_t mode = 0;
    // The run log; the worker appends its own output and the solver's to it.
    std::string logPath;
    // The run folder (the worker's current directory).
    std::string workDirectory;

    NativeRequest() = default;
    NativeRequest(std::vector<std::string> arguments, std::int32_t mode, std::string logPath, std::string workDirectory)
        : arguments(std::move(arguments)),
          mode(mode),
          logPath(std::move(logPath)),
          workDirectory(std::move(workDirectory)) {}

    // Longest value the solver takes, in bytes: its argument slots hold 256
    // bytes with the terminating NUL.
    static constexpr std::size_t maxValueBytes = 255;
    // Longest result prefix ("-r"): the solver appends iteration numbers,
    // data-set numbers and extensions to it.
    static constexpr std::size_t maxResultPrefixBytes = 240;

    // The gate in front of the solver's 256-byte argument slots: checks the
    // mode, the count, every option and value, and the required options.
    // Fails with an EngineError; reads the file system only to check paths.
    void validate() const;

    // Compact JSON text without a trailing line feed, as sent to the worker.
    std::string json() const;

    bool operator==(const NativeRequest&) const = default;
};

// JSON form: "arguments", "mode", "logPath", "workDirectory", all required.
void to_json(nlohmann::json& j, const NativeRequest& request);
void from_json(const nlohmann::json& j, NativeRequest& request);

}  // namespace orvel
