#pragma once

#include "tests/support/Picture.h"
#include "tests/support/ScreenReader.h"
#include "tests/support/VirtualScreen.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs the mirelka binary (or any program with a window) as a user would, and watches it
// only from outside: its window through the X server, its standard error, its exit status
// and the files it leaves. Input goes through xdotool, as from a keyboard and a mouse.
//
// Each process gets an X server of its own (VirtualScreen, 1280 by 1024 unless
// setScreenSize says otherwise), so that tests running at once under one ctest neither
// cover each other's windows nor take each other's keys.
//
//     PlayerProcess player;
//     player.start({MIRELKA_BINARY}, demoFolder);            // SDL_AUDIODRIVER=dummy
//     unsigned long window = player.waitForWindow("group - name");
//     Picture frame = player.waitForPicture([](const Picture& p) { ... });
//     player.key("Escape");
//     int status = player.waitForExit();
//
// Every wait has a timeout; a player still running when the object goes is killed with
// SIGKILL, so that no test waits on a player that hangs.
class PlayerProcess {
public:
    PlayerProcess();
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    // Before start: the size of the process's X screen.
    void setScreenSize(int width, int height);
    // Starts the X server, then arguments[0] with the rest as its arguments, in
    // workingDirectory, with DISPLAY set to that server, SDL_AUDIODRIVER=dummy, the GL
    // driver preloaded (LD_PRELOAD, so that leak suppressions apply to it in the sanitizer
    // build) and then the extra NAME=VALUE entries (which may override them). False when
    // either cannot start.
    bool start(const std::vector<std::string>& arguments, const std::string& workingDirectory,
               const std::vector<std::string>& extraEnvironment = {});

    pid_t pid() const { return child; }
    // Whether the process has not ended yet.
    bool running();
    // The exit status once it has ended (128 + signal when a signal ended it); -1 when it
    // is still running after timeoutMs.
    int waitForExit(int timeoutMs = 20000);
    // Ends it with SIGKILL if it still runs and collects it.
    void kill();

    // What it wrote so far.
    std::string errorOutput();
    std::string standardOutput();

    // Waits for the viewable window of that title; its id, or 0 when none came (or the
    // process ended first). Remembered as the window the calls below act on.
    unsigned long waitForWindow(const std::string& title, int timeoutMs = 20000);
    unsigned long window() const { return windowId; }
    // The process's X server, and a reader connected to it (valid once started).
    const std::string& display() const { return screen.display(); }
    ScreenReader& reader() { return *screenReader; }

    // The window's pixels now; empty when it is gone.
    Picture picture();
    // Reads the window until accept says yes; the last picture read, which is empty or
    // failed accept when the timeout came first.
    Picture waitForPicture(const std::function<bool(const Picture&)>& accept,
                           int timeoutMs = 10000);

    // xdotool key names ("Escape", "1", "shift+w"), pressed and released; sent to the
    // window. True when the press reached the window and so did the release, or the window
    // was gone by then, as after a key that ends the program.
    bool key(const std::string& keys);
    bool keyDown(const std::string& keys);
    bool keyUp(const std::string& keys);
    // Moves the pointer to (x, y) of the window; buttons 1 (left) to 3 (right).
    bool moveMouse(int x, int y);
    bool mouseDown(int button);
    bool mouseUp(int button);
    // Asks the window to close as a window manager's close button does.
    bool requestClose();

    // Runs xdotool with these arguments on the process's X server; true when it exits
    // with 0.
    bool xdotool(const std::vector<std::string>& arguments);
    // The same on the X server of DISPLAY (or the one given).
    static bool runXdotool(const std::vector<std::string>& arguments,
                           const std::string& display = "");

private:
    void collect(int descriptor, std::string* sink);
    // Whether the X server no longer has the window.
    bool windowGone();

    pid_t child = -1;
    int status = -1;
    bool ended = false;
    unsigned long windowId = 0;
    int screenWidth = 1280;
    int screenHeight = 1024;
    VirtualScreen screen;
    std::unique_ptr<ScreenReader> screenReader;
    std::mutex outputLock;
    std::string out;
    std::string err;
    std::thread outReader;
    std::thread errReader;
};
