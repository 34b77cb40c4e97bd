#pragma once

#include "core/Configuration.h"
#include "render/Framebuffer.h"
#include "render/Shader.h"
#include "render/Textures.h"

#include <string>
#include <vector>

struct GLFWwindow;

namespace Kalvex {

class Camera;
class Logger;
class Synchronizer;

// The player's one window with its GL context, and the two render passes.
class Graphics {
public:
    Graphics();
    ~Graphics();

    // Starts GLFW, opens the window (full screen on the primary monitor in release mode),
    // makes the context current and loads the GL entry points. False when one of these
    // fails; failure() then says which, in one line. What was opened stays open
    // for cleanUp to release.
    bool initialize(Configuration::Shaders shaders, Configuration::Screen screen,
                    Configuration::Demo demo);

    void registerLogger(Logger* logger);
    void registerKeyboardCallback(void (*callback)(GLFWwindow*, int key, int scancode, int action,
                                                   int mods));
    void registerMouseMoveCallback(void (*callback)(GLFWwindow*, double x, double y));
    void registerMouseButtonsCallback(void (*callback)(GLFWwindow*, int button, int action,
                                                       int mods));
    void registerTextures(std::vector<Textures::Texture>* textures);
    void registerSynchronizer(Synchronizer* synchronizer);
    void registerCamera(Camera* camera);

    // The passes, from the four shader sources named at initialize, read from their files
    // at every call. Each needs the registrations done; the build messages go to the
    // registered log, with one line naming each source file that cannot be read.
    //
    // Builds both passes, once: the main program, its uniforms and image textures, its
    // quad; then the post program, its inputs and the offscreen target of the configured
    // screen size.
    void buildPasses();
    // The reload key: the main program, then the post program, each rebuilt from its
    // sources and kept as it was when its build fails. Nothing else is made again.
    void rebuildPasses();
    // One frame's passes: the main pass with this time into the offscreen target, then the
    // post pass from it to the window, which stays bound for what is drawn on top.
    void drawPasses(double time);

    // Swaps, then handles the window's events; the input callbacks run in here.
    void swapBuffers();
    // Toggles between maximised and restored; never switches to or from full screen.
    void requestFullscreen();
    void initStop();
    bool shouldStop();
    // The context's descriptions, by their GL numbers.
    enum class ContextString : unsigned int {
        VENDOR = 0x1F00,
        RENDERER = 0x1F01,
        VERSION = 0x1F02,
        SHADING_LANGUAGE_VERSION = 0x8B8C
    };
    // Empty when GL gives none.
    std::string contextString(ContextString which);
    // Releases the passes' GL objects, the window and GLFW, in that order.
    void cleanUp();
    // Empty after an initialize that succeeded; else one line saying what failed, with the
    // window system's own words when it gave any.
    const std::string& failure() const { return reason; }

    Shader shader;
    Framebuffer framebuffer;
    GLFWwindow* window;
    bool maximized;
    Logger* logger;

private:
    // Reads the pass's two source files, at start-up and on the reload key alike, and
    // builds the pass from them; each file that cannot be read gets the error line
    // "cannot read shader file: PATH" and arrives as an empty source.
    void buildProgram(Shader& pass, const std::string& vertexPath, const std::string& fragmentPath);

    std::string reason;
    // The four source paths and the offscreen target's size, as initialize received them.
    Configuration::Shaders sources;
    Configuration::Screen screenSize;
    // GL entry points are loaded and the context is current: cleanUp may release GL objects.
    bool glReady;
};

} // namespace Kalvex

// GLFW's framebuffer-size callback: only the viewport follows the window.
void frameBufferResizeCallback(GLFWwindow* window, int width, int height);
// GLFW's error callback: GLFW errors are not reported, only kept for a failed initialize's
// line.
void logError(int code, const char* description);
