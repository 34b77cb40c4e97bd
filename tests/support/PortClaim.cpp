/*
 * Takes an exclusive flock on a shared lock file once per process. The first claim opens the file
 * and waits up to five minutes for the lock, nested claims only count themselves, and the last
 * claim to go closes the descriptor, which lets the lock go.
 */
#include "tests/support/PortClaim.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex claimLock;
int holders = 0;
int descriptor = -1;

} // namespace

PortClaim::PortClaim() {
    std::lock_guard<std::mutex> lock(claimLock);
    if (holders++ > 0) {
        return;
    }
    descriptor = open("/tmp/mirelka-port1338.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return;
    }
    // Generous: another run holds the port only for the test that is using it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // Non-blocking, so the deadline is checked every 20 ms; any error but EWOULDBLOCK or EINTR
    // gives up at once and leaves held() false.
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() > deadline) {
            close(descriptor);
            descriptor = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PortClaim::~PortClaim() {
    std::lock_guard<std::mutex> lock(claimLock);
    if (--holders == 0 && descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

bool PortClaim::held() const {
    std::lock_guard<std::mutex> lock(claimLock);
    return descriptor >= 0;
}
