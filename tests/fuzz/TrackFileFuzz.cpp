// One hostile track file, read by the device as the player reads a track at start-up. The
// file comes from memory through the device's file hooks, so nothing touches the disk; the
// keys must be exactly the whole keys the file holds, up to its count.

#include "tests/fuzz/FuzzCheck.h"
#include "timeline/sync/device.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

const uint8_t* fileBytes = nullptr;
size_t fileSize = 0;

FILE* openFromMemory(const char*, const char* mode) {
    // fmemopen takes a writable buffer; a file opened for reading never writes to it.
    return fmemopen(const_cast<uint8_t*>(fileBytes), fileSize, mode);
}

uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

size_t expectedKeyCount(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    int32_t count = static_cast<int32_t>(le32(data));
    return count < 1 ? 0 : std::min(static_cast<size_t>(count), (size - 4) / 9);
}

bool ascending(const sync_track* track) {
    for (int i = 1; i < track->key_count; i++) {
        if (track->keys[i - 1].row >= track->keys[i].row) {
            return false;
        }
    }
    return true;
}

// Every row the player may ask for, including the unreasonable ones, must give a value
// without harm; on a well-formed track a key's own row gives the key's value.
void evaluate(const sync_track* track) {
    const double rows[] = {0.0,
                           -0.5,
                           1.5,
                           static_cast<double>(INT_MIN),
                           static_cast<double>(INT_MAX),
                           -1e300,
                           1e300,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
    for (double row : rows) {
        (void)sync_get_val(track, row);
    }
    bool wellFormed = ascending(track);
    for (int i = 0; i < track->key_count; i++) {
        const sync_key& key = track->keys[i];
        (void)sync_get_val(track, key.row + 0.5);
        double value = sync_get_val(track, key.row);
        bool plainType = key.type >= STEP && key.type <= RAMP;
        bool finite = std::isfinite(key.value) &&
                      (i + 1 == track->key_count || std::isfinite(track->keys[i + 1].value));
        if (wellFormed && finite && (plainType || i + 1 == track->key_count)) {
            fuzzExpect(value == static_cast<double>(key.value), "a key's row gives its value");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fileBytes = data;
    fileSize = size;
    sync_device* device = sync_create_device("sync");
    fuzzExpect(device != nullptr, "a device is made");
    device->file_open = openFromMemory;

    const sync_track* track = sync_get_track(device, "fuzz:track");
    fuzzExpect(track != nullptr, "a track is made");
    size_t count = expectedKeyCount(data, size);
    fuzzExpect(static_cast<size_t>(track->key_count) == count, "every whole key up to the count");
    fuzzExpect((track->keys != nullptr) == (count > 0), "a key block only for keys");
    for (size_t i = 0; i < count; i++) {
        const uint8_t* field = data + 4 + 9 * i;
        const sync_key& key = track->keys[i];
        fuzzExpect(key.row == static_cast<int32_t>(le32(field)), "the key's row as written");
        fuzzExpect(floatBits(key.value) == le32(field + 4), "the key's value bit for bit");
        fuzzExpect(key.type == static_cast<signed char>(field[8]), "the type byte, signed");
    }
    evaluate(track);
    sync_destroy_device(device);
    return 0;
}
