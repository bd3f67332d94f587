// The memory a calculation needs, reckoned before its large arrays are taken:
// the estimate against the memory a real run takes, and runs that do not fit
// the memory available stopping with the estimate before they allocate.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/resource.h>
#include <unistd.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "ProcessStatus.hpp"
#include "SolverRunSupport.hpp"
#include "core/base/memory_budget.hpp"
#include "core/base/solver_threads.hpp"
#include "orvel/ResistivityModel.hpp"
#include "orvelert_api.h"
#include "support/TestFolder.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// The two process limits a shared computer sets, each with what it counts in
// /proc/self/status.
struct MemoryLimit {
    int resource;
    const char* counted;
};
const MemoryLimit memory_limits[] = {{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}};

// A conventional Wenner DAT file (x the array centre) of a line of
// `electrodes` electrodes 1 m apart, every spacing up to `largest`, its
// apparent resistivities rising from 100 ohm-m with the spacing as over a
// resistive basement.
std::string wenner_dat(int electrodes, int largest) {
    std::ostringstream rows;
    int count = 0;
    for (int a = 1; a <= largest && 3 * a < electrodes; ++a) {
        for (int first = 0; first + 3 * a < electrodes; ++first, ++count) {
            rows << first + 1.5 * a << ' ' << a << ' ' << 100 + 10 * a << '\n';
        }
    }
    return "Line\n1.0\n1\n" + std::to_string(count) + "\n1\n0\n" + rows.str() + "0\n0\n0\n0\n";
}

std::string write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    return path.string();
}

// Runs the entry in this (child) process with its error output in the captured
// output, and prints the return code.
void run_entry(std::int32_t mode, const solver_run::Options& options) {
    dup2(1, 2);
    const std::vector<char> slots = solver_run::pack(options);
    std::int32_t status = 0;
    const std::int32_t code =
        orvelert_run(mode, static_cast<std::int32_t>(options.size() * 2), slots.data(), nullptr, &status);
    std::printf("\ncode %d\n", code);
}

const std::string memory = "orvelert_run: the calculation needs more memory than the machine has";

// The options of a one-iteration inversion of `data` on `threads` threads,
// its results in `folder`.
solver_run::Options one_iteration(const fs::path& folder, const std::string& data, int threads) {
    return {{"-d", data}, {"-r", (folder / "r").string()}, {"-maxiter", "1"}, {"-np", std::to_string(threads)}};
}

// One inversion of the entry in a child process, and what it ended with.
struct Outcome {
    bool ran = false;       // it gave its result
    std::string refusal;    // else its memory message, from "about"
    std::uint64_t needed;   // the need it recorded (memory_budget::State::needed)
    int threads = 0;        // the threads it ran with
};

// Runs the inversion in a child after `prepare`, which sets the memory it may
// take; reads its outcome from what the child prints.
Outcome invert_in_child(const solver_run::Options& options, const std::function<void()>& prepare) {
    const ChildResult r = run_in_child([&] {
        prepare();
        run_entry(0, options);
        std::printf("needed %llu threads %d\n", static_cast<unsigned long long>(memory_budget::state().needed),
                    omp_get_max_threads());
    });
    Outcome out;
    EXPECT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.rfind("needed ");
    unsigned long long needed = 0;
    if (at == std::string::npos ||
        std::sscanf(r.out.c_str() + at, "needed %llu threads %d", &needed, &out.threads) != 2) {
        ADD_FAILURE() << r.out;
        return out;
    }
    out.needed = needed;
    out.ran = r.out.find("code 0") != std::string::npos;
    const std::size_t about = r.out.find(memory + ": about ");
    if (about != std::string::npos) {
        const std::size_t from = about + memory.size() + 2;
        out.refusal = r.out.substr(from, r.out.find('\n', from) - from);
    }
    EXPECT_TRUE(out.ran || !out.refusal.empty()) << r.out;
    return out;
}

// The inversion in a child whose address space is limited to `limit` bytes;
// a run that waits for memory ends the child instead of the test.
Outcome invert_under_address_limit(const solver_run::Options& options, double limit) {
    return invert_in_child(options, [limit] {
        alarm(120);
        const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_AS, &lim);
    });
}

