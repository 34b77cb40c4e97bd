// The developer keys and mouse look on the running player: keys and pointer from xdotool,
// results read from the window, the log on it, the sound written by SDL's disk driver and
// the exit status.
#include "tests/support/OverlayReader.h"
#include "tests/support/Picture.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/Poll.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDemo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using testdemo::mainFragmentShader;
using testdemo::Probe;

namespace {

const int WIDTH = 640;
const int HEIGHT = 480;
const char* TITLE = "probe - demo";

// What these tests look at; the camera's depth with a range for a long flight, and the
// music clock, which tells one frame from the next.
enum Cell { USER_X, USER_Y, USER_Z, VIEW_X, VIEW_Y, VIEW_Z, DEPTH, CLOCK };
const std::vector<Probe> PROBES = {
    {"user.x", -2, 2},    {"user.y", -2, 2},    {"user.z", -2, 2},         {"viewDir.x", -2, 2},
    {"viewDir.y", -2, 2}, {"viewDir.z", -2, 2}, {"position.z", -1e6, 1e6}, {"time", 0, 64},
};
const char* DECLARATIONS = "uniform vec3 user;\nuniform vec3 position;\nuniform vec3 viewDir;\n"
                           "uniform float time;\n";

double read(const Picture& picture, Cell cell) {
    return testdemo::readProbe(picture, 0, cell, PROBES[cell]);
}

// What a probe carries of the depth.
const double DEPTH_STEP = 2e6 / 16777215.0;

// Within what a probe carries of a value from -2 to 2.
bool near(double value, double expected) {
    return std::abs(value - expected) < 1e-5;
}

class PlayerControls : public ::testing::Test {
protected:
    // The probe demo with these tests' main fragment; 30 seconds of music.
    void start(bool release, const std::vector<std::string>& environment = {}) {
        testdemo::ProbeDemo demo;
        demo.release = release;
        demo.width = WIDTH;
        demo.height = HEIGHT;
        demo.musicSeconds = 30.0;
        demo.write(dir);
        dir.write("assets/shaders/fragment.glsl", mainFragmentShader(DECLARATIONS, PROBES));
        if (release) {
            // Full screen then covers what the configured size does.
            player.setScreenSize(WIDTH, HEIGHT);
        }
        ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path(), environment));
        ASSERT_NE(player.waitForWindow(TITLE), 0u) << player.errorOutput();
        Picture first =
            player.waitForPicture([](const Picture& p) { return near(read(p, VIEW_Z), -1.0); });
        ASSERT_TRUE(near(read(first, VIEW_Z), -1.0)) << player.errorOutput();
    }

    Picture waitUntil(const std::function<bool(const Picture&)>& accept) {
        return player.waitForPicture(accept, 5000);
    }

    // A picture that shows what every event sent before the call did: the clock has moved
    // on twice since the picture on screen at the call, so the frame shown began after the
    // player had handled the events that were waiting at the end of a frame swapped later.
    Picture settled() {
        double shown = read(player.picture(), CLOCK);
        int moves = 0;
        return waitUntil([&](const Picture& p) {
            const double now = read(p, CLOCK);
            if (now != shown) {
                shown = now;
                ++moves;
            }
            return moves >= 2;
        });
    }

    // Moves the pointer by (dx, dy) in steps of at most 100 pixels with pauses between them:
    // while the cursor is held, the player brings it back to the window's centre only when
    // it handles the events, and the window keeps it in.
    void movePointer(int dx, int dy) {
        const int steps = (std::max(std::abs(dx), std::abs(dy)) + 99) / 100;
        for (int i = 0; i < steps; i++) {
            ASSERT_TRUE(player.xdotool({"mousemove_relative", "--", std::to_string(dx / steps),
                                        std::to_string(dy / steps)}));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::vector<std::string> log(const Picture& picture) const {
        return overlay.readLog(picture, HEIGHT);
    }

    void stop() {
        ASSERT_TRUE(player.key("Escape"));
        EXPECT_EQ(player.waitForExit(), 0) << player.errorOutput();
    }

    TempDir dir;
    PlayerProcess player;
    OverlayReader overlay;
};

enum class Heard { SILENCE, MUSIC, UNCLEAR };

// What the last bytes that the disk driver wrote hold: nothing but zeros, mostly sound, or
// neither (too little written yet, or the moment of a change).
Heard lastHeard(const std::string& output, int bytes) {
    std::ifstream in(output, std::ios::binary | std::ios::ate);
    std::streamoff size = in.tellg();
    if (size < bytes) {
        return Heard::UNCLEAR;
    }
    in.seekg((size / 4) * 4 - bytes);
    std::vector<char> data(static_cast<size_t>(bytes));
    in.read(data.data(), bytes);
    int zero = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        zero += data[i] == 0 && data[i + 1] == 0;
    }
    const int samples = bytes / 2;
    return zero == samples ? Heard::SILENCE : zero < samples / 2 ? Heard::MUSIC : Heard::UNCLEAR;
}

