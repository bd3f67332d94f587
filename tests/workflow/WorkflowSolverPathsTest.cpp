// Paths the solver cannot be given: its option slots hold 255 bytes and a NUL,
// a result prefix leaves room for the names the solver appends to it (240
// bytes), and a data list file's lines are 256-byte records. A run is refused
// before it makes anything, naming the path and the limit; runs through the
// fake worker.

#include "WorkflowSupport.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/ResistivityModel.hpp"

using orvel::EngineError;
using orvel::ResistivityModel;
using orvel::SolverSettings;
using orvel::Survey;
using orvel::WorkflowMode;
using ::testing::EndsWith;
using ::testing::StartsWith;
using workflow_test::inMode;
using workflow_test::WorkflowRun;
namespace fs = std::filesystem;

namespace {

const std::string stagingName = ".orvelert-staging-";
// ".orvelert-staging-" and its 8 hexadecimal digits.
constexpr std::size_t stagingBytes = 26;

// `base` followed by folders of at most 100 bytes up to `bytes` bytes in all.
fs::path pathOfLength(const fs::path& base, std::size_t bytes) {
    fs::path path = base;
    while (path.string().size() < bytes) {
        const std::size_t left = bytes - path.string().size() - 1;
        // No folder of a single byte remains at the end.
        const std::size_t part = left > 100 ? std::min<std::size_t>(100, left - 2) : left;
        path /= std::string(part, 'p');
    }
    return path;
}

// Settings of a mode, changed.
SolverSettings with(WorkflowMode mode, const std::function<void(SolverSettings&)>& change) {
    SolverSettings s = inMode(mode);
    change(s);
    return s;
}

// A file at a path of `bytes` bytes ending in `name`, holding `content`.
fs::path fileOfLength(const fs::path& base, std::size_t bytes, const std::string& name, const std::string& content) {
    const fs::path folder = pathOfLength(base, bytes - name.size() - 1);
    fs::create_directories(folder);
    const fs::path file = folder / name;
    orvel::text::writeFileAtomically(file, content);
    return file;
}

}  // namespace

TEST_F(WorkflowRun, PathsTooLongForTheSolverAreRefusedBeforeAnythingIsMade) {
    const fs::path base = folder.path() / "long";
    const Survey a = fileSurvey("a");
    const std::string surveyText = orvel::text::readFile(*a.source);
    const fs::path model = folder.path() / "model.m2d";
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(model);
    const std::string modelText = orvel::text::readFile(model);

    // The output folder whose Normal run's result prefix
    // out/.orvelert-staging-XXXXXXXX/normal-1/result_inv has `bytes` bytes.
    // Its folders lie beside those of the long files, never on their way: an
    // output folder that happened to be one of their parents would exist.
    const fs::path outputBase = folder.path() / "outs";
    const auto normalOutput = [&](std::size_t bytes) {
        return pathOfLength(outputBase, bytes - 1 - stagingBytes - std::string("/normal-1/result_inv").size());
    };
    Survey longSource = a;
    longSource.source = fileOfLength(base, 256, "long.kpr", surveyText);
    Survey listedSource = a;
    listedSource.source = fileOfLength(base, 257, "listed.kpr", surveyText);
    const fs::path longModel = fileOfLength(base, 300, "prior.m2d", modelText);
    // A survey without a file is aligned into "aligned-0-" + its name + suffix.
    const std::string longName(200, 'n');

    struct Case {
        std::string label;
        std::vector<Survey> surveys;
        SolverSettings settings;
        fs::path output;
        std::size_t limit;
        std::string pathStart;  // the refused path: start and, inside the staging folder, end
        std::string pathEnd;
    };
    const fs::path longOutput = normalOutput(241);
    const fs::path tlOutput = pathOfLength(base, 20);
    const std::vector<Case> cases = {
        {"output folder",
         {a},
         SolverSettings(),
         longOutput,
         240,
         (longOutput / stagingName).string(),
         "/normal-1/result_inv"},
        {"survey file", {longSource}, SolverSettings(), output, 255, longSource.source->string(), ""},
        {"prior model",
         {a},
         with(WorkflowMode::pci, [&](SolverSettings& s) { s.priorModel = longModel; }),
         output,
         255,
         longModel.string(),
         ""},
        {"listed survey file",
         {a, listedSource},
         inMode(WorkflowMode::mdsm),
         output,
         256,
         listedSource.source->string(),
         ""},
        {"aligned survey",
         {workflow_test::wennerLine(longName), a},
         inMode(WorkflowMode::timeLapse),
         output,
         255,
         (output / stagingName).string(),
         "/aligned-0-" + longName + "_merged_removed_repaired.kpr"},
    };
    for (const Case& c : cases) {
        const std::string start =
            "Path too long for the solver (at most " + std::to_string(c.limit) + " bytes): " + c.pathStart;
        try {
            orvel::Workflow::run(c.surveys, c.settings, c.output, ORVEL_FAKE_WORKER, cancellation, std::nullopt,
                                 std::nullopt, nullptr, nullptr);
            ADD_FAILURE() << c.label << ": not refused";
        } catch (const EngineError& e) {
            EXPECT_THAT(e.message(), StartsWith(start)) << c.label;
            EXPECT_THAT(e.message(), EndsWith(c.pathEnd)) << c.label;
            if (c.pathEnd.empty()) {
                EXPECT_EQ(e.message(), start) << c.label;
            }
        }
        EXPECT_FALSE(fs::exists(c.output)) << c.label;
        // The application's check before it makes the output folder says the same.
        EXPECT_THAT([&] { orvel::Workflow::checkBeforeRun(c.surveys, c.settings, c.output); },
                    ::testing::ThrowsMessage<EngineError>(StartsWith(start)))
            << c.label;
    }
}