// The figure a memory message gives as needed: "41 MB" of "about 41 MB needed, ...".
std::string need_of(const std::string& refusal) {
    const std::size_t from = refusal.rfind("about ", 0) == 0 ? 6 : 0;
    return refusal.substr(from, refusal.find(" needed") - from);
}

// The need on all `threads` a memory message tells beside the least: "881 MB"
// of "about 428 MB needed, 881 MB for all 4 threads, 419 MB available";
// empty where it tells none.
std::string need_on_all_of(const std::string& refusal, int threads) {
    const std::size_t at = refusal.find(" for all " + std::to_string(threads) + " threads, ");
    const std::size_t from = refusal.find(" needed, ");
    if (at == std::string::npos || from == std::string::npos) return "";
    return refusal.substr(from + 9, at - from - 9);
}

// What a memory message states of the calculation, without what is
// available: "about 428 MB needed, 881 MB for all 4 threads".
std::string stated_of(const std::string& refusal) { return refusal.substr(0, refusal.rfind(", ")); }

// The bytes of an amount as a memory message writes it ("428 MB", "1.5 GB").
double bytes_of(const std::string& amount) {
    const double scale = amount.ends_with(" GB") ? 1e9 : amount.ends_with(" MB") ? 1e6 : 1e3;
    return std::stod(amount) * scale;
}

}  // namespace

// The estimate of a real inversion against the memory its process took: the
// peak of its resident set, what it held before the run and the run's arrays,
// on one thread and on four. The estimate lies above the peak, and not far.
TEST(MemoryBudget, TheEstimateOfAnInversionLiesJustAboveItsPeak) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine outweigh the run's own arrays";
#endif
    TestFolder folder;
    const std::string data = write(folder.path() / "line.dat", wenner_dat(64, 21));
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const ChildResult r = run_in_child([&] {
            // The peak of the resident set starts again from here.
            std::ofstream("/proc/self/clear_refs") << "5";
            const std::int64_t before = status_bytes("VmRSS");
            run_entry(0, {{"-d", data}, {"-r", (folder.path() / "r").string()}, {"-maxiter", "1"}, {"-np", threads}});
            std::printf("needed %llu before %lld peak %lld\n",
                        static_cast<unsigned long long>(memory_budget::state().needed), static_cast<long long>(before),
                        static_cast<long long>(status_bytes("VmHWM")));
        });
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_THAT(r.out, HasSubstr("code 0")) << r.out;
        double needed = 0, before = 0, peak = 0;
        ASSERT_EQ(std::sscanf(r.out.substr(r.out.find("needed ")).c_str(), "needed %lf before %lf peak %lf", &needed,
                              &before, &peak),
                  3);
        ASSERT_GT(peak - before, 50e6) << "the run is too small for its arrays to stand out\n" << r.out;
        EXPECT_GE(needed, peak) << r.out;
        EXPECT_LE(needed, 1.15 * peak) << r.out;
    }
}

