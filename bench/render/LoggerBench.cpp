// The cost of drawing the on-screen log each frame: a full log of 25 lines of 80
// characters, with the lines unchanged and with one new line written per frame.
// Argument 0 measures what the frame loop's thread spends issuing the draw; argument 1 waits
// for the GL to finish it (glFinish), so that the drawing itself counts too.
#include "render/Logger.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace Kalvex;

namespace {

constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;

GLFWwindow* window = nullptr;

bool openWindow() {
    if (!glfwInit()) {
        return false;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window = glfwCreateWindow(WIDTH, HEIGHT, "bench", nullptr, nullptr);
    if (window == nullptr) {
        return false;
    }
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        return false;
    }
    glViewport(0, 0, WIDTH, HEIGHT);
    return true;
}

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
    if (!openWindow()) {
        std::fprintf(stderr, "no OpenGL 3.3 core window (run under xvfb-run)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
