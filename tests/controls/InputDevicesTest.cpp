/*
 * Exercises InputDevices' keyboard and mouse handling against real components shared by the whole
 * suite: a GL window, Graphics passes built from shader files in a temporary directory, a Logger,
 * Music on a dummy audio driver, a Synchronizer with its basic variables, and a Camera. Before
 * every test, reset restores everything a key can change and initialises a fresh InputDevices.
 * After every test, TearDown rewrites the start-up shaders and rebuilds the passes, so reload
 * tests leave nothing behind. Events go straight to the handlers. Effects are read from component
 * state, from the log lines, or from the centre pixel drawn by frame.
 */
#include "controls/InputDevices.h"

#include "core/Configuration.h"
#include "render/Camera.h"
#include "render/Graphics.h"
#include "render/Logger.h"
#include "render/Textures.h"
#include "render/text/TextRenderer.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/GlContext.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowSystemRetry.h"
#include "timeline/Music.h"
#include "timeline/Synchronizer.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Kalvex;

namespace {

// frame reads the pixel at (32, 24), the centre of this window.
const int WIDTH = 64;
const int HEIGHT = 48;

// The main pass covers the window with whatever corners attribute 0 supplies.
const char* MAIN_VERTEX = R"(#version 330 core
layout(location = 0) in vec3 corner;
void main() { gl_Position = vec4(corner, 1.0); }
)";
// The switches as the colour, so that a flip shows in the picture.
const char* MAIN_FRAGMENT = R"(#version 330 core
uniform vec3 user;
out vec4 color;
void main() { color = vec4(user, 1.0); }
)";
// With every switch off this draws white, so a successful reload shows in the picture.
const char* MAIN_FRAGMENT_INVERTED = R"(#version 330 core
uniform vec3 user;
out vec4 color;
void main() { color = vec4(vec3(1.0) - user, 1.0); }
)";
// Another uniform comes first, so that "user" is likely to get another location.
const char* MAIN_FRAGMENT_MOVED = R"(#version 330 core
uniform vec3 aaa;
uniform vec3 user;
out vec4 color;
void main() { color = vec4(user, 1.0) + vec4(aaa, 0.0) * 0.5; }
)";
// Maps position in -1..1 to uv in 0..1, so the post pass samples the main image one to one.
const char* POST_VERTEX = R"(#version 330 core
in vec2 position;
out vec2 uv;
void main() {
    uv = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";
// Passes the main image through unchanged.
const char* POST_FRAGMENT = R"(#version 330 core
uniform sampler2D mainImage;
in vec2 uv;
out vec4 color;
void main() { color = texture(mainImage, uv); }
)";
// Keeps red and blue of the main pass and sets green full.
const char* POST_FRAGMENT_GREEN = R"(#version 330 core
uniform sampler2D mainImage;
in vec2 uv;
out vec4 color;
void main() {
    vec4 image = texture(mainImage, uv);
    color = vec4(image.r, 1.0, image.b, 1.0);
}
)";
// Fails to compile; used to check that a failed reload keeps the program that was last built.
const char* BROKEN = "#version 330 core\nvoid main() { this does not compile }\n";

// Components are plain ints, so EXPECT_EQ can compare colours and print them through operator<<.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The components, their players and the passes, as the player wires them; one window for
// the whole suite, every test starting from the same state.
class Controls : public ::testing::Test {
protected:
    // Runs once for the suite; every fixture member it creates lives until TearDownTestSuite.
    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        writeSources();
        Configuration::Shaders sources;
        sources.vertex = dir->file("vertex.glsl");
        sources.fragment = dir->file("fragment.glsl");
        sources.vertexPost = dir->file("vertex_post.glsl");
        sources.fragmentPost = dir->file("fragment_post.glsl");
        sources.majorVersion = 3;
        sources.minorVersion = 3;
        Configuration::Screen screen;
        screen.width = WIDTH;
        screen.height = HEIGHT;
        graphics = new Graphics();
        // The first callable starts Graphics; the second matches only failures whose message
        // mentions GLFW.
        startDespiteBusyWindowSystem(
            [&] { return graphics->initialize(sources, screen, Configuration::Demo()); },
            [&] { return graphics->failure().find("GLFW") != std::string::npos; });
        // Without a window the rest is skipped, and SetUp then fails each test with the failure
        // text.
        if (graphics->window == nullptr) {
            return;
        }
        keepGlDriverLoaded();
        logger = new Logger();
        logger->initialize(25, 0.0f, HEIGHT, true);

