#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

// An exception that leaves an OpenMP region ends the process through
// std::terminate, without a message and without the C entry seeing it (an
// allocation the machine cannot give in the middle of a parallel loop). Each
// piece of work of a region that may throw (allocates, or calls code that
// does) therefore runs through one guard: the first exception is kept, the
// pieces after it are skipped, and rethrow() raises it on the calling thread
// once the region has ended. Loops of plain arithmetic on arrays allocated
// before the region cannot throw and need none.
//
//     Parallel_guard guard;
//     #pragma omp parallel for
//     for (i = 1; i <= n; ++i) guard.run([&] { ... });
//     guard.rethrow();
//
// Every thread still reaches the region's barriers, so a failure cannot hang
// the other threads.
class Parallel_guard {
public:
    template <class Work>
    void run(Work&& work) noexcept {
        if (failed_.load(std::memory_order_relaxed)) return;
        try {
            std::forward<Work>(work)();
        } catch (...) {
            keep(std::current_exception());
        }
    }

    // Throws the kept exception, if any; call after the region, on the thread that started it.
    void rethrow() const {
        if (first_) std::rethrow_exception(first_);
    }

    bool failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    void keep(std::exception_ptr e) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!first_) first_ = std::move(e);
        failed_.store(true, std::memory_order_relaxed);
    }

    std::mutex mutex_;
    std::exception_ptr first_;
    std::atomic<bool> failed_{false};
};
