#include "tests/support/EditorHosts.h"

#include "tests/support/EditorMessages.h"
#include "tests/support/EditorPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in fixedPort() {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(FIXED_EDITOR_PORT);
    inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    return where;
}

// A listener on the fixed port with that backlog, or -1.
int listenOnFixedPort(int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in where = fixedPort();
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FixedPortEditor::FixedPortEditor() {
    if (!claim.held()) {
        return;
    }
    listener = listenOnFixedPort(16);
    if (listener >= 0) {
        thread = std::thread([this] { serve(); });
    }
}

FixedPortEditor::~FixedPortEditor() {
    stopping = true;
    if (thread.joinable()) {
        thread.join();
    }
    for (int fd : connections) {
        close(fd);
    }
    if (listener >= 0) {
        close(listener);
    }
    EXPECT_EQ(wrongGreetings.load(), 0);
}

std::string FixedPortEditor::receive(size_t size) {
    return receiveFrom(latest(), size, 2000);
}

bool FixedPortEditor::quiet() {
    return receiveFrom(latest(), 1, 100).empty();
}

void FixedPortEditor::send(const std::string& bytes) {
    ASSERT_EQ(::send(latest(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

void FixedPortEditor::dropConnection() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!connections.empty()) {
        close(connections.back());
        connections.pop_back();
    }
}

int FixedPortEditor::latest() {
    std::lock_guard<std::mutex> lock(mutex);
    return connections.empty() ? -1 : connections.back();
}

void FixedPortEditor::serve() {
    while (!stopping) {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) {
            continue;
        }
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        // Scripted messages go out at once instead of waiting for acknowledgements.
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (receiveFrom(fd, 19, 2000) != editor::greeting()) {
            ++wrongGreetings;
            close(fd);
            continue;
        }
        // Counted before the client can return from its attempt.
        ++greeted;
        if (mode == ANSWER) {
            std::lock_guard<std::mutex> lock(mutex);
            connections.push_back(fd);
            ::send(fd, "hello, demo!", 12, MSG_NOSIGNAL);
        } else {
            close(fd);
        }
    }
}

DeafHost::DeafHost(Kind kind) : kind(kind) {
    if (!claim.held()) {
        return;
    }
    listener = listenOnFixedPort(kind == FULL_BACKLOG ? 0 : 16);
    if (listener >= 0 && kind == FULL_BACKLOG) {
        fill();
    }
}

DeafHost::~DeafHost() {
    for (int fd : held) {
        close(fd);
    }
    if (listener >= 0) {
        close(listener);
    }
}

int DeafHost::accepted() {
    pollfd ready{listener, POLLIN, 0};
    while (kind == SILENT && poll(&ready, 1, 0) > 0) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            break;
        }
        held.push_back(fd);
    }
    return kind == SILENT ? static_cast<int>(held.size()) : 0;
}

bool DeafHost::closedByPlayer(size_t index) {
    char buffer[64];
    ssize_t got;
    while ((got = recv(held.at(index), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    return got == 0;
}

void DeafHost::fill() {
    for (int i = 0; i < 64 && !full; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const sockaddr_in where = fixedPort();
        connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
        pollfd done{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (poll(&done, 1, 300) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
            error == 0) {
            held.push_back(fd);
        } else {
            close(fd);
            full = true;
        }
    }
}
