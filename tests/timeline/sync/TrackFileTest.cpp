/*
 * Tests, through GoogleTest, how a sync device turns track names and its base name into file
 * paths, reads a track's file on the first request and writes files back with sync_save_tracks. A
 * track file is a little-endian 32-bit key count followed by nine bytes per key: row, float bits
 * and type byte. le32 and keyBytes build those bytes, so a test can compare a file with exactly
 * what it should hold. The Device wrapper creates and destroys the device and routes each save
 * failure into a vector, so tests can check the exact track and reason reported. Most tests first
 * enter a fresh TempDir, because the paths the device uses are relative to the working directory.
 * Tests that swap file_open for recordingOpen clear openedPaths first, so they see only their own
 * opens.
 */
#include "tests/support/TempDir.h"
#include "timeline/sync/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The paths the device opens for loading, in order.
std::vector<std::string> openedPaths;

// Appends the path before forwarding to fopen, so a path is recorded even when the file is missing
// and fopen fails; tests compare this list to learn which files the device tried to read.
FILE* recordingOpen(const char* path, const char* mode) {
    openedPaths.push_back(path);
    return fopen(path, mode);
}

// A track a save could not write, and why.
struct Failure {
    std::string track;
    std::string reason;
    // Lets EXPECT_EQ compare whole vectors of failures, field by field.
    bool operator==(const Failure& other) const {
        return track == other.track && reason == other.reason;
    }
};

// Matches the device's save_failed hook: data is the pointer stored in save_failed_data, here a
// Device's failures vector, and each call appends one entry in the order the save reports them.
void recordFailure(void* data, const char* track, const char* reason) {
    static_cast<std::vector<Failure>*>(data)->push_back({track, reason});
}

// GoogleTest finds this through argument-dependent lookup, so a mismatch prints "track: reason"
// instead of raw bytes.
void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.track << ": " << failure.reason;
}

// The exact reason the device gives for a refused path; several tests expect this text word for
// word.
const std::string UNSAFE = "its file path has an empty, . or .. folder";

// Owns one sync_device for a test's scope; copying is deleted because two copies would destroy the
// same device twice.
class Device {
public:
    // The default base name sync gives paths like sync_t.track. Taking the address of failures in
    // the body is sound even though failures is declared after device, because every member is
    // constructed before the body runs.
    explicit Device(const char* base = "sync") : device(sync_create_device(base)) {
        EXPECT_NE(device, nullptr);
        if (device != nullptr) {
            device->save_failed = recordFailure;
            device->save_failed_data = &failures;
        }
    }
    // The null check matters because a refused base name leaves device null, and only the
    // EXPECT_NE in the constructor reports it.
    ~Device() {
        if (device != nullptr) {
            sync_destroy_device(device);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // sync_get_track returns a const pointer; the cast lets tests pass the track to sync_set_key
    // and sync_del_key. The first request for a name also reads its file.
    sync_track* track(const char* name) {
        return const_cast<sync_track*>(sync_get_track(device, name));
    }
    // Keys are set only after the track's file, if any, was read, so tests that want exactly these
    // keys make sure no file with keys exists beforehand.
    sync_track* trackWith(const char* name, const std::vector<sync_key>& keys) {
        sync_track* result = track(name);
        for (const sync_key& key : keys) {
            EXPECT_EQ(sync_set_key(result, &key), 0);
        }
        return result;
    }

    sync_device* device;
    // What the saves told of the tracks they could not write.
    std::vector<Failure> failures;
};

// Least significant byte first: 3 gives 03 00 00 00, and 0xFFFFFFFF gives four FF bytes, which
// read back as the signed count -1.
std::string le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

// One key as stored: 4 bytes of row, 4 bytes of the float's bits and 1 type byte, 9 in all. A
// negative row goes through the unsigned cast, so -2 becomes FE FF FF FF.
std::string keyBytes(int32_t row, float value, unsigned char type) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return le32(static_cast<uint32_t>(row)) + le32(bits) + std::string(1, static_cast<char>(type));
}

// Used for exact comparison, because == calls a NaN unequal to itself and -0.0f equal to 0.0f.
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Lists every file and folder below folder, relative to it and sorted, so tests can assert that
// folders were made and that no stray file was left.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The first device is checked without the wrapper, which would already have set the save_failed
// hooks.
TEST(SyncDevice, CreationSetsItsDefaults) {
    sync_device* device = sync_create_device("sync");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->save_failed, nullptr);
    EXPECT_EQ(device->save_failed_data, nullptr);
    sync_destroy_device(device);
    Device sync("sync");
    ASSERT_NE(sync.device, nullptr);
    EXPECT_STREQ(sync.device->base_name, "sync");
    EXPECT_EQ(sync.device->tracks, nullptr);
    EXPECT_EQ(sync.device->track_count, 0);
    EXPECT_EQ(sync.device->last_row, -1);
    EXPECT_EQ(sync.device->editor_socket, -1);
    // The file hooks default to the stdio functions; tests may swap file_open for recordingOpen.
    EXPECT_EQ(sync.device->file_open, &fopen);
    EXPECT_EQ(sync.device->file_read, &fread);
    EXPECT_EQ(sync.device->file_close, &fclose);
}

