// The cost of drawing the on-screen log each frame: a full log of 25 lines of 80
// characters, with the lines unchanged and with one new line written per frame.
// Argument 0 measures what the frame loop's thread spends issuing the draw; argument 1 waits
// for the GL to finish it (glFinish), so that the drawing itself counts too.
#include "render/Logger.h"
#include "tests/support/GlContext.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace Kalvex;

namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;

GlContext context;

// 80 characters with the prefix, different for every n.
std::string line(int n) {
    std::string text = "shader.frag 0:" + std::to_string(n) + "(12): error: syntax error, " +
                       "unexpected IDENTIFIER, expecting \",\" or \";\" ";
    text.resize(80 - 8, '=');
    return text;
}

void fillLog(Logger& logger) {
    logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
    for (int i = 0; i < 25; i++) {
        logger.write(Logger::ERROR, line(i));
    }
    // The first draw lays every line out; the frames measured after it do not.
    logger.render();
    glFinish();
}

void renderUnchangedLines(benchmark::State& state) {
    Logger logger;
    fillLog(logger);
    bool finish = state.range(0) != 0;
    for (auto _ : state) {
        logger.render();
        if (finish) {
            glFinish();
        }
    }
    glFinish();
    logger.cleanUp();
    state.SetItemsProcessed(state.iterations());
}

void renderWithOneNewLinePerFrame(benchmark::State& state) {
    Logger logger;
    fillLog(logger);
    bool finish = state.range(0) != 0;
    int n = 25;
    for (auto _ : state) {
        logger.write(Logger::ERROR, line(n++));
        logger.render();
        if (finish) {
            glFinish();
        }
    }
    glFinish();
    logger.cleanUp();
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(renderUnchangedLines)->ArgName("finish")->Arg(0)->Arg(1);
BENCHMARK(renderWithOneNewLinePerFrame)->ArgName("finish")->Arg(0)->Arg(1);

int main(int argc, char** argv) {
    if (!context.open(WIDTH, HEIGHT)) {
        std::fprintf(stderr, "no OpenGL 3.3 core window (run under xvfb-run)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    context.close();
    return 0;
}
