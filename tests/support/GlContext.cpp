/*
 * Opens a hidden GLFW window with an OpenGL core context, loads the GL entry points through GLEW,
 * and reads back the pixels drawn into it. open keeps a fixed order: glfwInit (retried while the
 * window system is busy), the window hints, the window, making the context current, pinning the
 * driver, then glewInit. GlTest shares one static context across the tests of a suite: it opens
 * the context when no window exists, asserts on it before each test, and closes it after the
 * suite.
 */
#include "tests/support/GlContext.h"

#include "tests/support/WindowSystemRetry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

void keepGlDriverLoaded() {
    // The callback returns 0 so that the walk goes on through every loaded object, not just the
    // first match.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name != nullptr && (std::strstr(name, "_dri.so") != nullptr ||
                                    std::strstr(name, "libgallium") != nullptr)) {
                // Only raises the flag of a library already loaded; the handle is kept.
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

// A single static shared by all GlTest suites; close sets window to null, so the next suite's
// SetUpTestSuite opens it again.
GlContext GlTest::context;

bool GlContext::open(int requestedWidth, int requestedHeight, int majorVersion, int minorVersion) {
    // Set before glfwInit so that failures during initialisation are printed too.
    glfwSetErrorCallback([](int code, const char* description) {
        std::fprintf(stderr, "GLFW error 0x%x: %s\n", code, description);
    });
    // glfwInit fails only for the window system.
    if (!startDespiteBusyWindowSystem([] { return glfwInit() == GLFW_TRUE; },
                                      [] { return true; })) {
        std::fprintf(stderr, "GLFW cannot start: is there an X display (DISPLAY=%s)?\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return false;
    }
    // Starts from GLFW's defaults, so only the hints below differ.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, majorVersion);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minorVersion);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window = glfwCreateWindow(requestedWidth, requestedHeight, "test", nullptr, nullptr);
    if (window == nullptr) {
        // glfwInit succeeded, so GLFW is torn down again and a later open starts from scratch.
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(window);
    // Runs after the context is current, by when the driver library is loaded.
    keepGlDriverLoaded();
    // Lets GLEW look up entry points that a core profile does not list as extensions.
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        close();
        return false;
    }
    width = requestedWidth;
    height = requestedHeight;
    glViewport(0, 0, width, height);
    return true;
}

void GlContext::close() {
    if (window != nullptr) {
        glfwDestroyWindow(window);
        window = nullptr;
    }
    // Also runs with no window, so close after a failed open still ends GLFW.
    glfwTerminate();
}

std::vector<std::uint8_t> GlContext::readPixels(int x, int y, int w, int h) const {
    // Four bytes a pixel, multiplied in size_t: 320 by 240 gives 307200 bytes.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    // Rows packed with no padding, so the buffer size above is exact.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void GlTest::SetUpTestSuite() {
    if (context.window == nullptr) {
        // The result is not checked here; SetUp asserts on the window instead.
        context.open(WIDTH, HEIGHT);
    }
}

void GlTest::TearDownTestSuite() {
    context.close();
}

void GlTest::SetUp() {
    ASSERT_NE(context.window, nullptr) << "no OpenGL core context (run under xvfb-run)";
    // Made current again for each test, so a test always finds the shared context current.
    glfwMakeContextCurrent(context.window);
}
