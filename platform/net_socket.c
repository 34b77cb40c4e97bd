/* Wraps POSIX sockets for a caller that never blocks: it resolves a host, steps through the
   address list without repeats, makes non-blocking stream sockets, starts a connect and polls its
   outcome, and sends and receives with retry on EINTR. A typical order is net_resolve, then for
   each address from the list head through net_next_address: net_stream_socket, net_connect_start,
   and net_connect_status until it gives 0 or -1. After that come net_send or net_receive, and at
   the end net_close and net_free_addresses. */
#define _POSIX_C_SOURCE 200809L

#include "platform/net_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

int net_start(void) {
    /* POSIX sockets need no start-up. */
    return 0;
}

struct addrinfo* net_resolve(const char* host, const char* service) {
    struct addrinfo* list = NULL;
    /* Any resolver failure gives NULL. The caller owns the list and releases it with
       net_free_addresses. */
    if (getaddrinfo(host, service, NULL, &list) != 0) {
        return NULL;
    }
    return list;
}

static int same_address(const struct addrinfo* a, const struct addrinfo* b) {
    return a->ai_family == b->ai_family && a->ai_addrlen == b->ai_addrlen &&
           memcmp(a->ai_addr, b->ai_addr, a->ai_addrlen) == 0;
}

/* Without hints the resolver lists each address once per socket type; a stream socket is
   made for every entry, so the repeats would only connect to the same place again. */
const struct addrinfo* net_next_address(const struct addrinfo* list,
                                        const struct addrinfo* current) {
    const struct addrinfo* candidate;
    /* An entry is returned only when no entry from the list head up to it has the same family and
       address bytes. For example, with A, A, B, stepping from the first A returns B. */
    for (candidate = current->ai_next; candidate != NULL; candidate = candidate->ai_next) {
        const struct addrinfo* earlier = list;
        while (earlier != candidate && !same_address(earlier, candidate)) {
            earlier = earlier->ai_next;
        }
        if (earlier == candidate) {
            return candidate;
        }
    }
    return NULL;
}

void net_free_addresses(struct addrinfo* list) {
    if (list != NULL) {
        freeaddrinfo(list);
    }
}

int net_stream_socket(const struct addrinfo* address) {
    int flags;
    /* The entry's socket type and protocol are ignored; every socket is a stream socket. */
    int fd = socket(address->ai_family, SOCK_STREAM, 0);
    if (fd < 0) {
        return NET_INVALID_SOCKET;
    }
    flags = fcntl(fd, F_GETFL);
    /* Non-blocking, so connect returns at once and recv gives NET_NOTHING instead of waiting. */
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return NET_INVALID_SOCKET;
    }
    return fd;
}

int net_connect_start(int socket, const struct addrinfo* address) {
    /* Returns 0 when connected at once, 1 when still pending, and -1 when the connect failed. */
    if (connect(socket, address->ai_addr, address->ai_addrlen) == 0) {
        return 0;
    }
    /* Interrupted, the connect goes on as if it had been started without waiting. */
    return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

int net_connect_status(int socket) {
    struct pollfd entry;
    int error = 0;
    socklen_t size = sizeof error;
    entry.fd = socket;
    entry.events = POLLOUT;
    entry.revents = 0;
    /* A zero timeout makes this a check rather than a wait. A poll that reports nothing, or fails,
       counts as still pending. */
    if (poll(&entry, 1, 0) != 1) {
        return 1;
    }
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        return -1;
    }
    /* A socket reported without POLLOUT, such as one with only a hang-up, counts as failed. */
    return (entry.revents & POLLOUT) != 0 ? 0 : -1;
}

long net_send(int socket, const void* data, size_t size) {
    const char* bytes = data;
    size_t sent = 0;
    while (sent < size) {
        /* MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. */
        ssize_t result = send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        /* A full send buffer (EAGAIN) or an error stops the loop, so the count returned can be
           below size. */
        if (result <= 0) {
            break;
        }
        sent += (size_t)result;
    }
    return (long)sent;
}

long net_receive(int socket, void* data, size_t size) {
    for (;;) {
        ssize_t result = recv(socket, data, size, 0);
        if (result >= 0) {
            /* Zero means the peer closed the connection. */
            return (long)result;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? NET_NOTHING : -1;
    }
}

int net_readable(int socket) {
    struct pollfd entry;
    entry.fd = socket;
    entry.events = POLLIN;
    entry.revents = 0;
    if (poll(&entry, 1, 0) != 1) {
        return 0;
    }
    /* Hang-up and error count as readable, so the next receive reports them. */
    return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int net_wait(int socket, int for_writing, int timeout_ms) {
    struct pollfd entry;
    entry.fd = socket;
    entry.events = for_writing ? POLLOUT : POLLIN;
    entry.revents = 0;
    /* Returns 1 whenever poll reports the socket, which may be an error rather than readiness. */
    return poll(&entry, 1, timeout_ms > 0 ? timeout_ms : 0) == 1;
}

void net_close(int socket) {
    close(socket);
}

long long net_clock_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* For example, 5 s and 250000000 ns give 5250 ms. */
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
