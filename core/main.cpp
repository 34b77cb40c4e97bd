// The player: one instance of each component, the start-up order that wires them together,
// the frame loop, and the shutdown order that mirrors the start-up.
#include "controls/InputDevices.h"
#include "core/Configuration.h"
#include "render/Camera.h"
#include "render/Graphics.h"
#include "render/Logger.h"
#include "render/Textures.h"
#include "timeline/Music.h"
#include "timeline/Synchronizer.h"
#include "timeline/sync/device.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace Kalvex;

// Made before the components, so that it outlives them all.
static const int VERSION_MAJOR = 1;
static const int VERSION_MINOR = 5;
static const std::string VERSION =
    std::to_string(VERSION_MAJOR) + "." + std::to_string(VERSION_MINOR);

// Constructed in this order before main runs, destroyed in the reverse order after it.
Music music;
Synchronizer synchronizer;
Textures textures;
Logger logger;
Graphics graphics;
InputDevices inputDevices;
Camera camera;

Configuration* configurations = nullptr;

void mainLoop();
void cleanUp();
void musicPause(void* data, int flag);
void musicSetRow(void* data, int row);
int musicPlaying(void* data);
void writeSyncError(const std::string& line);
void handleKeyboard(GLFWwindow* window, int key, int scancode, int action, int mods);
void handleMouseMove(GLFWwindow* window, double x, double y);
void handleMouseButtons(GLFWwindow* window, int button, int action, int mods);

int main(int argc, char** argv) {
    std::string path = argc >= 2 ? argv[1] : "configuration.json";
    configurations = Configuration::getInstance();
    bool configurationFound = configurations->read(path);
    if (!configurations->failure().empty()) {
        std::fprintf(stderr, "mirelka: %s\n", configurations->failure().c_str());
        return 1;
    }

    if (!graphics.initialize(configurations->shaders, configurations->screen,
                             configurations->demo)) {
        std::fprintf(stderr, "mirelka: %s\n", graphics.failure().c_str());
        graphics.cleanUp();
        return 1;
    }
    logger.initialize(25, 0.0f, static_cast<float>(configurations->screen.height),
                      !configurations->demo.release);

    using GlString = Graphics::ContextString;
    logger.write(Logger::INFO, "mirelka version " + VERSION);
    logger.write(Logger::INFO, "opengl vendor:   " + graphics.contextString(GlString::VENDOR));
    logger.write(Logger::INFO, "opengl renderer: " + graphics.contextString(GlString::RENDERER));
    logger.write(Logger::INFO, "opengl version:  " + graphics.contextString(GlString::VERSION));
    logger.write(Logger::INFO,
                 "shading version: " + graphics.contextString(GlString::SHADING_LANGUAGE_VERSION));
    logger.write(Logger::INFO, "bass version:    " + music.version());
    if (!configurationFound) {
        logger.write(Logger::ERROR, "configuration file not found: " + path);
    }
    if (!configurations->parseError().empty()) {
        logger.write(Logger::ERROR, configurations->parseError());
    }

    if (!music.initialize(configurations->musicFrequency, configurations->musicFile)) {
        // Without music the clock stays at 0 and a release would never end.
        if (configurations->demo.release) {
            std::fprintf(stderr, "mirelka: error initializing song: %s: %s\n",
                         configurations->musicFile.c_str(), music.failure().c_str());
            cleanUp();
            return 1;
        }
        // The reason follows on a line of its own: the file is not always what failed.
        logger.write(Logger::ERROR, "error initializing song: " + configurations->musicFile);
        logger.write(Logger::ERROR, music.failure());
    }
    synchronizer.initialize(configurations->musicBPM, configurations->syncRPB);
    synchronizer.registerErrorWriter(writeSyncError);
    if (!configurations->demo.release && configurations->syncEnabled &&
        !synchronizer.connectPlayer(configurations->syncHost)) {
        logger.write(Logger::ERROR, "cannot connect to the sync editor. make sure that the sync "
                                    "editor is running and restart mirelka.");
    }
    sync_cb callbacks;
    callbacks.pause = musicPause;
    callbacks.set_row = musicSetRow;
    callbacks.is_playing = musicPlaying;
    synchronizer.setFunctions(&callbacks);
    synchronizer.initializeTrackVariables(configurations->variables);
    synchronizer.initializeBasicVariables();
    textures.setTextures(configurations->assets);
    textures.leaveOutWhatTheGLCannotHold();
    for (const std::string& failure : textures.failures()) {
        logger.write(Logger::ERROR, failure);
    }

    graphics.registerLogger(&logger);
    graphics.registerKeyboardCallback(handleKeyboard);
    graphics.registerMouseMoveCallback(handleMouseMove);
    graphics.registerMouseButtonsCallback(handleMouseButtons);
    graphics.registerTextures(&textures.textureList);
    graphics.registerSynchronizer(&synchronizer);
    graphics.registerCamera(&camera);

    graphics.buildPasses();

    inputDevices.initialize(&graphics, &music, &logger, &synchronizer, &camera,
                            configurations->demo.release);
    music.play();

    mainLoop();
    cleanUp();
    return 0;
}

// One frame per pass until the window is asked to close; the frame under way is finished.
void mainLoop() {
    while (!graphics.shouldStop()) {
        // Read once: the tracks and the main pass must see the same moment.
        double time = music.position();
        synchronizer.update(time);
        graphics.drawPasses(time);
        camera.update();
        logger.render();
        graphics.swapBuffers();
        if (configurations->demo.release && music.hasMusicEnded()) {
            graphics.initStop();
        }
    }
}

// The start-up in reverse; the log's GL objects and the passes go while the context exists.
void cleanUp() {
    logger.cleanUp();
    synchronizer.cleanUp();
    music.cleanUp();
    graphics.cleanUp();
}

// The sync editor's controls of the music, called from inside Synchronizer::update.

void musicPause(void*, int flag) {
    if (flag == 1) {
        music.pause();
    } else {
        music.play();
    }
}

// data is the synchronizer's rows-per-second rate. A rate of 0 gives no place in the
// music, and the music then stays where it is.
void musicSetRow(void* data, int row) {
    if (data == nullptr) {
        return;
    }
    double seconds = static_cast<double>(row) / *static_cast<const double*>(data);
    if (std::isfinite(seconds)) {
        music.seek(seconds);
    }
}

int musicPlaying(void*) {
    return music.isPlaying() ? 1 : 0;
}

// The sync client's error lines (a save that could not write a track), from inside
// Synchronizer::update.
void writeSyncError(const std::string& line) {
    logger.write(Logger::ERROR, line);
}

// GLFW's input callbacks, run inside Graphics::swapBuffers.

void handleKeyboard(GLFWwindow* window, int key, int scancode, int action, int mods) {
    inputDevices.handleKeyboard(window, key, scancode, action, mods);
}

void handleMouseMove(GLFWwindow* window, double x, double y) {
    inputDevices.handleMouseMove(window, x, y);
}

void handleMouseButtons(GLFWwindow* window, int button, int action, int mods) {
    inputDevices.handleMouseButtons(window, button, action, mods);
}
