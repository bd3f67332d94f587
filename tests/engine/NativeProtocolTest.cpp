/*
 * Tests NativeRequest, the arguments, mode, log path and run folder handed to the solver worker,
 * and NativeEvent, the JSON lines the worker sends back. The NativeRequestValidation fixture
 * builds a request from a real data file and an output prefix in a TestFolder and appends option
 * pairs. Its check() expects validate() either to pass or to throw EngineError with exactly the
 * given message. The remaining tests round-trip requests and events through nlohmann::json,
 * checking which keys are required, which are left out when absent, and how bytes that are not
 * UTF-8 become U+FFFD.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/TestFolder.hpp"
#include "orvel/EngineError.hpp"
#include "orvel/NativeEvent.hpp"
#include "orvel/NativeRequest.hpp"

using orvel::EngineError;
using orvel::NativeEvent;
using orvel::NativeRequest;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

struct RequestCase {
    // These pairs follow the fixture's own pairs, so each case starts from a request that passes
    // as it stands.
    std::vector<std::string> extra;  // pairs after "-d" data "-r" prefix
    const char* message;             // nullptr: the request passes
    // Mode 1 also demands a forward model given with -m, as the last cases of EveryMessage show.
    std::int32_t mode = 0;
};

class NativeRequestValidation : public ::testing::Test {
protected:
    TestFolder folder;
    // A real file, because validate() refuses data paths that do not exist or are not regular
    // files.
    std::string data = folder.write("data.kpr", "x");
    // The prefix lies in an existing folder, which the output check requires.
    std::string prefix = (folder.path() / "result_inv").string();

    NativeRequest request(const std::vector<std::string>& extra, std::int32_t mode = 0) const {
        std::vector<std::string> args = {"-d", data, "-r", prefix};
        args.insert(args.end(), extra.begin(), extra.end());
        return NativeRequest(args, mode, (folder.path() / "solver.log").string(), folder.path().string());
    }

    void check(const std::vector<RequestCase>& cases) const {
        // The index is printed so that a failing case can be found in the list.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const NativeRequest r = request(cases[i].extra, cases[i].mode);
            if (cases[i].message) {
                EXPECT_THAT([&] { r.validate(); }, ThrowsMessage<EngineError>(StrEq(cases[i].message))) << "case " << i;
            } else {
                EXPECT_NO_THROW(r.validate()) << "case " << i;
            }
        }
    }
};

// ASCII filler whose byte count equals its length, used to hit the length limits exactly.
std::string bytes(std::size_t n) { return std::string(n, 'a'); }

}  // namespace

// The argument count and the mode are checked before any name. These requests therefore fail with
// the generic message, even though their empty run folder would otherwise give "Invalid run
// folder".
TEST_F(NativeRequestValidation, CountAndModeComeFirst) {
    const char* invalid = "Invalid solver request";
    // A single pair is refused, while the fixture's base request with four arguments passes.
    EXPECT_THAT([] { NativeRequest({"-d", "x"}, 0, "", "").validate(); }, ThrowsMessage<EngineError>(StrEq(invalid)));
    EXPECT_THAT(
        [] {
            // An odd count leaves the last option without a value.
            NativeRequest({"-plot", "x", "-d"}, 0, "", "").validate();
        },
        ThrowsMessage<EngineError>(StrEq(invalid)));
    // 130 arguments are refused as too many.
    EXPECT_THAT([] { NativeRequest(std::vector<std::string>(130, "-plot"), 0, "", "").validate(); },
                ThrowsMessage<EngineError>(StrEq(invalid)));
    // Modes 0 and 1 pass elsewhere; 2 and -1 are refused.
    EXPECT_THAT([&] { request({}, 2).validate(); }, ThrowsMessage<EngineError>(StrEq(invalid)));
    EXPECT_THAT([&] { request({}, -1).validate(); }, ThrowsMessage<EngineError>(StrEq(invalid)));
}

TEST_F(NativeRequestValidation, EveryMessage) {
    // The two-byte é shows that the limit counts bytes, not characters: 253 + 2 = 255 bytes pass
    // and 254 + 2 = 256 are refused.
    const std::string e2 = "\xC3\xA9";  // two UTF-8 bytes
    const std::string fifo = folder / "fifo.kpr";
    // A real FIFO must exist before the cases run, so the test stops here if it cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Option names match whatever their case and are reported in lower case, so "-D" collides with
    // the fixture's "-d". -maxiter takes 1 to 99 and -np up to 256; a plus sign is allowed, but
    // spaces and decimals are not. -e refuses nan, inf and 1e999, which overflows a double. Values
    // that are not integers are refused by those options alone.
    check({
        {{}, nullptr},
        {{"-D", data}, "Unknown or duplicate option: -d"},
        {{"-plot", "yes"}, "Unknown or duplicate option: -plot"},
        {{"-Lambda", "1", "-LAMBDA", "2"}, "Unknown or duplicate option: -lambda"},
        {{"-jacobian", bytes(255)}, nullptr},
        {{"-jacobian", bytes(256)}, "Solver path or option is too long"},
        {{"-jacobian", bytes(253) + e2}, nullptr},
        {{"-jacobian", bytes(254) + e2}, "Solver path or option is too long"},
        {{"-jacobian", std::string("a\0b", 3)}, "Solver path or option is too long"},
        {{"-m", (folder.path() / "missing.m2d").string()},
         ("Input does not exist: " + (folder.path() / "missing.m2d").string()).c_str()},
        // Inputs are read to their end: a folder, a FIFO (which would block the
        // solver) or a device (/dev/zero never ends) is no input.
        {{"-sgrid", folder.path().string()}, ("Input is not a file: " + folder.path().string()).c_str()},
        {{"-d0", fifo}, ("Input is not a file: " + fifo).c_str()},
        {{"-m", "/dev/zero"}, "Input is not a file: /dev/zero"},
        // The name is shown as UTF-8, each byte that is not replaced by U+FFFD.
        {{"-jacobian", "x\xE9"}, "Solver path or option is not valid UTF-8: x\xEF\xBF\xBD"},
        {{"-\xE9", "1"}, "Unknown or duplicate option: -\xEF\xBF\xBD"},
        {{"-jacobian", "\xC3\xA9\xE2\x82\xAC"}, nullptr},
        {{"-maxiter", "99"}, nullptr},
        {{"-maxiter", "+5"}, nullptr},
        {{"-maxiter", "100"}, "Invalid integer for -maxiter"},
        {{"-maxiter", "0"}, "Invalid integer for -maxiter"},
        {{"-maxiter", "5.0"}, "Invalid integer for -maxiter"},
        {{"-maxiter", " 5"}, "Invalid integer for -maxiter"},
        {{"-NX", ""}, "Invalid integer for -nx"},
        {{"-np", "256"}, nullptr},
        {{"-np", "257"}, "Invalid integer for -np"},
        {{"-np", "99999999999999999999999"}, "Invalid integer for -np"},
        {{"-lambda", "0"}, "-lambda must be positive"},
        {{"-diffusion", "-1e-3"}, "-diffusion must be positive"},
        {{"-initial_rho", "2.5e2"}, nullptr},
        {{"-target", "0"}, nullptr},
        {{"-e", "nan"}, "Invalid number for -e"},
        {{"-e", "inf"}, "Invalid number for -e"},
        {{"-e", "1e999"}, "Invalid number for -e"},
        {{"-e", "errors.txt"}, "Invalid number for -e"},
        {{"-e", "+3."}, nullptr},
        {{"-fixlambda", "YES"}, nullptr},
        {{"-fixlambda", "true"}, "Invalid yes/no option"},
        // Yes/no options are found whatever their case, and all five are checked.
        {{"-PCI", "maybe"}, "Invalid yes/no option"},
        {{"-msub", "1"}, "Invalid yes/no option"},
        {{"-rmtemp", "No"}, nullptr},
        {{"-pcisign", "Plus"}, nullptr},
        {{"-pcisign", "positive"}, "Invalid value for -pcisign"},
        {{"-approx", "HY"}, nullptr},
        {{"-approx", "fdx"}, "Invalid value for -approx"},
        {{"-timelapse", "difference"}, nullptr},
        {{"-timelapse", "yes"}, "Invalid value for -timelapse"},
        // Pairs are checked in order: the missing input is reported first.
        {{"-m", "/no/such/model", "-plot", "x"}, "Input does not exist: /no/such/model"},
        {{}, "Missing data, output or forward model", 1},
        {{"-m", data}, nullptr, 1},
    });
}

TEST_F(NativeRequestValidation, OutputPrefixLimitsAndFolder) {
    // 240 bytes pass the length check (and only then the folder check runs).
    const std::string base = (folder.path() / "").string();
    const std::string log = folder / "solver.log";
    const std::string run = folder.path().string();
    // base already ends in a separator, so bytes(240 - base.size()) fills the prefix to exactly
    // 240 bytes.
    EXPECT_NO_THROW(NativeRequest({"-d", data, "-r", base + bytes(240 - base.size())}, 0, log, run).validate());
    EXPECT_THAT(
        [&] {
            // 241 bytes is one over the prefix limit, which is lower than the 255 bytes allowed
            // for other options.
            NativeRequest({"-d", data, "-r", base + bytes(241 - base.size())}, 0, log, run).validate();
        },
        ThrowsMessage<EngineError>(StrEq("Solver path or option is too long")));
    const std::string missing = (folder.path() / "none").string();
    EXPECT_THAT(
        [&] {
            // The message names the missing parent folder, not the whole prefix.
            NativeRequest({"-d", data, "-r", missing + "/result"}, 0, log, run).validate();
        },
        ThrowsMessage<EngineError>(StrEq("Output folder does not exist: " + missing)));
    EXPECT_THAT(
        [&] {
            // Without -r the generic message appears even in mode 0.
            NativeRequest({"-d", data, "-e", "1"}, 0, log, run).validate();
        },
        ThrowsMessage<EngineError>(StrEq("Missing data, output or forward model")));
    // A prefix ending in a folder would give files such as "dir/_1.kpr".
    EXPECT_THAT(
        [&] {
            // The prefix is only a folder followed by a separator, leaving no name for the output
            // files.
            NativeRequest({"-d", data, "-r", base}, 0, log, run).validate();
        },
        ThrowsMessage<EngineError>(StrEq("Output name is missing in " + base)));
}

// A run folder that is empty, 100000 bytes long or holds a NUL is refused. Invalid UTF-8 in the
// run folder or log name is shown with U+FFFD in place of each bad byte, and a run folder that
// does not exist yet passes.
TEST_F(NativeRequestValidation, RunFolderAndLogNames) {
    const auto withFolder = [&](std::string run, std::string log) {
        // run and log are taken by value and moved into the request.
        return NativeRequest({"-d", data, "-r", prefix}, 0, std::move(log), std::move(run));
    };
    const std::string log = folder / "solver.log";
    const struct {
        std::string run;
        std::string log;
        std::string message;  // empty: accepted
    } cases[] = {
        {"", log, "Invalid run folder"},
        {std::string(100000, 'a'), log, "Invalid run folder"},
        {std::string("a\0b", 3), log, "Invalid run folder"},
        {folder / "run\xE9", log, "Run folder or log name is not valid UTF-8: " + (folder / "run\xEF\xBF\xBD")},
        {folder.path().string(), folder / "solver\xE9.log",
         "Run folder or log name is not valid UTF-8: " + (folder / "solver\xEF\xBF\xBD.log")},
        // The runner makes the run folder after the check.
        {(folder.path() / "new" / "run").string(), log, ""},
    };
    for (const auto& c : cases) {
        if (c.message.empty()) {
            // Only the first 80 characters are printed, which keeps the 100000-byte case readable.
            EXPECT_NO_THROW(withFolder(c.run, c.log).validate()) << c.run.substr(0, 80);
        } else {
            EXPECT_THAT([&] { withFolder(c.run, c.log).validate(); }, ThrowsMessage<EngineError>(StrEq(c.message)))
                << c.run.substr(0, 80);
        }
    }
}

TEST(NativeRequestJSON, CompactFormWithAllFourKeys) {
    const NativeRequest r({"-d", "a b", "-r", "x\"y"}, 1, "/log", "/work");
    const std::string text = r.json();
    // json() writes a single line, so one request is one line of text.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text).get<NativeRequest>(), r);
    // Each of the four keys is required: removing any one makes get<NativeRequest>() throw.
    for (const char* key : {"arguments", "mode", "logPath", "workDirectory"}) {
        nlohmann::json j = nlohmann::json::parse(text);
        j.erase(key);
        EXPECT_THROW(j.get<NativeRequest>(), nlohmann::json::exception) << key;
    }
    nlohmann::json extra = nlohmann::json::parse(text);
    extra["other"] = 3;
    // Unknown keys are ignored when reading.
    EXPECT_EQ(extra.get<NativeRequest>(), r);
    nlohmann::json wide = nlohmann::json::parse(text);
    // 4294967296 is 2^32, outside the range of the std::int32_t mode, so reading throws.
    wide["mode"] = 4294967296LL;
    EXPECT_THROW(wide.get<NativeRequest>(), nlohmann::json::exception);
}

TEST(NativeEventJSON, PipeLinesCarryOnlyPresentKeys) {
    // line() ends with a line feed and writes the keys in alphabetical order.
    EXPECT_EQ(NativeEvent("progress", 2, 3, 1.5).line(), R"({"iteration":3,"rms":1.5,"stage":2,"type":"progress"})"
                                                         "\n");
    // A NaN rms is left out, since JSON has no NaN.
    EXPECT_EQ(NativeEvent("progress", 2, 3, std::numeric_limits<double>::quiet_NaN()).line(),
              R"({"iteration":3,"stage":2,"type":"progress"})"
              "\n");
    // Quotes inside the message are escaped.
    EXPECT_EQ(NativeEvent::withMessage("error", "bad \"x\"").line(), R"({"message":"bad \"x\"","type":"error"})"
                                                                     "\n");
}

// A message may quote a name with bytes that are not UTF-8: the event is
// still written, with each such byte replaced.
TEST(NativeEventJSON, InvalidBytesInAMessageAreReplaced) {
    // 0xE9 alone is not valid UTF-8. It becomes EF BF BD, the UTF-8 form of U+FFFD, and parse()
    // reads that text back unchanged.
    const std::string line = NativeEvent::withMessage("error", "Input does not exist: /x\xE9.kpr").line();
    EXPECT_EQ(line, "{\"message\":\"Input does not exist: /x\xEF\xBF\xBD.kpr\",\"type\":\"error\"}\n");
    EXPECT_EQ(NativeEvent::parse(line).message, "Input does not exist: /x\xEF\xBF\xBD.kpr");
}

TEST(NativeEventJSON, ReadingNeedsOnlyTheType) {
    // The unknown key is ignored and the fields that are not given stay empty, so the event equals
    // NativeEvent("result").
    const NativeEvent e = NativeEvent::parse(R"({"type":"result","other":1})");
    EXPECT_EQ(e, NativeEvent("result"));
    EXPECT_EQ(NativeEvent::parse(R"({"type":"result","iteration":7})").iteration, 7);
    // Refused: empty text, an object without a type, a type that is not a string, a fractional
    // stage, an array, and text after the object.
    for (const char* bad : {"", "{}", R"({"stage":1})", R"({"type":3})", R"({"type":"progress","stage":1.5})",
                            R"(["type"])", R"({"type":"result"} x)"}) {
        EXPECT_THROW(NativeEvent::parse(bad), nlohmann::json::exception) << bad;
    }
}

TEST(NativeEventJSON, PreviewsRoundTrip) {
    NativeEvent e("progress", 1, 0, 12.0);
    e.previewModel = orvel::ResistivityModel({0, 1}, {0, 2}, {100}, 3.5);
    e.previewInputs = std::vector<orvel::Survey>{orvel::Survey()};
    // The event goes to text with dump() and back, as it would across the pipe.
    const NativeEvent back = nlohmann::json::parse(nlohmann::json(e).dump()).get<NativeEvent>();
    EXPECT_EQ(back.previewModel, e.previewModel);
    ASSERT_TRUE(back.previewInputs);
    EXPECT_EQ(back.previewInputs->size(), 1u);
    // previewResponses was never set, so it stays absent after the round trip.
    EXPECT_FALSE(back.previewResponses);
}
