#ifndef MIRELKA_SYNC_DEVICE_H
#define MIRELKA_SYNC_DEVICE_H

#include "timeline/sync/track.h"

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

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
int sync_save_tracks(const struct sync_device* device);

int sync_tcp_connect(struct sync_device* device, const char* host, unsigned short port);
int sync_connect(struct sync_device* device, const char* host, unsigned short port);
int sync_update(struct sync_device* device, int row, const struct sync_cb* cb, void* data);

#ifdef __cplusplus
}
#endif

#endif
