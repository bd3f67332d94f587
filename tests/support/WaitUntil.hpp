#pragma once

// The one way the tests wait for something another thread or process does:
// poll its condition until it holds or a deadline passes. Never a fixed sleep,
// which is too short on a loaded machine and needlessly long on an idle one.

#include <chrono>
#include <thread>

// How long a condition may take before the test gives up: far beyond any
// normal wait, so that only a real hang reaches it, even under the
// sanitizers on a machine whose cores are all busy.
inline constexpr std::chrono::seconds waitLimit{60};

// Polls the condition until it returns true (then true) or the limit has
// passed (then false, after one last look).
template <class Condition>
bool waitUntil(Condition&& condition, std::chrono::steady_clock::duration limit = waitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Room added to a duration that is itself the behaviour under test (a cancel
// that ends within the kill delay), so that the bound holds on a loaded
// machine and still fails a wait for the whole of a hanging worker.
inline constexpr std::chrono::seconds loadMargin{15};