        audiotest::writePatternWav(dir->file("music.wav"), audiotest::RATE);
        savedDriver = std::make_unique<SavedEnvironment>(audiotest::DRIVER_SETTINGS);
        audiotest::useDummyDriver();
        music = new Music();
        // Checked in SetUp, so a failed open fails every test rather than stopping the suite here.
        musicOpened = music->initialize(audiotest::RATE, dir->file("music.wav"));

        synchronizer = new Synchronizer();
        synchronizer->initialize(120.0, 8);
        synchronizer->initializeBasicVariables();
        camera = new Camera();

        graphics->registerLogger(logger);
        graphics->registerTextures(&textures);
        graphics->registerSynchronizer(synchronizer);
        graphics->registerCamera(camera);
        graphics->buildPasses();
    }

    static void TearDownTestSuite() {
        // The logger is re-enabled before cleanUp, the same order reset uses.
        if (logger != nullptr) {
            if (!logger->isEnabled()) {
                logger->toggleEnable();
            }
            logger->cleanUp();
        }
        if (synchronizer != nullptr) {
            synchronizer->cleanUp();
        }
        if (music != nullptr) {
            music->cleanUp();
        }
        // Graphics is cleaned up only if it opened a window; every pointer is deleted and cleared
        // regardless.
        if (graphics->window != nullptr) {
            graphics->cleanUp();
        }
        delete camera;
        delete synchronizer;
        delete music;
        delete logger;
        delete graphics;
        camera = nullptr;
        synchronizer = nullptr;
        music = nullptr;
        logger = nullptr;
        graphics = nullptr;
        // The temporary directory goes only after every component that read from it is cleaned up,
        // and the saved driver settings go last.
        dir.reset();
        savedDriver.reset();
    }

    static void writeSources() {
        dir->write("vertex.glsl", MAIN_VERTEX);
        dir->write("fragment.glsl", MAIN_FRAGMENT);
        dir->write("vertex_post.glsl", POST_VERTEX);
        dir->write("fragment_post.glsl", POST_FRAGMENT);
    }

    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body.
        ASSERT_NE(graphics->window, nullptr) << "no window: " << graphics->failure();
        ASSERT_TRUE(musicOpened);
        reset(false);
    }

    void TearDown() override {
        if (graphics->window == nullptr) {
            return;
        }
        // Back to the start-up programs for the next test.
        writeSources();
        graphics->rebuildPasses();
    }

    // Every state that a key can change, back to where the player starts.
    void reset(bool locked) {
        glfwSetWindowShouldClose(graphics->window, GLFW_FALSE);
        glfwSetInputMode(graphics->window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        BasicVariable& u = user();
        u.x = u.y = u.z = 0.0;
        if (!logger->isEnabled()) {
            logger->toggleEnable();
        }
        // Cleaning up and initialising again empties the log lines.
        logger->cleanUp();
        logger->initialize(25, 0.0f, HEIGHT, true);
        if (graphics->maximized) {
            graphics->requestFullscreen();
        }
        if (music->muted) {
            music->silence();
        }
        *camera = Camera();
        input = InputDevices();
        input.initialize(graphics, music, logger, synchronizer, camera, locked);
    }

    // Throws if the synchronizer has no "user" variable.
    static BasicVariable& user() { return synchronizer->basicVariables.at("user"); }

    // A null record or a null text reads as an empty string, so a snapshot never dereferences
    // null.
    static std::vector<std::string> lines() {
        std::vector<std::string> texts;
        for (LogText* line : logger->getLines()) {
            texts.push_back(line == nullptr || line->text == nullptr ? "" : line->text);
        }
        return texts;
    }

    void key(int code, int action, int mods = 0) {
        // The scancode is always 0.
        input.handleKeyboard(graphics->window, code, 0, action, mods);
    }
    void press(int code, int mods = 0) { key(code, GLFW_PRESS, mods); }

    // One frame as the player draws it, and the colour at the window's centre.
    static Rgb frame() {
        // Draws at time 0. Pack alignment 1 keeps the one-pixel read from depending on row
        // padding.
        graphics->drawPasses(0.0);
        std::uint8_t pixel[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return {pixel[0], pixel[1], pixel[2]};
    }

    static std::unique_ptr<TempDir> dir;
    static std::unique_ptr<SavedEnvironment> savedDriver;
    static Graphics* graphics;
    static Logger* logger;
    static Music* music;
    static bool musicOpened;
    static Synchronizer* synchronizer;
    static Camera* camera;
    static std::vector<Textures::Texture> textures;
    InputDevices input;
};

std::unique_ptr<TempDir> Controls::dir;
std::unique_ptr<SavedEnvironment> Controls::savedDriver;
Graphics* Controls::graphics = nullptr;
Logger* Controls::logger = nullptr;
Music* Controls::music = nullptr;
bool Controls::musicOpened = false;
Synchronizer* Controls::synchronizer = nullptr;
Camera* Controls::camera = nullptr;
std::vector<Textures::Texture> Controls::textures;

// What one key event did to the components.
enum Effect {
    NOTHING,
    STOP,
    FLIP_X,
    FLIP_Y,
    FLIP_Z,
    HIDE_LOG,
    MAXIMISE,
    MUTE,
    CAMERA_LINES,
    RELOAD,
    FORWARD_HALF,
    FORWARD_ONE,
    BACKWARD_HALF,
    BACKWARD_ONE,
    HALT,
};

struct State {
    bool stop;
    std::array<double, 3> user;
    bool logShown;
    bool maximized;
    bool muted;
    std::vector<std::string> lines;
    std::array<float, 3> velocity;
    bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& out, const State& s) {
    out << "stop " << s.stop << ", user (" << s.user[0] << ", " << s.user[1] << ", " << s.user[2]
        << "), log " << s.logShown << ", maximized " << s.maximized << ", muted " << s.muted
        << ", velocity (" << s.velocity[0] << ", " << s.velocity[1] << ", " << s.velocity[2]
        << "), lines [";
    for (const std::string& line : s.lines) {
        out << "\"" << line << "\" ";
    }
    return out << "]";
}

const float START_VELOCITY = 0.25f;

// The baseline matches the state after reset. Velocity is 0.25 on each axis because each case
// first calls moveBackward(START_VELOCITY), so a halt reads 0 and is told apart from an untouched
// camera.
State expected(Effect effect) {
    State s{false, {0.0, 0.0, 0.0}, true, false, false, {}, {0.25f, 0.25f, 0.25f}};
    auto velocity = [&](float v) { s.velocity = {v, v, v}; };
    switch (effect) {
    case NOTHING:
        break;
    case STOP:
        s.stop = true;
        break;
    case FLIP_X:
    case FLIP_Y:
    case FLIP_Z:
        // FLIP_Y - FLIP_X is 1, which indexes user y.
        s.user[effect - FLIP_X] = 1.0;
        break;
    case HIDE_LOG:
        s.logShown = false;
        break;
    case MAXIMISE:
        s.maximized = true;
        break;
    case MUTE:
        s.muted = true;
        break;
    case CAMERA_LINES:
        // The newest line comes first, so the position line was written before the viewDir line.
        s.lines = {"[INFO] viewDir: (0.000000, 0.000000, -1.000000)",
                   "[INFO] position: (0.000000, 0.000000, 0.000000)"};
        break;
    case RELOAD:
        // Two passes each log "started" then "done", and the list shows them newest first.
        s.lines = {"[INFO] compile done", "[INFO] compile started...", "[INFO] compile done",
                   "[INFO] compile started..."};
        break;
    case FORWARD_HALF:
        // Forward is negative z. moveSpeed 0.5 gives -0.5, and with Shift the speed doubles to
        // 1.0.
        velocity(-0.5f);
        break;
    case FORWARD_ONE:
        velocity(-1.0f);
        break;
    case BACKWARD_HALF:
        velocity(0.5f);
        break;
    case BACKWARD_ONE:
        velocity(1.0f);
        break;
    case HALT:
        velocity(0.0f);
        break;
    }
    return s;
}

} // namespace

