/*
 * Talks to an X server through Xlib to find windows by title, report their place, size and title,
 * read their pixels into RGB pictures and ask them to close. One display connection is opened in
 * the constructor and closed in the destructor, and each method returns an empty or failed result
 * when there is none. Lookups and reads sync with the server first. X errors are ignored, so a
 * window that vanishes mid-read turns into a failed call.
 */
#include "tests/support/ScreenReader.h"

#include "tests/support/XProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// A window that goes away while it is read must not end the test process, which is what
// Xlib's default handler does.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

std::string windowTitle(Display* display, Window window) {
    // _NET_WM_NAME in UTF-8 comes first; the older WM_NAME from XFetchName is used only when that
    // is empty.
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XProperty netName = readXProperty(display, window, "_NET_WM_NAME", utf8, 1024);
    std::string title(netName.bytes.begin(), netName.bytes.end());
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

Window findByTitle(Display* display, Window parent, const std::string& title) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) {
        return 0;
    }
    Window found = 0;
    // Direct children are checked before any deeper level, so a match here wins. Only viewable
    // windows count, so an unmapped window with the same title is skipped.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && windowTitle(display, children[i]) == title) {
            found = children[i];
        }
    }
    // A window manager, where there is one, puts the window inside a frame of its own.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        // The search goes depth first and stops at the first match, taking children in
        // XQueryTree's stacking order, bottom first.
        found = findByTitle(display, children[i], title);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

int shiftOf(unsigned long mask) {
    int shift = 0;
    // Counts the trailing zero bits, so a red mask of 0xff0000 gives 16; a zero mask gives 0.
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

ScreenReader::ScreenReader(const std::string& displayName) {
    // The handler is set for the whole process, not just this connection.
    XSetErrorHandler(ignoreError);
    display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
}

ScreenReader::~ScreenReader() {
    if (display != nullptr) {
        XCloseDisplay(display);
    }
}

int ScreenReader::screenWidth() const {
    return display != nullptr ? DisplayWidth(display, DefaultScreen(display)) : 0;
}

int ScreenReader::screenHeight() const {
    return display != nullptr ? DisplayHeight(display, DefaultScreen(display)) : 0;
}

unsigned long ScreenReader::findWindow(const std::string& title, int timeoutMs) {
    if (display == nullptr) {
        return 0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        XSync(display, False);
        Window found = findByTitle(display, DefaultRootWindow(display), title);
        // One search is always made, so a timeout of 0 checks once; otherwise it retries every 20
        // ms until the deadline.
        if (found != 0 || std::chrono::steady_clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ScreenReader::exists(unsigned long window) {
    Geometry ignored;
    return geometry(window, ignored);
}

bool ScreenReader::geometry(unsigned long window, Geometry& geometry) {
    if (display == nullptr || window == 0) {
        return false;
    }
    XSync(display, False);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        return false;
    }
    Window child = 0;
    int x = 0;
    int y = 0;
    // Translating the window's origin to the root gives its position on the screen, including any
    // frame offset a window manager adds.
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
        return false;
    }
    geometry.x = x;
    geometry.y = y;
    geometry.width = attributes.width;
    geometry.height = attributes.height;
    geometry.viewable = attributes.map_state == IsViewable;
    return true;
}

std::string ScreenReader::title(unsigned long window) {
    return display != nullptr ? windowTitle(display, window) : "";
}

bool ScreenReader::iconSize(unsigned long window, int& width, int& height) {
    if (display == nullptr || window == 0) {
        return false;
    }
    XProperty size = readXProperty(display, window, "_NET_WM_ICON", XA_CARDINAL, 2);
    if (size.longs.size() != 2) {
        return false;
    }
    width = static_cast<int>(size.longs[0]);
    height = static_cast<int>(size.longs[1]);
    return true;
}

Picture ScreenReader::read(unsigned long window) {
    Geometry where;
    // An unmapped window is not read and gives an empty picture.
    if (!geometry(window, where) || !where.viewable) {
        return Picture();
    }
    return readDrawable(window, where.width, where.height);
}

Picture ScreenReader::readScreen() {
    if (display == nullptr) {
        return Picture();
    }
    return readDrawable(DefaultRootWindow(display), screenWidth(), screenHeight());
}

Picture ScreenReader::readDrawable(unsigned long drawable, int width, int height) {
    Picture picture;
    XImage* image = XGetImage(display, drawable, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return picture;
    }
    const int shifts[3] = {shiftOf(image->red_mask), shiftOf(image->green_mask),
                           shiftOf(image->blue_mask)};
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    picture.width = width;
    picture.height = height;
    // Rows run top to bottom, three bytes per pixel in red, green, blue order.
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            std::uint8_t* to = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // Each channel is scaled to 0–255 from its mask's width. A 5-bit red mask 0xf800
                // shifts by 11 with a top of 31, so a value of 16 becomes 16*255/31 = 131; an
                // 8-bit channel is taken as it is.
                unsigned long top = masks[c] >> shifts[c];
                unsigned long value = (pixel & masks[c]) >> shifts[c];
                to[c] = static_cast<std::uint8_t>(top == 255 ? value : value * 255 / top);
            }
        }
    }
    XDestroyImage(image);
    return picture;
}

bool ScreenReader::requestClose(unsigned long window) {
    if (display == nullptr || window == 0) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // This is the message a window manager sends for the close button, WM_PROTOCOLS carrying
    // WM_DELETE_WINDOW, so the client handles it as a close request.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // XSync pushes the event to the server before returning; true means only that it was sent, not
    // that the window closed.
    XSync(display, False);
    return sent;
}
