// Graphics starts and ends GLFW itself, so these tests open their own windows instead of
// sharing the hidden-window fixture. They need an X display (run under xvfb-run).
#include "render/Graphics.h"
#include "render/Camera.h"
#include "render/Logger.h"
#include "tests/render/PassProbe.h"
#include "tests/render/WindowProperties.h"
#include "tests/support/GlContext.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowSystemRetry.h"
#include "timeline/Synchronizer.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace Kalvex;

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

// Only the GL context version is set here; the shader paths stay empty, which is enough for tests
// that look only at the window. The default 3.3 matches the "#version 330 core" sources, and
// WindowThatCannotBeMadeSaysSo passes 9.9 so that making the window fails.
Configuration::Shaders contextVersion(int major = 3, int minor = 3) {
    Configuration::Shaders shaders;
    shaders.majorVersion = major;
    shaders.minorVersion = minor;
    return shaders;
}

Configuration::Screen screenOf(int width, int height) {
    Configuration::Screen screen;
    screen.width = width;
    screen.height = height;
    return screen;
}

// The icon defaults to empty and release to false, which is the windowed edit mode;
// ReleaseModeIsFullScreenWithTheCursorDisabled passes true to get full screen.
Configuration::Demo demoOf(std::string group, std::string name, std::string icon = "",
                           bool release = false) {
    Configuration::Demo demo;
    demo.group = std::move(group);
    demo.name = std::move(name);
    demo.icon = std::move(icon);
    demo.release = release;
    return demo;
}

// A window that cannot be made is not tried again: only GLFW's own start is.
bool initializeGraphics(Graphics& graphics, Configuration::Shaders shaders,
                        Configuration::Screen screen, Configuration::Demo demo) {
    // The second lambda sorts a failure by its text: it counts as a GLFW start failure only when
    // graphics.failure() contains "GLFW".
    if (!startDespiteBusyWindowSystem(
            [&] { return graphics.initialize(shaders, screen, demo); },
            [&] { return graphics.failure().find("GLFW") != std::string::npos; })) {
        return false;
    }
    // Reached only after a successful start. A failed start skips it, which is why
    // WindowThatCannotBeMadeSaysSo loads the driver through GlContext before it tries.
    keepGlDriverLoaded();
    return true;
}

// The main picture, with its blue channel set to the given value.
std::string postFragmentWithBlue(float blue) {
    // gl_FragCoord is divided by the configured size, 320 × 240, which gives texture coordinates
    // from 0 to 1. Red and green are taken from mainImage and blue is replaced. With a main pass
    // of (0.2, 0.4) and blue 0.6, the centre reads back as 51, 102, 153.
    return "#version 330 core\nuniform sampler2D mainImage;\nout vec4 color;\nvoid main() {\n"
           "    color = vec4(texture(mainImage, gl_FragCoord.xy / vec2(" +
           std::to_string(WIDTH) + ", " + std::to_string(HEIGHT) + ")).rg, " + glslFloat(blue) +
           ", 1.0);\n}\n";
}

// Each test gets its own temp folder, Graphics, Logger, Synchronizer, texture list and Camera.
// Graphics holds the last four by address after registerAll, so they must live as long as it does.
class GraphicsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The logger is cleaned first. Its cleanUp deletes GL objects, which LoggerTest checks,
        // and that needs the context that Graphics ends along with GLFW.
        logger.cleanUp();
        graphics.cleanUp();
    }

    // Points all four pass files into the temp folder before any of them exist. The files are read
    // only by buildPasses or rebuildPasses, so the order a test follows is open, writeSources,
    // registerAll, buildPasses.
    void open(Configuration::Demo demo, Configuration::Screen screen = screenOf(WIDTH, HEIGHT)) {
        Configuration::Shaders shaders = contextVersion();
        shaders.vertex = dir.file("main.vert");
        shaders.fragment = dir.file("main.frag");
        shaders.vertexPost = dir.file("post.vert");
        shaders.fragmentPost = dir.file("post.frag");
        ASSERT_TRUE(initializeGraphics(graphics, shaders, screen, demo))
            << graphics.failure() << " (run under xvfb-run)";
        ASSERT_NE(graphics.window, nullptr);
    }

    // The passes' sources in their files, and what the passes draw from.
    void writeSources(const std::string& mainFragment, const std::string& postFragment) {
        dir.write("main.vert", QUAD_VERTEX);
        dir.write("main.frag", mainFragment);
        dir.write("post.vert", STRIP_VERTEX);
        dir.write("post.frag", postFragment);
    }
    void registerAll() {
        // 25 kept lines, x 0, and y at the screen height, so the newest line sits 15 pixels above
        // the bottom; the log is shown. It must be registered before buildPasses, because the
        // build writes its compile lines to it.
        logger.initialize(25, 0.0f, HEIGHT, true);
        // Fills basicVariables, including the "resolution" entry whose uniform location
        // ResizeMovesTheViewportOnly reads after drawing.
        synchronizer.initializeBasicVariables();
        graphics.registerLogger(&logger);
        graphics.registerTextures(&textures);
        graphics.registerSynchronizer(&synchronizer);
        graphics.registerCamera(&camera);
    }

    TempDir dir;
    Graphics graphics;
    Logger logger;
    Synchronizer synchronizer;
    std::vector<Textures::Texture> textures;
    Camera camera;
};

