// The whole-program test tools against a real window: the log drawn by the real Logger is
// read back through the X server, and a process is watched from outside.
#include "render/Logger.h"
#include "tests/support/GlContext.h"
#include "tests/support/OverlayReader.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/Poll.h"
#include "tests/support/SavedEnvironment.h"
#include "tests/support/ScreenReader.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDemo.h"
#include "tests/support/VirtualScreen.h"

#include <unistd.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using Kalvex::Logger;

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 400;
const char* TITLE = "mirelka tools test";

// A visible window (the screen reader reads only what the X server shows) with the log
// over a grey ramp and a black band, so that the cells are read over light and dark. On an
// X server of its own, since the tests of this file run at once under ctest.
class VisibleWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.start(800, 600));
        setenv("DISPLAY", screen.display().c_str(), 1);
        reader = std::make_unique<ScreenReader>(screen.display());
        ASSERT_TRUE(reader->connected());
        // The shared fixture's window, shown: it also keeps the GL driver loaded until exit
        // for the leak checker.
        ASSERT_TRUE(context.open(WIDTH, HEIGHT));
        window = context.window;
        glfwSetWindowAttrib(window, GLFW_RESIZABLE, GLFW_FALSE);
        glfwSetWindowTitle(window, TITLE);
        glfwShowWindow(window);
    }
    void TearDown() override { context.close(); }

    void drawBackground() {
        glEnable(GL_SCISSOR_TEST);
        for (int i = 0; i < 8; ++i) {
            float grey = i / 7.0f;
            glScissor(i * WIDTH / 8, 0, WIDTH / 8, HEIGHT);
            glClearColor(grey, grey * 0.5f, 1.0f - grey, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glScissor(0, 30, WIDTH, 20);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }

    // GLFW finds the X server through DISPLAY, which goes back once the window has gone.
    SavedEnvironment savedDisplay{{"DISPLAY"}};
    VirtualScreen screen;
    std::unique_ptr<ScreenReader> reader;
    GlContext context;
    GLFWwindow* window = nullptr;
};

TEST_F(VisibleWindow, LogReadsBackAsTextInOrder) {
    const std::vector<std::string> messages = {
        "mirelka version 1.5",
        "opengl vendor:   Mesa",
        "every glyph: abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ",
        "0123456789 .,!?-+/():;%&`*#=[]\"",
        "not in the font: tab\there, under_score, at@, dollar$",
        "path /tmp/mirelka-test-Xa9q/missing.json",
        "descenders gjpqy under the next line",
    };
    Logger logger;
    logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
    for (size_t i = 0; i < messages.size(); ++i) {
        logger.write(i % 2 == 0 ? Logger::INFO : Logger::ERROR, messages[i]);
    }
    unsigned long id = 0;
    Picture picture;
    // The first frames after mapping may not have reached the X server yet.
    for (int frame = 0; frame < 50 && picture.empty(); ++frame) {
        drawBackground();
        logger.render();
        glfwSwapBuffers(window);
        glfwPollEvents();
        glFinish();
        id = reader->findWindow(TITLE, 100);
        if (id != 0) {
            Picture candidate = reader->read(id);
            if (!candidate.empty() && !candidate.near(WIDTH - 1, 0, 0, 0, 0, 0)) {
                picture = candidate;
            }
        }
    }
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.width, WIDTH);
    EXPECT_EQ(picture.height, HEIGHT);

    OverlayReader overlay;
    std::vector<std::string> expected;
    for (size_t i = 0; i < messages.size(); ++i) {
        expected.push_back(overlay.visible((i % 2 == 0 ? "[INFO] " : "[ERROR] ") + messages[i]));
    }
    EXPECT_EQ(overlay.readLog(picture, HEIGHT), expected);
    EXPECT_EQ(overlay.visible("a_b\tc"), "abc");
    logger.cleanUp();
}

TEST_F(VisibleWindow, GeometryAndCloseRequest) {
    drawBackground();
    glfwSwapBuffers(window);
    glfwPollEvents();
    unsigned long id = reader->findWindow(TITLE, 5000);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(reader->title(id), TITLE);
    ScreenReader::Geometry geometry;
    ASSERT_TRUE(reader->geometry(id, geometry));
    EXPECT_EQ(geometry.width, WIDTH);
    EXPECT_EQ(geometry.height, HEIGHT);
    EXPECT_TRUE(geometry.viewable);
    EXPECT_EQ(reader->findWindow("no window has this title", 0), 0u);

    EXPECT_FALSE(glfwWindowShouldClose(window));
    ASSERT_TRUE(reader->requestClose(id));
    EXPECT_TRUE(waitFor(
        [&] {
            glfwPollEvents();
            return glfwWindowShouldClose(window) != 0;
        },
        std::chrono::milliseconds(10)));
}

