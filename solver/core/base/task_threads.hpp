#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Pieces of work that run side by side, each on a thread of its own with a
// team of OpenMP threads of its own. The first runs on the calling thread;
// the others on helper threads that the process keeps from their first use,
// and with them the OpenMP thread pools of their parallel regions, so that a
// region a helper opens costs what one the calling thread opens costs. For
// independent pieces of work whose parallel regions synchronise too often to
// share all threads well, or to be held back at every barrier by a busy
// machine.
namespace task_threads {

// Runs task(k) for k = 0 .. teams.size() - 1 side by side, task k with
// teams[k] threads in the parallel regions it opens (its default team size),
// and returns when all have ended. An exception a task throws is thrown again
// here once all have ended: the one of the lowest k.
void run(const std::vector<std::int32_t>& teams, const std::function<void(std::int32_t)>& task);

}  // namespace task_threads
