// What one frame's reconnection step costs while the editor's host never answers: the
// listener takes the handshake and never greets, so the attempt stays under way and each
// step only asks whether the reply has come.
#include "tests/support/EditorPeer.h"
#include "timeline/sync/device.h"

#include <benchmark/benchmark.h>

namespace {

void reconnectStepWhileUnanswered(benchmark::State& state) {
    EditorPeer silent;
    sync_device* device = sync_create_device("bench-reconnect");
    if (!silent.listening() || device == nullptr ||
        sync_tcp_reconnect(device, "127.0.0.1", silent.port()) != 1) {
        state.SkipWithError("no attempt under way");
        sync_destroy_device(device);
        return;
    }
    for (auto _ : state) {
        // As Synchronizer::update does: the exchange fails without a connection, then the
        // attempt goes on.
        benchmark::DoNotOptimize(sync_update(device, 0, nullptr, nullptr));
        if (sync_tcp_reconnect(device, "127.0.0.1", silent.port()) != 1) {
            // The attempt reached its limit; the next step starts another.
            state.counters["renewed"] += 1;
        }
    }
    sync_destroy_device(device);
}
BENCHMARK(reconnectStepWhileUnanswered);

} // namespace

BENCHMARK_MAIN();