// A null or absolute base name makes creation fail. Any other base name is kept, encoded the same
// way as track names and capped at 259 characters.
TEST(SyncDevice, BaseNamesAreEncodedAndAbsoluteOnesRefused) {
    EXPECT_EQ(sync_create_device(nullptr), nullptr);
    EXPECT_EQ(sync_create_device("/tmp/x"), nullptr);
    EXPECT_EQ(sync_create_device("/"), nullptr);

    const struct {
        std::string base;
        std::string encoded;
    } cases[] = {
        {"a b", "a-20b"},
        {"demo/sync", "demo/sync"},
        {"", ""},
        // The limit of 259 characters drops a whole escape rather than cut it.
        {std::string(256, 'a') + ":", std::string(256, 'a') + "-3A"},
        {std::string(257, 'a') + ":", std::string(257, 'a')},
        // The encoding ends at the dropped escape: a byte after it that would fit stays out.
        {std::string(257, 'a') + ":b", std::string(257, 'a')},
        {std::string(300, 'a'), std::string(259, 'a')},
    };
    // With 256 letters, the escape -3A ends exactly at 259. With 257 letters it would reach 257 +
    // 3 = 260, so the whole escape is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        Device sync(c.base.c_str());
        ASSERT_NE(sync.device, nullptr);
        // base_name is compared as a std::string, so the whole encoded form is checked.
        EXPECT_EQ(sync.device->base_name, c.encoded);
    }
}

// A track name maps to sync_ plus the encoded name plus .track. In these cases letters, digits,
// '.', '_' and '/' stay, and every other byte becomes '-' followed by two upper-case hex digits.
// Escaping '-' itself keeps a name like "a-3A" from sharing the file of "a:".
TEST(SyncDevice, TrackFilePathsEncodeTheNames) {
    TempDir dir;
    dir.enter();
    const struct {
        std::string name;
        std::string path;
    } cases[] = {
        {"cam:pos.x", "sync_cam-3Apos.x.track"},
        {"a b", "sync_a-20b.track"},
        {"x-y", "sync_x-2Dy.track"},
        {"", "sync_.track"},
        {"fx/glow", "sync_fx/glow.track"},
        {"Az09._/", "sync_Az09._/.track"},
        {"Zoom", "sync_Zoom.track"},
        {"fx/..x", "sync_fx/..x.track"},
        {"back\\slash", "sync_back-5Cslash.track"},
        {"caf\xC3\xA9", "sync_caf-C3-A9.track"},
        {"\x7F\x01", "sync_-7F-01.track"},
        // A whole path of 259 characters, the longest there is.
        {std::string(248, 'a'), "sync_" + std::string(248, 'a') + ".track"},
        {std::string(245, 'a') + ":", "sync_" + std::string(245, 'a') + "-3A.track"},
        // Longer ones would be cut, so they are not read: another name may share the cut.
        {std::string(249, 'a'), ""},
        {std::string(246, 'a') + ":", ""},
        {std::string(300, 'a'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device for each case, so each name is requested for the first time and opens at
        // most one path.
        Device sync;
        sync.device->file_open = recordingOpen;
        openedPaths.clear();
        sync.track(c.name.c_str());
        // An empty expected path means nothing was opened. For example, 249 letters give 5 + 249 +
        // 6 = 260 characters, one over the limit.
        EXPECT_EQ(openedPaths,
                  c.path.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.path});
        // Guards the table itself: no expected path is longer than the limit.
        EXPECT_LE(c.path.size(), 259u);
    }
}

// Each track gets a file holding its one key: "" gives sync_.track, and "fx/..x" is kept because
// ..x is no dot folder. Missing folders such as sync_deep/er are created on the way.
TEST(SyncDevice, SavesEachTrackUnderItsPathAndCreatesFolders) {
    TempDir dir;
    dir.enter();
    Device sync;
    const char* names[] = {"cam:pos.x", "a b", "x-y", "", "fx/glow", "deep/er/still", "fx/..x"};
    for (const char* name : names) {
        sync.trackWith(name, {{1, 1.0f, STEP}});
    }
    ASSERT_EQ(sync_save_tracks(sync.device), 0);
    EXPECT_TRUE(sync.failures.empty());
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"sync_.track", "sync_a-20b.track", "sync_cam-3Apos.x.track",
                                        "sync_deep", "sync_deep/er", "sync_deep/er/still.track",
                                        "sync_fx", "sync_fx/..x.track", "sync_fx/glow.track",
                                        "sync_x-2Dy.track"}));
    EXPECT_TRUE(fs::is_directory(dir.file("sync_fx")));
}

