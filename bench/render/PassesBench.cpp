// One frame of both passes at 640×480 with trivial shaders, waited for with glFinish:
// through Graphics::drawPasses (Shader::render and Framebuffer::drawFBO), and the same frame
// made by bare GL calls on the same objects. "Alternating" gives the ratio of the two frame rates
// (goal: 0.97 or more) and ThroughThePasses the heap allocations a frame (goal: none).
//   xvfb-run -a build/bench/render/bench_render_passes --benchmark_repetitions=10
#include "render/Camera.h"
#include "render/Graphics.h"
#include "tests/support/TempDir.h"
#include "timeline/Synchronizer.h"

#include <GL/glew.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

using namespace Kalvex;

// Counts the C++ heap allocations, so the frame can show it makes none. GCC takes the
// replaced operators' malloc and free for a mismatch with new and delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> allocations{0};

// Replacing the global operator new counts every C++ allocation in the process, the benchmark
// library's included; ThroughThePasses keeps only the difference across its own loop. A request
// for 0 bytes asks malloc for 1, so a distinct non-null pointer comes back.
void* operator new(std::size_t size) {
    allocations++;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// Both deletes go to free, to match the malloc above.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

const char* const MAIN_VERTEX = R"(#version 330 core
layout(location = 0) in vec3 corner;
void main() { gl_Position = vec4(corner, 1.0); }
)";
const char* const MAIN_FRAGMENT = R"(#version 330 core
uniform float time;
uniform vec2 resolution;
uniform vec3 position;
uniform vec3 viewDir;
uniform vec3 user;
uniform float fade;
uniform vec2 shift;
uniform vec3 tint;
out vec4 color;
void main() {
    vec2 uv = gl_FragCoord.xy / resolution + shift;
    color = vec4(tint * fade + user * 0.1 + position * 0.01 + viewDir * 0.01,
                 fract(time + uv.x));
}
)";
const char* const POST_VERTEX = R"(#version 330 core
in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
const char* const POST_FRAGMENT = R"(#version 330 core
uniform sampler2D mainImage;
uniform float gain;
out vec4 color;
void main() { color = texture(mainImage, gl_FragCoord.xy / vec2(640.0, 480.0)) * gain; }
)";

// Holds everything drawPasses reads. Graphics keeps pointers to the textures, synchronizer and
// camera, so these must outlive it.
struct Scene {
    TempDir sources;
    Graphics graphics;
    Synchronizer synchronizer;
    Camera camera;
    std::vector<Textures::Texture> textures;
};

// Created in setUp and never deleted, so its contents live until the process exits.
Scene* scene = nullptr;

// The locations the bare frame uses, read once from the records.
struct BareLocations {
    GLint time = -1;
    GLint resolution = -1;
    GLint position = -1;
    GLint viewDir = -1;
    // A pointer into the synchronizer's std::map. Map nodes do not move when other keys are
    // inserted, so the pointer stays valid.
    const BasicVariable* user = nullptr;
} bare;

// Every track gets the same fixed x, y and z values, so each frame uploads identical data. The
// pass decides which program the uniform belongs to.
void addTrack(const char* name, Variable::DataType type, ShaderType pass) {
    TrackVariable variable;
    variable.name = name;
    variable.dataType = type;
    variable.shaderType = pass;
    variable.x = 0.5;
    variable.y = 0.25;
    variable.z = 0.125;
    scene->synchronizer.trackVariables.push_back(variable);
}

// Order matters: the sources are written before initialize compiles them, the basic variables and
// tracks exist before buildPasses, and the locations are read only after it.
bool setUp() {
    scene = new Scene;
    Configuration::Shaders shaders;
    shaders.majorVersion = 3;
    shaders.minorVersion = 3;
    shaders.vertex = scene->sources.file("main.vert");
    shaders.fragment = scene->sources.file("main.frag");
    shaders.vertexPost = scene->sources.file("post.vert");
    shaders.fragmentPost = scene->sources.file("post.frag");
    scene->sources.write("main.vert", MAIN_VERTEX);
    scene->sources.write("main.frag", MAIN_FRAGMENT);
    scene->sources.write("post.vert", POST_VERTEX);
    scene->sources.write("post.frag", POST_FRAGMENT);
    Configuration::Screen screen;
    screen.width = WIDTH;
    screen.height = HEIGHT;
    Graphics& graphics = scene->graphics;
    if (!graphics.initialize(shaders, screen, Configuration::Demo())) {
        std::fprintf(stderr, "%s\n", graphics.failure().c_str());
        return false;
    }
    scene->synchronizer.initializeBasicVariables();
    addTrack("fade", Variable::FLOAT1, MAIN);
    addTrack("shift", Variable::FLOAT2, MAIN);
    addTrack("tint", Variable::FLOAT3, MAIN);
    addTrack("gain", Variable::FLOAT1, POST);
    // uploadTracks compares the pass exactly, so this ALL track is never uploaded by the bare
    // frame.
    addTrack("unused", Variable::FLOAT1, ALL);
    graphics.registerTextures(&scene->textures);
    graphics.registerSynchronizer(&scene->synchronizer);
    graphics.registerCamera(&scene->camera);
    graphics.buildPasses();
    // operator[] inserts a default entry for any name the synchronizer lacks.
    std::map<std::string, BasicVariable>& basic = scene->synchronizer.basicVariables;
    bare.time = basic["time"].location;
    bare.resolution = basic["resolution"].location;
    bare.position = basic["position"].location;
    bare.viewDir = basic["viewDir"].location;
    bare.user = &basic["user"];
    // Succeeds only if the main program, the post program, the quad VAO and the post position
    // attribute all exist.
    const Framebuffer& post = graphics.framebuffer;
    return graphics.shader.program != 0 && post.program != 0 && post.quadVao != 0 &&
           post.positionLocation != -1;
}

