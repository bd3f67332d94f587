#pragma once

// OpenBLAS, the BLAS the solver links, keeps a thread count of its own, and
// one pool of work buffers for the process: a BLAS call takes the first one
// free and gives it back at its end, and one more is mapped, and kept for
// reuse, whenever all are in use.
extern "C" {
int openblas_get_num_threads(void);
void openblas_set_num_threads(int num_threads);
void* blas_memory_alloc(int procpos);
void blas_memory_free(void* buffer);
}

// Holds the BLAS at one thread for the guard's lifetime and gives the
// library's own setting back afterwards: for BLAS calls made from inside
// parallel regions, and for factorisations made of many small BLAS calls,
// where idle BLAS threads spinning between the calls slow the calling thread
// down (badly so on a busy machine) and could change the rounding with the
// thread count.
// Where the BLAS is at one thread already, as on the threads of a calculation
// that holds it so, the guard leaves the setting alone: guards on threads that
// run side by side then only read it.
class One_blas_thread {
public:
    One_blas_thread() : saved_(openblas_get_num_threads()) {
        if (saved_ != 1) openblas_set_num_threads(1);
    }
    ~One_blas_thread() {
        if (saved_ != 1) openblas_set_num_threads(saved_);
    }
    One_blas_thread(const One_blas_thread&) = delete;
    One_blas_thread& operator=(const One_blas_thread&) = delete;

private:
    int saved_;
};