// Folders in the base name are created too: demo/sync gives demo/sync_t.track.
TEST(SyncDevice, BaseNameFoldersAreCreatedToo) {
    TempDir dir;
    dir.enter();
    Device sync("demo/sync");
    sync.trackWith("t", {{0, 2.0f, STEP}});
    ASSERT_EQ(sync_save_tracks(sync.device), 0);
    EXPECT_TRUE(fs::is_regular_file(dir.file("demo/sync_t.track")));
}

// 4 count bytes + 3 keys of 9 bytes = 31. The expected type bytes 1, 2 and 3 show how LINEAR,
// SMOOTH and RAMP are written.
TEST(SyncDevice, ThreeKeysMakeAFileOf31Bytes) {
    TempDir dir;
    dir.enter();
    Device sync;
    sync.trackWith("t", {{-2, 0.5f, LINEAR}, {0, -1.0f, SMOOTH}, {300, 2.0f, RAMP}});
    ASSERT_EQ(sync_save_tracks(sync.device), 0);
    EXPECT_EQ(dir.read("sync_t.track"),
              le32(3) + keyBytes(-2, 0.5f, 1) + keyBytes(0, -1.0f, 2) + keyBytes(300, 2.0f, 3));
    EXPECT_EQ(fs::file_size(dir.file("sync_t.track")), 31u);
}

// Edge values must come back with identical bits: INT_MIN and INT_MAX rows, negative zero, a
// subnormal, infinity and a NaN carrying payload bits.
TEST(SyncDevice, TrackFilesRoundTripBitForBit) {
    TempDir dir;
    dir.enter();
    float nanWithPayload;
    const uint32_t payload = 0x7FC12345u;
    std::memcpy(&nanWithPayload, &payload, sizeof payload);
    const std::vector<sync_key> keys = {
        {INT_MIN, -0.0f, STEP},  {-1, FLT_MIN / 4, LINEAR}, {0, nanWithPayload, SMOOTH},
        {7, FLT_MAX, RAMP},      {8, -INFINITY, STEP},      {9, 0.1f, LINEAR},
        {INT_MAX, 1e-45f, RAMP},
    };
    // More keys than the writer puts out at once: its pieces must join without a seam.
    std::vector<sync_key> many;
    // Rows step by 3 from -7 and types cycle 0 to 3, giving a file of 4 + 1100 * 9 = 9904 bytes.
    for (int i = 0; i < 1100; ++i) {
        many.push_back({3 * i - 7, static_cast<float>(i) * 0.37f - 100.0f, i % 4});
    }
    {
        // The writer lives in its own block, so its device is destroyed before the reader opens
        // the files.
        Device writer;
        writer.trackWith("cam:pos.x", keys);
        writer.trackWith("fx/glow", {{3, 4.0f, STEP}});
        // A track with no keys is still saved, as its 4-byte count of zero alone.
        writer.track("empty");
        writer.trackWith("many", many);
        ASSERT_EQ(sync_save_tracks(writer.device), 0);
    }
    EXPECT_EQ(fs::file_size(dir.file("sync_empty.track")), 4u);
    std::string manyBytes = le32(static_cast<uint32_t>(many.size()));
    for (const sync_key& key : many) {
        manyBytes += keyBytes(key.row, key.value, static_cast<unsigned char>(key.type));
    }
    EXPECT_EQ(dir.read("sync_many.track"), manyBytes);

    Device reader;
    // A second device reads each track, so the keys compared here come from the files, not from
    // the writer's memory.
    for (const auto& [name, expected] : {std::pair{"cam:pos.x", keys}, std::pair{"many", many}}) {
        SCOPED_TRACE(name);
        const sync_track* track = reader.track(name);
        ASSERT_EQ(track->key_count, static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(track->keys[i].row, expected[i].row);
            EXPECT_EQ(bitsOf(track->keys[i].value), bitsOf(expected[i].value));
            EXPECT_EQ(track->keys[i].type, expected[i].type);
        }
    }
    EXPECT_EQ(reader.track("fx/glow")->key_count, 1);
    EXPECT_EQ(reader.track("empty")->key_count, 0);
    // Loading zero keys leaves keys null rather than pointing to an empty allocation.
    EXPECT_EQ(reader.track("empty")->keys, nullptr);
}

