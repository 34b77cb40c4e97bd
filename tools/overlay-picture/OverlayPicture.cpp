// Draws the on-screen log over colour bars and a grey ramp, as the player would over a demo,
// with lines the player writes, and saves the window as a PNG for the README.
#include "controls/InputDevices.h"
#include "render/Camera.h"
#include "render/Logger.h"
#include "render/ShaderBuild.h"
#include "timeline/Music.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace Kalvex;

namespace {

constexpr int WIDTH = 960;
constexpr int HEIGHT = 400;

void fill(int x, int y, int width, int height, float r, float g, float b) {
    glScissor(x, y, width, height);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void drawTestPicture() {
    glEnable(GL_SCISSOR_TEST);
    const float bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                              {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    int rampHeight = HEIGHT / 4;
    for (int i = 0; i < 8; i++) {
        fill(i * WIDTH / 8, rampHeight, WIDTH / 8, HEIGHT - rampHeight, bars[i][0], bars[i][1],
             bars[i][2]);
    }
    for (int i = 0; i < 16; i++) {
        float grey = i / 15.0f;
        fill(i * WIDTH / 16, 0, WIDTH / 16, rampHeight, grey, grey, grey);
    }
    glDisable(GL_SCISSOR_TEST);
}

std::string glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// What this GL says of a fragment stage with two mistakes in it, as a pass reports it.
std::string compileLogOfABrokenFragment() {
    const char* source = "#version 330 core\n"
                         "out vec4 color;\n"
                         "uniform float time;\n"
                         "void main() {\n"
                         "    color = vec4(glow(time), 0.0, 1.0);\n"
                         "    color.a = fade;\n"
                         "}\n";
    std::string log;
    compileShaderStage(GL_FRAGMENT_SHADER, source, &log);
    return log;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <picture.png>\n", argv[0]);
        return 2;
    }
    if (!glfwInit()) {
        std::fprintf(stderr, "GLFW cannot start (is there an X display?)\n");
        return 1;
    }
    // The player's own context version, so that the GL strings are the ones it shows.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(WIDTH, HEIGHT, "overlay", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "no OpenGL 4.3 core window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        std::fprintf(stderr, "cannot load the GL entry points\n");
        glfwTerminate();
        return 1;
    }
    glViewport(0, 0, WIDTH, HEIGHT);

    // A session as the player logs it: its start-up without an editor, both passes built,
    // the camera flown and logged (key P), then a reload (key R) over a broken fragment.
    Logger logger;
    logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
    logger.write(Logger::INFO, "mirelka version 1.5");
    logger.write(Logger::INFO, "opengl vendor:   " + glString(GL_VENDOR));
    logger.write(Logger::INFO, "opengl renderer: " + glString(GL_RENDERER));
    logger.write(Logger::INFO, "opengl version:  " + glString(GL_VERSION));
    logger.write(Logger::INFO, "shading version: " + glString(GL_SHADING_LANGUAGE_VERSION));
    logger.write(Logger::INFO, "bass version:    " + Music().version());
    logger.write(Logger::ERROR, "cannot connect to the sync editor. make sure that the sync "
                                "editor is running and restart mirelka.");
    // The main pass, then the post pass and its offscreen target.
    logger.write(Logger::INFO, "compile started...");
    logger.write(Logger::INFO, "compile done");
    logger.write(Logger::INFO, "compile started...");
    logger.write(Logger::INFO, "compile done");
    logger.write(Logger::INFO, "FBO SUCCESS");

    Camera camera;
    camera.rotateY(30.0);
    camera.moveForward(0.5);
    for (int frame = 0; frame < 24; frame++) {
        camera.update();
    }
    InputDevices keys;
    keys.initialize(nullptr, nullptr, &logger, nullptr, &camera, false);
    keys.handleKeyboard(window, GLFW_KEY_P, 0, GLFW_PRESS, 0);

    // The main pass keeps its program; the post pass builds again.
    logger.write(Logger::INFO, "compile started...");
    logger.write(Logger::ERROR, compileLogOfABrokenFragment());
    logger.write(Logger::INFO, "compile started...");
    logger.write(Logger::INFO, "compile done");

    drawTestPicture();
    logger.render();
    glFinish();

    std::vector<unsigned char> rows(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // GL reads bottom-up and the transparent atlas texels write alpha 0: a PNG wants the top
    // row first and the picture as seen, opaque.
    std::vector<unsigned char> picture(rows.size());
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
            const unsigned char* from =
                &rows[(static_cast<size_t>(HEIGHT - 1 - y) * WIDTH + x) * 4];
            unsigned char* to = &picture[(static_cast<size_t>(y) * WIDTH + x) * 4];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }

    logger.cleanUp();
    glfwDestroyWindow(window);
    glfwTerminate();

    unsigned error = lodepng::encode(argv[1], picture, WIDTH, HEIGHT);
    if (error != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], lodepng_error_text(error));
        return 1;
    }
    return 0;
}
