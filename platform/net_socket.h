#ifndef MIRELKA_PLATFORM_NET_SOCKET_H
#define MIRELKA_PLATFORM_NET_SOCKET_H

/* The TCP client services of the system, in the one place that includes socket headers.
   Sockets are plain integers; -1 is the invalid socket. Every socket stays blocking. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct addrinfo;

#define NET_INVALID_SOCKET (-1)

/* Starts the socket library once per process; 0 on success, -1 on failure. */
int net_start(void);

/* Resolves a host and a service (a port as decimal text) without hints: any family, any
   socket type. Gives the first address, or null when resolution fails or finds nothing. */
struct addrinfo* net_resolve(const char* host, const char* service);
/* The next address of a list that differs from every one before it, or null. */
const struct addrinfo* net_next_address(const struct addrinfo* list,
                                        const struct addrinfo* current);
void net_free_addresses(struct addrinfo* list);

/* A stream socket of the address's family with the default protocol, or -1. */
int net_stream_socket(const struct addrinfo* address);
int net_connect(int socket, const struct addrinfo* address);

/* Sends all of size bytes, never raising SIGPIPE; gives the bytes sent, which fall short of
   size only when the connection failed. */
long net_send(int socket, const void* data, size_t size);
/* Waits for all of size bytes; gives fewer only when the connection closed or failed. */
long net_receive_all(int socket, void* data, size_t size);
/* Waits for at least one byte and gives what is there up to size: 0 when the peer closed,
   -1 on failure. */
long net_receive_some(int socket, void* data, size_t size);
/* Whether a receive would return at once (data, end of stream or error), without waiting. */
int net_readable(int socket);
void net_close(int socket);

#ifdef __cplusplus
}
#endif

#endif
