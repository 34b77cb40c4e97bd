/*
 * Runs the player's window and GL context through GLFW and GLEW, and orders the two render passes.
 * initialize starts everything, or leaves a one-line reason when it fails. The register calls hand
 * the log, input callbacks, textures, synchronizer and camera on to the passes. buildPasses then
 * builds both passes, drawPasses renders each frame into the offscreen target and from it to the
 * window, and cleanUp releases everything. GLFW's error callback only stores GLFW's latest words
 * in a file-level string, which initialize appends to its failure line.
 */
#include "render/Graphics.h"

#include "core/Helpers.h"
#include "render/Logger.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

namespace {

// GLFW's words for its latest error, kept so that a failed start can pass them on.
std::string lastWindowSystemError;

// ": " and what GLFW said since initialize began, or nothing when it said nothing.
std::string windowSystemWords() {
    if (lastWindowSystemError.empty()) {
        return "";
    }
    return ": " + lastWindowSystemError;
}

} // namespace

namespace Kalvex {

Graphics::Graphics() : window(nullptr), maximized(false), logger(nullptr), glReady(false) {}

Graphics::~Graphics() {}

bool Graphics::initialize(Configuration::Shaders shaders, Configuration::Screen screen,
                          Configuration::Demo demo) {
    // Both strings are cleared so that a repeated initialize reports only what went wrong this
    // time. The error callback is set before glfwInit so that errors from glfwInit itself are
    // caught.
    reason.clear();
    lastWindowSystemError.clear();
    sources = shaders;
    screenSize = screen;
    glfwSetErrorCallback(logError);
    if (glfwInit() == GLFW_FALSE) {
        reason = "the window system (GLFW) could not start" + windowSystemWords();
        return false;
    }
    // The configured version with the core profile; a driver that cannot give it makes
    // glfwCreateWindow return null.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, shaders.majorVersion);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, shaders.minorVersion);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    if (demo.release) {
        // A full-screen window that loses the focus stays on screen.
        glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    }
    const std::string title = demo.group + " - " + demo.name;
    // A monitor makes the window full screen on it at the configured size; null gives an ordinary
    // window.
    GLFWmonitor* monitor = demo.release ? glfwGetPrimaryMonitor() : nullptr;
    window = glfwCreateWindow(screen.width, screen.height, title.c_str(), monitor, nullptr);
    framebuffer.setScreenSize(screen.width, screen.height);
    shader.setScreenSize(screen.width, screen.height);
    if (window == nullptr) {
        reason = "the window could not be opened with an OpenGL " +
                 std::to_string(shaders.majorVersion) + "." + std::to_string(shaders.minorVersion) +
                 " core context" + windowSystemWords();
        glfwTerminate();
        return false;
    }

    // An icon larger than the window system takes ends the program with an X error, so its
    // size is read from the header before it is decoded; such an icon is not set.
    constexpr std::uint32_t MAX_ICON_SIDE = 1024;
    std::vector<unsigned char> iconFile;
    lodepng::load_file(iconFile, demo.icon);
    std::uint32_t headerWidth = 0;
    std::uint32_t headerHeight = 0;
    std::vector<unsigned char> pixels;
    unsigned iconWidth = 0;
    unsigned iconHeight = 0;
    // The conditions run in order. An unreadable header, or a side over 1024 such as 2048×16,
    // stops the check before decoding, so the window is simply left without an icon.
    if (Textures::pngSize(iconFile, headerWidth, headerHeight) && headerWidth <= MAX_ICON_SIDE &&
        headerHeight <= MAX_ICON_SIDE &&
        lodepng::decode(pixels, iconWidth, iconHeight, iconFile, LCT_RGBA, 8) == 0) {
        // RGBA at 8 bits gives four bytes per pixel, the layout GLFWimage expects.
        GLFWimage icon = {static_cast<int>(iconWidth), static_cast<int>(iconHeight), pixels.data()};
        glfwSetWindowIcon(window, 1, &icon);
    }
    if (demo.release) {
        // A disabled cursor is hidden and locked to the window, so mouse movement still arrives as
        // motion.
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    }
    // GLEW loads its entry points through the current context, so the context must be current
    // before glewInit. The swap interval of 1 makes each swap wait for one vertical blank.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    const GLenum loaded = glewInit();
    if (loaded != GLEW_OK) {
        reason = std::string("the OpenGL entry points could not be loaded: ") +
                 reinterpret_cast<const char*>(glewGetErrorString(loaded));
        // glReady stays false, so cleanUp destroys the window and GLFW but makes no GL call.
        return false;
    }
    glReady = true;
    // The viewport starts at the configured size; after that, the callback makes it follow the
    // window.
    glViewport(0, 0, screen.width, screen.height);
    glfwSetFramebufferSizeCallback(window, frameBufferResizeCallback);
    return true;
}

