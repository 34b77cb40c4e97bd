// One frame's work of the Synchronizer without an editor: 64 vec3 variables, 192 tracks of
// 1,000 keys each, evaluated at a row that moves on like the music does.
#include "timeline/Synchronizer.h"
#include "timeline/sync/device.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void updateFrame(benchmark::State& state) {
    // Track files are looked for in the current directory: use an empty one.
    char folder[] = "/tmp/mirelka-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        state.SkipWithError("no temporary folder");
        return;
    }

    Kalvex::Synchronizer synchronizer;
    synchronizer.initialize(80.0, 8);
    std::vector<Kalvex::Configuration::Variable> variables;
    for (int i = 0; i < 64; ++i) {
        Kalvex::Configuration::Variable variable;
        variable.dataType = Kalvex::Variable::FLOAT3;
        variable.shaderType = Kalvex::MAIN;
        variable.track = "v" + std::to_string(i);
        variable.variable = variable.track;
        variables.push_back(variable);
    }
    synchronizer.initializeTrackVariables(variables);

    const sync_device* device = synchronizer.getDevice();
    const int keys = 1000;
    const int rowsApart = 4;
    for (int track = 0; track < device->track_count; ++track) {
        for (int k = 0; k < keys; ++k) {
            sync_key key{k * rowsApart, static_cast<float>((k * 7 + track) % 13), k % 4};
            sync_set_key(device->tracks[track], &key);
        }
    }

    const double lastSecond = keys * rowsApart / synchronizer.getRowRate();
    double time = 0.0;
    for (auto _ : state) {
        synchronizer.update(time);
        benchmark::DoNotOptimize(synchronizer.trackVariables.data());
        time += 1.0 / 60.0;
        if (time > lastSecond) {
            time = 0.0;
        }
    }
    state.counters["tracks"] = device->track_count;

    synchronizer.cleanUp();
    if (chdir("/") == 0) {
        rmdir(folder);
    }
}
BENCHMARK(updateFrame);

} // namespace

BENCHMARK_MAIN();