// What the solver is given fits: a result prefix of exactly 240 bytes, and a
// Forward run's model at a path the solver could not take, as the solver is
// given a copy of it in the staging folder.
TEST_F(WorkflowRun, PathsThatFitTheSolverRun) {
    const fs::path base = folder.path() / "long";
    const std::size_t prefixTail = 1 + stagingBytes + std::string("/normal-1/result_inv").size();
    const fs::path normalOutput = pathOfLength(base, 240 - prefixTail);
    const Survey a = fileSurvey("a");
    auto results = orvel::Workflow::run({a}, SolverSettings(), normalOutput, ORVEL_FAKE_WORKER, cancellation,
                                        std::nullopt, std::nullopt, nullptr, nullptr);
    EXPECT_TRUE(fs::exists(normalOutput / "a_inv.m2d"));

    const fs::path model = folder.path() / "model.m2d";
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(model);
    const fs::path longModel = fileOfLength(base, 300, "model.m2d", orvel::text::readFile(model));
    SolverSettings settings = inMode(WorkflowMode::forward);
    settings.priorModel = longModel;
    results = run({a}, settings);
    EXPECT_TRUE(fs::exists(out("a_1_inv.kpr")));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].model, longModel);
}

// In every mode the check refuses exactly the output folders whose run would
// give the solver a path it cannot take: one byte shorter than the shortest
// refused folder, the whole run goes through, every request passing the
// worker's own checks.
TEST_F(WorkflowRun, EveryModeRunsJustBelowTheOutputFolderItRefuses) {
    const fs::path base = folder.path() / "long";
    const fs::path model = folder.path() / "model.m2d";
    ResistivityModel({0, 1}, {0, 1}, {50}, 0.0).write(model);
    const Survey a = fileSurvey("a");
    const Survey b = workflow_test::wennerLine("b");
    struct Case {
        std::string label;
        std::vector<Survey> surveys;
        SolverSettings settings;
    };
    const std::vector<Case> cases = {
        {"normal", {a, b}, inMode(WorkflowMode::normal)},
        {"pattern-constrained", {b}, with(WorkflowMode::pci, [&](SolverSettings& s) { s.priorModel = model; })},
        {"multi-data", {a, b}, inMode(WorkflowMode::mdsm)},
        {"time lapse", {a, b}, inMode(WorkflowMode::timeLapse)},
        {"time lapse, pattern-constrained baseline",
         {b, a},
         with(WorkflowMode::timeLapse, [](SolverSettings& s) { s.initialPCI = true; })},
        {"forward", {a, b}, with(WorkflowMode::forward, [&](SolverSettings& s) { s.priorModel = model; })},
    };
    const auto refused = [](const Case& c, const fs::path& out) {
        try {
            orvel::Workflow::checkBeforeRun(c.surveys, c.settings, out);
            return false;
        } catch (const EngineError& e) {
            EXPECT_THAT(e.message(), StartsWith("Path too long for the solver (at most ")) << c.label;
            return true;
        }
    };
    for (const Case& c : cases) {
        std::size_t bytes = base.string().size() + 10;
        while (!refused(c, pathOfLength(base, bytes))) ++bytes;
        const fs::path fits = pathOfLength(base, bytes - 1);
        try {
            orvel::Workflow::run(c.surveys, c.settings, fits, ORVEL_FAKE_WORKER, cancellation, std::nullopt,
                                 std::nullopt, nullptr, nullptr);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.label << " with an output folder of " << bytes - 1 << " bytes: " << e.what();
        }
        fs::remove_all(base);
    }
}
