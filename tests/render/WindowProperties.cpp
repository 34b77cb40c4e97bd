/*
 * Reads back from the X server the title and icon of a GLFW window, through the X11 display and
 * window handle that GLFW exposes.
 */
#include "tests/render/WindowProperties.h"

#include "tests/support/XProperty.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>

std::string windowTitle(GLFWwindow* window) {
    char* name = nullptr;
    if (XFetchName(glfwGetX11Display(), glfwGetX11Window(window), &name) == 0 || name == nullptr) {
        return "(no title)";
    }
    std::string title = name;
    // XFetchName hands back memory that Xlib allocated, so it is freed once the title has been
    // copied.
    XFree(name);
    return title;
}

std::vector<std::uint32_t> windowIcon(GLFWwindow* window) {
    return readXIcon(glfwGetX11Display(), glfwGetX11Window(window));
}
