/*
 * Checks the key-track functions through a small owner that fills a sync_track with sync_set_key
 * and frees its key block. The tests expect several things of these functions. sync_get_val clamps
 * outside the keys and blends by the earlier key's type between them. sync_find_key returns an
 * index or a negative insertion point. sync_set_key keeps rows ascending and replaces a key at an
 * equal row. sync_del_key removes only a key that stands, and releases the block with the last
 * one.
 */
#include "timeline/sync/track.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace {

// A track built through sync_set_key and released when it goes.
class Track {
public:
    // Each key must be accepted (result 0). Keys may come in any order, since sync_set_key sorts
    // them in.
    Track(std::initializer_list<sync_key> keys) {
        for (const sync_key& key : keys) {
            EXPECT_EQ(sync_set_key(&track, &key), 0);
        }
    }
    // Only the key block is freed: the track's other pointer is never set by this code and stays
    // null.
    ~Track() { free(track.keys); }
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    sync_track track{nullptr, nullptr, 0};

    // A copy of the keys as they stand, empty when key_count is 0.
    std::vector<sync_key> keys() const {
        return std::vector<sync_key>(track.keys, track.keys + track.key_count);
    }
};

// Floats are compared with != on purpose: stored values must match bit for bit, not approximately.
bool sameKeys(const std::vector<sync_key>& a, const std::vector<sync_key>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].row != b[i].row || a[i].value != b[i].value || a[i].type != b[i].type) {
            return false;
        }
    }
    return true;
}

} // namespace

// Between two keys the earlier key's type shapes the blend over t = (row - row0) / (row1 - row0).
// At row 2.5 of a 0..10 segment, t = 0.25: linear gives 0.25, ramp 0.0625 (t squared), smooth 5/32
// (t squared times 3 - 2t), and step holds 0 until row 10. Rows before the first key take its
// value, rows after the last take the last's, and no keys give 0 everywhere.
TEST(SyncTrack, EvaluatesTheKeysAtFractionalRows) {
    const struct {
        const char* what;
        std::initializer_list<sync_key> keys;
        std::initializer_list<std::pair<double, double>> rowsAndValues;
    } cases[] = {
        {"no keys", {}, {{-1e9, 0.0}, {-1, 0.0}, {0, 0.0}, {0.5, 0.0}, {1000, 0.0}}},
        {"one key",
         {{10, 2.5f, LINEAR}},
         {{-1, 2.5}, {0, 2.5}, {9.99, 2.5}, {10, 2.5}, {10.5, 2.5}, {1000, 2.5}}},
        {"linear",
         {{0, 0.0f, LINEAR}, {10, 1.0f, STEP}},
         {{-1, 0.0}, {0, 0.0}, {2.5, 0.25}, {5, 0.5}, {9.5, 0.95}, {10, 1.0}, {11, 1.0}}},
        {"ramp", {{0, 0.0f, RAMP}, {10, 1.0f, STEP}}, {{2.5, 1.0 / 16}, {5, 0.25}, {10, 1.0}}},
        {"smooth", {{0, 0.0f, SMOOTH}, {10, 1.0f, STEP}}, {{2.5, 5.0 / 32}, {5, 0.5}, {10, 1.0}}},
        {"step", {{0, 0.0f, STEP}, {10, 1.0f, STEP}}, {{5, 0.0}, {9.5, 0.0}, {10, 1.0}}},
        {"three keys",
         {{0, 0.0f, LINEAR}, {10, 1.0f, LINEAR}, {20, 3.0f, LINEAR}},
         {{10, 1.0}, {15, 2.0}, {4.5, 0.45}, {19.5, 2.9}, {25, 3.0}}},
        {"unknown type",
         {{0, 2.0f, 7}, {10, 4.0f, LINEAR}},
         {{-1, 2.0}, {0, 0.0}, {5, 0.0}, {9.9, 0.0}, {10, 4.0}, {11, 4.0}}},
        {"negative type", {{0, 2.0f, -128}, {10, 4.0f, LINEAR}}, {{-1, 2.0}, {5, 0.0}, {10, 4.0}}},
        {"rows beyond the integer range",
         {{-5, 1.0f, LINEAR}, {5, 2.0f, LINEAR}},
         {{1e300, 2.0}, {-1e300, 1.0}, {INFINITY, 2.0}, {-INFINITY, 1.0}, {3e9, 2.0}}},
        {"rows below a first key at INT_MIN",
         {{INT_MIN, 1.0f, LINEAR}, {0, 2.0f, LINEAR}},
         {{-1e300, 1.0},
          {-INFINITY, 1.0},
          {NAN, 1.0},
          {INT_MIN - 0.5, 1.0},
          {INT_MIN, 1.0},
          {INT_MIN / 2.0, 1.5}}},
        {"NaN row before any first key", {{-5, 1.0f, LINEAR}, {5, 2.0f, LINEAR}}, {{NAN, 1.0}}},
        {"keys further apart than INT_MAX",
         {{INT_MIN, 0.0f, LINEAR}, {INT_MAX, 1.0f, LINEAR}},
         {{0.0, 2147483648.0 / 4294967295.0}, {INT_MIN, 0.0}, {INT_MAX, 1.0}}},
    };
    // Every case builds its own Track, so keys never leak from one case into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Track track(c.keys);
        for (const auto& [row, value] : c.rowsAndValues) {
            SCOPED_TRACE(row);
            // Rows outside the int range, the infinities and NaN are expected to clamp like any
            // row outside the keys. The last case takes row 0 between INT_MIN and INT_MAX as
            // 2147483648 / 4294967295, a span wider than int.
            EXPECT_DOUBLE_EQ(sync_get_val(&track.track, row), value);
        }
    }
}