// Each case writes its bytes under its own name t0, t1, and so on, and a new device loads them. A
// missing file, a short count or a negative count gives no keys. A count larger than the file
// gives only the whole keys present, and bytes after the counted keys are ignored.
TEST(SyncDevice, LoadsWhatEachFileHolds) {
    TempDir dir;
    dir.enter();
    const std::string two = keyBytes(1, 1.5f, 0) + keyBytes(4, 2.5f, 3);
    const struct {
        const char* what;
        std::string content; // empty: no file at all
        std::vector<sync_key> keys;
    } cases[] = {
        {"no file", "", {}},
        {"count zero", le32(0), {}},
        {"negative count", le32(0xFFFFFFFFu) + two, {}},
        {"shorter than a count", std::string("\x02\x00", 2), {}},
        {"whole", le32(2) + two, {{1, 1.5f, 0}, {4, 2.5f, 3}}},
        {"bytes after the keys", le32(1) + two, {{1, 1.5f, 0}}},
        {"truncated inside a key",
         le32(3) + two + keyBytes(9, 1.0f, 1).substr(0, 8),
         {{1, 1.5f, 0}, {4, 2.5f, 3}}},
        {"truncated after a count", le32(5), {}},
        // Far more keys than the file could hold: only what is there, nothing allocated
        // for the rest (2^31 - 1 keys would need 24 GB).
        {"lying count alone", le32(0x7FFFFFFFu), {}},
        {"lying count with keys", le32(0x7FFFFFFFu) + two, {{1, 1.5f, 0}, {4, 2.5f, 3}}},
        {"type bytes widen as signed",
         le32(3) + keyBytes(0, 1.0f, 7) + keyBytes(1, 1.0f, 0x80) + keyBytes(2, 1.0f, 0xFF),
         {{0, 1.0f, 7}, {1, 1.0f, -128}, {2, 1.0f, -1}}},
        {"file order kept",
         le32(2) + keyBytes(5, 1.0f, 0) + keyBytes(2, 2.0f, 0),
         {{5, 1.0f, 0}, {2, 2.0f, 0}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "t" + std::to_string(n++);
        // An empty content means no file is written, so the device has nothing to open.
        if (!c.content.empty()) {
            dir.write("sync_" + name + ".track", c.content);
        }
        Device sync;
        const sync_track* track = sync.track(name.c_str());
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->key_count, static_cast<int>(c.keys.size()));
        // keys must be null exactly when no key was loaded.
        EXPECT_EQ(track->keys == nullptr, c.keys.empty());
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(track->keys[i].row, c.keys[i].row);
            // Plain float comparison is enough here, since none of these values is a NaN or
            // negative zero.
            EXPECT_EQ(track->keys[i].value, c.keys[i].value);
            EXPECT_EQ(track->keys[i].type, c.keys[i].type);
        }
    }
}

// The first request for a name opens its file once, and later requests return the same track. "u"
// has no file, but opening it is still tried and it still gets a track.
TEST(SyncDevice, ASecondRequestGivesTheSameTrackWithoutReadingAgain) {
    TempDir dir;
    dir.enter();
    dir.write("sync_t.track", le32(1) + keyBytes(3, 1.0f, 0));
    Device sync;
    sync.device->file_open = recordingOpen;
    openedPaths.clear();
    const sync_track* first = sync_get_track(sync.device, "t");
    const sync_track* other = sync_get_track(sync.device, "u");
    EXPECT_EQ(sync_get_track(sync.device, "t"), first);
    EXPECT_NE(other, first);
    EXPECT_EQ(openedPaths, (std::vector<std::string>{"sync_t.track", "sync_u.track"}));
    // Tracks are stored in the order they were first requested.
    EXPECT_EQ(sync.device->track_count, 2);
    EXPECT_EQ(sync.device->tracks[0], first);
    EXPECT_EQ(first->key_count, 1);
    EXPECT_STREQ(first->name, "t");
}

// With no tracks, saving succeeds and creates no file or folder.
TEST(SyncDevice, ADeviceWithoutTracksSavesNothing) {
    TempDir dir;
    dir.enter();
    Device sync;
    EXPECT_EQ(sync_save_tracks(sync.device), 0);
    EXPECT_TRUE(entries(dir.path()).empty());
}

