#include "tests/support/VirtualScreen.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

VirtualScreen::~VirtualScreen() {
    stop();
}

bool VirtualScreen::start(int width, int height, int timeoutMs) {
    stop();
    int ready[2];
    if (pipe(ready) != 0) {
        return false;
    }
    // The server gets the pipe as its descriptor 3, and nothing else of the test's own.
    const std::string descriptor = "3";
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", descriptor, "-screen", "0",
                                          size,   "-nolisten",  "tcp",      "-noreset"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        dup2(ready[1], 3);
        close_range(4, ~0U, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        return false;
    }
    server = pid;
    // Xvfb writes the number of the display it took once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd entry{ready[0], POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        char c;
        if (read(ready[0], &c, 1) != 1) {
            break;
        }
        number += c;
    }
    close(ready[0]);
    if (number.empty() || number.back() != '\n') {
        stop();
        return false;
    }
    number.pop_back();
    name = ":" + number;
    return true;
}

void VirtualScreen::stop() {
    if (server > 0) {
        kill(server, SIGTERM);
        int status = 0;
        while (waitpid(server, &status, 0) < 0 && errno == EINTR) {
        }
        server = -1;
    }
    name.clear();
}
