/*
 * Tests the dcr2d transmitter and receiver dictionaries, which live in process-wide state. Setup
 * turns each column of a location table into one record: the transmitter table has a value row
 * followed by two coordinate pairs, and the receiver table has only the pairs. Ids come from an
 * optional array or default to 1..n. Lookups map an id to one of the two pairs, or a pair back to
 * an id. Every test runs setup before it asserts, because the dictionaries keep whatever the
 * previous test left in them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/base/array1.hpp"
#include "core/survey/rxtypes_dcr2d.hpp"
#include "core/survey/txtypes_dcr2d.hpp"

namespace {

// The dictionaries under test (the records live as long as the process).
Array1<rxtypes_dcr2d::Dc2drx>& rxdict_dcr2d = rxtypes_dcr2d::state().rxdict_dcr2d;
Array1<txtypes_dcr2d::Dc2dtx>& txdict_dcr2d = txtypes_dcr2d::state().txdict_dcr2d;

// Columns (value, horizontal x, z, given x, z) of three transmitters.
Array2<double> three_transmitters() {
    // Column j becomes transmitter j, so column 3 gives location {20, 1, 21, 1}, and row 1 is
    // copied into value.
    return Array2<double>::from_rows(
        {{1e-10, 1e-10, 1e-10}, {0.0, 10.0, 20.0}, {0.0, 0.5, 1.0}, {0.0, 10.5, 21.0}, {0.0, 0.5, 1.0}});
}

TEST(SolverDictionary, SetupTakesIdsAndLocationsColumnByColumn) {
    const Array1<std::int32_t> ids{4, 7, 9};
    // Ids pair with columns in order, which is why entry 2 carries id 7; count starts at 1 for
    // each entry.
    txtypes_dcr2d::setup_txdict_dcr2d(3, three_transmitters(), &ids);
    ASSERT_EQ(txdict_dcr2d.size(), 3);
    EXPECT_EQ(txdict_dcr2d(2).id, 7);
    EXPECT_EQ(txdict_dcr2d(2).count, 1);
    EXPECT_EQ(txdict_dcr2d(2).value, 1e-10);
    EXPECT_EQ(txdict_dcr2d(3).location, (std::array<double, 4>{20.0, 1.0, 21.0, 1.0}));

    // Without ids the entries are numbered 1..n.
    const auto rx = Array2<double>::from_rows({{0.0, 5.0}, {0.0, 0.0}, {0.0, 5.5}, {0.0, 0.0}});
    // Without a value row, location takes the four rows in order, so location[2] (zero-based) is
    // the given x, 5.5.
    rxtypes_dcr2d::setup_rxdict_dcr2d(2, rx);
    EXPECT_EQ(rxdict_dcr2d(1).id, 1);
    EXPECT_EQ(rxdict_dcr2d(2).id, 2);
    EXPECT_EQ(rxdict_dcr2d(2).location[2], 5.5);
}

TEST(SolverDictionary, LookupsSelectTheModellingOrTheFilePair) {
    const Array1<std::int32_t> ids{4, 7, 9};
    txtypes_dcr2d::setup_txdict_dcr2d(3, three_transmitters(), &ids);
    std::array<double, 2> p{};
    // Selector 1 returns location elements 0 and 1 (10.0, 0.5); the x values 10.0 and 10.5 differ
    // so the two pairs can be told apart.
    txtypes_dcr2d::tx_id_to_position_dcr2d(p, 7, 1);
    EXPECT_EQ(p, (std::array<double, 2>{10.0, 0.5}));
    txtypes_dcr2d::tx_id_to_position_dcr2d(p, 7, 2);
    EXPECT_EQ(p, (std::array<double, 2>{10.5, 0.5}));
    txtypes_dcr2d::tx_id_to_position_dcr2d(p, 7, 3);  // any selector but 1 is the file pair
    EXPECT_EQ(p, (std::array<double, 2>{10.5, 0.5}));

    // The reverse lookup compares against the pair the selector picks: {21, 1} is entry 3's file
    // pair, {20, 1} its modelling pair, so selector 2 with {20, 1} finds nothing and gives 0.
    EXPECT_EQ(txtypes_dcr2d::tx_position_to_id_dcr2d({21.0, 1.0}, 2), 9);
    EXPECT_EQ(txtypes_dcr2d::tx_position_to_id_dcr2d({20.0, 1.0}, 1), 9);
    EXPECT_EQ(txtypes_dcr2d::tx_position_to_id_dcr2d({20.0, 1.0}, 2), 0);
}

TEST(SolverDictionary, MissingEntriesGiveNanOrZeroAndAMessage) {
    const Array1<std::int32_t> ids{4, 7, 9};
    txtypes_dcr2d::setup_txdict_dcr2d(3, three_transmitters(), &ids);
    testing::internal::CaptureStdout();
    std::array<double, 2> p{};
    // Id 5 is not among 4, 7, 9, so both coordinates become NaN and a message is printed; the
    // output of both misses is checked together afterwards.
    txtypes_dcr2d::tx_id_to_position_dcr2d(p, 5, 2);
    EXPECT_TRUE(std::isnan(p[0]) && std::isnan(p[1]));
    // Exact comparison: a point 1e-12 away is not found.
    EXPECT_EQ(txtypes_dcr2d::tx_position_to_id_dcr2d({10.5 + 1e-12, 0.5}, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Tx ID is.NOT.exist 5\n Tx position is.NOT.exist\n");

    // After deallocation the receiver lookups take the same miss path, with their own message
    // text.
    rxtypes_dcr2d::deall_rxdict_dcr2d();
    testing::internal::CaptureStdout();
    rxtypes_dcr2d::rx_id_to_position_dcr2d(p, 1, 2);
    EXPECT_TRUE(std::isnan(p[0]));
    EXPECT_EQ(rxtypes_dcr2d::rx_position_to_id_dcr2d({0.0, 0.0}, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " rx ID is not exist\n rx position is not exist\n");
}

TEST(SolverDictionary, DuplicateIdsAndPositionsTakeTheLastEntry) {
    const auto rx = Array2<double>::from_rows({{1.0, 2.0, 1.0}, {0.0, 0.0, 0.0}, {1.0, 2.0, 1.0}, {0.0, 0.0, 0.0}});
    const Array1<std::int32_t> ids{3, 3, 8};
    // Ids 3 and 3 share entries 1 and 2, and position {1, 0} appears in entries 1 and 3; the
    // expected 2.0 and 8 show the later match wins.
    rxtypes_dcr2d::setup_rxdict_dcr2d(3, rx, &ids);
    std::array<double, 2> p{};
    rxtypes_dcr2d::rx_id_to_position_dcr2d(p, 3, 2);
    EXPECT_EQ(p[0], 2.0);
    EXPECT_EQ(rxtypes_dcr2d::rx_position_to_id_dcr2d({1.0, 0.0}, 2), 8);
}

TEST(SolverDictionary, SetupWithTheSameSizeKeepsTheArray) {
    txtypes_dcr2d::setup_txdict_dcr2d(3, three_transmitters());
    txdict_dcr2d(1).count = 5;
    const txtypes_dcr2d::Dc2dtx* before = txdict_dcr2d.data();
    const Array1<std::int32_t> ids{1, 2, 6};
    // Same size as before: the storage is reused (same data pointer) and count 5 survives, while
    // ids and locations are rewritten.
    txtypes_dcr2d::setup_txdict_dcr2d(3, three_transmitters(), &ids);
    EXPECT_EQ(txdict_dcr2d.data(), before);
    EXPECT_EQ(txdict_dcr2d(1).count, 5);
    EXPECT_EQ(txdict_dcr2d(3).id, 6);

    const auto two = Array2<double>::from_rows({{0.0, 0.0}, {1.0, 2.0}, {0.0, 0.0}, {1.0, 2.0}, {0.0, 0.0}});
    // A different size gives fresh records, so count is back to 1.
    txtypes_dcr2d::setup_txdict_dcr2d(2, two);
    EXPECT_EQ(txdict_dcr2d.size(), 2);
    EXPECT_EQ(txdict_dcr2d(1).count, 1);

    // Zero columns leave an empty but still allocated array; only deall_txdict_dcr2d clears
    // allocated.
    txtypes_dcr2d::setup_txdict_dcr2d(0, Array2<double>(5, 0));
    EXPECT_EQ(txdict_dcr2d.size(), 0);
    txtypes_dcr2d::deall_txdict_dcr2d();
    EXPECT_FALSE(txdict_dcr2d.allocated());
}

}  // namespace
