/*
 * Tests SolverPass, which builds solver argument lists, stages survey and list files, runs a
 * worker and turns its output into a WorkflowResult. The fixture builds a PassContext whose
 * staging folder is a TestFolder; its event callback records every NativeEvent and captureRequest
 * records every NativeRequest, so a test can check both what was launched and what was reported.
 * fakeWorker writes a shell script used as the worker, which prints JSON progress and result lines
 * and copies files into place. smallSurvey supplies a Wenner survey whose readings all give an
 * apparent resistivity of 100.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "support/TestFolder.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/SolverPass.hpp"
#include "orvel/Text.hpp"

using orvel::EngineError;
using orvel::NativeEvent;
using orvel::PassContext;
using orvel::SolverPass;
using orvel::SolverSettings;
using orvel::Survey;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
namespace fs = std::filesystem;

namespace {

// Eight electrodes 2 apart. For a = 1 the first electrode runs 0 to 4, and for a = 2 it runs 0 to
// 1, so the survey holds 7 readings. Resistance is 100 / factor, so resistance times factor is
// 100, and the error is 1 / factor.
Survey smallSurvey() {
    std::vector<orvel::Point> points;
    for (int e = 0; e < 8; ++e) points.push_back({2.0 * e, 0.0});
    Survey s("line", 2.0, orvel::ArrayCode::wenner, points, points, {});
    for (int a = 1; a <= 2; ++a) {
        for (int c1 = 0; c1 + 3 * a < 8; ++c1) {
            const std::vector<int> idx{c1, c1 + 3 * a, c1 + a, c1 + 2 * a};
            s.measurements.emplace_back(idx, 100.0 / s.factor(idx), 1.0 / s.factor(idx));
        }
    }
    return s;
}

class SolverPassTest : public ::testing::Test {
protected:
    TestFolder folder;
    // Taken by the event callback around each append to events.
    std::mutex lock;
    std::vector<NativeEvent> events;
    std::vector<orvel::NativeRequest> requests;

    // baseOptions comes from the same settings through arguments(), so settings that fail its
    // checks throw here, before any pass is built.
    PassContext context(const SolverSettings& settings = SolverSettings()) {
        PassContext c;
        c.stagingFolder = folder.path();
        c.settings = settings;
        c.baseOptions = settings.arguments();
        c.cancellation = std::make_shared<orvel::Cancellation>();
        c.event = [this](const NativeEvent& e) {
            std::lock_guard guard(lock);
            events.push_back(e);
        };
        c.captureRequest = [this](const orvel::NativeRequest& r) { requests.push_back(r); };
        return c;
    }

    // The script first reads its standard input to the end with cat, then runs the body; owner_all
    // makes it executable.
    fs::path fakeWorker(const std::string& body) {
        const fs::path path = folder.write("worker.sh", "#!/bin/sh\ncat >/dev/null\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

}  // namespace

TEST_F(SolverPassTest, ArgumentListsOfInversionAndForwardPasses) {
    const SolverPass pass(context());
    // For an inversion (last argument false) the list is -d, -r, then the settings flags, with
    // -pci no and -pcisign minus inserted before -target.
    EXPECT_THAT(
        pass.arguments("/s/a.kpr", "/s/normal-1/result_inv", {}, false),
        ElementsAre("-d", "/s/a.kpr", "-r", "/s/normal-1/result_inv", "-e", "1.0", "-lambda", "100.0", "-fixlambda",
                    "no", "-maxiter", "20", "-ndiverge", "1", "-pci", "no", "-pcisign", "minus", "-target", "1.0"));
    // A forward pass keeps only the caller's -m pair, placed between -d and -r; the caller's -e 9
    // is left out.
    EXPECT_THAT(pass.arguments("/s/a.dat", "/s/forward/result", {"-m", "/s/m.m2d", "-e", "9"}, true),
                ElementsAre("-d", "/s/a.dat", "-m", "/s/m.m2d", "-r", "/s/forward/result"));

    // Four cores append -np 4 at the very end of both forward and inversion lists.
    SolverSettings four;
    four.cores = 4;
    const SolverPass threaded(context(four));
    EXPECT_THAT(threaded.arguments("d", "r", {"-m", "m"}, true),
                ElementsAre("-d", "d", "-m", "m", "-r", "r", "-np", "4"));
    // Caller options replace defaults by flag but keep the default order: -e 5.0 stays first, -pci
    // yes and -pcisign plus take their usual places, and the unknown -unknown x pair is dropped.
    const std::vector<std::string> own = {"-pcisign", "plus", "-pci", "yes", "-unknown", "x", "-e", "5.0"};
    EXPECT_THAT(threaded.arguments("d", "r", own, false),
                ElementsAre("-d", "d", "-r", "r", "-e", "5.0", "-lambda", "100.0", "-fixlambda", "no", "-maxiter", "20",
                            "-ndiverge", "1", "-pci", "yes", "-pcisign", "plus", "-target", "1.0", "-np", "4"));
}

TEST_F(SolverPassTest, WriteReusesOwnFilesAndListFileNamesSeveral) {
    const SolverPass pass(context());
    Survey own = smallSurvey();
    own.source = folder.path() / "own.kpr";
    // own.kpr already sits in the staging folder, so write returns its path without writing it
    // (the file never appears); the second survey has no source and is written as input-2.kpr.
    const std::vector<fs::path> files = pass.write({own, smallSurvey()}, "input", true);
    EXPECT_THAT(files, ElementsAre(folder.path() / "own.kpr", folder.path() / "input-2.kpr"));
    EXPECT_TRUE(fs::exists(folder.path() / "input-2.kpr"));
    EXPECT_FALSE(fs::exists(folder.path() / "own.kpr"));

    // A single input needs no list file, so its own path is returned and x-DATA is not created;
    // two inputs give a "File: 2" header followed by one path per line.
    EXPECT_EQ(pass.listFile({folder.path() / "a.kpr"}, "x-DATA"), folder.path() / "a.kpr");
    EXPECT_FALSE(fs::exists(folder.path() / "x-DATA"));
    const fs::path list = pass.listFile({"/p/a.kpr", "/p/b.dat"}, "x-DATA");
    EXPECT_EQ(list, folder.path() / "x-DATA");
    EXPECT_EQ(orvel::text::readFile(list), "File: 2\n/p/a.kpr\n/p/b.dat\n");
    // One slash plus 256 characters is 257 bytes, one over the limit named in the message.
    const std::string longPath = "/" + std::string(256, 'p');
    EXPECT_THAT(
        [&] {
            pass.listFile({"/p/a.kpr", longPath}, "y-DATA");
        },
        ThrowsMessage<EngineError>(StrEq("Path too long for the solver (at most 256 bytes): " + longPath)));
}

// With the required flag true, moveOutput replaces an existing destination and removes the source.
// With false, a missing source is skipped; with true, it throws naming the source.
TEST_F(SolverPassTest, MoveOutputReplacesAndSkipsOptionalFiles) {
    folder.write("a.txt", "new");
    folder.write("b.txt", "old");
    SolverPass::moveOutput(folder.path() / "a.txt", folder.path() / "b.txt", true);
    EXPECT_EQ(orvel::text::readFile(folder.path() / "b.txt"), "new");
    EXPECT_FALSE(fs::exists(folder.path() / "a.txt"));
    EXPECT_NO_THROW(SolverPass::moveOutput(folder.path() / "a.txt", folder.path() / "c.txt", false));
    EXPECT_THAT([&] { SolverPass::moveOutput(folder.path() / "a.txt", folder.path() / "c.txt", true); },
                ThrowsMessage<EngineError>(StrEq("Missing solver output: " + (folder.path() / "a.txt").string())));
}

TEST_F(SolverPassTest, InversionPassChecksItsFilesAndAddsPreviews) {
    PassContext c = context();
    const SolverPass pass(c);
    const std::vector<fs::path> inputs = pass.write({smallSurvey(), smallSurvey()}, "input", false);
    const fs::path model = folder.path() / "model.m2d";
    // Three x and three z boundaries make a 2 by 2 grid, so four resistivities, which reappear in
    // the preview below.
    orvel::ResistivityModel({0, 7, 14}, {0, 1, 3}, {10, 20, 30, 40}, 1.5).write(model);
    // The fake solver writes iteration 7's files, announces it, and reports it.
    const std::string run = (folder.path() / "normal-1" / "result_inv").string();
    // The script copies the model and both inputs to iteration 7's names, padded to "007" as
    // iterationText does, then prints three progress lines and a result for iteration 7.
    c.worker = fakeWorker("cp " + model.string() + " " + run +
                          "_007.m2d\n"
                          "cp " +
                          inputs[0].string() + " " + run +
                          "_1_007.kpr\n"
                          "cp " +
                          inputs[1].string() + " " + run +
                          "_2_007.kpr\n"
                          "echo '{\"type\":\"progress\",\"stage\":0,\"iteration\":-1,\"rms\":0}'\n"
                          "echo '{\"type\":\"progress\",\"stage\":2,\"iteration\":6,\"rms\":2}'\n"
                          "echo '{\"type\":\"progress\",\"stage\":3,\"iteration\":7,\"rms\":1}'\n"
                          "echo '{\"type\":\"result\",\"iteration\":7}'");
    // A fresh SolverPass is built from c after c.worker is set. The run named normal-1 works in
    // that subfolder and returns iteration 7's model and one response per input, in input order.
    const orvel::WorkflowResult result = SolverPass(c).solve(inputs, "normal-1", {}, false);
    EXPECT_EQ(result.model, fs::path(run + "_007.m2d"));
    EXPECT_THAT(result.responses, ElementsAre(fs::path(run + "_1_007.kpr"), fs::path(run + "_2_007.kpr")));
    EXPECT_EQ(result.directory, folder.path() / "normal-1");
    EXPECT_EQ(result.inputSurveys.size(), 2u);
    EXPECT_FALSE(result.differenceReference);

    // With two inputs, the -d value (arguments[1]) is the list file normal-1-DATA. Mode 0 marks an
    // inversion (the forward test expects 1), and the log and working directory sit in the run
    // folder.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments[1], (folder.path() / "normal-1-DATA").string());
    EXPECT_EQ(requests[0].mode, 0);
    EXPECT_EQ(requests[0].logPath, (folder.path() / "normal-1" / "solver.log").string());
    EXPECT_EQ(requests[0].workDirectory, (folder.path() / "normal-1").string());

    // The events start with the output prefix and a start log line, followed by one event per
    // printed line. The stage-0 line and iteration 6 (no _006 files) get no preview; iteration 7
    // gets the model, two responses and two inputs.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[0], NativeEvent::withMessage("output", run));
    EXPECT_EQ(events[1], NativeEvent::withMessage("log", "! Starting normal-1"));
    EXPECT_FALSE(events[2].previewModel);  // stage 0
    EXPECT_FALSE(events[3].previewModel);  // iteration 6 has no files
    ASSERT_TRUE(events[4].previewModel);
    EXPECT_EQ(events[4].previewModel->rho, (std::vector<double>{10, 20, 30, 40}));
    ASSERT_TRUE(events[4].previewResponses);
    EXPECT_EQ(events[4].previewResponses->size(), 2u);
    EXPECT_EQ(events[4].previewInputs->size(), 2u);
    EXPECT_FALSE(events[4].previewReferenceModel);
    EXPECT_FALSE(events[5].previewModel);  // the result passes unchanged
}

// A single .dat input goes to -d directly with no list file, and the forward result prefix is
// plain "result". The worker reports iteration 0 but writes nothing, so solve must name the
// missing result_1.dat and the log path.
TEST_F(SolverPassTest, MissingResponseNamesTheFilesAndTheLog) {
    PassContext c = context();
    const fs::path input = folder.path() / "line.dat";
    smallSurvey().writeDAT(input);
    const fs::path model = folder.path() / "model.m2d";
    orvel::ResistivityModel({0, 14}, {0, 3}, {10}, 0.0).write(model);
    c.worker = fakeWorker("echo '{\"type\":\"result\",\"iteration\":0}'");
    EXPECT_THAT(
        [&] {
            SolverPass(c).solve({input}, "forward", {"-m", model.string()}, true);
        },
        ThrowsMessage<EngineError>(StrEq("Missing solver files after forward: result_1.dat\nLog: " +
                                         (folder.path() / "forward" / "solver.log").string())));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, 1);
    EXPECT_THAT(requests[0].arguments, ElementsAre("-d", input.string(), "-m", model.string(), "-r",
                                                   (folder.path() / "forward" / "result").string()));
}

// A pass cancelled before solve throws CancellationError and must not create its run folder.
TEST_F(SolverPassTest, CancelledPassCreatesNothing) {
    PassContext c = context();
    c.cancellation->cancel();
    EXPECT_THROW(SolverPass(c).solve({folder.path() / "x.kpr"}, "normal-1", {}, false), orvel::CancellationError);
    EXPECT_FALSE(fs::exists(folder.path() / "normal-1"));
    // iterationText pads to three digits and leaves longer numbers whole: 12 gives "012" and 1234
    // gives "1234".
    EXPECT_EQ(SolverPass::iterationText(0), "000");
    EXPECT_EQ(SolverPass::iterationText(12), "012");
    EXPECT_EQ(SolverPass::iterationText(1234), "1234");
}
