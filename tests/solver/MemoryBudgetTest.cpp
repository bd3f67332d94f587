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
#include "support/StatedMemory.hpp"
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

// The memory a run in a fresh child may take.
struct Room {
    // A limit of the process (RLIMIT_AS, RLIMIT_DATA; none where -1) of
    // `limit` bytes, or of that many bytes beyond what the child maps by the
    // limit's measure when it starts (its own base, whatever the test
    // process holds).
    int resource = -1;
    std::int64_t limit = 0;
    bool beyond_mapped = false;
    // The machine's memory and what the process holds with what it has
    // available (memory_budget::State), where set.
    std::int64_t total = 0;
    std::int64_t available = 0;
};

// One calculation of the entry in a fresh child, and what it ended with.
struct Outcome {
    bool ran = false;          // it gave its result
    std::string refusal;       // else its memory message, from "about"
    std::uint64_t needed = 0;  // the need it recorded (memory_budget::State::needed)
    int threads = 0;           // the threads it ran with
    // What it held at its base (memory_budget::State::base), -1 without one:
    // its address space and its resident set.
    std::int64_t base = -1;
    std::int64_t base_resident = -1;
    std::int64_t before = 0;  // its resident set before the run
    std::int64_t peak = 0;    // the peak of its resident set during the run
    std::string out;          // all it printed
};

// The fresh child of a calculation: arguments "mode", the Room's five
// numbers, then the option pairs. The child ends itself after two minutes,
// should a run wait for memory without end.
void memory_run_body(const std::vector<std::string>& args) {
    alarm(120);
    const std::int32_t mode = std::stoi(args.at(0));
    const int resource = std::stoi(args.at(1));
    std::int64_t limit = std::stoll(args.at(2));
    if (args.at(3) == "1") limit += status_bytes(resource == RLIMIT_AS ? "VmSize" : "VmData");
    if (resource >= 0) {
        const rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(resource, &lim);
    }
    if (const std::int64_t total = std::stoll(args.at(4)); total > 0) memory_budget::state().total = total;
    if (const std::int64_t available = std::stoll(args.at(5)); available > 0) {
        memory_budget::state().available = available;
    }
    solver_run::Options options;
    for (std::size_t a = 6; a + 1 < args.size(); a += 2) options.emplace_back(args[a], args[a + 1]);
    // The peak of the resident set starts again from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t before = status_bytes("VmRSS");
    run_entry(mode, options);
    const std::optional<memory_budget::Held>& base = memory_budget::state().base;
    std::printf("needed %llu threads %d base %lld %lld before %lld peak %lld\n",
                static_cast<unsigned long long>(memory_budget::state().needed), omp_get_max_threads(),
                base ? static_cast<long long>(base->address) : -1LL,
                base ? static_cast<long long>(base->resident) : -1LL, static_cast<long long>(before),
                static_cast<long long>(status_bytes("VmHWM")));
}
const fresh_child::Registered memory_run("memory-run", memory_run_body);

// Runs the calculation of `mode` in a fresh child with `room`; reads its
// outcome from what the child prints.
Outcome run_fresh(const solver_run::Options& options, const Room& room, std::int32_t mode = 0) {
    std::vector<std::string> args{std::to_string(mode),       std::to_string(room.resource),
                                  std::to_string(room.limit), room.beyond_mapped ? "1" : "0",
                                  std::to_string(room.total), std::to_string(room.available)};
    for (const auto& [option, value] : options) args.insert(args.end(), {option, value});
    const ChildResult r = fresh_child::run("memory-run", args);
    Outcome out;
    out.out = r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.rfind("needed ");
    unsigned long long needed = 0;
    long long base = -1, base_resident = -1, before = 0, peak = 0;
    if (at == std::string::npos ||
        std::sscanf(r.out.c_str() + at, "needed %llu threads %d base %lld %lld before %lld peak %lld", &needed,
                    &out.threads, &base, &base_resident, &before, &peak) != 6) {
        ADD_FAILURE() << r.out;
        return out;
    }
    out.needed = needed;
    out.base = base;
    out.base_resident = base_resident;
    out.before = before;
    out.peak = peak;
    out.ran = r.out.find("code 0") != std::string::npos;
    const std::size_t about = r.out.find(memory + ": about ");
    if (about != std::string::npos) {
        const std::size_t from = about + memory.size() + 2;
        out.refusal = r.out.substr(from, r.out.find('\n', from) - from);
    }
    return out;
}