void Graphics::registerLogger(Logger* newLogger) {
    logger = newLogger;
    shader.registerLogger(newLogger);
    framebuffer.registerLogger(newLogger);
}

void Graphics::registerKeyboardCallback(void (*callback)(GLFWwindow*, int, int, int, int)) {
    glfwSetKeyCallback(window, callback);
}

void Graphics::registerMouseMoveCallback(void (*callback)(GLFWwindow*, double, double)) {
    glfwSetCursorPosCallback(window, callback);
}

void Graphics::registerMouseButtonsCallback(void (*callback)(GLFWwindow*, int, int, int)) {
    glfwSetMouseButtonCallback(window, callback);
}

void Graphics::registerTextures(std::vector<Textures::Texture>* textures) {
    shader.registerTextures(textures);
}

void Graphics::registerSynchronizer(Synchronizer* synchronizer) {
    shader.registerSynchronizer(synchronizer);
    framebuffer.registerSynchronizer(synchronizer);
}

void Graphics::registerCamera(Camera* camera) {
    shader.registerCamera(camera);
}

void Graphics::buildProgram(Shader& pass, const std::string& vertexPath,
                            const std::string& fragmentPath) {
    // The pass then reports the empty source; this line says which file it was.
    auto read = [this](const std::string& path) {
        std::string text;
        if (!readTextFile(path, text)) {
            // The text is cleared so that a failed read always hands on an empty source, whatever
            // was read before the failure.
            text.clear();
            if (logger != nullptr) {
                logger->write(Logger::ERROR, "cannot read shader file: " + path);
            }
        }
        return text;
    };
    const std::string vertex = read(vertexPath);
    const std::string fragment = read(fragmentPath);
    pass.initShaders(vertex, fragment);
}

void Graphics::buildPasses() {
    // The order matters. Each program is built before its uniforms are looked up, and the
    // offscreen target of the configured size comes last.
    buildProgram(shader, sources.vertex, sources.fragment);
    shader.addUniforms();
    shader.initFrameBuffer();
    buildProgram(framebuffer, sources.vertexPost, sources.fragmentPost);
    framebuffer.addUniformsPost();
    framebuffer.generateFBO(static_cast<unsigned int>(screenSize.width),
                            static_cast<unsigned int>(screenSize.height));
}

void Graphics::rebuildPasses() {
    buildProgram(shader, sources.vertex, sources.fragment);
    // Locations are not looked up here; the header says each pass does that itself after a build
    // that links.
    buildProgram(framebuffer, sources.vertexPost, sources.fragmentPost);
}

void Graphics::drawPasses(double time) {
    // The offscreen target takes the main pass, then the window is bound again for the post pass
    // that reads the target.
    framebuffer.bind();
    shader.render(time);
    framebuffer.unBind();
    framebuffer.drawFBO();
}

void Graphics::swapBuffers() {
    glfwSwapBuffers(window);
    // Events are handled after the swap, so input from this frame affects the next one.
    glfwPollEvents();
}

void Graphics::requestFullscreen() {
    if (maximized) {
        glfwRestoreWindow(window);
    } else {
        glfwMaximizeWindow(window);
    }
    // The flag records only what this method asked for last, not the window's actual state.
    maximized = !maximized;
}

void Graphics::initStop() {
    glfwSetWindowShouldClose(window, GLFW_TRUE);
}

bool Graphics::shouldStop() {
    return glfwWindowShouldClose(window) != 0;
}

std::string Graphics::contextString(ContextString which) {
    const GLubyte* text = glGetString(static_cast<GLenum>(which));
    // glGetString gives null for an unknown name or on a GL error, and that null becomes an empty
    // string.
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

void Graphics::cleanUp() {
    // Without loaded entry points there are no GL objects, and no functions to release them.
    if (glReady) {
        // The post target's objects go first, then both programs; all of this needs the context
        // that is still current.
        framebuffer.cleanFramebuffer();
        shader.cleanUp();
        framebuffer.cleanUp();
        glReady = false;
    }
    if (window != nullptr) {
        glfwDestroyWindow(window);
        window = nullptr;
    }
    // glfwTerminate is also called after a failed initialize, so every start is ended here.
    glfwTerminate();
}

} // namespace Kalvex

void frameBufferResizeCallback(GLFWwindow*, int width, int height) {
    // Only the viewport changes; the offscreen target keeps its configured size, so the post pass
    // stretches it over the window.
    glViewport(0, 0, width, height);
}

void logError(int, const char* description) {
    // A null description is kept as empty, so windowSystemWords then adds nothing.
    lastWindowSystemError = description != nullptr ? description : "";
    // The reason is one line.
    for (char& c : lastWindowSystemError) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
}
