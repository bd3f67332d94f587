#include "core/base/task_threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <omp.h>

namespace task_threads {

namespace {

// One helper thread: waits for a job, runs it, says it is done; ends when its
// owner goes.
class Helper {
public:
    Helper() : thread_([this] { serve(); }) {}

    ~Helper() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void start(std::function<void()> job) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job_ = std::move(job);
            done_ = false;
        }
        wake_.notify_all();
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return done_; });
    }

private:
    void serve() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
                if (job_ == nullptr) return;
                job = std::move(job_);
                job_ = nullptr;
            }
            job();
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
            }
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool done_ = true;
    bool stop_ = false;
    std::thread thread_;  // last: it starts serving once the members above exist
};

// The helpers, one run at a time.
struct Pool {
    std::mutex running;
    std::vector<std::unique_ptr<Helper>> helpers;
};

Pool& pool() {
    static Pool p;
    return p;
}

// Runs task(k) with a default team of `team` threads on the calling thread,
// whose own default comes back afterwards; an exception goes to `caught`.
void run_one(const std::function<void(std::int32_t)>& task, std::int32_t k, std::int32_t team,
             std::exception_ptr& caught) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(std::max(1, team));
    try {
        task(k);
    } catch (...) {
        caught = std::current_exception();
    }
    omp_set_num_threads(saved);
}

}  // namespace

void run(const std::vector<std::int32_t>& teams, const std::function<void(std::int32_t)>& task) {
    const std::size_t count = teams.size();
    if (count == 0) return;
    Pool& p = pool();
    const std::lock_guard<std::mutex> one_run(p.running);
    std::vector<std::exception_ptr> caught(count);
    bool helpers = true;
    try {
        while (p.helpers.size() + 1 < count) p.helpers.push_back(std::make_unique<Helper>());
    } catch (const std::system_error&) {
        helpers = false;  // no thread to be had: the tasks run one after another here
    }
    if (helpers) {
        for (std::size_t k = 1; k < count; ++k) {
            p.helpers[k - 1]->start(
                [&task, &teams, &caught, k] { run_one(task, static_cast<std::int32_t>(k), teams[k], caught[k]); });
        }
        run_one(task, 0, teams[0], caught[0]);
        for (std::size_t k = 1; k < count; ++k) p.helpers[k - 1]->wait();
    } else {
        for (std::size_t k = 0; k < count; ++k) run_one(task, static_cast<std::int32_t>(k), teams[k], caught[k]);
    }
    for (const std::exception_ptr& e : caught)
        if (e) std::rethrow_exception(e);
}

}  // namespace task_threads
