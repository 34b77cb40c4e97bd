#include "tests/support/EditorPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Clamps at 0 so that a passed deadline makes poll return at once, since poll treats a negative
// timeout as infinite.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int result;
    // Retries when a signal interrupts poll, starting the full timeout again.
    do {
        result = poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    // 1 means the descriptor has an event, such as data or a close by the peer.
    return result == 1;
}

} // namespace

// Port 0 lets the system pick a free port, which the constructor reads back.
EditorPeer::EditorPeer() : EditorPeer(0) {}

EditorPeer::EditorPeer(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return;
    }
    // A fixed port must be free again at once for the next peer of the same test.
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // On failure listener stays -1, so accept reports false and no connection is ever made.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return;
    }
    listener = fd;
    boundPort = ntohs(address.sin_port);
}

EditorPeer::~EditorPeer() {
    // Joined first, so the thread is finished with connection before it is closed.
    if (answering.joinable()) {
        answering.join();
    }
    closeConnection();
    stopListening();
}

void EditorPeer::stopListening() {
    if (listener != -1) {
        close(listener);
        listener = -1;
    }
}

void EditorPeer::answerNextConnection(const std::string& reply, Reply how) {
    // Only one answering thread at a time: the previous one finishes before its connection is
    // dropped and a new wait begins.
    if (answering.joinable()) {
        answering.join();
    }
    closeConnection();
    receivedGreeting.clear();
    answering = std::thread([this, reply, how] {
        // Waits up to five seconds; if no connection comes, receivedGreeting stays empty.
        if (!accept(5000)) {
            return;
        }
        // Reads at most the greeting's 19 bytes, leaving any later messages for the test.
        receivedGreeting = receive(19);
        send(reply);
        // THEN_CLOSE hangs up right after the reply; otherwise the connection stays open for the
        // test.
        if (how == Reply::THEN_CLOSE) {
            closeConnection();
        }
    });
}

std::string EditorPeer::greeting() {
    if (answering.joinable()) {
        answering.join();
    }
    return receivedGreeting;
}

bool EditorPeer::accept(int timeoutMs) {
    if (listener == -1 || !waitReadable(listener, timeoutMs)) {
        return false;
    }
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
        return false;
    }
    // A newer connection replaces the previous one, which is closed.
    closeConnection();
    connection = fd;
    return true;
}

bool EditorPeer::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Loops over partial sends; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        ssize_t result = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return false;
        }
        sent += static_cast<size_t>(result);
    }
    return true;
}

std::string receiveFrom(int fd, size_t count, int timeoutMs) {
    std::string bytes;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count && waitReadable(fd, remainingMs(deadline))) {
        char buffer[4096];
        // Asks for no more than remains, so bytes past count stay in the socket for the next read.
        size_t wanted = count - bytes.size() < sizeof buffer ? count - bytes.size() : sizeof buffer;
        ssize_t result = recv(fd, buffer, wanted, 0);
        // 0 (the peer closed) or an error ends the read with whatever has arrived so far.
        if (result <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(result));
    }
    return bytes;
}

std::string EditorPeer::receive(size_t count, int timeoutMs) {
    return receiveFrom(connection, count, timeoutMs);
}

std::string EditorPeer::receiveAll(int quietMs) {
    std::string bytes;
    // Keeps reading until nothing arrives for quietMs; the wait restarts after each chunk.
    while (waitReadable(connection, quietMs)) {
        char buffer[4096];
        ssize_t result = recv(connection, buffer, sizeof buffer, 0);
        if (result <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(result));
    }
    return bytes;
}

bool EditorPeer::closedByPlayer(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitReadable(connection, remainingMs(deadline))) {
        char buffer[4096];
        ssize_t result = recv(connection, buffer, sizeof buffer, 0);
        // Incoming data is read and discarded; end of stream or a real error counts as closed,
        // while EINTR just retries.
        if (result == 0 || (result < 0 && errno != EINTR)) {
            return true;
        }
    }
    // The deadline passed with the connection still open.
    return false;
}

void EditorPeer::closeConnection() {
    if (connection != -1) {
        close(connection);
        connection = -1;
    }
}
