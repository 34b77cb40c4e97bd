#include "tests/support/PlayerProcess.h"

#include "tests/support/GlContext.h"
#include "tests/support/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

// Mesa unloads its driver when the program's GL context goes, and the leak checker of the
// sanitizer build can then no longer tell that the memory the driver keeps is the driver's.
// The child gets the driver loaded from its start, so that it stays (and the suppressions
// apply), as the GL tests keep it in their own process. The driver is the one this process
// loads for a context of its own.
std::string loadedGlDriver() {
    std::string driver;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const char* name = info->dlpi_name;
            if (name != nullptr && (std::strstr(name, "_dri.so") != nullptr ||
                                    std::strstr(name, "libgallium") != nullptr)) {
                *static_cast<std::string*>(found) = name;
            }
            return 0;
        },
        &driver);
    return driver;
}

std::vector<std::string> glDriverSettings() {
    static const std::vector<std::string> settings = [] {
        // A process that has a context of its own already has the driver; another makes
        // one for a moment.
        std::string driver = loadedGlDriver();
        if (driver.empty()) {
            GlContext context;
            if (context.open(16, 16)) {
                driver = loadedGlDriver();
                context.close();
            }
        }
        std::vector<std::string> made;
        if (!driver.empty()) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            made.push_back("LD_PRELOAD=" + driver);
            // The sanitizer's runtime must otherwise come first of all libraries.
            made.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                           (asan != nullptr && *asan != '\0' ? ":" : "") +
                           "verify_asan_link_order=0");
        }
        return made;
    }();
    return settings;
}

} // namespace

PlayerProcess::PlayerProcess() : screenReader(std::make_unique<ScreenReader>(":none")) {}

PlayerProcess::~PlayerProcess() {
    kill();
}

void PlayerProcess::setScreenSize(int width, int height) {
    screenWidth = width;
    screenHeight = height;
}

bool PlayerProcess::start(const std::vector<std::string>& arguments,
                          const std::string& workingDirectory,
                          const std::vector<std::string>& extraEnvironment) {
    if (child > 0 || arguments.empty()) {
        return false;
    }
    if (!screen.start(screenWidth, screenHeight)) {
        return false;
    }
    screenReader = std::make_unique<ScreenReader>(screen.display());
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    std::vector<std::string> settings = glDriverSettings();
    settings.push_back("DISPLAY=" + screen.display());
    settings.push_back("SDL_AUDIODRIVER=dummy");
    settings.insert(settings.end(), extraEnvironment.begin(), extraEnvironment.end());
    pid_t pid = startProcess(arguments, workingDirectory, environmentWith(settings), outPipe[1],
                             errPipe[1]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    child = pid;
    ended = false;
    status = -1;
    windowId = 0;
    outReader = std::thread(&PlayerProcess::collect, this, outPipe[0], &out);
    errReader = std::thread(&PlayerProcess::collect, this, errPipe[0], &err);
    return true;
}

void PlayerProcess::collect(int descriptor, std::string* sink) {
    char buffer[4096];
    while (true) {
        ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        std::lock_guard<std::mutex> lock(outputLock);
        sink->append(buffer, static_cast<size_t>(count));
    }
    close(descriptor);
}

bool PlayerProcess::running() {
    if (child <= 0 || ended) {
        return false;
    }
    int waitStatus = 0;
    pid_t result = waitpid(child, &waitStatus, WNOHANG);
    if (result == child) {
        ended = true;
        status = exitStatusOf(waitStatus);
        return false;
    }
    return result == 0;
}

int PlayerProcess::waitForExit(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        return -1;
    }
    // Its output is complete once both pipes have closed.
    if (outReader.joinable()) {
        outReader.join();
    }
    if (errReader.joinable()) {
        errReader.join();
    }
    return status;
}

void PlayerProcess::kill() {
    if (child > 0 && running()) {
        ::kill(child, SIGKILL);
        int waitStatus = 0;
        if (waitpid(child, &waitStatus, 0) == child) {
            ended = true;
            status = exitStatusOf(waitStatus);
        }
    }
    if (outReader.joinable()) {
        outReader.join();
    }
    if (errReader.joinable()) {
        errReader.join();
    }
}

std::string PlayerProcess::errorOutput() {
    std::lock_guard<std::mutex> lock(outputLock);
    return err;
}

std::string PlayerProcess::standardOutput() {
    std::lock_guard<std::mutex> lock(outputLock);
    return out;
}

unsigned long PlayerProcess::waitForWindow(const std::string& title, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    windowId = 0;
    while (windowId == 0 && running() && Clock::now() < deadline) {
        windowId = screenReader->findWindow(title, 0);
        if (windowId == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return windowId;
}

Picture PlayerProcess::picture() {
    return screenReader->read(windowId);
}

Picture PlayerProcess::waitForPicture(const std::function<bool(const Picture&)>& accept,
                                      int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Picture last;
    while (true) {
        last = picture();
        if ((!last.empty() && accept(last)) || Clock::now() >= deadline) {
            return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool PlayerProcess::xdotool(const std::vector<std::string>& arguments) {
    return runXdotool(arguments, screen.display());
}

bool PlayerProcess::runXdotool(const std::vector<std::string>& arguments,
                               const std::string& display) {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment =
        display.empty() ? environmentWith({}) : environmentWith({"DISPLAY=" + display});
    int nullOutput = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = startProcess(command, "", environment, nullOutput, nullOutput);
    if (nullOutput >= 0) {
        close(nullOutput);
    }
    if (pid < 0) {
        return false;
    }
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    return exitStatusOf(waitStatus) == 0;
}

// Sent to the window itself rather than through the focus, which belongs to the screen.
// The press and the release go as two calls: a key that ends the program (Esc) may take
// the window with it before the release is sent, and xdotool then fails on the release
// although the key was delivered. A release that fails counts only when the X server says
// that the window has gone; a press that fails is never delivered.
bool PlayerProcess::key(const std::string& keys) {
    if (!keyDown(keys)) {
        return false;
    }
    return keyUp(keys) || windowGone();
}

bool PlayerProcess::windowGone() {
    return screenReader->connected() && !screenReader->exists(windowId);
}

bool PlayerProcess::keyDown(const std::string& keys) {
    return windowId != 0 && xdotool({"keydown", "--window", std::to_string(windowId), keys});
}

bool PlayerProcess::keyUp(const std::string& keys) {
    return windowId != 0 && xdotool({"keyup", "--window", std::to_string(windowId), keys});
}

bool PlayerProcess::moveMouse(int x, int y) {
    return windowId != 0 && xdotool({"mousemove", "--window", std::to_string(windowId),
                                     std::to_string(x), std::to_string(y)});
}

bool PlayerProcess::mouseDown(int button) {
    return windowId != 0 &&
           xdotool({"mousedown", "--window", std::to_string(windowId), std::to_string(button)});
}

bool PlayerProcess::mouseUp(int button) {
    return windowId != 0 &&
           xdotool({"mouseup", "--window", std::to_string(windowId), std::to_string(button)});
}

bool PlayerProcess::requestClose() {
    return screenReader->requestClose(windowId);
}
