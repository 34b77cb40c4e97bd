// The mirelka binary as a user runs it, watched from outside: window, pixels (through the
// probe demo), the log read back from the screen, standard error, exit status and files.
// Each test starts one player and checks what it can in sequence.
#include "tests/support/OverlayReader.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/Poll.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDemo.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace testdemo;

namespace {

// Generous: the sanitizer build starts and draws several times slower.
constexpr int START_MS = 30000;

// A picture whose time probe is past the given second.
Picture pictureAfter(PlayerProcess& player, double seconds) {
    return player.waitForPicture(
        [&](const Picture& picture) { return readMain(picture, TIME) > seconds; }, START_MS);
}

TEST(Player, NoConfigurationFilePlaysOnEveryDefault) {
    TempDir dir;
    ProbeDemo demo;
    demo.write(dir);
    std::filesystem::remove(dir.file("configuration.json"));
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path()));
    ASSERT_NE(player.waitForWindow("demogroup - demo", START_MS), 0u) << player.errorOutput();
    ScreenReader::Geometry window;
    ASSERT_TRUE(player.reader().geometry(player.window(), window));
    EXPECT_EQ(window.width, 800);
    EXPECT_EQ(window.height, 600);

    // The probe shaders sit at the default shader paths; the default music is missing.
    std::vector<std::string> expected =
        withStartUp({"[ERROR] configuration file not found: configuration.json",
                     "[ERROR] error initializing song: assets/music/tune.mp3", NO_SUCH_FILE});
    expected.insert(expected.end(), buildLines().begin(), buildLines().end());
    EXPECT_EQ(logOnScreen(player, 600, expected.size()), shown(expected));
    Picture picture = player.picture();
    EXPECT_NEAR(readMain(picture, RESOLUTION_X), 800.0, 1e-3);
    EXPECT_NEAR(readMain(picture, RESOLUTION_Y), 600.0, 1e-3);
    // Without music the clock stands at 0.
    EXPECT_DOUBLE_EQ(readMain(picture, TIME), 0.0);

    ASSERT_TRUE(player.requestClose());
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(), errorOutputOf(expected));
}

