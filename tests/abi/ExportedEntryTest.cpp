// The shared library as a caller sees it: only the C entry and its failure
// handler are exported, and they work through the shared object alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvelert_api.h"

TEST(ExportedEntry, VersionAndArgumentCheckThroughTheSharedLibrary) {
    EXPECT_EQ(orvelert_abi_version(), 1);
    std::int32_t status = 0;
    EXPECT_EQ(orvelert_run(1, 2, nullptr, nullptr, &status), 1);
    EXPECT_EQ(status, -1);
}

namespace {

std::string heard;
std::int32_t heardEnding = -1;

extern "C" void hear(const char* reason, std::int32_t ending) {
    heard = reason;
    heardEnding = ending;
}

}  // namespace

// A refused option tells the caller's failure handler why, before the entry
// returns; the library stays usable.
TEST(ExportedEntry, ARefusedOptionTellsTheFailureHandlerWhy) {
    std::vector<char> slots(4 * 256, '\0');
    std::strcpy(slots.data(), "-d");
    std::strcpy(slots.data() + 256, "line.dat");
    std::strcpy(slots.data() + 512, "-r");
    orvelert_on_failure(hear);
    std::int32_t status = 0;
    EXPECT_EQ(orvelert_run(0, 4, slots.data(), nullptr, &status), 1);
    EXPECT_EQ(heard, "the result base name (-r) is empty");
    EXPECT_EQ(heardEnding, 0);
    orvelert_on_failure(nullptr);
    heard.clear();
    EXPECT_EQ(orvelert_run(0, 4, slots.data(), nullptr, &status), 1);
    EXPECT_EQ(heard, "");
}