// What was played is read back from its file; a read every 10 ms is plenty.
constexpr std::chrono::milliseconds HEARING_PAUSE(10);

} // namespace

TEST_F(PlayerControls, SwitchKeysChangeTheUserPixels) {
    start(false);
    Picture before = player.picture();
    EXPECT_TRUE(near(read(before, USER_X), 0.0));
    EXPECT_TRUE(near(read(before, USER_Y), 0.0));
    EXPECT_TRUE(near(read(before, USER_Z), 0.0));
    const struct {
        const char* key;
        double x, y, z;
    } steps[] = {{"1", 1, 0, 0}, {"3", 1, 0, 1}, {"2", 1, 1, 1}, {"1", 0, 1, 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        ASSERT_TRUE(player.key(s.key));
        auto shows = [&](const Picture& p) {
            return near(read(p, USER_X), s.x) && near(read(p, USER_Y), s.y) &&
                   near(read(p, USER_Z), s.z);
        };
        EXPECT_TRUE(shows(waitUntil(shows)));
    }
    stop();
}

TEST_F(PlayerControls, LogKeyHidesAndShowsTheLogAndCameraKeyAddsTwoLines) {
    start(false);
    std::vector<std::string> shown =
        log(waitUntil([&](const Picture& p) { return !log(p).empty(); }));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), overlay.visible("[INFO] mirelka version 1.5"));

    ASSERT_TRUE(player.key("c"));
    EXPECT_TRUE(log(waitUntil([&](const Picture& p) { return log(p).empty(); })).empty());
    ASSERT_TRUE(player.key("c"));
    EXPECT_EQ(log(waitUntil([&](const Picture& p) { return !log(p).empty(); })), shown);

    std::vector<std::string> withCamera = shown;
    withCamera.push_back(overlay.visible("[INFO] position: (0.000000, 0.000000, 0.000000)"));
    withCamera.push_back(overlay.visible("[INFO] viewDir: (0.000000, 0.000000, -1.000000)"));
    ASSERT_TRUE(player.key("p"));
    EXPECT_EQ(log(waitUntil([&](const Picture& p) { return log(p) == withCamera; })), withCamera);
    stop();
}

TEST_F(PlayerControls, ForwardKeyFliesUntilItsRelease) {
    start(false);
    EXPECT_NEAR(read(player.picture(), DEPTH), 0.0, DEPTH_STEP);
    ASSERT_TRUE(player.keyDown("w"));
    // Forward is along the view direction, -z.
    Picture flying = waitUntil([](const Picture& p) { return read(p, DEPTH) < -1.0; });
    EXPECT_LT(read(flying, DEPTH), -1.0);
    EXPECT_LT(read(settled(), DEPTH), read(flying, DEPTH)) << "stopped while W is held";
    ASSERT_TRUE(player.keyUp("w"));
    double stopped = read(settled(), DEPTH);
    EXPECT_EQ(read(settled(), DEPTH), stopped);
    EXPECT_TRUE(near(read(player.picture(), VIEW_Z), -1.0)) << "flying turned the view";
    stop();
}

TEST_F(PlayerControls, DraggingWithTheLeftButtonTurnsTheView) {
    start(false);
    ASSERT_TRUE(player.moveMouse(100, 200));
    movePointer(150, -60);
    Picture untouched = settled();
    EXPECT_TRUE(near(read(untouched, VIEW_X), 0.0)) << "turned without the button";
    EXPECT_TRUE(near(read(untouched, VIEW_Y), 0.0));

    ASSERT_TRUE(player.mouseDown(1));
    // To the right the yaw grows and the view turns from -z toward -x.
    movePointer(300, 0);
    Picture turned = waitUntil([](const Picture& p) { return read(p, VIEW_X) < -0.3; });
    EXPECT_LT(read(turned, VIEW_X), -0.3);
    EXPECT_TRUE(near(read(turned, VIEW_Y), 0.0));
    // Up raises the pitch.
    movePointer(0, -200);
    turned = waitUntil([](const Picture& p) { return read(p, VIEW_Y) > 0.2; });
    EXPECT_GT(read(turned, VIEW_Y), 0.2);
    ASSERT_TRUE(player.mouseUp(1));

    Picture released = settled();
    movePointer(-100, 50);
    Picture after = settled();
    EXPECT_EQ(read(after, VIEW_X), read(released, VIEW_X)) << "turned after the release";
    EXPECT_EQ(read(after, VIEW_Y), read(released, VIEW_Y));
    stop();
}