TEST(Player, EditModePlaysTheDemoFromItsTrackFiles) {
    TempDir dir;
    ProbeDemo demo;
    demo.name = "edit mode";
    demo.a = {{0, 0.25f, 0}};
    demo.bx = {{0, 0.5f, 0}};
    demo.by = {{0, -1.5f, 0}};
    demo.cx = {{0, 1.0f, 0}, {32, 4.0f, 0}}; // 4 from 2 s on
    demo.cy = {{0, 2.0f, 0}};
    demo.cz = {{0, 3.0f, 0}};
    demo.p = {{0, 0.75f, 0}};
    demo.q = {{0, 5.0f, 0}};
    demo.write(dir);
    const std::string trackBefore = dir.read("sync_c.x.track");

    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY, "configuration.json", "ignored.json"}, dir.path()));
    ASSERT_NE(player.waitForWindow("probe - edit mode", START_MS), 0u) << player.errorOutput();
    ScreenReader::Geometry window;
    ASSERT_TRUE(player.reader().geometry(player.window(), window));
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 480);
    int iconWidth = 0;
    int iconHeight = 0;
    // The window is shown as it is created, and gets its icon a moment later.
    EXPECT_TRUE(
        waitFor([&] { return player.reader().iconSize(player.window(), iconWidth, iconHeight); },
                std::chrono::milliseconds(20)));
    EXPECT_EQ(iconWidth, 16);

    // Sync disabled: no editor line, no other error.
    EXPECT_EQ(logOnScreen(player, 480, startUpLines().size() + buildLines().size()),
              shown(withStartUp(buildLines())));

    // c.x steps from 1 to 4 at row 32, 2 s. Each picture is checked against the time that it
    // shows, however late it comes; one that shows 2 s to within what the probe carries may
    // have been drawn on either side of the key.
    auto cxOfItsTime = [](const Picture& picture) {
        const double time = readMain(picture, TIME);
        const double cx = readMain(picture, C_X);
        auto near = [cx](double value) { return std::abs(cx - value) < 1e-5; };
        return std::abs(time - 2.0) < 1e-4 ? near(1.0) || near(4.0) : near(time < 2.0 ? 1.0 : 4.0);
    };
    Picture early = pictureAfter(player, 0.2);
    const double earlyTime = readMain(early, TIME);
    EXPECT_NEAR(readMain(early, RESOLUTION_X), 640.0, 1e-3);
    EXPECT_NEAR(readMain(early, RESOLUTION_Y), 480.0, 1e-3);
    struct Expected {
        MainProbe probe;
        double value;
        double tolerance;
    };
    // A variable of shader type "all" (Q) reaches neither pass.
    for (const Expected& e :
         {Expected{POSITION_X, 0.0, 1e-4}, Expected{POSITION_Y, 0.0, 1e-4},
          Expected{POSITION_Z, 0.0, 1e-4}, Expected{VIEW_X, 0.0, 1e-5}, Expected{VIEW_Y, 0.0, 1e-5},
          Expected{VIEW_Z, -1.0, 1e-5}, Expected{USER_X, 0.0, 1e-5}, Expected{USER_Y, 0.0, 1e-5},
          Expected{USER_Z, 0.0, 1e-5}, Expected{A, 0.25, 1e-5}, Expected{B_X, 0.5, 1e-5},
          Expected{B_Y, -1.5, 1e-5}, Expected{C_Y, 2.0, 1e-5}, Expected{C_Z, 3.0, 1e-5},
          Expected{Q, 0.0, 1e-5}}) {
        EXPECT_NEAR(readMain(early, e.probe), e.value, e.tolerance) << "probe " << e.probe;
    }
    EXPECT_TRUE(cxOfItsTime(early)) << readMain(early, C_X) << " at " << earlyTime;
    EXPECT_NEAR(readPost(early, 0), 0.75, 1e-5);
    EXPECT_NEAR(readMain(early, TEXTURE_RED), TEXTURE_COLOUR[0] / 255.0, 1.0 / 255);
    EXPECT_NEAR(readMain(early, TEXTURE_GREEN), TEXTURE_COLOUR[1] / 255.0, 1.0 / 255);
    EXPECT_NEAR(readMain(early, TEXTURE_BLUE), TEXTURE_COLOUR[2] / 255.0, 1.0 / 255);
    // The tracks are evaluated at the music time that the main pass receives, in the same
    // frame: the ramp track's value is its row, 16 rows a second.
    EXPECT_NEAR(readMain(early, RAMP), readMain(early, TIME) * 16.0, 0.01);

    Picture later = pictureAfter(player, std::max(2.2, earlyTime));
    EXPECT_GT(readMain(later, TIME), earlyTime);
    EXPECT_NEAR(readMain(later, C_X), 4.0, 1e-5);
    EXPECT_NEAR(readMain(later, RAMP), readMain(later, TIME) * 16.0, 0.01);

    ASSERT_TRUE(player.key("Escape"));
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(), "");
    EXPECT_EQ(dir.read("sync_c.x.track"), trackBefore);
}

TEST(Player, ReleaseModeShowsNoLogFullScreen) {
    TempDir dir;
    ProbeDemo demo;
    demo.name = "release";
    demo.release = true;
    demo.write(dir);
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path()));
    ASSERT_NE(player.waitForWindow("probe - release", START_MS), 0u) << player.errorOutput();
    // The window may show at its configured size a moment before it covers the screen.
    ScreenReader::Geometry window;
    waitFor(
        [&] {
            return player.reader().geometry(player.window(), window) &&
                   window.width == player.reader().screenWidth();
        },
        std::chrono::milliseconds(20));
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_EQ(window.width, player.reader().screenWidth());
    EXPECT_EQ(window.height, player.reader().screenHeight());

    // Under Xvfb the screen keeps its one video mode, and the viewport keeps the configured
    // size in the lower-left corner, where the log would be too.
    OverlayReader overlay;
    Picture picture = player.waitForPicture([](const Picture& p) {
        return p.near(0, p.height - 1, BACKGROUND[0], BACKGROUND[1], BACKGROUND[2]);
    });
    ASSERT_TRUE(picture.near(0, picture.height - 1, BACKGROUND[0], BACKGROUND[1], BACKGROUND[2]));
    EXPECT_EQ(overlay.readLog(picture, picture.height), std::vector<std::string>());

    ASSERT_TRUE(player.key("Escape"));
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(), "");
}

