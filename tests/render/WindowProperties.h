#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

// What the X server holds for a GLFW window, read back from its properties.

// WM_NAME.
std::string windowTitle(GLFWwindow* window);
// _NET_WM_ICON: width, height, then one 0xAARRGGBB a pixel, top row first; empty when the
// window has no icon.
std::vector<std::uint32_t> windowIcon(GLFWwindow* window);