TEST_F(PlayerControls, MuteKeySilencesTheOutputAndBringsItBack) {
    const std::string output = dir.file("heard.raw");
    start(false, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + output});
    const int bytes = 16384;
    ASSERT_TRUE(waitFor([&] { return lastHeard(output, bytes) == Heard::MUSIC; }, HEARING_PAUSE))
        << "no music written to " << output;
    ASSERT_TRUE(player.key("m"));
    EXPECT_TRUE(waitFor([&] { return lastHeard(output, bytes) == Heard::SILENCE; }, HEARING_PAUSE));
    ASSERT_TRUE(player.key("m"));
    EXPECT_TRUE(waitFor([&] { return lastHeard(output, bytes) == Heard::MUSIC; }, HEARING_PAUSE));
    stop();
}

TEST_F(PlayerControls, ReloadKeyPicksUpAnEditedShaderAndKeepsItOverABrokenOne) {
    start(false);
    std::vector<Probe> edited = PROBES;
    edited[USER_X].expression = "0.75";
    dir.write("assets/shaders/fragment.glsl", mainFragmentShader(DECLARATIONS, edited));
    EXPECT_TRUE(near(read(settled(), USER_X), 0.0)) << "changed before the key";
    ASSERT_TRUE(player.key("r"));
    auto isEdited = [](const Picture& p) { return near(read(p, USER_X), 0.75); };
    EXPECT_TRUE(isEdited(waitUntil(isEdited)));

    dir.write("assets/shaders/fragment.glsl", "#version 330 core\nvoid main() { no colour }\n");
    std::vector<std::string> before = log(player.picture());
    ASSERT_TRUE(player.key("r"));
    std::vector<std::string> lines =
        log(waitUntil([&](const Picture& p) { return log(p).size() > before.size(); }));
    bool reported = false;
    for (size_t i = before.size(); i < lines.size(); i++) {
        reported = reported || lines[i].rfind("[ERROR] ", 0) == 0;
    }
    EXPECT_TRUE(reported) << "no error line for the broken fragment";
    Picture after = settled();
    EXPECT_TRUE(isEdited(after));
    // The kept fragment still gets the switches.
    ASSERT_TRUE(player.key("2"));
    EXPECT_TRUE(near(
        read(waitUntil([](const Picture& p) { return near(read(p, USER_Y), 1.0); }), USER_Y), 1.0));
    stop();
}

TEST_F(PlayerControls, ReleaseModeActsOnEscOnly) {
    start(true);
    std::vector<Probe> edited = PROBES;
    edited[USER_X].expression = "0.75";
    dir.write("assets/shaders/fragment.glsl", mainFragmentShader(DECLARATIONS, edited));
    for (const char* key : {"1", "2", "3", "c", "f", "m", "p", "r", "s"}) {
        ASSERT_TRUE(player.key(key));
    }
    ASSERT_TRUE(player.keyDown("w"));
    Picture after = settled();
    ASSERT_TRUE(player.keyUp("w"));
    EXPECT_TRUE(near(read(after, USER_X), 0.0));
    EXPECT_TRUE(near(read(after, USER_Y), 0.0));
    EXPECT_TRUE(near(read(after, USER_Z), 0.0));
    EXPECT_NEAR(read(after, DEPTH), 0.0, DEPTH_STEP);
    EXPECT_TRUE(near(read(after, VIEW_Z), -1.0));
    EXPECT_TRUE(log(after).empty());
    EXPECT_TRUE(player.running());

    // The mouse is not locked: the cursor is held from the start, and a drag turns. Without
    // a window manager only the focus makes the player take the pointer.
    ASSERT_TRUE(player.xdotool({"windowfocus", "--sync", std::to_string(player.window())}));
    ASSERT_TRUE(player.mouseDown(1));
    movePointer(300, 0);
    Picture turned = waitUntil([](const Picture& p) { return read(p, VIEW_X) < -0.3; });
    EXPECT_LT(read(turned, VIEW_X), -0.3);
    ASSERT_TRUE(player.mouseUp(1));
    stop();
}
