#include "core/base/solver_threads.hpp"

#include <omp.h>
#include <sched.h>

#include <algorithm>

#include "core/base/blas_threads.hpp"

namespace solver_threads {

std::int32_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1, omp_get_num_procs());
    return std::max(1, CPU_COUNT(&set));
}

std::int32_t set_up(std::int32_t np) {
    const std::int32_t cpus = usable_cpus();
    const std::int32_t count = std::min(np == 0 ? std::min(omp_get_num_procs(), 12) : np, cpus);
    omp_set_dynamic(0);
    omp_set_num_threads(count);
    if (openblas_get_num_threads() > cpus) openblas_set_num_threads(cpus);
    return count;
}

}  // namespace solver_threads
