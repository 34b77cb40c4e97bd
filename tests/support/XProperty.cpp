/*
 * Reads a window property through Xlib for the tests: readXProperty interns the name, fetches up
 * to maxItems items of the requested type from offset 0 without deleting the property, copies them
 * into byte or long storage by format and frees Xlib's buffer. readXIcon uses it to read
 * _NET_WM_ICON as 32-bit words.
 */
#include "tests/support/XProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

XProperty readXProperty(Display* display, unsigned long window, const char* name,
                        unsigned long type, long maxItems) {
    XProperty property;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A failed call, an absent property or a different actual type leaves format at 0 and both
    // vectors empty, but any returned buffer is still freed below.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, maxItems, False,
                           type, &actualType, &format, &count, &after, &data) == Success &&
        data != nullptr && actualType == type) {
        property.format = format;
        if (format == 8) {
            property.bytes.assign(data, data + count);
        } else if (format == 32) {
            const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
            property.longs.assign(items, items + count);
        }
    }
    if (data != nullptr) {
        XFree(data);
    }
    return property;
}

std::vector<std::uint32_t> readXIcon(Display* display, unsigned long window) {
    // The cap is 1048576 items; converting each unsigned long to uint32_t keeps its low 32 bits.
    XProperty icon = readXProperty(display, window, "_NET_WM_ICON", XA_CARDINAL, 1 << 20);
    return std::vector<std::uint32_t>(icon.longs.begin(), icon.longs.end());
}
