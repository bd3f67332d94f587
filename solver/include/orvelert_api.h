#ifndef ORVELERT_API_H
#define ORVELERT_API_H

/* The C interface of liborvelert. The library serves one calculation per
 * process: orvelert_run runs one inversion or forward calculation and refuses
 * every later call. */

#include <stdint.h>

/* The library is built with hidden visibility: only what is marked here is
 * exported. */
#if defined(__GNUC__)
#define ORVELERT_EXPORT __attribute__((visibility("default")))
#else
#define ORVELERT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Progress report of a running calculation: stage 0 start (iteration -1),
 * 1 initial misfit, 2 each iteration, 3 end; value is the RMS misfit. */
typedef void (*orvelert_progress_fn)(int32_t stage, int32_t iteration, double value);

/* Version of this interface: 1. */
ORVELERT_EXPORT int32_t orvelert_abi_version(void);

/* Runs one calculation. mode 0 inversion, 1 forward calculation. `slots` holds
 * `count` (even, 2..128) consecutive 256-byte slots, option and value
 * alternating, each text ended by a NUL inside its slot. `progress` may be
 * null. `*status` is set to -1 at once and receives the final iteration of an
 * inversion, or 0 after a forward calculation.
 * "-np" takes 0 (all processors, at most 12) to 256 threads.
 * Returns 0 finished, 1 bad arguments (nothing computed; the library stays
 * usable) or a calculation that failed on an error it reported on standard
 * error (no exception ever leaves this function), 2 initial and prior model
 * grids differ, 3 the model update failed four times in a row, 4 a
 * calculation was already started in this process. Input the solver cannot
 * use at all (unreadable files, impossible survey geometry) stops the process
 * with exit status 1 and a message on standard output, after telling the
 * failure handler (orvelert_on_failure). */
ORVELERT_EXPORT int32_t orvelert_run(int32_t mode, int32_t count, const char* slots, orvelert_progress_fn progress,
                                     int32_t* status);

/* The reason of a failed calculation, in one line of text (valid only during
 * the call): before orvelert_run returns a failure it has a reason for
 * (`ending` 0; a refused option, a calculation too large for the memory, a
 * refused input), and before the library ends the process (`ending` 1; the
 * handler may end it itself). Called on the thread that failed. */
typedef void (*orvelert_failure_fn)(const char* reason, int32_t ending);

/* Sets the failure handler of the process; null removes it. */
ORVELERT_EXPORT void orvelert_on_failure(orvelert_failure_fn handler);

#ifdef __cplusplus
}
#endif

#endif