// The current viewport as x, y, width, height.
std::vector<GLint> viewport() {
    std::vector<GLint> box(4, 0);
    glGetIntegerv(GL_VIEWPORT, box.data());
    return box;
}

} // namespace

TEST_F(GraphicsTest, TitleIsGroupDashName) {
    struct Case {
        const char* group;
        const char* name;
        const char* title;
    };
    // Even an empty group and name give " - ": the separator is always there. Each case gets its
    // own Graphics and is cleaned up before the next case starts.
    for (const Case& c :
         {Case{"", "", " - "}, Case{"Kalvex", "Sea of Glass", "Kalvex - Sea of Glass"}}) {
        Graphics window;
        ASSERT_TRUE(initializeGraphics(window, contextVersion(), screenOf(WIDTH, HEIGHT),
                                       demoOf(c.group, c.name)))
            << window.failure();
        EXPECT_EQ(windowTitle(window.window), c.title);
        window.cleanUp();
    }
}

// Edit mode means a window of exactly the configured size, not on any monitor, with a normal
// cursor, a current core-profile context, and a viewport covering it all.
TEST_F(GraphicsTest, EditModeWindowOfTheConfiguredSize) {
    open(demoOf("g", "n"));
    int width = 0;
    int height = 0;
    glfwGetWindowSize(graphics.window, &width, &height);
    EXPECT_EQ(width, WIDTH);
    EXPECT_EQ(height, HEIGHT);
    EXPECT_EQ(glfwGetWindowMonitor(graphics.window), nullptr);
    EXPECT_EQ(glfwGetInputMode(graphics.window, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
    EXPECT_EQ(glfwGetCurrentContext(), graphics.window);
    EXPECT_EQ(glfwGetWindowAttrib(graphics.window, GLFW_OPENGL_PROFILE), GLFW_OPENGL_CORE_PROFILE);
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, WIDTH, HEIGHT}));
    // Both passes take the configured size. One dimension of each is checked.
    EXPECT_EQ(graphics.shader.width, WIDTH);
    EXPECT_EQ(graphics.framebuffer.height, HEIGHT);
    // GLFW errors go to the callback that drops them.
    EXPECT_EQ(glfwSetErrorCallback(nullptr), &logError);
}