TEST(InputDevicesDefaults, ConstructorSetsOnlySpeedAndSensitivity) {
    InputDevices input;
    // These defaults match the expected numbers below: 0.5 units per update and 0.1 degrees per
    // pixel.
    EXPECT_EQ(input.moveSpeed, 0.5f);
    EXPECT_EQ(input.mouseSensitivity, 0.1f);
    EXPECT_FALSE(input.mouseLook);
    EXPECT_EQ(input.lastX, 0.0);
    EXPECT_EQ(input.lastY, 0.0);
    EXPECT_FALSE(input.locked);
    EXPECT_EQ(input.graphics, nullptr);
    EXPECT_EQ(input.music, nullptr);
    EXPECT_EQ(input.synchronizer, nullptr);
    EXPECT_EQ(input.camera, nullptr);
    EXPECT_EQ(input.logger, nullptr);
}

TEST(InputDevicesDefaults, InitializeStoresEachPointerInItsField) {
    Graphics graphics;
    Music music;
    Logger logger;
    Synchronizer synchronizer;
    Camera camera;
    InputDevices input;
    // true sets locked, which the constructor leaves false.
    input.initialize(&graphics, &music, &logger, &synchronizer, &camera, true);
    EXPECT_EQ(input.graphics, &graphics);
    EXPECT_EQ(input.music, &music);
    EXPECT_EQ(input.logger, &logger);
    EXPECT_EQ(input.synchronizer, &synchronizer);
    EXPECT_EQ(input.camera, &camera);
    EXPECT_TRUE(input.locked);
}

