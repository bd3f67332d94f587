/* One calculation of the solver library of a build, in a process of its own:
 *
 *   start_response LIBORVELERT.so MODE OPTION VALUE [OPTION VALUE ...]
 *
 * MODE 0 is an inversion, 1 a forward calculation. The library is opened at
 * run time, so one copy of this program serves any build. The reason of a
 * failure the library gives goes to standard error as one line
 * "orvel-failure: <reason>"; everything the solver prints stays where it
 * prints it. Exit status: the library's return code, or 1 when the library
 * ends the process itself, 70 when the library cannot be opened. */

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*progress_fn)(int32_t, int32_t, double);
typedef void (*failure_fn)(const char*, int32_t);
typedef int32_t (*run_fn)(int32_t, int32_t, const char*, progress_fn, int32_t*);
typedef void (*on_failure_fn)(failure_fn);

enum { slot = 256 };

static void failure(const char* reason, int32_t ending) {
    (void)ending;
    fflush(stdout);
    fprintf(stderr, "orvel-failure: %s\n", reason ? reason : "");
    fflush(stderr);
}

int main(int argc, char** argv) {
    if (argc < 5 || (argc - 3) % 2 != 0) {
        fprintf(stderr, "usage: %s LIBORVELERT.so MODE OPTION VALUE [OPTION VALUE ...]\n", argv[0]);
        return 64;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "orvel-failure: cannot open %s: %s\n", argv[1], dlerror());
        return 70;
    }
    run_fn run = (run_fn)dlsym(lib, "orvelert_run");
    on_failure_fn on_failure = (on_failure_fn)dlsym(lib, "orvelert_on_failure");
    if (!run) {
        fprintf(stderr, "orvel-failure: %s has no orvelert_run\n", argv[1]);
        return 70;
    }
    if (on_failure) on_failure(failure);

    const int count = argc - 3;
    char* slots = calloc((size_t)count, slot);
    if (!slots) return 71;
    for (int i = 0; i < count; ++i) strncpy(slots + (size_t)i * slot, argv[3 + i], slot - 1);
    int32_t status = -1;
    const int32_t code = run((int32_t)atoi(argv[2]), (int32_t)count, slots, NULL, &status);
    fflush(stdout);
    free(slots);
    return (int)code;
}
