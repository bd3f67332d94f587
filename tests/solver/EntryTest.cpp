// Argument checks of the library's run entry. Every call here is refused
// before a calculation starts, so the library stays usable in this process;
// calls that start a calculation run in a child process.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DataTestSupport.hpp"
#include "SolverRunSupport.hpp"
#include "orvelert_api.h"

namespace {

using solver_run::Options;

// A call that names the data file, the result path and a model, the three options the other tests
// drop or add to; with() appends instead of replacing, so an added "-d" or "-r" is carried twice.
const Options complete{{"-d", "survey.kpr"}, {"-r", "out/result"}, {"-m", "model.m2d"}};

std::int32_t run_with(std::int32_t mode, std::int32_t count, const std::vector<char>& slots, std::int32_t& status) {
    // The sentinel makes the later checks for -1 show that the entry itself wrote status.
    status = 12345;
    return orvelert_run(mode, count, slots.data(), nullptr, &status);
}

std::int32_t run_with(std::int32_t mode, const Options& options, std::int32_t& status) {
    const std::vector<char> slots = solver_run::pack(options);
    // Each pair fills two slots, so the three pairs of complete give a count of 6.
    return run_with(mode, static_cast<std::int32_t>(options.size() * 2), slots, status);
}

// The base is taken by value, so complete stays unchanged for later cases.
Options with(Options base, const std::string& option, const std::string& value) {
    base.emplace_back(option, value);
    return base;
}

TEST(Entry, VersionIsOne) { EXPECT_EQ(orvelert_abi_version(), 1); }

TEST(Entry, BadModeOrSlotCountIsRefused) {
    std::vector<char> slots = solver_run::pack(with(with(complete, "-np", "1"), "-maxiter", "5"));
    // Slots are 256 bytes apart; padding to 130 slots keeps the buffer long enough for every count
    // tried, so only the count check can refuse.
    slots.resize(130 * 256, '\0');
    std::int32_t status = 0;
    // Zero, odd counts that cannot form pairs, a negative count, and 130, two past the 128 slots
    // accepted below.
    for (const std::int32_t count : {0, 1, 3, 7, 130, -2}) {
        EXPECT_EQ(run_with(1, count, slots, status), 1) << count;
        EXPECT_EQ(status, -1);
    }
    // A valid count of 6 isolates the mode check; the other tests use only modes 0 and 1.
    for (const std::int32_t mode : {2, -1}) {
        EXPECT_EQ(run_with(mode, 6, slots, status), 1) << mode;
        EXPECT_EQ(status, -1);
    }
    // A null slot buffer and a null status pointer are both refused, and in the second case there
    // is no status to check.
    EXPECT_EQ(orvelert_run(1, 6, nullptr, nullptr, &status), 1);
    EXPECT_EQ(orvelert_run(1, 6, slots.data(), nullptr, nullptr), 1);
}

TEST(Entry, SlotWithoutTerminatorIsRefused) {
    std::int32_t status = 0;
    for (const int slot : {0, 1, 4, 5}) {
        std::vector<char> slots = solver_run::pack(complete);
        // Filling all 256 bytes of a slot leaves it no terminator; slots 0, 1, 4 and 5 cover the
        // option and value of the first and last pairs.
        std::memset(slots.data() + 256 * slot, 'a', 256);
        EXPECT_EQ(run_with(1, 6, slots, status), 1) << "slot " << slot;
        EXPECT_EQ(status, -1);
    }
}

TEST(Entry, MissingOrOutOfRangeOptionsAreRefused) {
    struct Case {
        std::int32_t mode;
        Options options;
    };
    // No data file, an empty or blank data file, an empty result path, no model, an unknown model
    // flag, maxiter outside the range the accepted test shows, a negative process count, and
    // unknown approximations; mode 0 cases show these checks come before the inversion refusal.
    const std::vector<Case> cases{
        {1, {{"-r", "out/result"}, {"-m", "model.m2d"}}},
        {1, with(complete, "-d", "")},
        {1, with(complete, "-d", "   ")},
        {1, with(complete, "-r", "")},
        {1, {{"-d", "survey.kpr"}, {"-r", "out/result"}}},
        {1, {{"-d", "survey.kpr"}, {"-r", "out/result"}, {"-mi", "model.m2d"}}},
        {1, with(complete, "-maxiter", "0")},
        {1, with(complete, "-maxiter", "100")},
        {0, with(complete, "-maxiter", "100")},
        {1, with(complete, "-np", "-1")},
        // Only the three approximations have a solve.
        {1, with(complete, "-approx", "xx")},
        {1, with(complete, "-approx", "f")},
        {0, with(complete, "-approx", "zz")},
    };
    std::int32_t status = 0;
    for (const Case& c : cases) {
        std::string text;
        // Values are quoted in the trace so empty and blank ones can be told apart.
        for (const auto& [o, v] : c.options) text += o + " '" + v + "' ";
        EXPECT_EQ(run_with(c.mode, c.options, status), 1) << text;
        EXPECT_EQ(status, -1) << text;
    }
}

TEST(Entry, InversionIsNotAvailableYet) {
    std::int32_t status = 0;
    ::testing::internal::CaptureStderr();
    // Mode 0 passes every option check here and is refused only with its own message on stderr.
    EXPECT_EQ(run_with(0, complete, status), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("inversion is not available"), std::string::npos);
    EXPECT_EQ(status, -1);
}

TEST(Entry, AcceptedCallsStartTheForwardDriver) {
    // Each of these passes the checks; the driver then stops on the missing
    // data file, which shows that it ran.
    TestFolder folder;
    // The data file is never created, so the driver must stop on it after the checks pass.
    const std::string missing = (folder.path() / "missing.kpr").string();
    // Pads the data path to exactly 255 characters, which with its terminator fills a whole
    // 256-byte slot.
    const std::string long_value = std::string(255 - missing.size(), ' ');
    Options all_slots;  // 64 pairs
    // 61 "-np" pairs plus "-d" make 62, and the "-r" and "-m" added below bring it to 64 pairs,
    // 128 slots; a repeated option is therefore accepted.
    for (int i = 0; i < 61; ++i) all_slots.emplace_back("-np", "2");
    all_slots.emplace_back("-d", missing);
    const std::vector<std::pair<std::string, Options>> cases{
        {"m0", {{"-d", missing}, {"-r", "r"}, {"-m0", "model.m2d"}}},
        {"limits", {{"-d", missing}, {"-r", "r"}, {"-m", "model.m2d"}, {"-maxiter", "99"}, {"-np", "0"}}},
        {"upper case approximation", {{"-d", missing}, {"-r", "r"}, {"-m", "model.m2d"}, {"-approx", "FE"}}},
        {"255 characters", {{"-d", missing + long_value}, {"-r", "r"}, {"-m", "model.m2d"}}},
        {"128 slots", with(with(all_slots, "-r", "r"), "-m", "model.m2d")},
    };
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        const std::filesystem::path dir = folder.path() / name;
        std::filesystem::create_directories(dir);
        // Each case runs in a child process with its own directory, since a started calculation
        // would otherwise affect this process.
        const solver_run::Result r = solver_run::run(dir, 1, options);
        EXPECT_NE(r.exit_status, 0) << r.log;
        // A failing exit with no recorded calls and the missing file named in the log shows the
        // run stopped at reading the data.
        EXPECT_TRUE(r.calls.empty());
        EXPECT_NE(r.log.find("missing.kpr"), std::string::npos) << r.log;
    }
}

}  // namespace