TEST_F(Controls, KeyTable) {
    const int SHIFT = GLFW_MOD_SHIFT;
    const int CONTROL = GLFW_MOD_CONTROL;
    const struct {
        int key;
        int action;
        int mods;
        bool locked;
        Effect effect;
    } cases[] = {
        {GLFW_KEY_ESCAPE, GLFW_PRESS, 0, false, STOP},
        {GLFW_KEY_ESCAPE, GLFW_PRESS, SHIFT, false, STOP},
        {GLFW_KEY_ESCAPE, GLFW_REPEAT, 0, false, NOTHING},
        {GLFW_KEY_ESCAPE, GLFW_RELEASE, 0, false, NOTHING},
        {GLFW_KEY_1, GLFW_PRESS, 0, false, FLIP_X},
        {GLFW_KEY_1, GLFW_PRESS, SHIFT, false, FLIP_X},
        {GLFW_KEY_1, GLFW_REPEAT, 0, false, NOTHING},
        {GLFW_KEY_1, GLFW_RELEASE, 0, false, NOTHING},
        {GLFW_KEY_2, GLFW_PRESS, 0, false, FLIP_Y},
        {GLFW_KEY_3, GLFW_PRESS, 0, false, FLIP_Z},
        {GLFW_KEY_C, GLFW_PRESS, 0, false, HIDE_LOG},
        {GLFW_KEY_C, GLFW_REPEAT, 0, false, NOTHING},
        {GLFW_KEY_C, GLFW_RELEASE, 0, false, NOTHING},
        {GLFW_KEY_F, GLFW_PRESS, 0, false, MAXIMISE},
        {GLFW_KEY_F, GLFW_REPEAT, 0, false, NOTHING},
        {GLFW_KEY_M, GLFW_PRESS, 0, false, MUTE},
        {GLFW_KEY_M, GLFW_RELEASE, 0, false, NOTHING},
        {GLFW_KEY_P, GLFW_PRESS, 0, false, CAMERA_LINES},
        {GLFW_KEY_P, GLFW_REPEAT, 0, false, NOTHING},
        {GLFW_KEY_R, GLFW_PRESS, 0, false, RELOAD},
        {GLFW_KEY_R, GLFW_REPEAT, 0, false, NOTHING},
        {GLFW_KEY_W, GLFW_PRESS, 0, false, FORWARD_HALF},
        {GLFW_KEY_W, GLFW_REPEAT, 0, false, FORWARD_HALF},
        {GLFW_KEY_W, GLFW_PRESS, SHIFT, false, FORWARD_ONE},
        {GLFW_KEY_W, GLFW_REPEAT, SHIFT, false, FORWARD_ONE},
        {GLFW_KEY_W, GLFW_PRESS, CONTROL, false, FORWARD_HALF},
        {GLFW_KEY_W, GLFW_PRESS, SHIFT | CONTROL, false, FORWARD_ONE},
        {GLFW_KEY_W, GLFW_RELEASE, 0, false, HALT},
        {GLFW_KEY_S, GLFW_PRESS, 0, false, BACKWARD_HALF},
        {GLFW_KEY_S, GLFW_REPEAT, SHIFT, false, BACKWARD_ONE},
        {GLFW_KEY_S, GLFW_RELEASE, SHIFT, false, HALT},
        {GLFW_KEY_A, GLFW_PRESS, 0, false, NOTHING},
        {GLFW_KEY_D, GLFW_REPEAT, 0, false, NOTHING},
        {GLFW_KEY_4, GLFW_PRESS, 0, false, NOTHING},
        {GLFW_KEY_SPACE, GLFW_PRESS, 0, false, NOTHING},
        {GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, SHIFT, false, NOTHING},
        {GLFW_KEY_UNKNOWN, GLFW_PRESS, 0, false, NOTHING},
        {GLFW_KEY_ESCAPE, GLFW_PRESS, 0, true, STOP},
        {GLFW_KEY_ESCAPE, GLFW_REPEAT, 0, true, NOTHING},
        {GLFW_KEY_ESCAPE, GLFW_RELEASE, 0, true, NOTHING},
        {GLFW_KEY_1, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_2, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_3, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_C, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_F, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_M, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_P, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_R, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_W, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_W, GLFW_REPEAT, SHIFT, true, NOTHING},
        {GLFW_KEY_W, GLFW_RELEASE, 0, true, NOTHING},
        {GLFW_KEY_S, GLFW_PRESS, 0, true, NOTHING},
        {GLFW_KEY_S, GLFW_RELEASE, 0, true, NOTHING},
    };
    // Each case starts from reset with the chosen lock. In the locked half only Escape still acts.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << ", action " << c.action << ", mods "
                                        << c.mods << (c.locked ? ", locked" : ""));
        reset(c.locked);
        camera->moveBackward(START_VELOCITY);
        key(c.key, c.action, c.mods);
        // A non-zero should-close flag counts as a stop request.
        State now{glfwWindowShouldClose(graphics->window) != 0,
                  {user().x, user().y, user().z},
                  logger->isEnabled(),
                  graphics->maximized,
                  music->muted,
                  lines(),
                  {camera->velocity.x, camera->velocity.y, camera->velocity.z}};
        EXPECT_EQ(now, expected(c.effect));
    }
}