// The inversion in a fresh child whose address space is limited to `limit`
// bytes.
Outcome invert_under_address_limit(const solver_run::Options& options, double limit) {
    const Outcome o = run_fresh(options, {.resource = RLIMIT_AS, .limit = static_cast<std::int64_t>(limit)});
    EXPECT_TRUE(o.ran || !o.refusal.empty()) << o.out;
    return o;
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

// Whether two refusals of one survey on `threads` threads state one need:
// the least, and the need on all of them where they tell it.
::testing::AssertionResult same_needs(const std::string& a, const std::string& b, int threads) {
    for (const std::string* refusal : {&a, &b}) {
        if (refusal->find(" needed") == std::string::npos) {
            return ::testing::AssertionFailure() << "no need stated: \"" << *refusal << "\"";
        }
    }
    if (::testing::AssertionResult least = same_stated_need(need_of(a), need_of(b)); !least)
        return least << " (" << a << ")";
    const std::string all_a = need_on_all_of(a, threads);
    const std::string all_b = need_on_all_of(b, threads);
    if (all_a.empty() != all_b.empty()) {
        return ::testing::AssertionFailure()
               << "\"" << a << "\" and \"" << b << "\" tell the need on all threads apart";
    }
    if (all_a.empty()) return ::testing::AssertionSuccess();
    return same_stated_need(all_a, all_b) << " (" << a << ")";
}

}  // namespace

