// Keys the bundled demo's tracks and saves them as track files in the current folder,
// through the sync-track client itself, exactly as an editor's save would. The timeline
// follows the bundled tune: 80 beats a minute, 8 rows a beat (32 rows a bar of 3 s),
// 14 bars (42 s). Each bar is one look of the scene: a colour, spheres or boxes, a turn
// and a height of the camera; the beats pulse, each new bar flashes, and the demo fades
// in over the first bar and out over the last.
#include "timeline/sync/device.h"

#include <cstdio>
#include <set>
#include <string>

namespace {

constexpr int ROWS_PER_BEAT = 8;
constexpr int ROWS_PER_BAR = 4 * ROWS_PER_BEAT;
constexpr int BARS = 14;
constexpr int END = BARS * ROWS_PER_BAR;

struct Look {
    float tint[3];
    float morph; // 0 spheres, 1 rounded boxes
    float turn;  // radians the camera looks away from straight ahead
    float height;
};

// Four looks, taken in turn bar after bar.
const Look LOOKS[4] = {
    {{0.95f, 0.55f, 0.25f}, 0.0f, 0.0f, 0.6f},   // amber spheres, straight ahead
    {{0.20f, 0.80f, 0.75f}, 1.0f, 0.55f, 0.9f},  // teal boxes, looking left
    {{0.62f, 0.35f, 0.95f}, 1.0f, -0.6f, 2.2f},  // violet boxes from above, looking right
    {{0.95f, 0.80f, 0.30f}, 0.0f, 0.25f, 0.35f}, // gold spheres, low over the ground
};

class Tracks {
public:
    Tracks() : device(sync_create_device("sync")) {}
    ~Tracks() {
        if (device != nullptr) {
            sync_destroy_device(device);
        }
    }

    bool ready() const { return device != nullptr; }

    // Without an editor connection the client reads a track's old file when it creates
    // the track; those keys go first, so that the file holds only what is set here.
    bool key(const std::string& name, int row, float value, sync_key_type type) {
        sync_track* track = const_cast<sync_track*>(sync_get_track(device, name.c_str()));
        if (track == nullptr) {
            return false;
        }
        if (cleared.insert(name).second) {
            while (track->key_count > 0) {
                sync_del_key(track, track->keys[0].row);
            }
        }
        sync_key entry{row, value, type};
        return sync_set_key(track, &entry) == 0;
    }

    // From the look before at the bar's first row to the new look after glide rows.
    bool glide(const std::string& name, int row, int glide, float before, float after) {
        return key(name, row, before, SMOOTH) && key(name, row + glide, after, STEP);
    }

    bool save() const { return sync_save_tracks(device) == 0; }

private:
    sync_device* device;
    std::set<std::string> cleared;
};

} // namespace

int main() {
    Tracks tracks;
    if (!tracks.ready()) {
        std::fprintf(stderr, "mirelka_demo_tracks: cannot make the sync device\n");
        return 1;
    }
    bool keyed = true;
    const char* axes[3] = {".x", ".y", ".z"};
    for (int bar = 0; bar < BARS; ++bar) {
        const Look& look = LOOKS[bar % 4];
        const Look& before = bar == 0 ? look : LOOKS[(bar + 3) % 4];
        const int row = bar * ROWS_PER_BAR;
        for (int c = 0; c < 3; ++c) {
            keyed &= tracks.glide(std::string("demo/scene:tint") + axes[c], row, ROWS_PER_BEAT,
                                  before.tint[c], look.tint[c]);
        }
        keyed &= tracks.glide("demo/scene:morph", row, 2 * ROWS_PER_BEAT, before.morph, look.morph);
        keyed &= tracks.glide("demo/cam:orbit.x", row, 2 * ROWS_PER_BEAT, before.turn, look.turn);
        keyed &=
            tracks.glide("demo/cam:orbit.y", row, 2 * ROWS_PER_BEAT, before.height, look.height);
        if (bar > 0) {
            keyed &= tracks.key("demo/post:flash", row, 0.7f, LINEAR);
            keyed &= tracks.key("demo/post:flash", row + 5, 0.0f, STEP);
        }
        // A hit on every beat that dies away over six rows, the bar's first the hardest.
        for (int beat = 0; beat < 4; ++beat) {
            const int at = row + beat * ROWS_PER_BEAT;
            keyed &= tracks.key("demo/pulse", at, beat == 0 ? 1.0f : 0.6f, LINEAR);
            keyed &= tracks.key("demo/pulse", at + 6, 0.0f, STEP);
        }
    }
    // Before its first key a track holds that key's value: the flash starts dark.
    keyed &= tracks.key("demo/post:flash", 0, 0.0f, STEP);
    keyed &= tracks.glide("demo/post:fade", 0, ROWS_PER_BAR, 1.0f, 0.0f);
    keyed &= tracks.glide("demo/post:fade", END - ROWS_PER_BAR, ROWS_PER_BAR, 0.0f, 1.0f);
    if (!keyed) {
        std::fprintf(stderr, "mirelka_demo_tracks: a key could not be set\n");
        return 1;
    }
    if (!tracks.save()) {
        std::fprintf(stderr, "mirelka_demo_tracks: the track files could not be written\n");
        return 1;
    }
    return 0;
}
