#pragma once

#include "tests/support/PortClaim.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Editors' hosts on 127.0.0.1. On the fixed port 1338, where the player itself connects,
// each holds the PortClaim while it lives.

constexpr unsigned short FIXED_EDITOR_PORT = 1338;

// A scripted sync editor. It takes every connection on a thread of its own, reads the
// greeting and then either answers it (the connection stays for the test to script) or
// hangs up, which fails the client's attempt. A wrong greeting fails the test.
class FixedPortEditor {
public:
    enum Mode { ANSWER, HANG_UP };

    FixedPortEditor();
    ~FixedPortEditor();
    FixedPortEditor(const FixedPortEditor&) = delete;
    FixedPortEditor& operator=(const FixedPortEditor&) = delete;

    bool listening() const { return listener >= 0; }
    void setMode(Mode wanted) { mode = wanted; }
    // Connections that brought the greeting, answered or not.
    int attempts() const { return greeted.load(); }

    // Up to size bytes of the latest connection, waiting at most two seconds.
    std::string receive(size_t size);
    // Nothing further arrives within a short while.
    bool quiet();
    void send(const std::string& bytes);
    void dropConnection();

private:
    int latest();
    void serve();

    // First member: taken before the port is bound, given up after it is closed.
    PortClaim claim;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::atomic<int> mode{ANSWER};
    std::atomic<int> greeted{0};
    std::atomic<int> wrongGreetings{0};
    std::mutex mutex;
    std::vector<int> connections;
    std::thread thread;
};

// An editor's host that never gets as far as answering: a listener whose backlog is full,
// so that the next connect's handshake gets no answer, or one that accepts and never
// answers the greeting. On the fixed port, or on a free one with port 0.
class DeafHost {
public:
    enum Kind { FULL_BACKLOG, SILENT };

    explicit DeafHost(Kind kind, unsigned short port = FIXED_EDITOR_PORT);
    ~DeafHost();
    DeafHost(const DeafHost&) = delete;
    DeafHost& operator=(const DeafHost&) = delete;

    bool ready() const { return listener >= 0 && (kind == SILENT || full); }
    unsigned short port() const { return boundPort; }

    // Takes the connections that have come in and gives how many came so far (SILENT).
    int accepted();
    // Whether the player has hung up the accepted connection of that index.
    bool closedByPlayer(size_t index);
    // FULL_BACKLOG: makes room in the backlog and answers, as an editor, the first
    // connection that brings the greeting; false when none comes within timeoutMs.
    bool answerOnceThereIsRoom(int timeoutMs);

private:
    // Connects until a handshake goes unanswered: the queue of connections that the
    // listener never takes is then full, and the system drops every new one's first packet.
    void fill();

    // First member: taken before the port is bound, given up after it is closed.
    std::optional<PortClaim> claim;
    Kind kind;
    int listener = -1;
    unsigned short boundPort = 0;
    bool full = false;
    // The connections taken (SILENT) or queued by fill (FULL_BACKLOG).
    std::vector<int> held;
};