TEST(SyncTrack, BlendsInDoubleFromTheExactSinglePrecisionValues) {
    Track track({{0, 0.0f, LINEAR}, {4, 0.1f, LINEAR}});
    const double half = static_cast<double>(0.1f) / 2;
    // Exact equality: the row-2 value must be half of 0.1f widened to double, which lies just
    // above 0.05.
    EXPECT_EQ(sync_get_val(&track.track, 2), half);
    EXPECT_GT(sync_get_val(&track.track, 2), 0.05);
    // The clamped ends are the floats widened without change.
    EXPECT_EQ(sync_get_val(&track.track, 4), static_cast<double>(0.1f));
    EXPECT_EQ(sync_get_val(&track.track, 100), static_cast<double>(0.1f));
}

// A missing row gives -(insertion index) - 1. Row 6 would go at index 2 among rows 2, 5, 9, so -3;
// row 1 gives -1, row 10 gives -4, and an empty track gives -1 for any row.
TEST(SyncTrack, FindsKeysOrTheirInsertionPoint) {
    Track keyed({{2, 1.0f, STEP}, {5, 2.0f, STEP}, {9, 3.0f, STEP}});
    Track empty({});
    const struct {
        const Track& track;
        int row;
        int index;
    } cases[] = {
        {keyed, 5, 1},   {keyed, 6, -3}, {keyed, 1, -1},       {keyed, 10, -4},
        {keyed, 2, 0},   {keyed, 9, 2},  {keyed, INT_MIN, -1}, {keyed, INT_MAX, -4},
        {empty, -1, -1}, {empty, 0, -1}, {empty, 7, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(sync_find_key(&c.track.track, c.row), c.index);
    }
}

TEST(SyncTrack, SetKeyReplacesOrInsertsInRowOrder) {
    Track track({{5, 1.0f, STEP}, {9, 2.0f, STEP}});

    const sync_key middle{7, 3.0f, SMOOTH};
    EXPECT_EQ(sync_set_key(&track.track, &middle), 0);
    EXPECT_TRUE(sameKeys(track.keys(), {{5, 1.0f, STEP}, {7, 3.0f, SMOOTH}, {9, 2.0f, STEP}}));
    EXPECT_EQ(sync_find_key(&track.track, 7), 1);

    // An equal row replaces value and type in place; the count stays 3.
    const sync_key replacement{9, -4.0f, RAMP};
    EXPECT_EQ(sync_set_key(&track.track, &replacement), 0);
    EXPECT_EQ(track.track.key_count, 3);
    EXPECT_TRUE(sameKeys(track.keys(), {{5, 1.0f, STEP}, {7, 3.0f, SMOOTH}, {9, -4.0f, RAMP}}));

    const sync_key first{-3, 0.5f, LINEAR};
    const sync_key last{100, 0.25f, LINEAR};
    EXPECT_EQ(sync_set_key(&track.track, &last), 0);
    EXPECT_EQ(sync_set_key(&track.track, &first), 0);
    EXPECT_TRUE(sameKeys(track.keys(), {{-3, 0.5f, LINEAR},
                                        {5, 1.0f, STEP},
                                        {7, 3.0f, SMOOTH},
                                        {9, -4.0f, RAMP},
                                        {100, 0.25f, LINEAR}}));
}

// Row 7 among 2, 5, 9 has find result -3, so insertion index 2, where the key must land.
TEST(SyncTrack, SetKeyLandsAtTheInsertionPointOfItsRow) {
    Track track({{2, 0.0f, STEP}, {5, 0.0f, STEP}, {9, 0.0f, STEP}});
    const sync_key key{7, 1.0f, LINEAR};
    ASSERT_EQ(sync_set_key(&track.track, &key), 0);
    EXPECT_EQ(track.track.key_count, 4);
    EXPECT_EQ(track.track.keys[2].row, 7);
}

// Nine inserts with rows 3 and -7 repeated leave seven keys, the repeat replacing the earlier key
// at its row.
TEST(SyncTrack, InsertsInAnyOrderKeepRowsAscending) {
    Track track({});
    const int rows[] = {50, -7, 3, 1000, 3, 0, 49, 51, -7};
    for (int row : rows) {
        const sync_key key{row, static_cast<float>(row), STEP};
        ASSERT_EQ(sync_set_key(&track.track, &key), 0);
    }
    EXPECT_TRUE(sameKeys(track.keys(), {{-7, -7.0f, STEP},
                                        {0, 0.0f, STEP},
                                        {3, 3.0f, STEP},
                                        {49, 49.0f, STEP},
                                        {50, 50.0f, STEP},
                                        {51, 51.0f, STEP},
                                        {1000, 1000.0f, STEP}}));
}

// A row without a key returns -1 and must leave every key untouched.
TEST(SyncTrack, DeleteKeyRemovesOnlyAStandingKey) {
    Track track({{2, 1.0f, STEP}, {5, 2.0f, LINEAR}, {9, 3.0f, RAMP}});

    EXPECT_EQ(sync_del_key(&track.track, 6), -1);
    EXPECT_TRUE(sameKeys(track.keys(), {{2, 1.0f, STEP}, {5, 2.0f, LINEAR}, {9, 3.0f, RAMP}}));

    EXPECT_EQ(sync_del_key(&track.track, 5), 0);
    EXPECT_TRUE(sameKeys(track.keys(), {{2, 1.0f, STEP}, {9, 3.0f, RAMP}}));
    EXPECT_EQ(sync_del_key(&track.track, 9), 0);
    EXPECT_EQ(sync_del_key(&track.track, 9), -1);
    EXPECT_TRUE(sameKeys(track.keys(), {{2, 1.0f, STEP}}));
}

// Deleting the only key must free the block and null the pointer, after which every row reads 0. A
// later set_key then starts a new block, and row 0, before the single key at 3, reads its 1.5.
TEST(SyncTrack, RemovingTheLastKeyReleasesTheBlock) {
    Track track({{10, 2.5f, STEP}});
    EXPECT_EQ(sync_del_key(&track.track, 10), 0);
    EXPECT_EQ(track.track.key_count, 0);
    EXPECT_EQ(track.track.keys, nullptr);
    EXPECT_EQ(sync_get_val(&track.track, 10), 0.0);

    EXPECT_EQ(sync_del_key(&track.track, 10), -1);
    EXPECT_EQ(track.track.keys, nullptr);

    const sync_key again{3, 1.5f, STEP};
    EXPECT_EQ(sync_set_key(&track.track, &again), 0);
    EXPECT_EQ(track.track.key_count, 1);
    EXPECT_EQ(sync_get_val(&track.track, 0), 1.5);
}