// In release mode the window is full screen on the primary monitor and the cursor is disabled.
// Auto-iconify is off, so losing focus does not minimise the full-screen window.
TEST_F(GraphicsTest, ReleaseModeIsFullScreenWithTheCursorDisabled) {
    open(demoOf("g", "n", "", true));
    EXPECT_EQ(glfwGetWindowMonitor(graphics.window), glfwGetPrimaryMonitor());
    EXPECT_EQ(glfwGetInputMode(graphics.window, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    EXPECT_EQ(glfwGetWindowAttrib(graphics.window, GLFW_AUTO_ICONIFY), GLFW_FALSE);
}

TEST_F(GraphicsTest, WindowThatCannotBeMadeSaysSo) {
    // The failed try loads the GL driver and GLFW's end unloads it again; loaded once for
    // good beforehand, its memory stays recognisable to the leak checker.
    GlContext driver;
    ASSERT_TRUE(driver.open(64, 64));
    driver.close();
    // No driver offers GL 9.9, so the window cannot be made. Its failure text must be present and
    // must fit on one line.
    EXPECT_FALSE(
        initializeGraphics(graphics, contextVersion(9, 9), screenOf(200, 100), demoOf("g", "n")));
    EXPECT_EQ(graphics.window, nullptr);
    EXPECT_FALSE(graphics.failure().empty());
    EXPECT_EQ(graphics.failure().find('\n'), std::string::npos);
    // The passes have the configured size all the same.
    EXPECT_EQ(graphics.shader.width, 200);
    EXPECT_EQ(graphics.framebuffer.height, 100);
}

namespace {

// A picture of four pixels (0xAARRGGBB, top row first), 2×2 unless a kind says otherwise,
// written as a PNG of the given kind.
struct IconFile {
    const char* file;
    LodePNGColorType type;
    unsigned bitDepth;
    // Width and height default to 2×2; the wide and tall kinds are 4×1 and 1×4. Every kind keeps
    // four pixels, so the same pixel list fits all of them.
    unsigned width = 2;
    unsigned height = 2;
};

// GREY_ICON is used only for LCT_GREY. A grey PNG without alpha can hold only opaque pixels whose
// three colour channels are equal, and ICON's pixels are not like that.
const std::vector<std::uint32_t> ICON = {0xFF102030, 0x80405060, 0xFF708090, 0x00A0B0C0};
const std::vector<std::uint32_t> GREY_ICON = {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF};

void writeIcon(const std::string& path, const IconFile& kind) {
    const std::vector<std::uint32_t>& argb = kind.type == LCT_GREY ? GREY_ICON : ICON;
    lodepng::State state;
    // With auto_convert off, lodepng writes exactly the colour type and bit depth asked for
    // instead of picking a smaller one. The raw input is always RGBA, and lodepng converts it to
    // the target type.
    state.encoder.auto_convert = 0;
    state.info_png.color.colortype = kind.type;
    state.info_png.color.bitdepth = kind.bitDepth;
    std::vector<unsigned char> raw;
    if (kind.bitDepth == 16) {
        // 16-bit samples whose low byte must be dropped: 0xHH5A becomes 0xHH.
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = 16;
        for (std::uint32_t pixel : argb) {
            // The shifts reorder each ARGB word into R, G, B, A bytes: 0xFF102030 becomes 0x10,
            // 0x20, 0x30, 0xFF.
            for (int shift : {16, 8, 0, 24}) {
                raw.push_back(static_cast<unsigned char>(pixel >> shift));
                raw.push_back(0x5A);
            }
        }
    } else {
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = 8;
        for (std::uint32_t pixel : argb) {
            for (int shift : {16, 8, 0, 24}) {
                raw.push_back(static_cast<unsigned char>(pixel >> shift));
            }
            // Each pixel's RGBA is added as a palette entry in pixel order. lodepng then maps each
            // raw pixel to the entry that matches it, so a duplicate pixel would add a duplicate
            // entry.
            if (kind.type == LCT_PALETTE) {
                lodepng_palette_add(&state.info_png.color, raw[raw.size() - 4], raw[raw.size() - 3],
                                    raw[raw.size() - 2], raw.back());
            }
        }
    }
    std::vector<unsigned char> png;
    // lodepng returns 0 on success. A failed ASSERT ends only writeIcon, and the file name goes
    // into the message.
    ASSERT_EQ(lodepng::encode(png, raw, kind.width, kind.height, state), 0u) << kind.file;
    ASSERT_EQ(lodepng::save_file(png, path), 0u);
}

} // namespace

// Every kind of PNG must come back as 8-bit RGBA with its own size. A missing file or one that is
// not a PNG gives no icon, and the window still opens.
TEST_F(GraphicsTest, IconKeepsItsSizeAndIsDecodedToEightBitRgba) {
    dir.write("not-a-png.png", "plain text");
    struct Case {
        const char* label;
        std::string file;
        std::vector<std::uint32_t> icon;
    };
    std::vector<Case> cases;
    for (const IconFile& kind :
         {IconFile{"palette.png", LCT_PALETTE, 8}, IconFile{"grey.png", LCT_GREY, 8},
          IconFile{"rgba16.png", LCT_RGBA, 16}, IconFile{"wide.png", LCT_RGBA, 8, 4, 1},
          IconFile{"tall.png", LCT_RGBA, 8, 1, 4}}) {
        writeIcon(dir.file(kind.file), kind);
        // windowIcon's layout is width, height, then the pixels as ARGB words. Wide gives {4, 1,
        // ...ICON}.
        std::vector<std::uint32_t> expected = {kind.width, kind.height};
        const std::vector<std::uint32_t>& argb = kind.type == LCT_GREY ? GREY_ICON : ICON;
        expected.insert(expected.end(), argb.begin(), argb.end());
        cases.push_back({kind.file, dir.file(kind.file), expected});
    }
    cases.push_back({"missing file", dir.file("missing.png"), {}});
    cases.push_back({"not a PNG", dir.file("not-a-png.png"), {}});
    for (const Case& c : cases) {
        Graphics window;
        ASSERT_TRUE(initializeGraphics(window, contextVersion(), screenOf(WIDTH, HEIGHT),
                                       demoOf("g", "n", c.file)))
            << window.failure();
        EXPECT_EQ(windowIcon(window.window), c.icon) << c.label;
        window.cleanUp();
    }
}

TEST_F(GraphicsTest, ResizeMovesTheViewportOnly) {
    open(demoOf("g", "n"));
    // glfwSetFramebufferSizeCallback returns the callback it replaces. Putting back the same
    // function shows that Graphics had already installed frameBufferResizeCallback.
    EXPECT_EQ(glfwSetFramebufferSizeCallback(graphics.window, frameBufferResizeCallback),
              &frameBufferResizeCallback);
    writeSources("#version 330 core\nuniform vec2 resolution;\n"
                 "out vec4 color;\nvoid main() {\n"
                 "    color = vec4(resolution / 1000.0, 0.0, 1.0);\n}\n",
                 postFragmentWithBlue(0.0f));
    registerAll();
    graphics.buildPasses();

    glfwSetWindowSize(graphics.window, 400, 300);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Index 2 is the width. The loop repeats swapBuffers until the callback has moved the
    // viewport, and it gives up after 5 seconds, in which case the check below fails.
    while (viewport()[2] != 400 && std::chrono::steady_clock::now() < deadline) {
        graphics.swapBuffers();
    }
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 400, 300}));

    graphics.drawPasses(0.0);
    GLfloat resolution[2] = {0.0f, 0.0f};
    // The uniform is read back from the main program after a draw. It still holds 320 × 240,
    // because a resize moves only the viewport.
    glGetUniformfv(graphics.shader.program, synchronizer.basicVariables["resolution"].location,
                   resolution);
    EXPECT_EQ(resolution[0], static_cast<float>(WIDTH));
    EXPECT_EQ(resolution[1], static_cast<float>(HEIGHT));
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, graphics.framebuffer.colorTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, WIDTH) << "the offscreen target keeps the configured size";
}