std::vector<int> pressedKeys;
std::vector<int> pressedButtons;

TEST_F(VisibleWindow, XdotoolKeysAndClicksReachTheWindow) {
    glfwSetKeyCallback(window, [](GLFWwindow*, int key, int, int action, int) {
        if (action == GLFW_PRESS) {
            pressedKeys.push_back(key);
        }
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow*, int button, int action, int) {
        if (action == GLFW_PRESS) {
            pressedButtons.push_back(button);
        }
    });
    drawBackground();
    glfwSwapBuffers(window);
    glfwPollEvents();
    unsigned long id = reader->findWindow(TITLE, 5000);
    ASSERT_NE(id, 0u);
    std::string window = std::to_string(id);
    // Sent to the window itself: tests that run at once on one X server share the focus.
    ASSERT_TRUE(PlayerProcess::runXdotool({"key", "--window", window, "Escape", "1", "w"},
                                          screen.display()));
    ASSERT_TRUE(PlayerProcess::runXdotool({"click", "--window", window, "1"}, screen.display()));
    waitFor(
        [] {
            glfwPollEvents();
            return pressedKeys.size() >= 3 && !pressedButtons.empty();
        },
        std::chrono::milliseconds(10));
    EXPECT_EQ(pressedKeys, (std::vector<int>{GLFW_KEY_ESCAPE, GLFW_KEY_1, GLFW_KEY_W}));
    EXPECT_EQ(pressedButtons, (std::vector<int>{GLFW_MOUSE_BUTTON_LEFT}));
}

TEST(PlayerProcessTest, CollectsOutputStatusAndEnvironment) {
    TempDir dir;
    PlayerProcess process;
    ASSERT_TRUE(
        process.start({"sh", "-c", "pwd; echo \"$SDL_AUDIODRIVER $EXTRA $DISPLAY\" >&2; exit 3"},
                      dir.path(), {"EXTRA=given"}));
    EXPECT_EQ(process.waitForExit(10000), 3);
    EXPECT_EQ(process.standardOutput(), dir.path() + "\n");
    ASSERT_FALSE(process.display().empty());
    EXPECT_EQ(process.errorOutput(), "dummy given " + process.display() + "\n");
    // The process's own screen, not the one the tests run on.
    EXPECT_NE(process.display(), std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    EXPECT_TRUE(process.reader().connected());
    EXPECT_EQ(process.reader().screenWidth(), 1280);
    EXPECT_FALSE(process.running());
}

TEST(PlayerProcessTest, WaitTimesOutAndTheProcessIsKilled) {
    PlayerProcess process;
    ASSERT_TRUE(process.start({"sleep", "30"}, ""));
    EXPECT_EQ(process.waitForExit(100), -1);
    EXPECT_TRUE(process.running());
    EXPECT_EQ(process.waitForWindow("never", 100), 0u);
    process.kill();
    EXPECT_FALSE(process.running());
    EXPECT_EQ(process.waitForExit(100), 128 + 9);
}

// The player, started fast (no music, no audio device), that ends on the press of Esc.
void startProbePlayer(PlayerProcess& player, const TempDir& dir) {
    testdemo::ProbeDemo demo;
    demo.musicSeconds = 0;
    demo.write(dir);
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path(), {"SDL_AUDIODRIVER=no-such-driver"}));
    ASSERT_NE(player.waitForWindow("probe - demo", 30000), 0u) << player.errorOutput();
    // Drawing: its loop handles the keys as they come.
    Picture drawn = player.waitForPicture(
        [](const Picture& p) { return testdemo::readMain(p, testdemo::RESOLUTION_X) > 600.0; },
        30000);
    ASSERT_GT(testdemo::readMain(drawn, testdemo::RESOLUTION_X), 600.0) << player.errorOutput();
}

