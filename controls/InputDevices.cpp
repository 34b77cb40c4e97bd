/*
 * Turns GLFW key, cursor and mouse-button callbacks into actions on the graphics, music, logger,
 * synchronizer and camera that initialize stores. The handlers dereference those pointers, so
 * initialize must run before any event arrives. Esc always starts stopping; when locked, every
 * other key is ignored, while mouse look still works. Holding the left button turns cursor motion
 * into camera rotation.
 */
#include "controls/InputDevices.h"

#include "render/Camera.h"
#include "render/Graphics.h"
#include "render/Logger.h"
#include "timeline/Music.h"
#include "timeline/Synchronizer.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace Kalvex {

namespace {

// "%f" of each component; a float's widest "%f" text is under 50 characters.
std::string vectorText(const char* label, Vector3 v) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: (%f, %f, %f)", label, static_cast<double>(v.x),
                  static_cast<double>(v.y), static_cast<double>(v.z));
    return text;
}

// Exactly 0.0 turns on; anything else, NaN included, turns off.
double flipped(double value) {
    return value == 0.0 ? 1.0 : 0.0;
}

} // namespace

// The pointers stay null until initialize; a moveSpeed of 0.5 is the step of one W or S press
// without Shift.
InputDevices::InputDevices()
    : moveSpeed(0.5f), mouseSensitivity(0.1f), mouseLook(false), lastX(0.0), lastY(0.0),
      locked(false), graphics(nullptr), music(nullptr), synchronizer(nullptr), camera(nullptr),
      logger(nullptr) {}

InputDevices::~InputDevices() {}

void InputDevices::initialize(Graphics* graphics, Music* music, Logger* logger,
                              Synchronizer* synchronizer, Camera* camera, bool locked) {
    this->graphics = graphics;
    this->music = music;
    this->logger = logger;
    this->synchronizer = synchronizer;
    this->camera = camera;
    this->locked = locked;
}

void InputDevices::handleKeyboard(GLFWwindow*, int key, int, int action, int mods) {
    if (action == GLFW_PRESS && key == GLFW_KEY_ESCAPE) {
        graphics->initStop();
        return;
    }
    // Checked after Esc, so a locked build can still be quit.
    if (locked) {
        return;
    }

    if (action == GLFW_PRESS) {
        switch (key) {
        case GLFW_KEY_1:
        case GLFW_KEY_2:
        case GLFW_KEY_3: {
            // Without a "user" basic variable, keys 1 to 3 do nothing.
            auto user = synchronizer->basicVariables.find("user");
            if (user == synchronizer->basicVariables.end()) {
                break;
            }
            Variable& v = user->second;
            double& component = key == GLFW_KEY_1 ? v.x : key == GLFW_KEY_2 ? v.y : v.z;
            // Key 1 toggles x, 2 toggles y and 3 toggles z: 0.0 becomes 1.0 and 0.5 becomes 0.0.
            component = flipped(component);
            break;
        }
        case GLFW_KEY_C:
            logger->toggleEnable();
            break;
        case GLFW_KEY_F:
            graphics->requestFullscreen();
            break;
        case GLFW_KEY_M:
            music->silence();
            break;
        case GLFW_KEY_P:
            logger->write(Logger::INFO, vectorText("position", camera->getPosition()));
            logger->write(Logger::INFO, vectorText("viewDir", camera->getViewDir()));
            break;
        case GLFW_KEY_R:
            // The paths as loaded at start-up; each pass keeps its program if its build fails.
            graphics->rebuildPasses();
            break;
        default:
            break;
        }
    }

    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        double factor = (mods & GLFW_MOD_SHIFT) != 0 ? 2.0 : 1.0;
        // Shift doubles the step, so 0.5 becomes 1.0; repeats keep the camera moving while the key
        // is held.
        double step = factor * moveSpeed;
        if (key == GLFW_KEY_S) {
            camera->moveBackward(step);
        } else if (key == GLFW_KEY_W) {
            camera->moveForward(step);
        }
    }

    // Either key's release stops the flight, even while the other is still held.
    if (action == GLFW_RELEASE && (key == GLFW_KEY_S || key == GLFW_KEY_W)) {
        camera->zeroVelocity();
    }
}

void InputDevices::handleMouseMove(GLFWwindow*, double x, double y) {
    if (mouseLook) {
        // Whole pixels only; truncated as doubles so that no jump is too large to convert.
        float dx = static_cast<float>(std::trunc(lastX - x));
        float dy = static_cast<float>(std::trunc(lastY - y));
        camera->rotateX(static_cast<double>(dy * mouseSensitivity));
        // Moving the cursor 10 pixels right gives dx of -10 and rotateY(1.0) at sensitivity 0.1;
        // upward motion gives a positive dy and turns about X.
        camera->rotateY(static_cast<double>(-dx * mouseSensitivity));
    }
    // Tracked even while not looking, so the first motion after a press is measured from the
    // cursor's last position rather than a stale one.
    lastX = x;
    lastY = y;
}

void InputDevices::handleMouseButtons(GLFWwindow* window, int button, int action, int) {
    if (button != GLFW_MOUSE_BUTTON_LEFT) {
        return;
    }
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        mouseLook = true;
        // A disabled cursor is hidden and its motion is no longer stopped at the window edges.
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    } else if (action == GLFW_RELEASE) {
        mouseLook = false;
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    }
}

} // namespace Kalvex