// The same survey on the same threads on machines of more and more memory:
// no run fails where one with less memory gave its result, those in between
// run on fewer threads, and every refusal states one need, the least the
// calculation takes (on one thread), with the need on all the threads it
// asked for beside it. Each run records the estimate of the threads it ran
// on. A machine of 4 GB keeps 1 GB free; `available` is that and the room
// beyond.
TEST(MemoryBudget, OneSurveyHasOneNeedAndOneOutcomePerAmountOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine outweigh the run's own arrays";
#endif
    TestFolder folder;
    const std::string data = write(folder.path() / "line.dat", wenner_dat(48, 14));
    const int asked = std::min(4, solver_threads::usable_cpus());
    const solver_run::Options options = one_iteration(folder.path(), data, asked);
    const auto with_room = [&](double room) {
        return invert_in_child(options, [room] {
            memory_budget::state().total = 4'000'000'000;
            memory_budget::state().available = 1'000'000'000 + static_cast<std::uint64_t>(room);
        });
    };
    // Without room the run is refused with its least need, the one recorded.
    const Outcome none = with_room(0);
    ASSERT_FALSE(none.ran);
    ASSERT_GT(none.needed, 0u);
    EXPECT_EQ(need_of(none.refusal), memory_budget::amount(none.needed));
    const double least = static_cast<double>(none.needed);
    double all = least;
    if (asked > 1) {
        const std::string on_all = need_on_all_of(none.refusal, asked);
        ASSERT_FALSE(on_all.empty()) << none.refusal;
        all = bytes_of(on_all);
        ASSERT_GT(all, 1.05 * least) << none.refusal;
    }
    std::vector<Outcome> outcomes;
    for (const double room :
         {0.5 * least, 0.99 * least, 1.01 * least, 0.5 * (least + all), 0.99 * all, 1.01 * all, 1.5 * all}) {
        SCOPED_TRACE(room);
        outcomes.push_back(with_room(room));
        const Outcome& o = outcomes.back();
        if (o.ran) {
            // Each child holds a few pages of this process more or less.
            EXPECT_GE(static_cast<double>(o.needed), least - 256e3);
            EXPECT_LE(static_cast<double>(o.needed), room + 256e3);
            if (o.threads == 1) EXPECT_NEAR(static_cast<double>(o.needed), least, 256e3);
            if (o.threads == asked) EXPECT_NEAR(static_cast<double>(o.needed), all, asked > 1 ? 0.6e6 : 256e3);
        } else {
            EXPECT_EQ(stated_of(o.refusal), stated_of(none.refusal));
            EXPECT_NEAR(static_cast<double>(o.needed), least, 256e3);
        }
        if (outcomes.size() > 1 && outcomes[outcomes.size() - 2].ran) EXPECT_TRUE(o.ran) << "refused with more memory";
    }
    // Refused below the least need, a run just above it; on all threads just
    // above their need, on fewer just below it.
    EXPECT_FALSE(outcomes[1].ran);
    EXPECT_TRUE(outcomes[2].ran);
    EXPECT_EQ(outcomes[2].threads, 1);
    if (asked > 1) EXPECT_LT(outcomes[4].threads, asked);
    EXPECT_EQ(outcomes[5].threads, asked);
}

// The same survey under limits of the address space, which count every byte
// the run maps, touched or not: a refusal states the run's least need, on one
// thread, with the need on the threads it asked for beside it, the same under
// every limit. Under a limit a little above the least need the run completes
// on one thread, a little above the other on all of them, and no run admitted
// under a smaller limit fails on the way (in the lambda search, say) where
// one under a larger limit gave its result.
TEST(MemoryBudget, UnderAnAddressSpaceLimitOfItsNeedARunCompletes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#endif
    TestFolder folder;
    const std::string data = write(folder.path() / "line.dat", wenner_dat(64, 21));
    for (const int threads : {1, std::min(2, solver_threads::usable_cpus())}) {
        SCOPED_TRACE(threads);
        const solver_run::Options options = one_iteration(folder.path(), data, threads);
        const auto under = [&](double limit) { return invert_under_address_limit(options, limit); };
        const Outcome tight = under(static_cast<double>(status_bytes("VmSize")) + 30e6);
        ASSERT_FALSE(tight.ran);
        const double need = bytes_of(need_of(tight.refusal));
        const double all = threads > 1 ? bytes_of(need_on_all_of(tight.refusal, threads)) : need;
        ASSERT_GT(all, 0.0) << tight.refusal;
        struct Case {
            double limit;
            int threads;  // the threads of a run; 0: refused
        };
        std::vector<Case> cases = {{need - 40e6, 0}, {need - 1e6, 0}, {need + 1e6, 1}, {need + 40e6, 1}};
        if (threads > 1) cases.insert(cases.end(), {{all - 1e6, 1}, {all + 1e6, threads}});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.limit);
            const Outcome o = under(c.limit);
            EXPECT_EQ(o.ran ? o.threads : 0, c.threads) << o.refusal;
            if (!o.ran) EXPECT_EQ(stated_of(o.refusal), stated_of(tight.refusal));
        }
    }
}

