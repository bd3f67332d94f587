#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvel/NativeEvent.hpp"
#include "orvel/NativeRequest.hpp"
#include "orvel/SolverSettings.hpp"
#include "orvel/Survey.hpp"
#include "orvel/Workflow.hpp"
#include "orvel/app/BoringImage.hpp"

namespace orvel::app {

// What the image decoder made of a file: a bitmap, nothing (not an image), or
// the note that the picture has more pixels than allowed (nothing decoded).
struct ImageDecoding {
    std::optional<RgbaImage> image;
    bool tooLarge = false;
};

// The calculation workflow: the surveys, the settings, the output folder, the
// worker program, the run's cancellation token, a cached Normal result, the
// corrected input of an earlier automatic correction, an optional request
// capture and the event function (called from any thread). Returns one result
// per published result; fails with the workflow's error.
using WorkflowRunner = std::function<std::vector<WorkflowResult>(
    const std::vector<Survey>& surveys, const SolverSettings& settings, const std::filesystem::path& output,
    const std::filesystem::path& worker, Cancellation& cancellation,
    const std::optional<WorkflowResult>& cachedNormalResult,
    const std::optional<std::filesystem::path>& activeAutomaticCorrection,
    const std::function<void(const NativeRequest&)>& captureRequest,
    const std::function<void(const NativeEvent&)>& event)>;

// Everything the application state needs of the toolkit and the platform. The
// toolkit layer fills it; tests fake it. An empty chooser or prompt counts as
// cancelled and an empty decoder as "not an image"; without a clock the system
// clock is used and without an executable path /proc/self/exe is read. A
// calculation needs the poster and the workflow runner: without them it does
// not start.
struct AppServices {
    using Clock = std::chrono::system_clock;

    // Modal open panel for one or more files whose extension is one of the
    // given ones; an empty list when cancelled.
    std::function<std::vector<std::filesystem::path>(const std::vector<std::string>& extensions, bool multiple)>
        chooseFiles;
    // Modal folder chooser that can create folders; none when cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseFolder;
    // Modal save panel with the suggested file name; none when cancelled.
    std::function<std::optional<std::filesystem::path>(const std::string& suggestedName)> chooseSaveFile;
    // Modal one-line text prompt (message, informative text, initial field
    // text) with "OK" and "Cancel"; the field's text, or none when cancelled.
    std::function<std::optional<std::string>(const std::string& message, const std::string& informative,
                                             const std::string& initial)>
        promptText;
    // Runs the work on the main thread, in the order of posting. Called from
    // any thread.
    std::function<void(std::function<void()>)> postToMain;
    std::function<Clock::time_point()> now;
    // Decodes an image file; a picture of more than maxPixels pixels is not
    // decoded but reported as too large.
    std::function<ImageDecoding(const std::filesystem::path& file, std::size_t maxPixels)> decodeImage;
    // The calculation workflow (Workflow::run in the application).
    WorkflowRunner runWorkflow;
    // The real path of the running program; the worker is looked for beside it.
    std::function<std::filesystem::path()> executablePath;
};

}  // namespace orvel::app
