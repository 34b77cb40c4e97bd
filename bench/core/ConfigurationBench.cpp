// Start-up cost of reading a demo's configuration and one large shader source.
#include "core/Configuration.h"
#include "core/Helpers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Writes content in binary mode to a fixed name under P_tmpdir and returns that path. The stream
// is a temporary, so it is flushed and closed before the path is returned, and a second run
// overwrites the same file.
std::string writeTemporary(const std::string& name, const std::string& content) {
    std::string path = std::string(P_tmpdir) + "/mirelka-bench-" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

void readConfiguration(benchmark::State& state) {
    // The JSON is built once, before the timed loop, so only Configuration::read is measured.
    // state.range(0) sets the count of variables: 8 gives entries v0/t0 through v7/t7.
    std::string text = "{\"screen\": {\"width\": 1920, \"height\": 1080}, \"variables\": [";
    for (int i = 0; i < state.range(0); ++i) {
        // No comma goes before the first entry, so the array stays valid JSON.
        text += std::string(i ? "," : "") + "{\"dataType\": \"float3\", \"shaderType\": " +
                "\"main\", \"variable\": \"v" + std::to_string(i) + "\", \"track\": \"t" +
                std::to_string(i) + "\"}";
    }
    text += "]}";
    std::string path = writeTemporary("configuration.json", text);
    for (auto _ : state) {
        // A new Configuration for each iteration, so each read starts from a freshly built object.
        Kalvex::Configuration configuration;
        benchmark::DoNotOptimize(configuration.read(path));
    }
    std::remove(path.c_str());
}
BENCHMARK(readConfiguration)->Arg(8)->Arg(256);

void readShaderSource(benchmark::State& state) {
    std::string path = writeTemporary("shader.glsl", std::string(state.range(0), 'x'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kalvex::Helpers::readFile(path));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(readShaderSource)->Arg(64 << 10)->Arg(4 << 20);

} // namespace

BENCHMARK_MAIN();