// Four threads asked for under address-space limits all across those where
// the threads the run can take change, just below and above each: every
// limit gives a result on as many threads as a smaller one, or more, or is
// refused with the one need of the survey, and none is refused or fails
// where a smaller one gave a result. Each thread count is to be judged by
// everything it maps before any thread starts: threads started and ended to
// try a count that does not fit leave their stacks mapped, address space the
// estimate of the count then admitted does not know of, and runs just above
// each count's threshold would fail during the calculation.
TEST(MemoryBudget, FourThreadsUnderEveryAddressSpaceLimitGiveOneOutcomeAsTheLimitGrows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#endif
    constexpr int threads = 4;
    if (solver_threads::usable_cpus() < threads) {
        GTEST_SKIP() << "a run takes no more threads than the " << solver_threads::usable_cpus() << " usable CPUs";
    }
    TestFolder folder;
    const std::string data = write(folder.path() / "line.dat", wenner_dat(64, 21));
    const solver_run::Options options = one_iteration(folder.path(), data, threads);
    const auto under = [&](double limit) { return invert_under_address_limit(options, limit); };
    const Outcome tight = under(static_cast<double>(status_bytes("VmSize")) + 30e6);
    ASSERT_FALSE(tight.ran);
    const std::string stated = stated_of(tight.refusal);
    const double least = bytes_of(need_of(tight.refusal));
    const double all = bytes_of(need_on_all_of(tight.refusal, threads));
    ASSERT_GT(all, least) << tight.refusal;
    // Each thread beside the first adds its stack, its BLAS work buffer and
    // its arrays: the count c fits from about least + (c - 1) step on. The
    // limits run from a little below each such threshold to well above it.
    const double step = (all - least) / (threads - 1);
    std::vector<double> limits;
    for (int c = 1; c <= threads; ++c) {
        for (double beyond = -4e6; beyond <= 20e6; beyond += 4e6) limits.push_back(least + (c - 1) * step + beyond);
    }
    bool ran = false;
    int most = 0;
    for (const double limit : limits) {
        SCOPED_TRACE(limit);
        const Outcome o = under(limit);
        if (o.ran) {
            EXPECT_GE(o.threads, most) << "fewer threads under a larger limit";
            most = std::max(most, o.threads);
            ran = true;
            continue;
        }
        EXPECT_FALSE(ran) << "refused under a larger limit than one that gave a result: " << o.refusal;
        EXPECT_EQ(stated_of(o.refusal), stated);
    }
    EXPECT_EQ(most, threads);
}

// A limit so tight that the memory runs out while the inversion cells are
// laid out, before the calculation is sized: the run is refused with the
// need the admission states, not as one that could not even read its survey.
// A long line of few spacings has many cells for its data.
TEST(MemoryBudget, MemoryRunningOutWhileTheCellsAreLaidOutIsRefusedWithTheNeed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#endif
    TestFolder folder;
    const std::string data = write(folder.path() / "line.dat", wenner_dat(200, 2));
    const solver_run::Options options = one_iteration(folder.path(), data, 1);
    // The address space of the process where its need is counted from, and
    // the refusal of a limit that lets the cells be laid out.
    const auto under = [&](std::int64_t limit) {
        return run_in_child([&] {
            alarm(60);
            const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_AS, &lim);
            run_entry(0, options);
            const std::optional<memory_budget::Held>& base = memory_budget::state().base;
            std::printf("base %lld\n", base ? static_cast<long long>(base->address) : -1LL);
        });
    };
    const ChildResult admission = under(status_bytes("VmSize") + 60'000'000);
    ASSERT_EQ(admission.status, 0) << admission.out;
    ASSERT_THAT(admission.out, HasSubstr(memory + ": about ")) << admission.out;
    long long base = -1;
    ASSERT_EQ(std::sscanf(admission.out.c_str() + admission.out.rfind("base "), "base %lld", &base), 1);
    ASSERT_GT(base, 0);
    // 1 MB beyond it, less than the cells take.
    const ChildResult layout = under(base + 1'000'000);
    ASSERT_EQ(layout.status, 0) << layout.out;
    const auto need = [](const std::string& out) {
        const std::size_t at = out.find(memory + ": about ");
        return at == std::string::npos ? -1.0 : std::stod(out.substr(at + memory.size() + 8));
    };
    EXPECT_NEAR(need(layout.out), need(admission.out), 1.0) << layout.out;
    EXPECT_THAT(layout.out, HasSubstr(" MB needed, " + memory_budget::amount(base + 1'000'000) + " available"))
        << layout.out;
}