// Only an exact 0.0 turns a switch on. Every other value, including NaN, infinity and 1e-300,
// turns it off. The cases share no reset because each one writes all three switches first.
TEST_F(Controls, SwitchTurnsOnOnlyFromExactZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double before;
        double after;
    } cases[] = {{0.0, 1.0}, {1.0, 0.0}, {0.5, 0.0},      {-1.0, 0.0},
                 {2.0, 0.0}, {nan, 0.0}, {infinity, 0.0}, {1e-300, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        user().x = c.before;
        user().y = c.before;
        user().z = c.before;
        press(GLFW_KEY_1);
        press(GLFW_KEY_2);
        press(GLFW_KEY_3);
        EXPECT_EQ(user().x, c.after);
        EXPECT_EQ(user().y, c.after);
        EXPECT_EQ(user().z, c.after);
    }
}

TEST_F(Controls, HeldSwitchKeyFlipsOnceAndTheFlipShowsInThePicture) {
    // All switches off gives black. Repeats and the release are ignored, so x flips once to red.
    // Adding z gives magenta (255, 0, 255). Turning x off and y on gives (0, 255, 255).
    EXPECT_EQ(frame(), (Rgb{0, 0, 0}));
    press(GLFW_KEY_1);
    for (int i = 0; i < 5; i++) {
        key(GLFW_KEY_1, GLFW_REPEAT);
    }
    key(GLFW_KEY_1, GLFW_RELEASE);
    EXPECT_EQ(user().x, 1.0);
    EXPECT_EQ(frame(), (Rgb{255, 0, 0}));
    press(GLFW_KEY_3);
    EXPECT_EQ(frame(), (Rgb{255, 0, 255}));
    press(GLFW_KEY_1);
    press(GLFW_KEY_2);
    EXPECT_EQ(frame(), (Rgb{0, 255, 255}));
}

