#pragma once

#include "tests/support/Picture.h"

#include <string>

// Looks at windows from outside, through an X server (DISPLAY's, or one given), as a user sees
// them: finds a top-level window by its title, tells its place and size, reads its pixels
// (XGetImage) and asks it to close as a window manager's close button does
// (WM_DELETE_WINDOW). Window ids are X window ids, the same that xdotool takes.
//
// Under Xvfb there is no window manager and no compositor: what a window shows is what
// the X server holds for it, and the readings are exact.
class ScreenReader {
public:
    struct Geometry {
        int x = 0; // from the screen's top-left corner
        int y = 0;
        int width = 0;
        int height = 0;
        bool viewable = false;
    };

    // The display name (":N"); empty for DISPLAY's.
    explicit ScreenReader(const std::string& displayName = "");
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // False when no X display could be opened.
    bool connected() const { return display != nullptr; }
    int screenWidth() const;
    int screenHeight() const;

    // The id of a viewable window whose title is exactly title, waiting up to timeoutMs for
    // one to appear; 0 when none does.
    unsigned long findWindow(const std::string& title, int timeoutMs = 0);
    // Whether the window still exists.
    bool exists(unsigned long window);
    // False when the window is gone.
    bool geometry(unsigned long window, Geometry& geometry);
    std::string title(unsigned long window);
    // The size of the window's first icon (_NET_WM_ICON); false when it has none.
    bool iconSize(unsigned long window, int& width, int& height);

    // The window's pixels, rows from the top; empty when the window is gone or not viewable.
    Picture read(unsigned long window);
    // The whole screen.
    Picture readScreen();

    // Sends WM_DELETE_WINDOW, as a window manager does when its close button is clicked.
    bool requestClose(unsigned long window);

private:
    Picture readDrawable(unsigned long drawable, int width, int height);

    struct _XDisplay* display = nullptr;
};