// What a process can hold: what it holds already and what the machine, or
// a limit of its address space or of its data, leaves it.
TEST(MemoryBudget, AvailableMemoryCountsWhatTheProcessHoldsAndItsLimits) {
    EXPECT_GT(memory_budget::resident_bytes(), 0u);
    EXPECT_GE(memory_budget::available_bytes(), memory_budget::resident_bytes());
    for (const MemoryLimit c : memory_limits) {
        SCOPED_TRACE(c.counted);
        const ChildResult r = run_in_child([&] {
            const std::int64_t mapped = status_bytes(c.counted);
            const rlimit limit{static_cast<rlim_t>(mapped + 300'000'000), static_cast<rlim_t>(mapped + 300'000'000)};
            setrlimit(c.resource, &limit);
            const std::uint64_t held = memory_budget::resident_bytes();
            const std::uint64_t available = memory_budget::available_bytes();
            std::printf("room %lld\n", static_cast<long long>(available - held));
            std::printf("%s\n", memory_budget::spare(200'000'000) ? "200 MB spare" : "200 MB not spare");
            std::printf("%s\n", memory_budget::spare(400'000'000) ? "400 MB spare" : "400 MB not spare");
        });
        ASSERT_EQ(r.status, 0) << r.out;
        long long room = 0;
        ASSERT_EQ(std::sscanf(r.out.substr(r.out.find("room ")).c_str(), "room %lld", &room), 1) << r.out;
        EXPECT_LE(room, 301'000'000) << r.out;  // the mapping read a moment apart
        EXPECT_GT(room, 250'000'000) << r.out;
        EXPECT_THAT(r.out, HasSubstr("200 MB spare"));
        EXPECT_THAT(r.out, HasSubstr("400 MB not spare"));
    }
}

// Under a limit of the address space or of the data, a shortage is told in
// what the limit counts: what the process has mapped by its measure, with the
// estimate less the library code it allows for (mapped from the start) and
// the new work buffers, against the limit itself; not resident memory
// against what a limit leaves, which says nothing of what the run needs. An
// allocation that fails during the run is told the same way, with the rest
// of the last estimate and a need no less than the limit; one that fails
// before any estimate, as more than the limit.
TEST(MemoryBudget, AShortageUnderALimitIsToldInWhatTheLimitCounts) {
    for (const MemoryLimit c : memory_limits) {
        SCOPED_TRACE(c.counted);
        const ChildResult r = run_in_child([&] {
            const std::int64_t limit = status_bytes(c.counted) + 300'000'000;
            const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(c.resource, &lim);
            constexpr std::uint64_t estimate = 200'000'000, buffers = 150'000'000;
            const std::int64_t expected =
                status_bytes(c.counted) + static_cast<std::int64_t>(memory_budget::mapped_bytes(estimate) + buffers);
            const memory_budget::Shortage s = memory_budget::shortage(estimate, buffers);
            std::printf("needed %lld expected %lld available %lld limit %lld\n", static_cast<long long>(s.needed()),
                        static_cast<long long>(expected), static_cast<long long>(s.available()),
                        static_cast<long long>(limit));
            std::printf("library code %d\n", memory_budget::mapped_bytes(estimate) < estimate);
            memory_budget::state().reset();
            std::printf("before any estimate: %s\n", memory_budget::exhausted().what());
            memory_budget::require(estimate);
            const memory_budget::Shortage out = memory_budget::exhausted();
            std::printf("exhausted %d %d\n", out.needed() >= static_cast<std::uint64_t>(limit),
                        out.available() == static_cast<std::uint64_t>(limit));
        });
        ASSERT_EQ(r.status, 0) << r.out;
        long long needed = 0, expected = 0, available = 0, limit = 0;
        ASSERT_EQ(
            std::sscanf(r.out.substr(r.out.find("needed ")).c_str(),
                        "needed %lld expected %lld available %lld limit %lld", &needed, &expected, &available, &limit),
            4)
            << r.out;
        EXPECT_NEAR(static_cast<double>(needed), static_cast<double>(expected), 1e6) << r.out;  // read a moment apart
        EXPECT_EQ(available, limit) << r.out;
        EXPECT_THAT(r.out, HasSubstr("library code 1")) << r.out;
        EXPECT_THAT(r.out, HasSubstr("exhausted 1 1")) << r.out;
        // Before the calculation is sized, the need is told as more than the limit.
        EXPECT_THAT(r.out, HasSubstr("before any estimate: more than the " +
                                     memory_budget::amount(static_cast<std::uint64_t>(limit)) +
                                     " available just to read the survey and lay out its model\n"))
            << r.out;
    }
}

