#ifndef MIRELKA_PLATFORM_NET_SOCKET_H
#define MIRELKA_PLATFORM_NET_SOCKET_H

/* The TCP client services of the system, in the one place that includes socket headers.
   Sockets are plain integers; -1 is the invalid socket. Every socket is non-blocking: no
   call here waits unless it says so, so that a host that does not answer cannot hold up
   the caller. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct addrinfo;

#define NET_INVALID_SOCKET (-1)
/* net_receive: nothing has arrived yet. */
#define NET_NOTHING (-2)

/* Starts the socket library once per process; 0 on success, -1 on failure. */
int net_start(void);

/* Resolves a host and a service (a port as decimal text) without hints: any family, any
   socket type. Gives the first address, or null when resolution fails or finds nothing.
   This one waits for the system's resolver. */
struct addrinfo* net_resolve(const char* host, const char* service);
/* The next address of a list that differs from every one before it, or null. */
const struct addrinfo* net_next_address(const struct addrinfo* list,
                                        const struct addrinfo* current);
void net_free_addresses(struct addrinfo* list);

/* A non-blocking stream socket of the address's family with the default protocol, or -1. */
int net_stream_socket(const struct addrinfo* address);
/* Starts connecting: 0 when connected at once, 1 while under way, -1 when it failed. */
int net_connect_start(int socket, const struct addrinfo* address);
/* Where a connect under way stands, asked with a zero-timeout poll: 0 connected, 1 still
   under way, -1 failed. */
int net_connect_status(int socket);

/* Sends what the system takes at once, up to size bytes, never raising SIGPIPE. Gives the
   bytes sent, which fall short of size when the system cannot take them now or the
   connection failed. */
long net_send(int socket, const void* data, size_t size);
/* Takes what has arrived, up to size bytes: the bytes taken, 0 when the peer closed,
   NET_NOTHING when nothing is there yet, -1 on failure. */
long net_receive(int socket, void* data, size_t size);
/* Whether a receive would return at once (data, end of stream or error), without waiting. */
int net_readable(int socket);
/* Waits at most timeout_ms for the socket to be readable, or writable with for_writing;
   1 when it is, 0 otherwise. */
int net_wait(int socket, int for_writing, int timeout_ms);
void net_close(int socket);

/* Milliseconds of a clock that never goes back, for the connection's deadlines. */
long long net_clock_ms(void);

#ifdef __cplusplus
}
#endif

#endif
