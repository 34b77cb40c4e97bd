/*
 * Times sync_get_val alone: the keys and the query rows are made before the timed loop, the rows
 * from a fixed seed.
 */
#include "timeline/sync/track.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

// One evaluation of a track of 100,000 keys at a random fractional row.
static void syncGetVal(benchmark::State& state) {
    sync_track track{nullptr, nullptr, 0};
    const int keyCount = 100000;
    for (int i = 0; i < keyCount; ++i) {
        const sync_key key{i * 10, static_cast<float>(i % 17), i % 4};
        sync_set_key(&track, &key);
    }
    std::mt19937 random(1);
    // Keys span rows 0 to 999,990, so the range also reaches rows before the first key and past
    // the last.
    std::uniform_real_distribution<double> anyRow(-10.0, keyCount * 10.0 + 10.0);
    std::vector<double> rows(1 << 16);
    for (double& row : rows) {
        row = anyRow(random);
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sync_get_val(&track, rows[next]));
        // Wraps from 65,535 back to 0; the mask works only because the size is a power of two.
        next = (next + 1) & (rows.size() - 1);
    }
    free(track.keys);
}
BENCHMARK(syncGetVal);

BENCHMARK_MAIN();
