#ifndef MIRELKA_SYNC_DEVICE_H
#define MIRELKA_SYNC_DEVICE_H

#include "timeline/sync/track.h"

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct addrinfo;

/* A connection attempt that goes on over several calls, so that no call waits for the
   editor's host. */
struct sync_attempt {
    const struct addrinfo* addresses; /* the device's resolved addresses, not owned; null
                                         while no attempt is under way */
    const struct addrinfo* address;   /* the one being tried */
    int socket;
    int stage;      /* connecting, or awaiting the editor's greeting */
    int reply_size; /* bytes of the editor's greeting received so far */
    unsigned char reply[12];
    long long deadline; /* on the device's clock: this address is given up */
};

struct sync_device {
    char* base_name;
    struct sync_track** tracks;
    int track_count;
    int last_row;
    int editor_socket;
    FILE* (*file_open)(const char* path, const char* mode);
    size_t (*file_read)(void* buffer, size_t size, size_t count, FILE* file);
    int (*file_close)(FILE* file);
    /* Bytes received from the editor and not yet taken: a burst of commands then costs a
       few receive calls instead of one per field. */
    unsigned char receive_buffer[16384];
    int receive_start;
    int receive_end;
    /* When the command begun in the buffer must be complete; set while one is begun. */
    long long command_deadline;
    int command_begun;
    struct sync_attempt attempt;
    /* The editor's addresses, resolved once for this host and port: the resolver can block
       for seconds, so reconnection attempts to the same host reuse them. */
    struct addrinfo* resolved;
    char* resolved_host;
    unsigned short resolved_port;
    /* Milliseconds of a clock that never goes back, for the limits below; set to
       net_clock_ms. Tests put a clock of their own here. */
    long long (*clock_ms)(void);
    /* Resolves a host and a port as decimal text; set to net_resolve. */
    struct addrinfo* (*resolve)(const char* host, const char* service);
    /* Starts connecting a socket to an address, as net_connect_start does and with its
       results; set to net_connect_start. Tests put one of their own here. */
    int (*connect_start)(int socket, const struct addrinfo* address);
    /* Told of every track that sync_save_tracks could not write: its name and a one-line
       reason. Null at creation: nothing is told. save_failed_data is its first argument. */
    void (*save_failed)(void* data, const char* track, const char* reason);
    void* save_failed_data;
};

/* The playback controls the editor drives; any member, or the record itself, may be null. */
struct sync_cb {
    void (*pause)(void* data, int flag);
    void (*set_row)(void* data, int row);
    int (*is_playing)(void* data);
};

struct sync_device* sync_create_device(const char* base);
void sync_destroy_device(struct sync_device* device);
const struct sync_track* sync_get_track(struct sync_device* device, const char* name);
/* Writes every track it can to its file, each beside its old file and renamed over it only
   once complete, so a track that cannot be written keeps its old file whole. 0 when every
   track was written; -1 when any was not, each of those told to save_failed. A track whose
   file path has an empty, "." or ".." folder, or would be longer than 259 characters, is
   never written (nor read). */
int sync_save_tracks(const struct sync_device* device);

/* How long the editor's host is given to connect and greet, and the rest of a command to
   come once its first byte is in, on the device's clock.

   What has arrived is looked at before the clock: a limit ends an attempt or a connection
   only at a call that finds it passed and what has arrived still short. So a right
   greeting that is there when a call looks is taken even if its address's deadline passed
   since the call before, and the rest of a begun command that is there when sync_update
   looks is applied even if the limit passed since the update before. A late call (a frame
   held up elsewhere) thus costs nothing, and the editor's bytes are never dropped for the
   player's own slowness. */
enum { SYNC_CONNECT_LIMIT_MS = 2000, SYNC_COMMAND_LIMIT_MS = 1000 };

/* Connects to the editor, giving up after SYNC_CONNECT_LIMIT_MS, and on success clears the
   keys of every track and requests them all again: 0 when connected, -1 otherwise. Ends an
   attempt of sync_tcp_reconnect under way and any open connection first. Resolves the host
   anew and keeps its addresses, also when the connection fails. */
int sync_tcp_connect(struct sync_device* device, const char* host, unsigned short port);
int sync_connect(struct sync_device* device, const char* host, unsigned short port);
/* The same connection, made over as many calls as it takes without ever waiting: starts an
   attempt when none is under way (the host and port count then) and takes it as far as it
   goes now. 0 when connected (every track cleared and requested), 1 while the attempt is
   still under way, -1 when it failed; the next call then starts a new one. An address that
   has not connected and greeted within SYNC_CONNECT_LIMIT_MS is given up. The addresses
   kept for this host and port are used; only a host without them is resolved, which
   waits for the system's resolver. */
int sync_tcp_reconnect(struct sync_device* device, const char* host, unsigned short port);
/* Applies the editor's whole commands and reports the row; never waits. One call takes at
   most one receive buffer's worth of bytes (sizeof receive_buffer) from the connection, so
   that an editor that never stops sending cannot hold up a frame: the rest waits for the
   next call. The bytes of a command that has begun and is not complete wait for the next
   call too, but its rest must come within SYNC_COMMAND_LIMIT_MS, counted again whenever a
   command completes; a row report that the system cannot take at once ends the connection.
   0 after a clean exchange, -1 when no connection was open or it ended during the call
   (then it is closed). */
int sync_update(struct sync_device* device, int row, const struct sync_cb* cb, void* data);

#ifdef __cplusplus
}
#endif

#endif
