#pragma once

struct GLFWwindow;

namespace Kalvex {

class Camera;
class Graphics;
class Logger;
class Music;
class Synchronizer;

// The developer keys and mouse look. In release mode the keyboard is locked to Esc.
class InputDevices {
public:
    InputDevices();
    ~InputDevices();

    void initialize(Graphics* graphics, Music* music, Logger* logger, Synchronizer* synchronizer,
                    Camera* camera, bool locked);
    void handleKeyboard(GLFWwindow* window, int key, int scancode, int action, int mods);
    void handleMouseMove(GLFWwindow* window, double x, double y);
    void handleMouseButtons(GLFWwindow* window, int button, int action, int mods);

    float moveSpeed;
    float mouseSensitivity;
    bool mouseLook;
    double lastX;
    double lastY;
    bool locked;
    Graphics* graphics;
    Music* music;
    Synchronizer* synchronizer;
    Camera* camera;
    Logger* logger;
};

} // namespace Kalvex
