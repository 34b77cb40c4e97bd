#pragma once

#include <chrono>
#include <thread>

// Polls until the condition holds, for ten seconds at most; false when it never did. A
// condition that costs something to check (a screenshot, a file read) asks for a longer pause.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}
