// The shared library as a caller sees it: only the C entry is exported, and it
// works through the shared object alone.

#include <gtest/gtest.h>

#include <cstdint>

#include "orvelert_api.h"

TEST(ExportedEntry, VersionAndArgumentCheckThroughTheSharedLibrary) {
    EXPECT_EQ(orvelert_abi_version(), 1);
    std::int32_t status = 0;
    EXPECT_EQ(orvelert_run(1, 2, nullptr, nullptr, &status), 1);
    EXPECT_EQ(status, -1);
}