// A run whose estimate exceeds what is available stops with the memory
// message, the estimate and what is available, before the first large array:
// nothing is written and no progress follows the start.
TEST(MemoryBudget, ARunLargerThanTheMemoryAvailableStopsBeforeItAllocates) {
    TestFolder folder;
    const std::string data = write(folder.path() / "line.dat", wenner_dat(24, 7));
    const fs::path model = folder.path() / "model.m2d";
    std::vector<double> xs{-10, -5};
    for (int x = 0; x < 24; ++x) xs.push_back(x);
    xs.insert(xs.end(), {28, 33});
    const std::vector<double> zs{0, 1, 2, 4, 8, 16};
    orvel::ResistivityModel(xs, zs, std::vector<double>((xs.size() - 1) * (zs.size() - 1), 100.0), 0.0).write(model);
    struct Case {
        std::int32_t mode;
        std::string result;
    };
    for (const Case& c : {Case{0, "inv"}, Case{1, "fwd"}}) {
        solver_run::Options options{{"-d", data}, {"-r", (folder.path() / c.result).string()}, {"-np", "1"}};
        if (c.mode == 1) options.emplace_back("-m", model.string());
        std::ifstream original(model);
        const std::string model_text((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
        const ChildResult r = run_in_child([&] {
            // 100 kB beyond the 1 GB a machine of 4 GB keeps free.
            memory_budget::state().total = 4'000'000'000;
            memory_budget::state().available = 1'000'100'000;
            run_entry(c.mode, options);
        });
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_THAT(r.out, HasSubstr("code 1")) << r.out;
        EXPECT_THAT(r.out, HasSubstr(memory + ": about ")) << r.out;
        EXPECT_THAT(r.out, HasSubstr(" needed, 100 kB available\n")) << r.out;
        // Nothing of the run was written, the given model stays as it was.
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(c.result))) << c.mode;
        }
        std::ifstream after(model);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), model_text);
    }
}