// Each update adds the velocity to the position. W gives -0.5. Shift held alone keeps -0.5,
// reaching -1.0. A Shift repeat makes it -1, reaching -2.0. A plain repeat gives -0.5, reaching
// -2.5. The release halts. Shift+S gives +1, reaching -1.5.
TEST_F(Controls, FlightStepsPerFrameAndShiftTakesEffectAtTheNextRepeat) {
    press(GLFW_KEY_W);
    camera->update();
    EXPECT_FLOAT_EQ(camera->position.z, -0.5f);
    // Shift alone changes nothing until W repeats with it held.
    press(GLFW_KEY_LEFT_SHIFT, GLFW_MOD_SHIFT);
    camera->update();
    EXPECT_FLOAT_EQ(camera->position.z, -1.0f);
    key(GLFW_KEY_W, GLFW_REPEAT, GLFW_MOD_SHIFT);
    camera->update();
    EXPECT_FLOAT_EQ(camera->position.z, -2.0f);
    key(GLFW_KEY_W, GLFW_REPEAT);
    camera->update();
    EXPECT_FLOAT_EQ(camera->position.z, -2.5f);
    key(GLFW_KEY_W, GLFW_RELEASE);
    camera->update();
    EXPECT_FLOAT_EQ(camera->position.z, -2.5f);
    press(GLFW_KEY_S, GLFW_MOD_SHIFT);
    camera->update();
    EXPECT_FLOAT_EQ(camera->position.z, -1.5f);
}

// Releasing S sets the velocity to zero even though W is still down, so the camera stays at 0
// until W repeats.
TEST_F(Controls, ReleasingSWhileWIsHeldStopsUntilWRepeats) {
    press(GLFW_KEY_W);
    press(GLFW_KEY_S);
    key(GLFW_KEY_S, GLFW_RELEASE);
    camera->update();
    EXPECT_EQ(camera->position.z, 0.0f);
    EXPECT_EQ(camera->velocity.z, 0.0f);
    key(GLFW_KEY_W, GLFW_REPEAT);
    camera->update();
    EXPECT_FLOAT_EQ(camera->position.z, -0.5f);
}

TEST_F(Controls, CameraLinesUseTheCurrentAnglesAndSixDecimals) {
    // Large and fractional coordinates are printed in full with six decimals.
    camera->position = Vector3(1.5f, -2.25f, 1000000.0f);
    // Yaw -90 looks along +x; the cached direction is not refreshed before the key.
    camera->rotateY(-90.0);
    press(GLFW_KEY_P);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"[INFO] viewDir: (1.000000, 0.000000, -0.000000)",
                                        "[INFO] position: (1.500000, -2.250000, 1000000.000000)"}));
    // The printed direction comes from the angles, (1, 0, -0), while viewDir keeps its cached -1.
    EXPECT_EQ(camera->viewDir.z, -1.0f);
}

// Lines written while the log is hidden are dropped, not kept for later. Once it is shown again, P
// writes its two lines.
TEST_F(Controls, CameraLinesAreDroppedWhileTheLogIsHidden) {
    press(GLFW_KEY_C);
    press(GLFW_KEY_P);
    press(GLFW_KEY_C);
    EXPECT_TRUE(logger->isEnabled());
    EXPECT_TRUE(lines().empty());
    press(GLFW_KEY_P);
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(Controls, ReloadPicksUpBothEditedSources) {
    // Editing the files alone leaves the picture black. After R, the inverted main pass gives
    // white, and the green post pass keeps it white. Switch x then makes the main image (0, 1, 1),
    // which stays (0, 255, 255).
    ASSERT_EQ(frame(), (Rgb{0, 0, 0}));
    dir->write("fragment.glsl", MAIN_FRAGMENT_INVERTED);
    dir->write("fragment_post.glsl", POST_FRAGMENT_GREEN);
    // Until the key the passes keep what they built.
    EXPECT_EQ(frame(), (Rgb{0, 0, 0}));
    press(GLFW_KEY_R);
    EXPECT_EQ(frame(), (Rgb{255, 255, 255}));
    press(GLFW_KEY_1);
    EXPECT_EQ(frame(), (Rgb{0, 255, 255}));
}

TEST_F(Controls, ReloadedProgramReceivesTheSwitches) {
    // aaa is never set, so GLSL's zero default leaves color equal to user. Magenta shows that the
    // switches reach the new program's "user" location.
    dir->write("fragment.glsl", MAIN_FRAGMENT_MOVED);
    press(GLFW_KEY_R);
    press(GLFW_KEY_1);
    press(GLFW_KEY_3);
    EXPECT_EQ(frame(), (Rgb{255, 0, 255}));
}

TEST_F(Controls, ReloadDoesNotReadTheConfigurationFileAgain) {
    auto shadersAt = [&](const std::string& fragment) {
        return R"({"shaders": {"vertex": ")" + dir->file("vertex.glsl") + R"(", "fragment": ")" +
               dir->file(fragment) + R"(", "vertexPost": ")" + dir->file("vertex_post.glsl") +
               R"(", "fragmentPost": ")" + dir->file("fragment_post.glsl") + R"("}})";
    };
    // The configuration is re-pointed at the broken other.glsl. Reload still builds fragment.glsl,
    // giving white, and the configuration's fragment path is unchanged.
    dir->write("configuration.json", shadersAt("fragment.glsl"));
    ASSERT_TRUE(Configuration::getInstance()->read(dir->file("configuration.json")));
    dir->write("configuration.json", shadersAt("other.glsl"));
    dir->write("fragment.glsl", MAIN_FRAGMENT_INVERTED);
    dir->write("other.glsl", BROKEN);
    press(GLFW_KEY_R);
    EXPECT_EQ(frame(), (Rgb{255, 255, 255}));
    EXPECT_EQ(Configuration::getInstance()->shaders.fragment, dir->file("fragment.glsl"));
}

