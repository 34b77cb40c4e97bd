#pragma once

#include <string>
#include <thread>
#include <unistd.h>

// Up to count bytes from the descriptor, waiting at most timeoutMs in all; fewer when they
// do not come.
std::string receiveFrom(int fd, size_t count, int timeoutMs);

// A scripted sync editor for tests: listens on a free port (or a given one) of 127.0.0.1, accepts
// the player's connection and exchanges raw bytes with it. One connection at a time.
class EditorPeer {
public:
    // How answerNextConnection replies to the greeting.
    enum class Reply { WHOLE, THEN_CLOSE };

    EditorPeer();
    // Listens on that port of 127.0.0.1 instead, as the real editor does on 1338, so that
    // the player itself can connect; hold a PortClaim for it first.
    explicit EditorPeer(unsigned short port);
    ~EditorPeer();
    EditorPeer(const EditorPeer&) = delete;
    EditorPeer& operator=(const EditorPeer&) = delete;

    bool listening() const { return listener != -1; }
    unsigned short port() const { return boundPort; }
    void stopListening();

    // Accepts the next connection on a thread of its own, reads the 19-byte greeting and
    // sends reply, so that the player's blocking connect can run on the test's thread.
    // Any earlier connection is closed first.
    void answerNextConnection(const std::string& reply = "hello, demo!", Reply how = Reply::WHOLE);
    // Waits for that answer to finish; the greeting bytes received, empty when none came.
    std::string greeting();

    // Accepts a connection on the calling thread; false when none comes in time.
    bool accept(int timeoutMs);
    bool connected() const { return connection != -1; }

    bool send(const std::string& bytes);
    // Up to count bytes, waiting at most timeoutMs in all; fewer when they do not come.
    std::string receive(size_t count, int timeoutMs = 5000);
    // Everything that arrives until nothing more has come for quietMs.
    std::string receiveAll(int quietMs = 100);
    // Whether the player closed the connection within timeoutMs (data before it is dropped).
    bool closedByPlayer(int timeoutMs = 5000);
    void closeConnection();

private:
    int listener = -1;
    int connection = -1;
    unsigned short boundPort = 0;
    std::thread answering;
    std::string receivedGreeting;
};

// Ends the process with an alarm if the test outlives it: a player that waits for an editor
// that never answers would otherwise hang the test for good instead of failing it.
struct Watchdog {
    explicit Watchdog(unsigned seconds) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};