// One track that cannot be written stops nothing: the tracks before and after it are
// written, and the failure is told once, with its reason.
TEST(SyncDevice, ATrackThatCannotBeWrittenLeavesTheOthersSaved) {
    // 248 letters make a whole path of 259 characters, within the limit, but a file name of
    // as many, beyond the 255 bytes the file system takes; one letter more is beyond the
    // limit.
    const std::string longName(248, 'n');
    // 5 + 248 + 6 = 259.
    const std::string longPath = "sync_" + longName + ".track";
    ASSERT_EQ(longPath.size(), 259u);
    const struct {
        const char* what;
        std::string name;
        std::string inTheWay; // a plain file of this name, or a folder when it ends in "/"
        std::string reason;
    } cases[] = {
        {"a file where its folder must be", "fx/glow", "sync_fx", "sync_fx: Not a directory"},
        {"a file in the way deeper down", "fx/deep/glow", "sync_fx/deep",
         "sync_fx/deep: Not a directory"},
        {"a folder where its file must be", "b", "sync_b.track/", "sync_b.track: Is a directory"},
        {"a file name too long", longName, "", longPath + ": File name too long"},
        {"a path too long", longName + "n", "",
         "its name is too long for a file: the path would have 260 characters, more than 259"},
        {"a .. folder", "up/../b", "", UNSAFE},
    };
    // Each case has its own TempDir, so what stands in the way in one case cannot affect another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.enter();
        // Old files too short to hold keys: the tracks start without any.
        dir.write("sync_before.track", "old");
        dir.write("sync_after.track", "old");
        // A trailing "/" means a folder is created at that path instead of a file.
        if (!c.inTheWay.empty() && c.inTheWay.back() == '/') {
            fs::create_directories(dir.file(c.inTheWay));
        } else if (!c.inTheWay.empty()) {
            dir.write(c.inTheWay, "in the way");
        }
        // The listing is taken before the device exists, so the later comparison shows that saving
        // left no extra file or folder.
        const auto before = entries(dir.path());
        Device sync;
        sync.trackWith("before", {{0, 1.0f, STEP}});
        sync.trackWith(c.name.c_str(), {{0, 2.0f, STEP}});
        sync.trackWith("after", {{0, 3.0f, STEP}});

        // The save returns -1, yet the tracks before and after the failing one must still be
        // written.
        EXPECT_EQ(sync_save_tracks(sync.device), -1);
        // Each reason is either the failing path with the system's error text, or the device's own
        // message for a refused name.
        EXPECT_EQ(sync.failures, (std::vector<Failure>{{c.name, c.reason}}));
        EXPECT_EQ(dir.read("sync_before.track"), le32(1) + keyBytes(0, 1.0f, 0));
        EXPECT_EQ(dir.read("sync_after.track"), le32(1) + keyBytes(0, 3.0f, 0));
        // Whatever stood in the way is as it was, and nothing was left beside it.
        EXPECT_EQ(entries(dir.path()), before);
        if (!c.inTheWay.empty() && c.inTheWay.back() != '/') {
            EXPECT_EQ(dir.read(c.inTheWay), "in the way");
        }
    }
}

// Every track that cannot be written is told, each once and in the order of the tracks.
TEST(SyncDevice, EveryTrackThatCannotBeWrittenIsToldOnce) {
    TempDir dir;
    dir.enter();
    // A plain file named sync_fx blocks every track under fx/, and a folder named sync_b.track
    // blocks b.
    dir.write("sync_fx", "in the way");
    fs::create_directory(dir.file("sync_b.track"));
    Device sync;
    // "a" is written as sync_a.track while "a/../d" is refused, and c and e, which come after the
    // failures, are written too.
    for (const char* name : {"a", "fx/glow", "fx/other", "b", "c", "a/../d", "e"}) {
        sync.trackWith(name, {{0, 1.0f, STEP}});
    }
    EXPECT_EQ(sync_save_tracks(sync.device), -1);
    // Both fx tracks report the same blocking file, each once, in track order.
    EXPECT_EQ(sync.failures, (std::vector<Failure>{{"fx/glow", "sync_fx: Not a directory"},
                                                   {"fx/other", "sync_fx: Not a directory"},
                                                   {"b", "sync_b.track: Is a directory"},
                                                   {"a/../d", UNSAFE}}));
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"sync_a.track", "sync_b.track", "sync_c.track",
                                        "sync_e.track", "sync_fx"}));
}

// The old file holds three keys plus trailing bytes. After all three keys are deleted and one key
// is added, the file must be exactly the new 13 bytes, with no other file beside it.
TEST(SyncDevice, SavingReplacesTheWholeOldFile) {
    TempDir dir;
    dir.enter();
    dir.write("sync_t.track", le32(3) + keyBytes(1, 1.0f, 0) + keyBytes(2, 1.0f, 0) +
                                  keyBytes(3, 1.0f, 0) + "trailing");
    Device sync;
    sync_track* track = sync.track("t");
    ASSERT_EQ(track->key_count, 3);
    for (int row = 1; row <= 3; ++row) {
        ASSERT_EQ(sync_del_key(track, row), 0);
    }
    const sync_key key{0, 1.0f, STEP};
    ASSERT_EQ(sync_set_key(track, &key), 0);
    ASSERT_EQ(sync_save_tracks(sync.device), 0);
    EXPECT_EQ(dir.read("sync_t.track"), le32(1) + keyBytes(0, 1.0f, 0));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"sync_t.track"}));
}

