/*
 * Measures how fast a device applies an editor's key upload. Each iteration reconnects to a local
 * peer, takes the greeting and reads the track requests, then times sync_update while a second
 * thread sends 100,000 keys.
 */
#include "tests/support/EditorMessages.h"
#include "tests/support/EditorPeer.h"
#include "timeline/sync/device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

const int TRACKS = 100;
const int ROWS = 1000;

// What an editor sends after the requests: every key of every track, in row order.
std::string upload() {
    std::string bytes;
    for (int row = 0; row < ROWS; ++row) {
        for (int track = 0; track < TRACKS; ++track) {
            bytes += editor::setKey(static_cast<uint32_t>(track), row,
                                    static_cast<float>(row) * 0.5f, static_cast<uint8_t>(row % 4));
        }
    }
    return bytes;
}

} // namespace

// Keys per second from the first byte the editor sends until sync_update has applied them all.
static void syncUpload(benchmark::State& state) {
    EditorPeer editor;
    sync_device* device = sync_create_device("bench-upload");
    size_t requestBytes = 0;
    for (int i = 0; i < TRACKS; ++i) {
        std::string name = "missing:track" + std::to_string(i);
        sync_get_track(device, name.c_str());
        // Each request is 5 bytes plus the name, e.g. 19 for "missing:track0", so receive takes
        // every request before timing starts.
        requestBytes += 5 + name.size();
    }
    const std::string keys = upload();
    // Keys arrive row by row with tracks innermost, so the last track reaching ROWS keys means the
    // final message has been applied.
    const sync_track* last = device->tracks[TRACKS - 1];
    double seconds = 0;

    for (auto _ : state) {
        editor.answerNextConnection();
        if (sync_tcp_connect(device, "127.0.0.1", editor.port()) != 0) {
            state.SkipWithError("no connection");
            break;
        }
        editor.greeting();
        editor.receive(requestBytes);

        auto start = std::chrono::steady_clock::now();
        std::thread sender([&] { editor.send(keys); });
        while (last->key_count < ROWS) {
            if (sync_update(device, 0, nullptr, nullptr) != 0) {
                state.SkipWithError("connection lost");
                break;
            }
        }
        auto end = std::chrono::steady_clock::now();
        // Joined even after a lost connection, since the thread captures locals by reference.
        sender.join();
        double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    // Total keys over total timed seconds: 3 iterations of 100,000 keys in 0.6 s give 500,000.
    state.counters["keys_per_second"] =
        static_cast<double>(TRACKS) * ROWS * static_cast<double>(state.iterations()) / seconds;
    sync_destroy_device(device);
}
BENCHMARK(syncUpload)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