TEST_F(Controls, ReloadWithTheMissingPostFragmentKeepsThePostProgram) {
    const unsigned int postProgram = graphics->framebuffer.program;
    dir->write("fragment.glsl", MAIN_FRAGMENT_INVERTED);
    // With the post fragment gone, the main pass rebuilds and logs "done", then the post pass logs
    // its two errors. Its program name stays the same and still shows the new white main image.
    std::remove(dir->file("fragment_post.glsl").c_str());
    press(GLFW_KEY_R);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[ERROR] fragment shader source is empty",
                           "[ERROR] cannot read shader file: " + dir->file("fragment_post.glsl"),
                           "[INFO] compile done", "[INFO] compile started..."}));
    EXPECT_EQ(graphics->framebuffer.program, postProgram);
    // The main pass is new and the old post program still draws it.
    EXPECT_EQ(frame(), (Rgb{255, 255, 255}));
}

TEST_F(Controls, ReloadOfTheMainPassFailingStillReloadsThePostPass) {
    // The main pass fails on the missing vertex file and keeps its black picture. The post pass
    // still rebuilds, and green-only (0, 255, 0) shows that.
    std::remove(dir->file("vertex.glsl").c_str());
    dir->write("fragment.glsl", MAIN_FRAGMENT_INVERTED);
    dir->write("fragment_post.glsl", POST_FRAGMENT_GREEN);
    press(GLFW_KEY_R);
    EXPECT_EQ(lines(), (std::vector<std::string>{"[INFO] compile done", "[INFO] compile started...",
                                                 "[ERROR] vertex shader source is empty",
                                                 "[ERROR] cannot read shader file: " +
                                                     dir->file("vertex.glsl")}));
    EXPECT_EQ(frame(), (Rgb{0, 255, 0}));
}

// The oldest line, at the back of the list, is "compile started...", and the line after it is an
// error. Red after pressing 1 shows that the start-up main program still draws.
TEST_F(Controls, ReloadOfABrokenFragmentKeepsTheLastGoodOne) {
    dir->write("fragment.glsl", BROKEN);
    press(GLFW_KEY_R);
    std::vector<std::string> written = lines();
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written.back(), "[INFO] compile started...");
    EXPECT_EQ(written[written.size() - 2].rfind("[ERROR] ", 0), 0u) << written[written.size() - 2];
    press(GLFW_KEY_1);
    EXPECT_EQ(frame(), (Rgb{255, 0, 0}));
}

TEST_F(Controls, MuteKeyTogglesTheMusic) {
    // Each press toggles; the release in between has no effect.
    press(GLFW_KEY_M);
    EXPECT_TRUE(music->muted);
    key(GLFW_KEY_M, GLFW_RELEASE);
    press(GLFW_KEY_M);
    EXPECT_FALSE(music->muted);
}

TEST_F(Controls, MaximiseKeyTogglesAndTheSecondPressRestores) {
    press(GLFW_KEY_F);
    EXPECT_TRUE(graphics->maximized);
    press(GLFW_KEY_F);
    EXPECT_FALSE(graphics->maximized);
}