TEST(SyncDevice, SavedFilesKeepOrGetTheUsualPermissions) {
    TempDir dir;
    dir.enter();
    dir.write("sync_private.track", "old");
    ASSERT_EQ(chmod(dir.file("sync_private.track").c_str(), 0600), 0);
    // Under umask 022 a new file is expected at 0644, while the existing file keeps its 0600.
    // umask is restored before any assertion can end the test.
    mode_t previous = umask(022);
    Device sync;
    sync.trackWith("new", {{0, 1.0f, STEP}});
    sync.trackWith("private", {{0, 1.0f, STEP}});
    const int result = sync_save_tracks(sync.device);
    umask(previous);
    ASSERT_EQ(result, 0);
    const struct {
        const char* file;
        mode_t mode;
    } cases[] = {{"sync_new.track", 0644}, {"sync_private.track", 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        struct stat status;
        ASSERT_EQ(stat(dir.file(c.file).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, c.mode);
        // 13 bytes is 4 for the count and 9 for the one key, so the private file was rewritten
        // even though its mode stayed the same.
        EXPECT_EQ(fs::file_size(dir.file(c.file)), 13u);
    }
}

// The track's old file stays whole; the tracks before and after it are written.
TEST(SyncDevice, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    dir.enter();
    const std::string old = le32(1) + keyBytes(5, 5.0f, 0);
    dir.write("sync_earlier.track", "old");
    dir.write("sync_big.track", old);
    dir.write("sync_later.track", "old");
    Device sync;
    sync.trackWith("earlier", {{0, 1.0f, STEP}});
    sync.track("big");
    sync.trackWith("later", {{0, 2.0f, STEP}});
    // 1000 keys make 4 + 9000 bytes, far over the 100-byte limit set below, while the one-key
    // files of 13 bytes fit under it.
    for (int row = 0; row < 1000; ++row) {
        const sync_key key{row, 1.0f, STEP};
        ASSERT_EQ(sync_set_key(sync.track("big"), &key), 0);
    }
    // Writes past 100 bytes fail, the way a full disk fails them.
    void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes the write fail with "File too large"
    // instead of ending the process. Only the soft limit is lowered.
    rlimit previousLimit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit small = previousLimit;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The save runs while the limit is low. The limit and the signal handler are both restored
    // before any EXPECT can end the test.
    const int result = sync_save_tracks(sync.device);
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(sync.failures, (std::vector<Failure>{{"big", "sync_big.track: File too large"}}));
    // big's old file is intact, and the listing below shows that no partial file is left beside
    // it.
    EXPECT_EQ(dir.read("sync_big.track"), old);
    EXPECT_EQ(dir.read("sync_earlier.track"), le32(1) + keyBytes(0, 1.0f, 0));
    EXPECT_EQ(dir.read("sync_later.track"), le32(1) + keyBytes(0, 2.0f, 0));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"sync_big.track", "sync_earlier.track",
                                                             "sync_later.track"}));
}

// The working directory is demo, one folder inside dir, so a name that climbs with .. could reach
// outside.track. Such names are neither opened nor saved.
TEST(SyncDevice, TracksLeavingTheFolderAreNeitherReadNorWritten) {
    TempDir dir;
    fs::create_directory(dir.file("demo"));
    const std::string outside = le32(1) + keyBytes(5, 5.0f, 0);
    dir.write("outside.track", outside);
    dir.write("demo/sync_a/inside.track", outside);
    fs::current_path(dir.file("demo"));

    Device sync;
    sync.device->file_open = recordingOpen;
    openedPaths.clear();
    // sync_a/../../outside.track is the file one folder up.
    sync_track* escaping = sync.track("a/../../outside");
    // "/../x" gives sync_/../x.track, which has both an empty folder and a .. folder.
    sync_track* dotted = sync.track("/../x");
    sync_track* fine = sync.track("a/inside");
    // Only a/inside was opened; the two refused tracks start with no keys.
    EXPECT_EQ(openedPaths, (std::vector<std::string>{"sync_a/inside.track"}));
    EXPECT_EQ(escaping->key_count, 0);
    EXPECT_EQ(dotted->key_count, 0);
    EXPECT_EQ(fine->key_count, 1);

    // In memory the track works as any other.
    const sync_key key{0, 3.0f, STEP};
    ASSERT_EQ(sync_set_key(escaping, &key), 0);
    // The STEP key at row 0 holds its value through row 10.
    EXPECT_EQ(sync_get_val(escaping, 10), 3.0);
    sync.trackWith("later", {{0, 1.0f, STEP}});

    // Both escaping tracks are refused, yet "later" is still written.
    EXPECT_EQ(sync_save_tracks(sync.device), -1);
    EXPECT_EQ(sync.failures,
              (std::vector<Failure>{{"a/../../outside", UNSAFE}, {"/../x", UNSAFE}}));
    EXPECT_EQ(dir.read("outside.track"), outside);
    EXPECT_FALSE(fs::exists(dir.file("x.track")));
    EXPECT_FALSE(fs::exists(dir.file("demo/sync_")));
    EXPECT_TRUE(fs::exists(dir.file("demo/sync_later.track")));
    EXPECT_EQ(dir.read("demo/sync_a/inside.track"), le32(1) + keyBytes(5, 5.0f, 0));
    // Moves the working directory off dir before the test ends.
    fs::current_path(fs::temp_directory_path());
}

