// Graphics starts and ends GLFW itself, so these tests open their own windows instead of
// sharing the hidden-window fixture. They need an X display (run under xvfb-run).
#include "render/Graphics.h"
#include "render/Logger.h"
#include "tests/render/PassProbe.h"
#include "tests/render/WindowProperties.h"
#include "tests/support/GlContext.h"
#include "tests/support/TempDir.h"
#include "timeline/Synchronizer.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Kalvex;

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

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

Configuration::Demo demoOf(std::string group, std::string name, std::string icon = "",
                           bool release = false) {
    Configuration::Demo demo;
    demo.group = std::move(group);
    demo.name = std::move(name);
    demo.icon = std::move(icon);
    demo.release = release;
    return demo;
}

// The X server here turns a connection away now and then when a process connects again and
// again; a start that fails that way is tried again a little later.
bool initializeGraphics(Graphics& graphics, Configuration::Shaders shaders,
                        Configuration::Screen screen, Configuration::Demo demo) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (graphics.initialize(shaders, screen, demo)) {
            keepGlDriverLoaded();
            return true;
        }
        if (graphics.failure().find("GLFW") == std::string::npos) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
    }
    return false;
}

class GraphicsTest : public ::testing::Test {
protected:
    void TearDown() override { graphics.cleanUp(); }

    void open(Configuration::Demo demo, Configuration::Screen screen = screenOf(WIDTH, HEIGHT)) {
        ASSERT_TRUE(initializeGraphics(graphics, contextVersion(), screen, demo))
            << graphics.failure() << " (run under xvfb-run)";
        ASSERT_NE(graphics.window, nullptr);
    }

    Graphics graphics;
};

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
    EXPECT_EQ(graphics.shader.width, WIDTH);
    EXPECT_EQ(graphics.framebuffer.height, HEIGHT);
    // GLFW errors go to the callback that drops them.
    EXPECT_EQ(glfwSetErrorCallback(nullptr), &logError);
}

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

// A 2×2 picture (0xAARRGGBB, top row first) written as a PNG of the given kind.
struct IconFile {
    const char* file;
    LodePNGColorType type;
    unsigned bitDepth;
};

const std::vector<std::uint32_t> ICON = {0xFF102030, 0x80405060, 0xFF708090, 0x00A0B0C0};
const std::vector<std::uint32_t> GREY_ICON = {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF};

void writeIcon(const std::string& path, const IconFile& kind) {
    const std::vector<std::uint32_t>& argb = kind.type == LCT_GREY ? GREY_ICON : ICON;
    lodepng::State state;
    state.encoder.auto_convert = 0;
    state.info_png.color.colortype = kind.type;
    state.info_png.color.bitdepth = kind.bitDepth;
    std::vector<unsigned char> raw;
    if (kind.bitDepth == 16) {
        // 16-bit samples whose low byte must be dropped: 0xHH5A becomes 0xHH.
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = 16;
        for (std::uint32_t pixel : argb) {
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
            if (kind.type == LCT_PALETTE) {
                lodepng_palette_add(&state.info_png.color, raw[raw.size() - 4], raw[raw.size() - 3],
                                    raw[raw.size() - 2], raw.back());
            }
        }
    }
    std::vector<unsigned char> png;
    ASSERT_EQ(lodepng::encode(png, raw, 2, 2, state), 0u) << kind.file;
    ASSERT_EQ(lodepng::save_file(png, path), 0u);
}

} // namespace

TEST_F(GraphicsTest, IconIsDecodedToEightBitRgba) {
    TempDir dir;
    dir.write("not-a-png.png", "plain text");
    struct Case {
        const char* label;
        std::string file;
        std::vector<std::uint32_t> icon;
    };
    std::vector<Case> cases;
    for (const IconFile& kind :
         {IconFile{"palette.png", LCT_PALETTE, 8}, IconFile{"grey.png", LCT_GREY, 8},
          IconFile{"rgba16.png", LCT_RGBA, 16}}) {
        writeIcon(dir.file(kind.file), kind);
        std::vector<std::uint32_t> expected = {2, 2};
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
    EXPECT_EQ(glfwSetFramebufferSizeCallback(graphics.window, frameBufferResizeCallback),
              &frameBufferResizeCallback);
    Logger logger;
    logger.initialize(25, 0.0f, HEIGHT, true);
    Synchronizer synchronizer;
    synchronizer.initializeBasicVariables();
    std::vector<Textures::Texture> textures;
    Camera* camera = nullptr;
    graphics.registerLogger(&logger);
    graphics.registerTextures(&textures);
    graphics.registerSynchronizer(&synchronizer);
    graphics.registerCamera(camera);
    graphics.shader.initShaders(QUAD_VERTEX,
                                "#version 330 core\nuniform vec2 resolution;\n"
                                "out vec4 color;\nvoid main() {\n"
                                "    color = vec4(resolution / 1000.0, 0.0, 1.0);\n}\n");
    graphics.shader.addUniforms();
    graphics.shader.initFrameBuffer();
    graphics.framebuffer.generateFBO(WIDTH, HEIGHT);

    glfwSetWindowSize(graphics.window, 400, 300);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (viewport()[2] != 400 && std::chrono::steady_clock::now() < deadline) {
        graphics.swapBuffers();
    }
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 400, 300}));

    graphics.framebuffer.bind();
    graphics.shader.render(0.0);
    graphics.framebuffer.unBind();
    GLfloat resolution[2] = {0.0f, 0.0f};
    glGetUniformfv(graphics.shader.program, synchronizer.basicVariables["resolution"].location,
                   resolution);
    EXPECT_EQ(resolution[0], static_cast<float>(WIDTH));
    EXPECT_EQ(resolution[1], static_cast<float>(HEIGHT));
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, graphics.framebuffer.colorTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, WIDTH) << "the offscreen target keeps the configured size";
    logger.cleanUp();
}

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