// Any type other than FLOAT1 or FLOAT2 is sent as three floats. A location of -1 is silently
// ignored by GL.
void uploadTracks(ShaderType pass) {
    for (const TrackVariable& v : scene->synchronizer.trackVariables) {
        if (v.shaderType != pass) {
            continue;
        }
        if (v.dataType == Variable::FLOAT1) {
            glUniform1f(v.location, float(v.x));
        } else if (v.dataType == Variable::FLOAT2) {
            glUniform2f(v.location, float(v.x), float(v.y));
        } else {
            glUniform3f(v.location, float(v.x), float(v.y), float(v.z));
        }
    }
}

void framePasses(double time) {
    // glFinish below makes the GPU's work count in each frame's time, not just the issuing of
    // calls.
    scene->graphics.drawPasses(time);
    glFinish();
}

void ThroughThePasses(benchmark::State& state) {
    double time = 0.0;
    const long before = allocations;
    for (auto _ : state) {
        framePasses(time);
        time += 1.0 / 60.0;
    }
    // kAvgIterations divides the count by the iteration count: 0 allocations over 5000 frames
    // shows 0.
    state.counters["allocations"] =
        benchmark::Counter(double(allocations - before), benchmark::Counter::kAvgIterations);
}

// What the two passes do, written out by hand with every location known in advance.
void frameBare(double time) {
    Shader& main = scene->graphics.shader;
    Framebuffer& post = scene->graphics.framebuffer;
    // setUp has already checked that this is not -1, so the unsigned cast is valid.
    const GLuint positionInput = static_cast<GLuint>(post.positionLocation);
    glBindFramebuffer(GL_FRAMEBUFFER, post.fbo);
    glClearColor(0.45f, 0.45f, 0.45f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(main.program);
    glUniform1f(bare.time, float(time));
    glUniform2f(bare.resolution, float(WIDTH), float(HEIGHT));
    Vector3 position = scene->camera.getPosition();
    glUniform3f(bare.position, position.x, position.y, position.z);
    Vector3 viewDir = scene->camera.getViewDir();
    glUniform3f(bare.viewDir, viewDir.x, viewDir.y, viewDir.z);
    glUniform3f(bare.user->location, float(bare.user->x), float(bare.user->y), float(bare.user->z));
    uploadTracks(MAIN);
    glBindVertexArray(main.vao);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindVertexArray(post.quadVao);
    glUseProgram(post.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, post.colorTexture);
    glUniform1i(post.mainImageLocation, 0);
    uploadTracks(POST);
    // The position attribute is pointed at quadVbo on every frame, then disabled after the draw.
    glEnableVertexAttribArray(positionInput);
    glBindBuffer(GL_ARRAY_BUFFER, post.quadVbo);
    glVertexAttribPointer(positionInput, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(positionInput);
    glUseProgram(0);
    glFinish();
}

void BareGl(benchmark::State& state) {
    double time = 0.0;
    for (auto _ : state) {
        frameBare(time);
        time += 1.0 / 60.0;
    }
}

// Both frames in turn, each timed on its own, so that a drift of the machine's speed hits
// both alike. "ratio" is the frame rate through the passes over the bare one.
void Alternating(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration passes{};
    Clock::duration plain{};
    double time = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // Both frames use the same time and run back to back, so any change in machine speed hits
        // both alike.
        frameBare(time);
        const Clock::time_point middle = Clock::now();
        framePasses(time);
        const Clock::time_point end = Clock::now();
        plain += middle - start;
        passes += end - middle;
        time += 1.0 / 60.0;
    }
    const double frames = double(state.iterations());
    state.counters["bare_us"] = std::chrono::duration<double, std::micro>(plain).count() / frames;
    state.counters["passes_us"] =
        std::chrono::duration<double, std::micro>(passes).count() / frames;
    // Bare time over passes time equals passes rate over bare rate: 100 µs bare and 103 µs through
    // the passes give about 0.971.
    state.counters["ratio"] = double(plain.count()) / double(passes.count());
}

BENCHMARK(BareGl)->Unit(benchmark::kMicrosecond);
BENCHMARK(ThroughThePasses)->Unit(benchmark::kMicrosecond);
// A fixed 2000 iterations, so every repetition alternates the same number of frame pairs.
BENCHMARK(Alternating)->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char** argv) {
    // The scene and its GL objects must exist before any benchmark runs. If setup fails, the
    // program exits with 1 before the library is initialized.
    if (!setUp()) {
        std::fprintf(stderr, "no OpenGL 3.3 core window, passes or complete target (run under "
                             "xvfb-run)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene->graphics.cleanUp();
    return 0;
}
