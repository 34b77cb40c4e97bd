#include "tests/render/WindowProperties.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

std::string windowTitle(GLFWwindow* window) {
    char* name = nullptr;
    if (XFetchName(glfwGetX11Display(), glfwGetX11Window(window), &name) == 0 || name == nullptr) {
        return "(no title)";
    }
    std::string title = name;
    XFree(name);
    return title;
}

std::vector<std::uint32_t> windowIcon(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint32_t> values;
    if (XGetWindowProperty(display, glfwGetX11Window(window), icon, 0, 1 << 20, False, XA_CARDINAL,
                           &type, &format, &count, &remaining, &data) != Success) {
        return values;
    }
    // Format 32 comes as one long a value.
    if (data != nullptr && format == 32) {
        const unsigned long* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}