// Esc ends the player on its press and takes the window with it, at times before the release
// is sent: the key was delivered all the same.
TEST(PlayerProcessTest, KeyThatEndsTheProgramIsDelivered) {
    TempDir dir;
    PlayerProcess player;
    ASSERT_NO_FATAL_FAILURE(startProbePlayer(player, dir));
    EXPECT_TRUE(player.key("Escape"));
    EXPECT_EQ(player.waitForExit(), 0) << player.errorOutput();
}

// What was never delivered still fails: a key before there is a window, a release to a
// window that has gone, and a whole key to it.
TEST(PlayerProcessTest, KeyThatFindsNoWindowFails) {
    TempDir dir;
    PlayerProcess player;
    EXPECT_FALSE(player.key("Escape"));
    ASSERT_NO_FATAL_FAILURE(startProbePlayer(player, dir));
    const unsigned long window = player.window();
    ASSERT_TRUE(player.keyDown("Escape"));
    EXPECT_EQ(player.waitForExit(), 0) << player.errorOutput();
    // The X server lets the window go once it sees the player's connection close.
    ASSERT_TRUE(waitFor([&] { return !player.reader().exists(window); }));
    EXPECT_FALSE(player.keyUp("Escape"));
    EXPECT_FALSE(player.key("Escape"));
}

// Without xdotool no key is delivered, to a window that is there.
TEST(PlayerProcessTest, KeyWithoutXdotoolFails) {
    TempDir dir;
    PlayerProcess player;
    ASSERT_NO_FATAL_FAILURE(startProbePlayer(player, dir));
    bool sent = true;
    {
        SavedEnvironment savedPath({"PATH"});
        // A folder with no programs in it.
        setenv("PATH", dir.path().c_str(), 1);
        sent = player.key("Escape");
    }
    EXPECT_FALSE(sent);
    EXPECT_TRUE(player.running());
    EXPECT_TRUE(player.reader().exists(player.window()));
}

// The first xdotool on PATH, looked up before a stand-in takes its place.
std::string realXdotool() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    for (size_t begin = 0; begin <= folders.size();) {
        size_t end = folders.find(':', begin);
        end = end == std::string::npos ? folders.size() : end;
        const std::string candidate = folders.substr(begin, end - begin) + "/xdotool";
        if (end > begin && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return "";
}

// What key() makes of each half of a key, with a stand-in xdotool first on PATH: its press
// and its release either go to the real one or run the shell lines given instead. They are
// called as "keydown|keyup --window ID KEYS", so $3 is the window.
TEST(PlayerProcessTest, KeyCountsEachHalfByWhatBecameOfTheWindow) {
    const std::string xdotool = realXdotool();
    ASSERT_FALSE(xdotool.empty());
    const std::string passOn = "exec " + xdotool + " \"$@\"";
    // Waits for the window to go, as when the release of a key that ends the program comes
    // too late, then fails as xdotool does on a window that is not there.
    const std::string failOnceGone = "i=0\n"
                                     "while " +
                                     xdotool +
                                     " getwindowname \"$3\" >/dev/null 2>&1 "
                                     "&& [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n"
                                     "exit 1";
    const struct {
        const char* name;
        const char* keys;
        std::string press;
        std::string release;
        bool delivered;
        bool endsThePlayer;
    } cases[] = {
        {"a press that fails", "1", "exit 1", passOn, false, false},
        {"a release that fails while the window is there", "1", passOn, "exit 1", false, false},
        {"a release that fails once the window has gone", "Escape", passOn, failOnceGone, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PlayerProcess player;
        ASSERT_NO_FATAL_FAILURE(startProbePlayer(player, dir));
        TempDir programs;
        programs.write("xdotool", "#!/bin/sh\ncase \"$1\" in\nkeydown)\n" + c.press +
                                      "\n;;\nkeyup)\n" + c.release + "\n;;\nesac\n" + passOn +
                                      "\n");
        std::filesystem::permissions(programs.file("xdotool"), std::filesystem::perms::owner_all);
        bool delivered = !c.delivered;
        {
            SavedEnvironment savedPath({"PATH"});
            setenv("PATH", (programs.path() + ":" + std::getenv("PATH")).c_str(), 1);
            delivered = player.key(c.keys);
        }
        EXPECT_EQ(delivered, c.delivered);
        if (c.endsThePlayer) {
            EXPECT_EQ(player.waitForExit(), 0) << player.errorOutput();
        } else {
            EXPECT_TRUE(player.running());
            EXPECT_TRUE(player.reader().exists(player.window()));
        }
    }
}

} // namespace
