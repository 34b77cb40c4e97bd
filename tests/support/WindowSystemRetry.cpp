/*
 * Retries start after a growing pause, 100 ms times the attempt number (at most 4.5 s in all); the
 * last failure returns without asking refusedByWindowSystem.
 */
#include "tests/support/WindowSystemRetry.h"

#include <chrono>
#include <thread>

bool startDespiteBusyWindowSystem(const std::function<bool()>& start,
                                  const std::function<bool()>& refusedByWindowSystem) {
    const int attempts = 10;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (start()) {
            return true;
        }
        if (attempt == attempts || !refusedByWindowSystem()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
    return false;
}