// "../up" passes creation, but no track file is opened for it and the save fails without writing
// up_t.track one folder up.
TEST(SyncDevice, BaseNamesLeavingTheFolderAreRefusedToo) {
    TempDir dir;
    fs::create_directory(dir.file("demo"));
    fs::current_path(dir.file("demo"));
    Device sync("../up");
    sync.device->file_open = recordingOpen;
    openedPaths.clear();
    sync.trackWith("t", {{0, 1.0f, STEP}});
    EXPECT_TRUE(openedPaths.empty());
    EXPECT_EQ(sync_save_tracks(sync.device), -1);
    EXPECT_FALSE(fs::exists(dir.file("up_t.track")));
    fs::current_path(fs::temp_directory_path());
}

// Names that differ only beyond the 259 characters of a path would share one file, the
// later track's keys over the earlier's: such names have no file, and a path as long as the
// limit keeps its own.
TEST(SyncDevice, NamesTooLongForAFileAreNeitherReadNorWritten) {
    TempDir dir;
    dir.enter();
    // Both would be cut to the same 259 characters.
    const std::string first = std::string(120, 'd') + "/" + std::string(140, 'n');
    const std::string second = first + "n";
    const std::string cutPath = "sync_" + std::string(120, 'd') + "/" + std::string(133, 'n');
    ASSERT_EQ(cutPath.size(), 259u);
    // An accented letter takes six characters: 42 of them are too many, 40 fit.
    std::string accented = "fx/";
    std::string accentedFile = "sync_fx/";
    for (int i = 0; i < 40; ++i) {
        accented += "\xC3\xA9";
        accentedFile += "-C3-A9";
    }
    accentedFile += ".track";
    // Two more letters add 12 characters, giving 266, over 259.
    const std::string tooAccented = accented + "\xC3\xA9\xC3\xA9";
    // 8 characters of sync_fx/ + 40 * 6 + 6 = 254.
    ASSERT_EQ(accentedFile.size(), 254u);
    {
        Device sync;
        sync.trackWith(first.c_str(), {{0, 1.0f, STEP}});
        sync.trackWith(second.c_str(), {{0, 2.0f, STEP}});
        sync.trackWith(tooAccented.c_str(), {{0, 3.0f, STEP}});
        sync.trackWith(accented.c_str(), {{0, 4.0f, STEP}});
        // In memory they work as any other.
        EXPECT_EQ(sync_get_val(sync.track(first.c_str()), 5), 1.0);
        EXPECT_EQ(sync_get_val(sync.track(second.c_str()), 5), 2.0);

        // The save fails for the three names past the limit, while the accented name of 254
        // characters is saved.
        EXPECT_EQ(sync_save_tracks(sync.device), -1);
        const std::string tooLong = "its name is too long for a file: the path would have ";
        EXPECT_EQ(sync.failures,
                  (std::vector<Failure>{{first, tooLong + "272 characters, more than 259"},
                                        {second, tooLong + "273 characters, more than 259"},
                                        {tooAccented, tooLong + "266 characters, more than 259"}}));
        // Only the 254-character file and its folder exist; nothing was written at the cut path.
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"sync_fx", accentedFile}));
    }
    // A file at the cut path, as an older save may have left, is not read either.
    dir.write(cutPath, le32(1) + keyBytes(0, 9.0f, 0));
    Device fresh;
    fresh.device->file_open = recordingOpen;
    openedPaths.clear();
    // The file at the cut path is never opened for first or second, so both start empty.
    EXPECT_EQ(fresh.track(first.c_str())->key_count, 0);
    EXPECT_EQ(fresh.track(second.c_str())->key_count, 0);
    EXPECT_EQ(fresh.track(tooAccented.c_str())->key_count, 0);
    EXPECT_EQ(sync_get_val(fresh.track(accented.c_str()), 5), 4.0);
    // Of the four names, only the one within the limit was opened.
    EXPECT_EQ(openedPaths, (std::vector<std::string>{accentedFile}));
}