namespace {

// Reads one RGBA pixel at (160, 120), counted from the bottom-left corner, from the current read
// buffer.
std::vector<std::uint8_t> centre() {
    std::vector<std::uint8_t> pixel(4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}

} // namespace

TEST_F(GraphicsTest, PassesAreBuiltFromTheirFilesAndRebuiltFromThemOnRequest) {
    open(demoOf("g", "n"), screenOf(WIDTH, HEIGHT));
    writeSources(solidFragment(0.2f, 0.4f, 0.0f), postFragmentWithBlue(0.6f));
    registerAll();
    graphics.buildPasses();
    // Each pass logs a start and a done line, main first, then the offscreen target's FBO line.
    EXPECT_EQ(logLines(logger),
              (std::vector<std::string>{"[INFO] compile started...", "[INFO] compile done",
                                        "[INFO] compile started...", "[INFO] compile done",
                                        "[INFO] FBO SUCCESS"}));
    graphics.drawPasses(0.0);
    // The main pass draws (0.2, 0.4, 0) into the offscreen target. The post pass keeps red and
    // green and sets blue to 0.6: 0.2 × 255 = 51, 0.4 → 102, 0.6 → 153.
    EXPECT_EQ(centre(), (std::vector<std::uint8_t>{51, 102, 153, 255}));

    // Both edited, then drawn from their new programs.
    writeSources(solidFragment(0.4f, 0.2f, 0.0f), postFragmentWithBlue(1.0f));
    size_t before = logLines(logger).size();
    graphics.rebuildPasses();
    EXPECT_EQ(logLinesAfter(logger, before),
              (std::vector<std::string>{"[INFO] compile started...", "[INFO] compile done",
                                        "[INFO] compile started...", "[INFO] compile done"}));
    graphics.drawPasses(0.0);
    // The new main colour gives 0.4 → 102 and 0.2 → 51, and the post blue of 1.0 gives 255.
    EXPECT_EQ(centre(), (std::vector<std::uint8_t>{102, 51, 255, 255}));

    // A main pass whose vertex file is gone keeps its program; the post pass is rebuilt.
    std::remove(dir.file("main.vert").c_str());
    dir.write("main.frag", solidFragment(1.0f, 1.0f, 1.0f));
    dir.write("post.frag", postFragmentWithBlue(0.0f));
    before = logLines(logger).size();
    graphics.rebuildPasses();
    EXPECT_EQ(logLinesAfter(logger, before),
              (std::vector<std::string>{"[ERROR] cannot read shader file: " + dir.file("main.vert"),
                                        "[ERROR] vertex shader source is empty",
                                        "[INFO] compile started...", "[INFO] compile done"}));
    graphics.drawPasses(0.0);
    // Red and green still come from the previous main program (102, 51), not from the white
    // source. Only blue, 0, comes from the rebuilt post pass.
    EXPECT_EQ(centre(), (std::vector<std::uint8_t>{102, 51, 0, 255}));
}

// A source that cannot be read (missing, a folder) is named before the pass reports its
// empty source, at start-up and on the reload key alike; an empty file is only empty.
TEST_F(GraphicsTest, SourceFileThatCannotBeReadIsNamed) {
    open(demoOf("g", "n"));
    writeSources(solidFragment(0.2f, 0.4f, 0.0f), postFragmentWithBlue(0.6f));
    std::remove(dir.file("main.frag").c_str());
    std::remove(dir.file("post.vert").c_str());
    // Writing a file inside post.vert makes it a folder, so reading it as a file fails.
    dir.write("post.vert/inside", "");
    registerAll();
    graphics.buildPasses();
    // Neither pass gets a program, so the post pass cannot bind its uniforms. The offscreen target
    // is made all the same.
    EXPECT_EQ(logLines(logger),
              (std::vector<std::string>{"[ERROR] cannot read shader file: " + dir.file("main.frag"),
                                        "[ERROR] fragment shader source is empty",
                                        "[ERROR] cannot read shader file: " + dir.file("post.vert"),
                                        "[ERROR] vertex shader source is empty",
                                        "[ERROR] Could not bind uniform position",
                                        "[ERROR] Could not bind uniform mainImage",
                                        "[INFO] FBO SUCCESS"}));

    // An empty main.vert is readable, so only "source is empty" is logged for it. post.vert is
    // still a folder and post.frag is now missing, so both are named before the post pass reports
    // its empty vertex source.
    dir.write("main.vert", "");
    dir.write("main.frag", solidFragment(0.2f, 0.4f, 0.0f));
    std::remove(dir.file("post.frag").c_str());
    const size_t before = logLines(logger).size();
    graphics.rebuildPasses();
    EXPECT_EQ(logLinesAfter(logger, before),
              (std::vector<std::string>{"[ERROR] vertex shader source is empty",
                                        "[ERROR] cannot read shader file: " + dir.file("post.vert"),
                                        "[ERROR] cannot read shader file: " + dir.file("post.frag"),
                                        "[ERROR] vertex shader source is empty"}));
}

// Each call flips maximized. The second call brings back the configured size, and the window is
// never moved onto a monitor.
TEST_F(GraphicsTest, RequestFullscreenTwiceRestores) {
    open(demoOf("g", "n"));
    graphics.requestFullscreen();
    EXPECT_TRUE(graphics.maximized);
    graphics.swapBuffers();
    graphics.requestFullscreen();
    EXPECT_FALSE(graphics.maximized);
    graphics.swapBuffers();
    int width = 0;
    int height = 0;
    glfwGetWindowSize(graphics.window, &width, &height);
    EXPECT_EQ(width, WIDTH);
    EXPECT_EQ(height, HEIGHT);
    EXPECT_EQ(glfwGetWindowAttrib(graphics.window, GLFW_MAXIMIZED), GLFW_FALSE);
    EXPECT_EQ(glfwGetWindowMonitor(graphics.window), nullptr) << "never full screen";
}

// shouldStop stays false through a frame until initStop is called. A second initStop does not undo
// the first.
TEST_F(GraphicsTest, InitStopTwiceIsOneStop) {
    open(demoOf("g", "n"));
    EXPECT_FALSE(graphics.shouldStop());
    graphics.swapBuffers();
    EXPECT_FALSE(graphics.shouldStop());
    graphics.initStop();
    EXPECT_TRUE(graphics.shouldStop());
    graphics.initStop();
    graphics.swapBuffers();
    EXPECT_TRUE(graphics.shouldStop());
}
