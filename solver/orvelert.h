#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Version of the library's C interface.
int32_t orvelert_abi_version(void);

#ifdef __cplusplus
}
#endif
