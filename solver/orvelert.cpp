/*
 * Gives the version number of the library's C interface, which is 1.
 */
#include "orvelert.h"

extern "C" int32_t orvelert_abi_version(void) { return 1; }
