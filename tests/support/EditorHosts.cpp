/*
 * Runs the editor hosts that tests point the player at. FixedPortEditor accepts connections on a
 * background thread and keeps the answered ones under a mutex, for the test thread to script.
 * DeafHost is driven entirely from the test thread. Both bind through listenOn, and on the fixed
 * port they do so only once their PortClaim is held. Greetings are read with receiveFrom and
 * compared with the 19-byte editor::greeting.
 */
#include "tests/support/EditorHosts.h"

#include "tests/support/EditorMessages.h"
#include "tests/support/EditorPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(unsigned short port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
    return where;
}

// A listener on that port (a free one for 0) with that backlog, or -1; the port bound.
int listenOn(unsigned short& port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    const int yes = 1;
    // SO_REUSEADDR lets the fixed port be bound again right after an earlier listener closed,
    // while its old connections still linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where = loopback(port);
    socklen_t length = sizeof where;
    // Any failing step closes the socket so the descriptor does not leak; getsockname reads back
    // the port that bind chose, which matters when port was 0.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        close(fd);
        return -1;
    }
    // Written back only on success, so on failure the caller's port keeps the value it asked for.
    port = ntohs(where.sin_port);
    return fd;
}

} // namespace

FixedPortEditor::FixedPortEditor() {
    // Without the claim the port stays unbound and no thread starts, so listening() reports false.
    if (!claim.held()) {
        return;
    }
    unsigned short port = FIXED_EDITOR_PORT;
    listener = listenOn(port, 16);
    if (listener >= 0) {
        // The thread starts only after listener is set, because serve polls it.
        thread = std::thread([this] { serve(); });
    }
}

FixedPortEditor::~FixedPortEditor() {
    // Set before the join so that serve's loop, which wakes from poll at least every 20 ms, sees
    // it and ends.
    stopping = true;
    if (thread.joinable()) {
        thread.join();
    }
    // Closed only after the thread has ended, so serve can no longer add to the list.
    for (int fd : connections) {
        close(fd);
    }
    if (listener >= 0) {
        close(listener);
    }
    // Any wrong greeting that serve counted fails the test once the editor is destroyed.
    EXPECT_EQ(wrongGreetings.load(), 0);
}

std::string FixedPortEditor::receive(size_t size) {
    // Reads from the connection answered last; with none, latest gives -1 and the read comes back
    // empty.
    return receiveFrom(latest(), size, 2000);
}

bool FixedPortEditor::quiet() {
    // A one-byte read that waits only 100 ms: an empty result means nothing came in during that
    // time.
    return receiveFrom(latest(), 1, 100).empty();
}

void FixedPortEditor::send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a short or
    // failed send fails the test.
    ASSERT_EQ(::send(latest(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

void FixedPortEditor::dropConnection() {
    // The lock keeps serve from appending while the latest connection is being closed and removed.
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
        // Waits at most 20 ms, so a stop is noticed soon even when no one connects.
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
        // A connection counts only after a whole, correct greeting; a read cut short by the
        // two-second limit counts as wrong.
        if (receiveFrom(fd, 19, 2000) != editor::greeting()) {
            ++wrongGreetings;
            close(fd);
            continue;
        }
        // Counted before the client can return from its attempt.
        ++greeted;
        // mode is read for each connection, so setMode affects only clients accepted after it.
        if (mode == ANSWER) {
            std::lock_guard<std::mutex> lock(mutex);
            connections.push_back(fd);
            ::send(fd, "hello, demo!", 12, MSG_NOSIGNAL);
        } else {
            // Hanging up right after the greeting makes the client's attempt fail, while it still
            // counts in attempts().
            close(fd);
        }
    }
}

DeafHost::DeafHost(Kind kind, unsigned short port) : kind(kind), boundPort(port) {
    // Only the fixed port takes a claim, built in place; a claim not held leaves listener at -1,
    // so ready() stays false.
    if (port == FIXED_EDITOR_PORT && !claim.emplace().held()) {
        return;
    }
    // The smallest backlog keeps down the number of connections that fill needs.
    listener = listenOn(boundPort, kind == FULL_BACKLOG ? 0 : 16);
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
    // Without blocking (poll timeout 0), takes every connection waiting right now; FULL_BACKLOG
    // never accepts, so its queue stays full.
    while (kind == SILENT && poll(&ready, 1, 0) > 0) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            break;
        }
        held.push_back(fd);
    }
    // Counts everything taken so far, not just this call's connections, since held only grows.
    return kind == SILENT ? static_cast<int>(held.size()) : 0;
}

bool DeafHost::closedByPlayer(size_t index) {
    char buffer[64];
    ssize_t got;
    // Reads away whatever the player sent, greeting included, without blocking; at throws for an
    // index not yet accepted.
    while ((got = recv(held.at(index), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    // recv returning 0 means the player closed its end; -1 with nothing pending means the
    // connection is still open.
    return got == 0;
}

bool DeafHost::answerOnceThereIsRoom(int timeoutMs) {
    // The connections that fill the backlog hang up, so they are told apart at once.
    for (int fd : held) {
        close(fd);
    }
    held.clear();
    // One deadline bounds both the wait for a connection and the greeting read, so timeoutMs is
    // the whole budget.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{listener, POLLIN, 0};
        // Gives up at the deadline, or when poll reports nothing or an error.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        // A connection without the right greeting is closed, and the wait goes on for the next
        // one.
        if (receiveFrom(fd, 19, static_cast<int>(left.count())) == editor::greeting()) {
            held.push_back(fd);
            // The answered connection stays in held, so it remains open until destruction.
            return ::send(fd, "hello, demo!", 12, MSG_NOSIGNAL) == 12;
        }
        close(fd);
    }
}

void DeafHost::fill() {
    // Stops at the first connection that does not complete, or after 64.
    for (int i = 0; i < 64 && !full; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const sockaddr_in where = loopback(boundPort);
        // A non-blocking connect returns at once; poll for writability then waits up to 300 ms for
        // the handshake, and SO_ERROR tells success from failure.
        connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
        pollfd done{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (poll(&done, 1, 300) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
            error == 0) {
            held.push_back(fd);
        } else {
            close(fd);
            // The unanswered socket is closed, and full both ends the loop and makes ready() true.
            full = true;
        }
    }
}
