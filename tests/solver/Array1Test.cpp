#include "core/base/array1.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ChildProcess.hpp"
#include "ProcessStatus.hpp"

TEST(Array1, AllocationStatesMirrorAllocatableArrays) {
    Array1<double> none;
    EXPECT_FALSE(none.allocated());
    Array1<double> empty(0);
    EXPECT_TRUE(empty.allocated());
    EXPECT_EQ(empty.size(), 0);
    EXPECT_NE(none, empty);  // "no list" is not "an empty list"
    Array1<int> a = {10, 20, 30};
    EXPECT_EQ(a(1), 10);
    EXPECT_EQ(a(3), 30);
    EXPECT_EQ(a.lbound(), 1);
    EXPECT_EQ(a.ubound(), 3);
    Array1<int> moved = std::move(a);
    EXPECT_FALSE(a.allocated());  // NOLINT(bugprone-use-after-move): moved-from is "not allocated"
    EXPECT_EQ(moved(2), 20);
    moved.deallocate();
    EXPECT_FALSE(moved.allocated());
}

TEST(Array1, OtherLowerBounds) {
    Array1<int> a;
    a.allocate_bounds(0, 2, 7);
    EXPECT_EQ(a.size(), 3);
    EXPECT_EQ(a(0), 7);
    a(2) = 9;
    EXPECT_EQ(a.data()[2], 9);
}

TEST(Array2, ColumnMajorOneBased) {
    auto m = Array2<int>::from_rows({{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(m.rows(), 2);
    EXPECT_EQ(m.cols(), 3);
    EXPECT_EQ(m.size(1), 2);
    EXPECT_EQ(m.size(2), 3);
    EXPECT_EQ(m(2, 3), 6);
    // Storage goes down each column, as LAPACK expects.
    const int expected[6] = {1, 4, 2, 5, 3, 6};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.data()[k], expected[k]);
    EXPECT_EQ(m.column(2)[1], 5);
    Array2<int> copy = m;
    copy(1, 1) = 0;
    EXPECT_EQ(m(1, 1), 1);
}

TEST(Array3, FirstIndexFastest) {
    Array3<int> a(2, 3, 4);
    a(2, 3, 4) = 7;
    a(2, 1, 1) = 5;
    EXPECT_EQ(a.data()[23], 7);
    EXPECT_EQ(a.data()[1], 5);
    EXPECT_EQ(a.size(), 24);
    EXPECT_EQ(a.size(3), 4);
}

// Arrays for overwrite take their shape and keep what is written into them;
// large ones (their own allocation path) as small ones, through copies,
// reshaping and growth across the large-block size.
TEST(Array2, ArraysForOverwriteOfAnySizeKeepWhatIsWritten) {
    for (const Array2<double>::index side : {3, 1100}) {
        Array2<double> a;
        a.allocate_for_overwrite(side, side);
        ASSERT_TRUE(a.allocated());
        ASSERT_EQ(a.rows(), side);
        ASSERT_EQ(a.cols(), side);
        for (Array2<double>::index j = 1; j <= side; ++j) {
            for (Array2<double>::index i = 1; i <= side; ++i) a(i, j) = static_cast<double>(i - j);
        }
        const Array2<double> copy = a;
        EXPECT_EQ(copy, a);
        EXPECT_EQ(copy(side, 1), static_cast<double>(side - 1));
        a.allocate_for_overwrite(side / 2 + 1, 2);
        EXPECT_EQ(a.size(), 2 * (side / 2 + 1));
        a.allocate(side, side, 1.5);
        EXPECT_EQ(a(side, side), 1.5);
    }
    Scratch_vector<double> grown;
    for (int i = 0; i < 1 << 20; ++i) grown.push_back(i);
    EXPECT_EQ(grown[(1 << 20) - 1], double((1 << 20) - 1));
    EXPECT_EQ(grown[12345], 12345.0);
}

// A large array maps its bytes rounded up to whole huge pages and nothing
// beside them: a limit of the address space counts every byte mapped, so the
// memory a calculation is admitted with must be all it maps. Given back, the
// mapping goes too. In a child process, where no other thread maps memory
// meanwhile.
TEST(Array1, ALargeArrayMapsItsBytesRoundedToHugePagesAndNoMore) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps its own blocks";
#endif
    constexpr std::int64_t huge_page = 2 << 20;
    for (const std::int64_t bytes : {std::int64_t{11} << 20, (std::int64_t{22} << 20) + 8}) {
        SCOPED_TRACE(bytes);
        const ChildResult r = run_in_child([bytes] {
            const std::int64_t before = status_bytes("VmSize");
            Array1<double> a;
            a.allocate(static_cast<Array1<double>::index>(bytes / 8));
            const std::int64_t mapped = status_bytes("VmSize") - before;
            const bool aligned = reinterpret_cast<std::uintptr_t>(a.data()) % huge_page == 0;
            a.deallocate();
            std::printf("mapped %lld aligned %d kept %lld\n", static_cast<long long>(mapped), aligned,
                        static_cast<long long>(status_bytes("VmSize") - before));
        });
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "mapped " + std::to_string((bytes + huge_page - 1) / huge_page * huge_page) +
                             " aligned 1 kept 0\n");
    }
}