TEST_F(Controls, LeftButtonHoldsTheCursorWhileDown) {
    // Mouse look and the disabled cursor last only while the left button is down.
    input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EXPECT_TRUE(input.mouseLook);
    EXPECT_EQ(glfwGetInputMode(graphics->window, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_FALSE(input.mouseLook);
    EXPECT_EQ(glfwGetInputMode(graphics->window, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
}

TEST_F(Controls, OtherButtonsDoNothing) {
    // Other buttons neither start mouse look nor end it on release, and moves without look do not
    // turn the camera.
    for (int button : {GLFW_MOUSE_BUTTON_RIGHT, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_MOUSE_BUTTON_4}) {
        SCOPED_TRACE(button);
        input.handleMouseButtons(graphics->window, button, GLFW_PRESS, 0);
        EXPECT_FALSE(input.mouseLook);
        EXPECT_EQ(glfwGetInputMode(graphics->window, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
        input.handleMouseMove(graphics->window, 100.0, 100.0);
        input.handleMouseMove(graphics->window, 150.0, 70.0);
        EXPECT_EQ(camera->rotation.x, 0.0f);
        EXPECT_EQ(camera->rotation.y, 0.0f);
        // A right release while the left is held leaves the look on.
        input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        input.handleMouseButtons(graphics->window, button, GLFW_RELEASE, 0);
        EXPECT_TRUE(input.mouseLook);
        EXPECT_EQ(glfwGetInputMode(graphics->window, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
        input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    }
}

// Moves are counted from the last position and truncated to whole pixels. Yaw is dx * 0.1 and
// pitch is -dy * 0.1: from (100, 100) to (89.3, 110.7), dx -10.7 becomes -10 and dy 10.7 becomes
// 10, so both are -1. lastX and lastY keep the exact doubles.
TEST_F(Controls, MouseLookTurnsByWholePixels) {
    const struct {
        double toX, toY;
        float pitch, yaw;
    } cases[] = {
        {110.0, 95.0, 0.5f, 1.0f},   // right and up
        {90.0, 105.0, -0.5f, -1.0f}, // left and down
        {100.9, 99.1, 0.0f, 0.0f},   // under a pixel each way
        {89.3, 110.7, -1.0f, -1.0f}, // truncated toward zero
        {100.0, 100.0, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.toX << ", " << c.toY);
        *camera = Camera();
        input.handleMouseMove(graphics->window, 100.0, 100.0);
        input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        input.handleMouseMove(graphics->window, c.toX, c.toY);
        EXPECT_NEAR(camera->rotation.x, c.pitch, 1e-6);
        EXPECT_NEAR(camera->rotation.y, c.yaw, 1e-6);
        EXPECT_EQ(input.lastX, c.toX);
        EXPECT_EQ(input.lastY, c.toY);
        input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    }
}

// Each 0.6-pixel step truncates to 0 and lastX moves on anyway, so the remainders never add up: 6
// pixels in all, and no turn.
TEST_F(Controls, SubPixelStepsAreLost) {
    input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    for (int i = 1; i <= 10; i++) {
        input.handleMouseMove(graphics->window, 0.6 * i, -0.6 * i);
    }
    EXPECT_EQ(camera->rotation.x, 0.0f);
    EXPECT_EQ(camera->rotation.y, 0.0f);
}

// Moves without look only update lastX and lastY. The first turn, from (10, 20) to (20, 20), is dx
// 10, so the yaw is 1.
TEST_F(Controls, MovementWithMouseLookOffOnlyRecordsThePosition) {
    input.handleMouseMove(graphics->window, 300.0, 200.0);
    input.handleMouseMove(graphics->window, 10.0, 20.0);
    EXPECT_EQ(camera->rotation.x, 0.0f);
    EXPECT_EQ(camera->rotation.y, 0.0f);
    EXPECT_EQ(input.lastX, 10.0);
    EXPECT_EQ(input.lastY, 20.0);
    // The first turn counts from the last recorded position.
    input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    input.handleMouseMove(graphics->window, 20.0, 20.0);
    EXPECT_NEAR(camera->rotation.y, 1.0f, 1e-6);
}

// The locked mode still allows mouse look. From (50, 50) to (30, 80), dx -20 gives yaw -2 and dy
// 30 gives pitch -3.
TEST_F(Controls, MouseLookWorksInReleaseMode) {
    reset(true);
    input.handleMouseMove(graphics->window, 50.0, 50.0);
    input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    input.handleMouseMove(graphics->window, 30.0, 80.0);
    EXPECT_NEAR(camera->rotation.x, -3.0f, 1e-6);
    EXPECT_NEAR(camera->rotation.y, -2.0f, 1e-6);
    input.handleMouseButtons(graphics->window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_EQ(glfwGetInputMode(graphics->window, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
}