// "a//b" and "a/./b" would share the file of "a/b", so they have none; the file name itself
// is no folder, so "a/" (sync_a/.track) and "a/." (sync_a/..track) keep theirs.
TEST(SyncDevice, NamesWithAnEmptyOrDotFolderAreNeitherReadNorWritten) {
    TempDir dir;
    dir.enter();
    const std::string old = le32(1) + keyBytes(5, 5.0f, 0);
    // The files of a/b, a/ and a/. each hold one key with value 5.
    const std::vector<std::string> oldFiles = {"sync_a/b.track", "sync_a/.track", "sync_a/..track"};
    for (const std::string& file : oldFiles) {
        dir.write(file, old);
    }
    Device sync;
    sync.device->file_open = recordingOpen;
    openedPaths.clear();
    for (const char* name : {"a/b", "a/", "a/."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sync.track(name)->key_count, 1);
    }
    // "a/b/." gives sync_a/b/..track, whose last part is a file named ..track, so opening it is
    // tried (no file exists yet) and it is saved.
    sync.trackWith("a/b/.", {{0, 7.0f, STEP}});
    // Each of these would land on one of the files above, after its own track.
    std::vector<Failure> refused;
    // Each of these names is neither opened nor saved, and its refusal is expected in this track
    // order.
    for (const char* name : {"a//b", "a/./b", "a/.//b", "a/./", "a//"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sync.track(name)->key_count, 0);
        // In memory it works as any other.
        sync.trackWith(name, {{0, 9.0f, STEP}});
        EXPECT_EQ(sync_get_val(sync.track(name), 3), 9.0);
        refused.push_back({name, UNSAFE});
    }
    // The refused names add nothing to the opened paths.
    EXPECT_EQ(openedPaths, (std::vector<std::string>{"sync_a/b.track", "sync_a/.track",
                                                     "sync_a/..track", "sync_a/b/..track"}));

    EXPECT_EQ(sync_save_tracks(sync.device), -1);
    EXPECT_EQ(sync.failures, refused);
    // The old files keep their keys, so no refused track was written over them.
    for (const std::string& file : oldFiles) {
        EXPECT_EQ(dir.read(file), old) << file;
    }
    EXPECT_EQ(dir.read("sync_a/b/..track"), le32(1) + keyBytes(0, 7.0f, 0));
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{"sync_a", "sync_a/..track", "sync_a/.track", "sync_a/b",
                                        "sync_a/b.track", "sync_a/b/..track"}));
}

// A file name of 255 bytes, the longest one the file system takes, is saved like any other.
TEST(SyncDevice, SavesFileNamesAtTheFileSystemLimit) {
    TempDir dir;
    dir.enter();
    // 244 encoded characters with the base name "sync"; in a folder only the last part of
    // the path has to fit, here 251 bytes within a whole path of 259.
    const std::string plain = std::string(241, 'a') + ":";
    // 5 + 3 + 245 + 6 = 259 for the path, and its last part is 245 + 6 = 251 bytes.
    const std::string inFolder = "fx/" + std::string(245, 'b');
    // 5 + 241 + 3 + 6 = 255, a file name of one part only.
    const std::string plainFile = "sync_" + std::string(241, 'a') + "-3A.track";
    const std::string folderFile = "sync_fx/" + std::string(245, 'b') + ".track";
    ASSERT_EQ(plainFile.size(), 255u);
    ASSERT_EQ(folderFile.size(), 259u);
    Device sync;
    sync.trackWith(plain.c_str(), {{0, 1.0f, STEP}});
    sync.trackWith(inFolder.c_str(), {{1, 2.0f, STEP}});
    sync.trackWith("later", {{2, 3.0f, STEP}});
    // All three are saved; "later", written after the long names, shows they disturbed nothing.
    ASSERT_EQ(sync_save_tracks(sync.device), 0);
    EXPECT_EQ(dir.read(plainFile), le32(1) + keyBytes(0, 1.0f, 0));
    EXPECT_EQ(dir.read(folderFile), le32(1) + keyBytes(1, 2.0f, 0));
    EXPECT_EQ(dir.read("sync_later.track"), le32(1) + keyBytes(2, 3.0f, 0));
    EXPECT_EQ(entries(dir.path()),
              (std::vector<std::string>{plainFile, "sync_fx", folderFile, "sync_later.track"}));
}
