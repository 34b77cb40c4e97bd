// A hostile sync editor. The input's first byte sets the size of the pieces in which the
// rest, one connection's byte stream, reaches the device (0: all at once), so that fields
// split across receives are tried too. The device's keys, its playback calls and the files
// of its last save must match a plain reading of the protocol.

#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/TempDir.h"
#include "timeline/sync/device.h"

#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A plain name, one that needs escapes, and two in a folder, one with ".." in its file name.
const char* const TRACK_NAMES[] = {"a", "cam:pos.x", "fx/glow", "fx/..x"};
constexpr int TRACK_COUNT = 4;

// Row to (value bits, type).
using Keys = std::map<int32_t, std::pair<uint32_t, int>>;
// 'p' for a pause with its flag, 'r' for a set-row with its row.
using Call = std::pair<char, int32_t>;

struct Outcome {
    std::array<Keys, TRACK_COUNT> tracks;
    std::vector<Call> calls;
    bool saved = false;
    std::array<Keys, TRACK_COUNT> atLastSave;
};

uint32_t be32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// The protocol read straight from the bytes: commands apply in order until the first that
// is incomplete, unknown or refused, where the connection ends.
Outcome readStream(const uint8_t* bytes, size_t size) {
    Outcome outcome;
    size_t at = 0;
    auto take = [&](size_t count) -> const uint8_t* {
        if (size - at < count) {
            return nullptr;
        }
        at += count;
        return bytes + at - count;
    };
    for (;;) {
        const uint8_t* command = take(1);
        if (command == nullptr) {
            return outcome;
        }
        const uint8_t* field = nullptr;
        switch (*command) {
        case 0:
            if ((field = take(13)) == nullptr || field[12] > 3 || be32(field) >= TRACK_COUNT) {
                return outcome;
            }
            outcome.tracks[be32(field)][static_cast<int32_t>(be32(field + 4))] = {be32(field + 8),
                                                                                  field[12]};
            break;
        case 1: {
            if ((field = take(8)) == nullptr || be32(field) >= TRACK_COUNT) {
                return outcome;
            }
            Keys& keys = outcome.tracks[be32(field)];
            if (keys.erase(static_cast<int32_t>(be32(field + 4))) == 0) {
                return outcome;
            }
            break;
        }
        case 3:
            if ((field = take(4)) == nullptr) {
                return outcome;
            }
            outcome.calls.push_back({'r', static_cast<int32_t>(be32(field))});
            break;
        case 4:
            if ((field = take(1)) == nullptr) {
                return outcome;
            }
            outcome.calls.push_back({'p', field[0]});
            break;
        case 5:
            outcome.saved = true;
            outcome.atLastSave = outcome.tracks;
            break;
        default:
            return outcome;
        }
    }
}

void onPause(void* data, int flag) {
    static_cast<std::vector<Call>*>(data)->push_back({'p', flag});
}

void onSetRow(void* data, int row) {
    static_cast<std::vector<Call>*>(data)->push_back({'r', row});
}

int playing(void*) {
    return 1;
}

// Each piece goes once the one before has been taken in whole, so that every receive of the
// device gets exactly one piece whatever the timing.
void feed(int socket, const uint8_t* bytes, size_t size, size_t piece) {
    for (size_t at = 0; at < size; at += piece) {
        size_t count = std::min(piece, size - at);
        if (send(socket, bytes + at, count, MSG_NOSIGNAL) != static_cast<ssize_t>(count)) {
            break;
        }
        int queued = 0;
        while (ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0) {
            sched_yield();
        }
    }
    shutdown(socket, SHUT_WR);
}

// The editor's side runs on one thread for the whole run: a thread started per input would
// cost more than most inputs.
class Editor {
public:
    Editor() : worker([this] { serve(); }) {}

    void start(int socket, const uint8_t* bytes, size_t size, size_t piece) {
        std::lock_guard<std::mutex> lock(mutex);
        job = {socket, bytes, size, piece};
        pending = true;
        changed.notify_all();
    }
    void waitUntilSent() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !pending; });
    }

private:
    struct Job {
        int socket;
        const uint8_t* bytes;
        size_t size;
        size_t piece;
    };

    void serve() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return pending; });
            Job current = job;
            lock.unlock();
            feed(current.socket, current.bytes, current.size, current.piece);
            lock.lock();
            pending = false;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    Job job = {};
    bool pending = false;
    std::thread worker;
};

// Never destroyed: its thread waits for the next input until the process ends.
Editor* editor = nullptr;

bool sameKeys(const sync_track* track, const Keys& expected) {
    if (track->key_count != static_cast<int>(expected.size()) ||
        (track->keys != nullptr) != !expected.empty()) {
        return false;
    }
    int i = 0;
    for (const auto& [row, key] : expected) {
        uint32_t bits;
        std::memcpy(&bits, &track->keys[i].value, sizeof bits);
        if (track->keys[i].row != row || bits != key.first || track->keys[i].type != key.second) {
            return false;
        }
        i++;
    }
    return true;
}

// SAVE_TRACKS writes the track files into the current directory: every input runs in a
// scratch folder, and libFuzzer's own paths keep their meaning between inputs.
std::string scratchFolder;
std::string startFolder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static TempDir scratch;
    editor = new Editor();
    scratchFolder = scratch.path();
    startFolder = std::filesystem::current_path().string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    fuzzExpect(chdir(scratchFolder.c_str()) == 0, "the scratch folder");
    size_t piece = data[0] == 0 ? size : data[0];
    const uint8_t* stream = data + 1;
    size_t streamSize = size - 1;

    int ends[2];
    fuzzExpect(socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "a socket pair");
    sync_device* device = sync_create_device("fuzz");
    fuzzExpect(device != nullptr, "a device is made");
    // As after a connection: every track is then asked of the editor, not read from a file.
    device->editor_socket = ends[0];
    for (const char* name : TRACK_NAMES) {
        fuzzExpect(sync_get_track(device, name) != nullptr, "a track is made");
    }

    std::vector<Call> calls;
    const sync_cb callbacks = {onPause, onSetRow, playing};
    editor->start(ends[1], stream, streamSize, piece);
    // The row stays the same, so at most one row report waits unread on the editor's side.
    while (sync_update(device, 7, &callbacks, &calls) == 0) {
    }
    editor->waitUntilSent();
    close(ends[1]);
    fuzzExpect(device->editor_socket == -1, "the connection ends with the stream");

    Outcome expected = readStream(stream, streamSize);
    fuzzExpect(device->track_count == TRACK_COUNT, "no track comes or goes");
    for (int i = 0; i < TRACK_COUNT; i++) {
        fuzzExpect(sameKeys(device->tracks[i], expected.tracks[i]), "the editor's keys");
    }
    fuzzExpect(calls == expected.calls, "the editor's pauses and seeks, in order");
    sync_destroy_device(device);

    if (expected.saved) {
        // Read back as the player reads track files when no editor is connected.
        sync_device* reader = sync_create_device("fuzz");
        fuzzExpect(reader != nullptr, "a device is made");
        for (int i = 0; i < TRACK_COUNT; i++) {
            const sync_track* track = sync_get_track(reader, TRACK_NAMES[i]);
            fuzzExpect(track != nullptr && sameKeys(track, expected.atLastSave[i]),
                       "the track files hold the keys of the last save");
        }
        sync_destroy_device(reader);
    }
    fuzzExpect(chdir(startFolder.c_str()) == 0, "back to the start folder");
    return 0;
}