// Edit mode plays on after the end of a short music: the keys still change the picture.
TEST(Player, EditModeRunsOnWhenTheMusicEnds) {
    TempDir dir;
    ProbeDemo demo;
    demo.name = "short music";
    demo.musicSeconds = 1.0;
    demo.write(dir);
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path()));
    ASSERT_NE(player.waitForWindow("probe - short music", START_MS), 0u) << player.errorOutput();
    Picture ended = player.waitForPicture(
        [](const Picture& picture) { return readMain(picture, TIME) >= 0.99; }, START_MS);
    ASSERT_GE(readMain(ended, TIME), 0.99);

    ASSERT_TRUE(player.key("1"));
    Picture later = player.waitForPicture(
        [](const Picture& picture) { return readMain(picture, USER_X) > 0.5; }, START_MS);
    EXPECT_NEAR(readMain(later, USER_X), 1.0, 1e-5);
    EXPECT_TRUE(player.running());
    ASSERT_TRUE(player.key("Escape"));
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(), "");
}

// The mean difference of two pictures of one size, over the top two thirds (clear of the
// log's lines).
double difference(const Picture& a, const Picture& b) {
    double sum = 0.0;
    size_t count = static_cast<size_t>(a.width) * (a.height * 2 / 3) * 3;
    for (size_t i = 0; i < count && i < b.rgb.size(); ++i) {
        sum += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
    }
    return sum / static_cast<double>(count);
}

TEST(Player, BundledDemoStartsCleanlyAndMovesThroughItsLooks) {
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, MIRELKA_SOURCE_DIR));
    ASSERT_NE(player.waitForWindow("zo - drift", START_MS), 0u) << player.errorOutput();
    // Its shaders build, its texture, tracks and music load: nothing but the usual lines.
    EXPECT_EQ(logOnScreen(player, 600, startUpLines().size() + buildLines().size()),
              shown(withStartUp(buildLines())));
    // Each look is followed by one that differs from it all over, however fast the frames come.
    Picture look = player.picture();
    ASSERT_FALSE(look.empty());
    for (int next = 1; next <= 2; ++next) {
        Picture changed = player.waitForPicture(
            [&](const Picture& picture) { return difference(look, picture) > 5.0; }, START_MS);
        EXPECT_GT(difference(look, changed), 5.0) << "look " << next;
        look = changed;
    }
    ASSERT_TRUE(player.requestClose());
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(), "");
}

// The committed track files are what their generator writes.
TEST(Player, BundledTrackFilesComeFromTheirGenerator) {
    TempDir dir;
    ProcessResult generator = runProcess({MIRELKA_DEMO_TRACKS}, dir.path());
    ASSERT_EQ(generator.exitStatus, 0) << generator.err;
    const std::filesystem::path committed = std::filesystem::path(MIRELKA_SOURCE_DIR) / "sync_demo";
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("sync_demo"))) {
        written.push_back(entry.path().filename().string());
    }
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(committed)) {
        kept.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(written, kept);
    for (const std::string& name : written) {
        std::ifstream file(committed / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(dir.read("sync_demo/" + name), bytes) << name;
    }
}

// The player as run from the README, with no audio driver named: on a machine without a
// sound device the music still opens and its clock runs.
TEST(Player, MusicRunsWithNoAudioDriverNamed) {
    TempDir dir;
    ProbeDemo demo;
    demo.name = "any driver";
    demo.write(dir);
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path(), {"SDL_AUDIODRIVER="}));
    ASSERT_NE(player.waitForWindow("probe - any driver", START_MS), 0u) << player.errorOutput();
    EXPECT_EQ(logOnScreen(player, 480, startUpLines().size() + buildLines().size()),
              shown(withStartUp(buildLines())));
    EXPECT_GT(readMain(pictureAfter(player, 0.5), TIME), 0.5);
    ASSERT_TRUE(player.key("Escape"));
    EXPECT_EQ(player.waitForExit(), 0);
}

// Ctrl+C in the terminal and a plain kill end a player whose music plays.
TEST(Player, InterruptAndTerminateEndThePlayer) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        ProbeDemo demo;
        demo.name = "signal";
        demo.write(dir);
        PlayerProcess player;
        ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path()));
        ASSERT_NE(player.waitForWindow("probe - signal", START_MS), 0u) << player.errorOutput();
        pictureAfter(player, 0.2);
        ASSERT_EQ(::kill(player.pid(), signal), 0);
        EXPECT_EQ(player.waitForExit(), 128 + signal);
    }
}

TEST(Player, UnavailableGlVersionStopsWithOneLine) {
    TempDir dir;
    ProbeDemo demo;
    demo.majorVersion = 9;
    demo.write(dir);
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path()));
    EXPECT_EQ(player.waitForExit(START_MS), 1);
    std::string err = player.errorOutput();
    EXPECT_EQ(err.rfind("mirelka: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("9.3"), std::string::npos) << err;
}

} // namespace