// A run leaves the machine a tenth of its memory free, or 1 GB where that is
// more: it may take what the machine has available less that margin, and is
// refused with the estimate and that amount when it needs more.
TEST(MemoryBudget, ARunLeavesTheMachineAMarginFree) {
    struct Case {
        double total;         // GB of the machine
        double available;     // GB the process holds and the machine has available
        double needed;        // GB of the run's peak
        std::string refusal;  // empty: the run fits
    };
    const std::vector<Case> cases = {
        // 2.53 GB kept on a machine of 25.3 GB.
        {25.3, 24.5, 24.1, "about 24.1 GB needed, 22.0 GB available"},
        {25.3, 24.5, 21.9, ""},
        // 1 GB kept on a machine of 4 GB, not 0.4 GB.
        {4.0, 3.0, 2.1, "about 2.1 GB needed, 2.0 GB available"},
        {4.0, 3.0, 1.9, ""},
        {64.0, 20.0, 13.7, "about 13.7 GB needed, 13.6 GB available"},
        {64.0, 20.0, 13.5, ""},
        // Less available than the margin: nothing may be taken.
        {8.0, 0.9, 0.5, "about 500 MB needed, 0 kB available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        SCOPED_TRACE(c.needed);
        memory_budget::state().total = static_cast<std::uint64_t>(c.total * 1e9);
        memory_budget::state().available = static_cast<std::uint64_t>(c.available * 1e9);
        const std::uint64_t peak = static_cast<std::uint64_t>(c.needed * 1e9);
        try {
            memory_budget::require(peak - memory_budget::resident_bytes());
            EXPECT_EQ(c.refusal, "");
        } catch (const memory_budget::Shortage& shortage) {
            EXPECT_EQ(shortage.what(), c.refusal);
        }
        memory_budget::state().reset();
    }
}

// The estimate grows with the sizes that set the arrays, and saturates
// instead of wrapping for sizes no machine has.
TEST(MemoryBudget, EstimatesGrowWithTheRunAndNeverWrap) {
    memory_budget::Run_size small;
    small.grid_columns = 100;
    small.grid_rows = 20;
    small.system_rows = 101 * 21;
    small.electrodes = 48;
    small.wavenumbers = 8;
    small.data = 500;
    small.inversion_cells = 1500;
    small.inversion_grid_cells = 1500;
    const std::uint64_t base = memory_budget::inversion_bytes(small);
    EXPECT_GT(base, memory_budget::forward_bytes(small));
    // The potentials alone: a node row per unknown, a column per electrode and wavenumber.
    EXPECT_GE(memory_budget::forward_bytes(small), std::uint64_t{101 * 21 * 48 * 8 * 8});
    for (std::int64_t memory_budget::Run_size::*field :
         {&memory_budget::Run_size::grid_columns, &memory_budget::Run_size::electrodes, &memory_budget::Run_size::data,
          &memory_budget::Run_size::inversion_cells}) {
        memory_budget::Run_size larger = small;
        larger.*field *= 2;
        EXPECT_GT(memory_budget::inversion_bytes(larger), base);
    }
    memory_budget::Run_size huge = small;
    huge.grid_columns = huge.grid_rows = huge.system_rows = huge.electrodes = huge.data = 1LL << 40;
    EXPECT_EQ(memory_budget::inversion_bytes(huge), UINT64_MAX);
    EXPECT_EQ(memory_budget::amount(41'300'000'000), "41.3 GB");
    EXPECT_EQ(memory_budget::amount(350'200'000), "350 MB");
    EXPECT_EQ(memory_budget::amount(120'400), "120 kB");
}

// A line on ground with relief under a limit that leaves it less room than
// the BLAS library's first work buffer: the run ends within seconds, with
// its model or with the memory message, under either limit. The wavenumbers
// of relief are fitted before the run's size is judged; a fit taken by
// LAPACK there waited for that buffer without end.
TEST(MemoryBudget, ALineOnReliefUnderATightLimitEnds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit left to the run";
#endif
    TestFolder folder;
    std::ostringstream kpr;
    constexpr int electrodes = 16;
    int rows = 0;
    std::ostringstream list;
    for (int s = 1; 3 * s < electrodes; ++s)
        for (int e = 1; e + 3 * s <= electrodes; ++e, ++rows)
            list << e << ' ' << e + s << ' ' << e + 2 * s << ' ' << e + 3 * s << " 100.0 5.0\n";
    kpr << "Survey Type: DCR2D\nProfile Name: hill\nArray Type: wenner\nElectrode Spacing: 1.00\nNumber of Data: "
        << rows << "\nNumber of Electrode: " << electrodes
        << "\nRHO Type: resistivity\nIP Include: no\nError Include: Yes\nPosition Type: true horizon\n"
           "Data Pattern: EC1 EP1 EP2 EC2 RHO ERR\n\nElectrode Position\n";
    for (int e = 0; e < electrodes; ++e)
        kpr << e + 1 << ' ' << 250.0 + e << ' ' << 812.0 - 1.5 * std::pow(std::sin(M_PI * e / 15.0), 2) << '\n';
    kpr << "\nList\n" << list.str();
    const std::string data = write(folder.path() / "hill.kpr", kpr.str());
    for (const MemoryLimit c : memory_limits) {
        SCOPED_TRACE(c.counted);
        const ChildResult r = run_in_child([&] {
            alarm(60);  // a run that waits for memory ends the child instead of the test
            const std::int64_t limit = status_bytes(c.counted) + 50'000'000;
            const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(c.resource, &lim);
            run_entry(0, {{"-d", data}, {"-r", (folder.path() / "r").string()}, {"-np", "1"}, {"-target", "1000"}});
        });
        ASSERT_EQ(r.status, 0) << r.out;
        const bool fitted = r.out.find("code 0") != std::string::npos;
        EXPECT_TRUE(fitted || r.out.find(memory + ": about ") != std::string::npos) << r.out;
    }
}
