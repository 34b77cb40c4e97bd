#pragma once

#include <cstdint>
#include <vector>

// Reads window properties through an X connection that the caller holds: a screen reader's
// own, or a GLFW window's. Window ids and atoms are X ids.

struct XProperty {
    int format = 0;                   // 0 when the window has no such property of that type
    std::vector<unsigned char> bytes; // its items when format is 8
    std::vector<unsigned long> longs; // when format is 32: Xlib hands them over as longs
};

// At most maxItems items of the window's property of that name and type.
XProperty readXProperty(struct _XDisplay* display, unsigned long window, const char* name,
                        unsigned long type, long maxItems);

// _NET_WM_ICON: width, height, then one 0xAARRGGBB a pixel, top row first; empty when the
// window has no icon.
std::vector<std::uint32_t> readXIcon(struct _XDisplay* display, unsigned long window);