// The estimate of a real inversion against the memory its process took: the
// peak of its resident set, what it held before the run and the run's arrays,
// on one thread and on four. The estimate lies above the peak, and not far:
// in a process of its own, about 13 % above on one thread and 15 % on four,
// the library code it allows for among that.
TEST(MemoryBudget, TheEstimateOfAnInversionLiesJustAboveItsPeak) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine outweigh the run's own arrays";
#endif
    TestFolder folder;
    const std::string data = write(folder.path() / "line.dat", wenner_dat(64, 21));
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const Outcome o = run_fresh(one_iteration(folder.path(), data, threads), {});
        ASSERT_TRUE(o.ran) << o.out;
        const double needed = static_cast<double>(o.needed);
        const double peak = static_cast<double>(o.peak);
        ASSERT_GT(peak - static_cast<double>(o.before), 50e6) << "the run is too small for its arrays to stand out\n"
                                                              << o.out;
        EXPECT_GE(needed, peak) << o.out;
        EXPECT_LE(needed, 1.2 * peak) << o.out;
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
    const std::string data = write(folder.path() / "line.dat", wenner_dat(64, 21));
    const int asked = std::min(4, solver_threads::usable_cpus());
    const solver_run::Options options = one_iteration(folder.path(), data, asked);
    const auto with_room = [&](double room) {
        const Outcome o =
            run_fresh(options, {.total = 4'000'000'000, .available = 1'000'000'000 + static_cast<std::int64_t>(room)});
        EXPECT_TRUE(o.ran || !o.refusal.empty()) << o.out;
        return o;
    };
    // A need is what the process holds at its base and the estimate of the
    // arrays beside it; the estimate is the survey's alone.
    const auto estimate = [](const Outcome& o) { return static_cast<std::int64_t>(o.needed) - o.base_resident; };
    // Without room the run is refused with its least need, the one recorded.
    const Outcome none = with_room(0);
    ASSERT_FALSE(none.ran) << none.out;
    ASSERT_GT(none.needed, 0u) << none.out;
    ASSERT_GT(none.base_resident, 0) << none.out;
    EXPECT_EQ(need_of(none.refusal), memory_budget::amount(none.needed));
    const double least = static_cast<double>(none.needed);
    double all = least;
    double all_rounding = 0;
    if (asked > 1) {
        const std::string on_all = need_on_all_of(none.refusal, asked);
        ASSERT_FALSE(on_all.empty()) << none.refusal;
        all = stated_bytes(on_all);
        all_rounding = 0.5 * stated_rounding(on_all);
    }
    // The process holds some hundreds of kilobytes more or less at its base
    // from one start to the next (where its libraries lie, how far each page
    // fault maps ahead): amounts of memory just below or above a need are 2 MB
    // from it, less than a thread's own arrays add.
    constexpr double near = 2e6;
    if (asked > 1) {
        ASSERT_GT((all - least) / (asked - 1), 2 * near) << "a thread's arrays do not stand out: " << none.refusal;
    }
    std::vector<Outcome> outcomes;
    for (const double room :
         {0.5 * least, least - near, least + near, 0.5 * (least + all), all - near, all + near, 1.5 * all}) {
        SCOPED_TRACE(room);
        outcomes.push_back(with_room(room));
        const Outcome& o = outcomes.back();
        if (o.ran) {
            // Admitted within the room, on one thread with the least estimate,
            // on all with the estimate of the need stated on all.
            EXPECT_LE(static_cast<double>(o.needed), room);
            EXPECT_GE(estimate(o), estimate(none));
            if (o.threads == 1) {
                EXPECT_EQ(estimate(o), estimate(none));
            }
            if (o.threads == asked) {
                EXPECT_NEAR(static_cast<double>(estimate(o) + none.base_resident), all, all_rounding + 1);
            }
        } else {
            EXPECT_TRUE(same_needs(o.refusal, none.refusal, asked));
            EXPECT_EQ(estimate(o), estimate(none));
        }
        if (outcomes.size() > 1 && outcomes[outcomes.size() - 2].ran) {
            EXPECT_TRUE(o.ran) << "refused with more memory";
        }
    }
    // Refused below the least need, a run just above it; on all threads just
    // above their need, on fewer just below it.
    EXPECT_FALSE(outcomes[1].ran);
    EXPECT_TRUE(outcomes[2].ran);
    EXPECT_EQ(outcomes[2].threads, 1);
    if (asked > 1) {
        EXPECT_LT(outcomes[4].threads, asked);
    }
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
        const Outcome tight = run_fresh(options, {.resource = RLIMIT_AS, .limit = 30'000'000, .beyond_mapped = true});
        ASSERT_FALSE(tight.ran) << tight.out;
        ASSERT_FALSE(tight.refusal.empty()) << tight.out;
        const double need = stated_bytes(need_of(tight.refusal));
        const std::string on_all = threads > 1 ? need_on_all_of(tight.refusal, threads) : need_of(tight.refusal);
        ASSERT_FALSE(on_all.empty()) << tight.refusal;
        const double all = stated_bytes(on_all);
        // The needs lie within half a unit of the figures stated, and a
        // child's base a few pages either side of another's: "just" below or
        // above a need is 1 MB beyond that.
        const double near = 0.5 * std::max(stated_rounding(need_of(tight.refusal)), stated_rounding(on_all)) + 1e6;
        const double far = near + 40e6;
        struct Case {
            double limit;
            int threads;  // the threads of a run; 0: refused
        };
        std::vector<Case> cases = {{need - far, 0}, {need - near, 0}, {need + near, 1}, {need + far, 1}};
        if (threads > 1) cases.insert(cases.end(), {{all - near, 1}, {all + near, threads}});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.limit);
            const Outcome o = under(c.limit);
            EXPECT_EQ(o.ran ? o.threads : 0, c.threads) << o.refusal;
            if (!o.ran) {
                EXPECT_TRUE(same_needs(o.refusal, tight.refusal, threads));
            }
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
    // A short line keeps the runs quick: the thresholds lie apart by the
    // threads' stacks and BLAS work buffers more than by their arrays.
    TestFolder folder;
    const std::string data = write(folder.path() / "line.dat", wenner_dat(40, 13));
    const solver_run::Options options = one_iteration(folder.path(), data, threads);
    const auto under = [&](double limit) { return invert_under_address_limit(options, limit); };
    const Outcome tight = run_fresh(options, {.resource = RLIMIT_AS, .limit = 30'000'000, .beyond_mapped = true});
    ASSERT_FALSE(tight.ran) << tight.out;
    ASSERT_FALSE(need_on_all_of(tight.refusal, threads).empty()) << tight.out;
    const double least = stated_bytes(need_of(tight.refusal));
    const double all = stated_bytes(need_on_all_of(tight.refusal, threads));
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
        EXPECT_TRUE(same_needs(o.refusal, tight.refusal, threads));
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
    const Outcome admission = run_fresh(options, {.resource = RLIMIT_AS, .limit = 60'000'000, .beyond_mapped = true});
    ASSERT_FALSE(admission.refusal.empty()) << admission.out;
    ASSERT_GT(admission.base, 0) << admission.out;
    // 1 MB beyond it, less than the cells take.
    const std::int64_t limit = admission.base + 1'000'000;
    const Outcome layout = run_fresh(options, {.resource = RLIMIT_AS, .limit = limit});
    ASSERT_FALSE(layout.refusal.empty()) << layout.out;
    EXPECT_TRUE(same_stated_need(need_of(layout.refusal), need_of(admission.refusal)));
    EXPECT_THAT(layout.refusal, ::testing::EndsWith(" needed, " + memory_budget::amount(limit) + " available"));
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
        // 100 kB beyond the 1 GB a machine of 4 GB keeps free.
        const Outcome o = run_fresh(options, {.total = 4'000'000'000, .available = 1'000'100'000}, c.mode);
        EXPECT_THAT(o.out, HasSubstr("code 1")) << o.out;
        EXPECT_THAT(o.out, HasSubstr(memory + ": about ")) << o.out;
        EXPECT_THAT(o.out, HasSubstr(" needed, 100 kB available\n")) << o.out;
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
        // A run that waits for memory ends the child instead of the test.
        const Outcome o =
            run_fresh({{"-d", data}, {"-r", (folder.path() / "r").string()}, {"-np", "1"}, {"-target", "1000"}},
                      {.resource = c.resource, .limit = 50'000'000, .beyond_mapped = true});
        EXPECT_TRUE(o.ran || o.out.find(memory + ": about ") != std::string::npos) << o.out;
    }
}
