/*
 * Runs a private Xvfb as a child process. start() forks it, learns the display number it chose
 * through a pipe, and keeps its pid and name. stop() ends and reaps it, and the destructor calls
 * stop(). start() stops any earlier server first, so one object holds at most one.
 */
#include "tests/support/VirtualScreen.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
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
    // argv is built before fork, so the child only redirects descriptors and calls exec.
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
        // The pipe's write end becomes descriptor 3, as -displayfd names, and close_range closes
        // every descriptor from 4 up so that the server inherits no other of the test's files.
        dup2(ready[1], 3);
        close_range(4, ~0U, 0);
        execvp(argv[0], argv.data());
        // Reached only when exec fails; the parent then sees end of file on the pipe.
        _exit(127);
    }
    // The parent drops its write end so that, if the server exits, read returns 0 instead of
    // waiting out the deadline.
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        return false;
    }
    server = pid;
    // Xvfb writes the number of the display it took once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads one byte at a time until the newline that ends the number, with poll bounded by the
    // time left; an interrupted poll is retried.
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            break;
        }
        pollfd entry{ready[0], POLLIN, 0};
        int polled = poll(&entry, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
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
        // A server that never reported its number is killed and reaped.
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
        // A server that does not go within a few seconds is killed, so no test hangs on it.
        int status = 0;
        bool gone = false;
        // 300 checks 10 ms apart give the server about 3 s to exit after SIGTERM; the blocking
        // waitpid after SIGKILL reaps it so that no zombie stays.
        for (int i = 0; i < 300 && !gone; ++i) {
            gone = waitpid(server, &status, WNOHANG) == server;
            if (!gone) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!gone) {
            kill(server, SIGKILL);
            while (waitpid(server, &status, 0) < 0 && errno == EINTR) {
            }
        }
        server = -1;
    }
    name.clear();
}
