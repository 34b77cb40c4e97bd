#pragma once

#include <sys/types.h>

#include <string>

// An X server of its own (Xvfb) for one test: its windows overlap no other test's, its
// focus and pointer are its own, and what it shows can be read back exactly.
class VirtualScreen {
public:
    VirtualScreen() = default;
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // Starts Xvfb with one screen of that size at 24 bits; false when it does not come up
    // within timeoutMs.
    bool start(int width = 1280, int height = 1024, int timeoutMs = 10000);
    void stop();

    // ":N", for DISPLAY; empty until started.
    const std::string& display() const { return name; }

private:
    pid_t server = -1;
    std::string name;
};
