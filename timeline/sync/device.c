#define _POSIX_C_SOURCE 200809L

#include "timeline/sync/device.h"

#include "platform/net_socket.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Longest name handed to the file system, without its terminator. */
enum { NAME_LIMIT = 259 };
/* A reason why a track could not be saved: a path and the system's words for the error. */
enum { REASON_SIZE = NAME_LIMIT + 128 };

enum {
    SET_KEY = 0,
    DELETE_KEY = 1,
    GET_TRACK = 2,
    SET_ROW = 3,
    PAUSE = 4,
    SAVE_TRACKS = 5,
};

static const char CLIENT_GREETING[] = "hello, synctracker!";
static const char SERVER_GREETING[] = "hello, demo!";
enum { CLIENT_GREETING_SIZE = 19, SERVER_GREETING_SIZE = 12 };

/* The socket library has yet to be started. */
static int need_init = 1;

static uint32_t read_be32(const unsigned char* bytes) {
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) |
           (uint32_t)bytes[3];
}

static void write_be32(unsigned char* bytes, uint32_t value) {
    bytes[0] = (unsigned char)(value >> 24);
    bytes[1] = (unsigned char)(value >> 16);
    bytes[2] = (unsigned char)(value >> 8);
    bytes[3] = (unsigned char)value;
}

static uint32_t read_le32(const unsigned char* bytes) {
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

static void write_le32(unsigned char* bytes, uint32_t value) {
    bytes[0] = (unsigned char)value;
    bytes[1] = (unsigned char)(value >> 8);
    bytes[2] = (unsigned char)(value >> 16);
    bytes[3] = (unsigned char)(value >> 24);
}

static int32_t as_int32(uint32_t bits) {
    int32_t value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static uint32_t int32_bits(int32_t value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static float as_float(uint32_t bits) {
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static uint32_t float_bits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static char* copy_string(const char* text) {
    size_t size = strlen(text) + 1;
    char* copy = malloc(size);
    if (copy != NULL) {
        memcpy(copy, text, size);
    }
    return copy;
}

/* Track files */

static int kept_as_is(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '.' || byte == '/' || byte == '_';
}

/* The file-system form of a name, reversible: every byte that is not kept becomes "-" and
   two hexadecimal digits. Valid until the next call. */
static const char* path_encode(const char* name) {
    static const char digits[] = "0123456789ABCDEF";
    static char encoded[NAME_LIMIT + 1];
    const unsigned char* byte;
    size_t length = 0;

    for (byte = (const unsigned char*)name; *byte != '\0'; ++byte) {
        if (kept_as_is(*byte)) {
            if (length >= NAME_LIMIT) {
                break;
            }
            encoded[length++] = (char)*byte;
        } else {
            /* An escape is never cut. */
            if (length + 3 > NAME_LIMIT) {
                break;
            }
            encoded[length++] = '-';
            encoded[length++] = digits[*byte >> 4];
            encoded[length++] = digits[*byte & 0xF];
        }
    }
    encoded[length] = '\0';
    return encoded;
}

static void append_limited(char* path, size_t* length, const char* text) {
    while (*text != '\0' && *length < NAME_LIMIT) {
        path[(*length)++] = *text++;
    }
    path[*length] = '\0';
}

/* Characters of the file-system form of a name, uncut. */
static size_t encoded_length(const char* name) {
    const unsigned char* byte;
    size_t length = 0;

    for (byte = (const unsigned char*)name; *byte != '\0'; ++byte) {
        length += kept_as_is(*byte) ? 1 : 3;
    }
    return length;
}

static const char TRACK_SUFFIX[] = ".track";

/* Builds a track's file path and returns the length of the whole path. Above NAME_LIMIT,
   path holds only the part that fits, which another, longer name may share: such a path is
   never read nor written. */
static size_t track_path(const struct sync_device* device, const char* name,
                         char path[NAME_LIMIT + 1]) {
    size_t length = 0;
    path[0] = '\0';
    append_limited(path, &length, device->base_name);
    append_limited(path, &length, "_");
    append_limited(path, &length, path_encode(name));
    append_limited(path, &length, TRACK_SUFFIX);
    return strlen(device->base_name) + 1 + encoded_length(name) + strlen(TRACK_SUFFIX);
}

static const char UNSAFE_PATH_REASON[] = "its file path has an empty, . or .. folder";

/* Track names come from the demo's configuration; a ".." anywhere would let one of them read
   or overwrite files outside the demo, and an empty or "." folder would give it the file of
   another name ("a//b" and "a/./b" are "a/b"). The file name is no folder: an empty one
   or "." can be neither read nor written, so it takes no other track's file. */
static int has_unsafe_folder(const char* path) {
    const char* component = path;
    for (;;) {
        const char* end = strchr(component, '/');
        size_t length = end != NULL ? (size_t)(end - component) : strlen(component);
        int dots = length == 2 && component[0] == '.' && component[1] == '.';
        int folder_dot = end != NULL && (length == 0 || (length == 1 && component[0] == '.'));
        if (dots || folder_dot) {
            return 1;
        }
        if (end == NULL) {
            return 0;
        }
        component = end + 1;
    }
}

/* The reason of a failure: the path it met and the system's words for it. */
static void describe_failure(char reason[REASON_SIZE], const char* path, int error) {
    snprintf(reason, REASON_SIZE, "%s: %s", path, strerror(error));
}

/* errno after a call that failed; some runtimes leave it unset for a short write. */
static int failure_code(void) {
    return errno != 0 ? errno : EIO;
}

static int create_leading_dirs(const char* path, char reason[REASON_SIZE]) {
    char copy[NAME_LIMIT + 1];
    size_t length = 0;
    size_t i;

    append_limited(copy, &length, path);
    for (i = 0; i < length; ++i) {
        struct stat status;
        if (copy[i] != '/') {
            continue;
        }
        copy[i] = '\0';
        if (stat(copy, &status) == 0) {
            if (!S_ISDIR(status.st_mode)) {
                describe_failure(reason, copy, ENOTDIR);
                return -1;
            }
        } else if (mkdir(copy, 0777) != 0) {
            describe_failure(reason, copy, errno);
            return -1;
        }
        copy[i] = '/';
    }
    return 0;
}

/* Takes up to count keys as the file holds them. The block grows with the keys actually
   read, so a count that the file does not back is never allocated blindly. */
static void read_keys(struct sync_device* device, FILE* file, struct sync_track* track, int count) {
    struct sync_key* keys = NULL;
    int capacity = 0;
    int read = 0;

    while (read < count) {
        unsigned char field[9];
        if (device->file_read(field, 1, sizeof field, file) != sizeof field) {
            break;
        }
        if (read == capacity) {
            int wanted = capacity == 0 ? (count < 1024 ? count : 1024)
                                       : (capacity > count / 2 ? count : capacity * 2);
            struct sync_key* grown = realloc(keys, sizeof(struct sync_key) * (size_t)wanted);
            if (grown == NULL) {
                free(keys);
                return;
            }
            keys = grown;
            capacity = wanted;
        }
        keys[read].row = as_int32(read_le32(field));
        keys[read].value = as_float(read_le32(field + 4));
        keys[read].type = (signed char)field[8];
        read++;
    }
    if (read == 0) {
        free(keys);
        return;
    }
    if (read < capacity) {
        struct sync_key* fitted = realloc(keys, sizeof(struct sync_key) * (size_t)read);
        if (fitted != NULL) {
            keys = fitted;
        }
    }
    track->keys = keys;
    track->key_count = read;
}

static void load_track(struct sync_device* device, struct sync_track* track) {
    char path[NAME_LIMIT + 1];
    unsigned char count[4];
    FILE* file;

    if (track_path(device, track->name, path) > NAME_LIMIT || has_unsafe_folder(path)) {
        return;
    }
    file = device->file_open(path, "rb");
    if (file == NULL) {
        return;
    }
    if (device->file_read(count, 1, sizeof count, file) == sizeof count) {
        int key_count = as_int32(read_le32(count));
        if (key_count > 0) {
            read_keys(device, file, track, key_count);
        }
    }
    device->file_close(file);
}

static int write_keys(FILE* file, const struct sync_track* track) {
    unsigned char chunk[4 + 9 * 512];
    size_t used = 4;
    int i;

    write_le32(chunk, int32_bits(track->key_count));
    for (i = 0; i < track->key_count; ++i) {
        const struct sync_key* key = &track->keys[i];
        if (used + 9 > sizeof chunk) {
            if (fwrite(chunk, 1, used, file) != used) {
                return -1;
            }
            used = 0;
        }
        write_le32(chunk + used, int32_bits(key->row));
        write_le32(chunk + used + 4, float_bits(key->value));
        chunk[used + 8] = (unsigned char)key->type;
        used += 9;
    }
    return fwrite(chunk, 1, used, file) == used ? 0 : -1;
}

/* The temporary file's name within the track file's folder. Kept short so that it fits
   wherever the track file's own name does, and never the name of a track file: an encoded
   name holds "-" only before two hexadecimal digits. */
static const char SAVE_NAME[] = ".track-save.XXXXXX";

/* Writes the whole file next to its final name and renames it into place only once every
   byte is on disk, so a failed or interrupted save leaves the old file as it was. On failure
   the reason names the track file's path. */
static int write_track_file(const char* path, const struct sync_track* track,
                            char reason[REASON_SIZE]) {
    char temporary[NAME_LIMIT + sizeof SAVE_NAME];
    const char* slash = strrchr(path, '/');
    size_t folder = slash != NULL ? (size_t)(slash - path) + 1 : 0;
    struct stat existing;
    mode_t mode;
    FILE* file;
    int descriptor;
    int error = 0;

    memcpy(temporary, path, folder);
    memcpy(temporary + folder, SAVE_NAME, sizeof SAVE_NAME);
    descriptor = mkstemp(temporary);
    if (descriptor < 0) {
        describe_failure(reason, path, errno);
        return -1;
    }
    /* mkstemp makes the file private: keep the permissions of the file it replaces, or give
       those of any new file. */
    if (stat(path, &existing) == 0 && S_ISREG(existing.st_mode)) {
        mode = existing.st_mode & 07777;
    } else {
        mode = umask(0);
        umask(mode);
        mode = 0666 & ~mode;
    }
    errno = 0;
    file = fchmod(descriptor, mode) == 0 ? fdopen(descriptor, "wb") : NULL;
    if (file == NULL) {
        error = failure_code();
        close(descriptor);
        unlink(temporary);
        describe_failure(reason, path, error);
        return -1;
    }
    /* The first failure is the one told; the file is closed whatever happened. */
    errno = 0;
    if (write_keys(file, track) != 0 || fflush(file) != 0) {
        error = failure_code();
    }
    errno = 0;
    if (fsync(fileno(file)) != 0 && error == 0) {
        error = failure_code();
    }
    errno = 0;
    if (fclose(file) != 0 && error == 0) {
        error = failure_code();
    }
    if (error == 0 && rename(temporary, path) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary);
        describe_failure(reason, path, error);
        return -1;
    }
    return 0;
}

/* The device */

struct sync_device* sync_create_device(const char* base) {
    struct sync_device* device;

    if (base == NULL || base[0] == '/') {
        return NULL;
    }
    device = malloc(sizeof *device);
    if (device == NULL) {
        return NULL;
    }
    device->base_name = copy_string(path_encode(base));
    if (device->base_name == NULL) {
        free(device);
        return NULL;
    }
    device->tracks = NULL;
    device->track_count = 0;
    device->last_row = -1;
    device->editor_socket = NET_INVALID_SOCKET;
    device->file_open = fopen;
    device->file_read = fread;
    device->file_close = fclose;
    device->receive_start = 0;
    device->receive_end = 0;
    device->command_deadline = 0;
    device->command_begun = 0;
    device->attempt.addresses = NULL;
    device->attempt.address = NULL;
    device->attempt.socket = NET_INVALID_SOCKET;
    device->attempt.stage = 0;
    device->attempt.reply_size = 0;
    device->attempt.deadline = 0;
    device->resolved = NULL;
    device->resolved_host = NULL;
    device->resolved_port = 0;
    device->clock_ms = net_clock_ms;
    device->resolve = net_resolve;
    device->connect_start = net_connect_start;
    device->save_failed = NULL;
    device->save_failed_data = NULL;
    return device;
}

static void close_connection(struct sync_device* device) {
    net_close(device->editor_socket);
    device->editor_socket = NET_INVALID_SOCKET;
    device->receive_start = 0;
    device->receive_end = 0;
    device->command_begun = 0;
}

static void end_attempt(struct sync_device* device);
static void forget_addresses(struct sync_device* device);

void sync_destroy_device(struct sync_device* device) {
    int i;

    if (device->editor_socket != NET_INVALID_SOCKET) {
        close_connection(device);
    }
    end_attempt(device);
    forget_addresses(device);
    for (i = 0; i < device->track_count; ++i) {
        free(device->tracks[i]->name);
        free(device->tracks[i]->keys);
        free(device->tracks[i]);
    }
    free(device->tracks);
    free(device->base_name);
    free(device);
}

static int fetch_track_data(struct sync_device* device, const struct sync_track* track);

const struct sync_track* sync_get_track(struct sync_device* device, const char* name) {
    struct sync_track* track;
    struct sync_track** tracks;
    int i;

    for (i = 0; i < device->track_count; ++i) {
        if (strcmp(device->tracks[i]->name, name) == 0) {
            return device->tracks[i];
        }
    }

    track = malloc(sizeof *track);
    if (track == NULL) {
        return NULL;
    }
    track->name = copy_string(name);
    track->keys = NULL;
    track->key_count = 0;
    tracks = track->name != NULL
                 ? realloc(device->tracks, sizeof *tracks * ((size_t)device->track_count + 1))
                 : NULL;
    if (tracks == NULL) {
        free(track->name);
        free(track);
        return NULL;
    }
    device->tracks = tracks;
    device->tracks[device->track_count++] = track;

    if (device->editor_socket != NET_INVALID_SOCKET) {
        fetch_track_data(device, track);
    } else {
        load_track(device, track);
    }
    return track;
}

/* A track that cannot be written does not stop the save: its failure is most often about
   its own name or folder, and the later tracks are still written. */
int sync_save_tracks(const struct sync_device* device) {
    int result = 0;
    int i;

    for (i = 0; i < device->track_count; ++i) {
        const struct sync_track* track = device->tracks[i];
        char path[NAME_LIMIT + 1];
        char reason[REASON_SIZE];
        size_t length = track_path(device, track->name, path);
        int saved;

        if (length > NAME_LIMIT) {
            snprintf(reason, sizeof reason,
                     "its name is too long for a file: the path would have %zu characters, "
                     "more than %d",
                     length, NAME_LIMIT);
            saved = 0;
        } else if (has_unsafe_folder(path)) {
            snprintf(reason, sizeof reason, "%s", UNSAFE_PATH_REASON);
            saved = 0;
        } else {
            saved = create_leading_dirs(path, reason) == 0 &&
                    write_track_file(path, track, reason) == 0;
        }
        if (!saved) {
            result = -1;
            if (device->save_failed != NULL) {
                device->save_failed(device->save_failed_data, track->name, reason);
            }
        }
    }
    return result;
}

/* The editor connection */

enum { CONNECTING = 1, AWAITING_REPLY = 2 };

static void end_attempt(struct sync_device* device) {
    struct sync_attempt* attempt = &device->attempt;
    if (attempt->socket != NET_INVALID_SOCKET) {
        net_close(attempt->socket);
        attempt->socket = NET_INVALID_SOCKET;
    }
    attempt->addresses = NULL;
    attempt->address = NULL;
}

static void forget_addresses(struct sync_device* device) {
    net_free_addresses(device->resolved);
    free(device->resolved_host);
    device->resolved = NULL;
    device->resolved_host = NULL;
    device->resolved_port = 0;
}

/* Resolves the host and keeps its addresses; 0 when it found any, -1 otherwise (then none
   are kept). */
static int resolve_host(struct sync_device* device, const char* host, unsigned short port) {
    char service[6];

    forget_addresses(device);
    snprintf(service, sizeof service, "%u", (unsigned)port);
    device->resolved = device->resolve(host, service);
    if (device->resolved == NULL) {
        return -1;
    }
    device->resolved_host = copy_string(host);
    if (device->resolved_host == NULL) {
        forget_addresses(device);
        return -1;
    }
    device->resolved_port = port;
    return 0;
}

static int holds_addresses_of(const struct sync_device* device, const char* host,
                              unsigned short port) {
    return device->resolved != NULL && device->resolved_port == port &&
           strcmp(device->resolved_host, host) == 0;
}

/* Starts connecting to the current address, or to the first one after it that takes a
   socket and a connect; 0 when one is under way, -1 when none is left. */
static int start_address(struct sync_device* device) {
    struct sync_attempt* attempt = &device->attempt;
    for (; attempt->address != NULL;
         attempt->address = net_next_address(attempt->addresses, attempt->address)) {
        attempt->socket = net_stream_socket(attempt->address);
        if (attempt->socket == NET_INVALID_SOCKET) {
            continue;
        }
        if (device->connect_start(attempt->socket, attempt->address) >= 0) {
            attempt->stage = CONNECTING;
            attempt->reply_size = 0;
            attempt->deadline = device->clock_ms() + SYNC_CONNECT_LIMIT_MS;
            return 0;
        }
        net_close(attempt->socket);
        attempt->socket = NET_INVALID_SOCKET;
    }
    return -1;
}

/* Starts an attempt on the addresses kept for the host; resolves it first when none are
   kept for it, and always when fresh is set. */
static int begin_attempt(struct sync_device* device, const char* host, unsigned short port,
                         int fresh) {
    struct sync_attempt* attempt = &device->attempt;

    if (need_init) {
        if (net_start() != 0) {
            return -1;
        }
        need_init = 0;
    }
    if ((fresh || !holds_addresses_of(device, host, port)) &&
        resolve_host(device, host, port) != 0) {
        return -1;
    }
    attempt->addresses = device->resolved;
    attempt->address = attempt->addresses;
    if (start_address(device) != 0) {
        end_attempt(device);
        return -1;
    }
    return 0;
}

/* Takes the attempt as far as it goes without waiting: the connect, the greeting, the
   editor's reply. 0 when the address in hand has greeted, 1 while under way, -1 when every
   address failed. An address that fails, or is still not through at its deadline, gives
   way to the next one at once. */
static int advance_attempt(struct sync_device* device) {
    struct sync_attempt* attempt = &device->attempt;
    while (attempt->address != NULL) {
        int failed = 0;
        if (attempt->stage == CONNECTING) {
            int status = net_connect_status(attempt->socket);
            if (status == 0) {
                /* A fresh connection takes these few bytes at once. */
                failed = net_send(attempt->socket, CLIENT_GREETING, CLIENT_GREETING_SIZE) !=
                         CLIENT_GREETING_SIZE;
                attempt->stage = AWAITING_REPLY;
            } else {
                failed = status < 0;
            }
        }
        if (!failed && attempt->stage == AWAITING_REPLY) {
            long received;
            /* Until nothing more is there, so that an editor that hangs up after part of
               its reply is noticed now. Never more than the reply: what follows it belongs
               to the commands. */
            do {
                received = net_receive(attempt->socket, attempt->reply + attempt->reply_size,
                                       sizeof attempt->reply - (size_t)attempt->reply_size);
                if (received > 0) {
                    attempt->reply_size += (int)received;
                }
            } while (received > 0 && attempt->reply_size < SERVER_GREETING_SIZE);
            if (attempt->reply_size == SERVER_GREETING_SIZE) {
                if (memcmp(attempt->reply, SERVER_GREETING, SERVER_GREETING_SIZE) == 0) {
                    return 0;
                }
                failed = 1;
            } else {
                failed = received != NET_NOTHING;
            }
        }
        if (!failed && device->clock_ms() < attempt->deadline) {
            return 1;
        }
        net_close(attempt->socket);
        attempt->socket = NET_INVALID_SOCKET;
        attempt->address = net_next_address(attempt->addresses, attempt->address);
        if (start_address(device) != 0) {
            break;
        }
    }
    return -1;
}

/* Each message goes out in one send: the bytes are the same, and a message split over
   several small sends can wait for an acknowledgement between its pieces. */
static int fetch_track_data(struct sync_device* device, const struct sync_track* track) {
    unsigned char message[256];
    size_t length = strlen(track->name);
    int ok;

    message[0] = GET_TRACK;
    write_be32(message + 1, (uint32_t)length);
    if (5 + length <= sizeof message) {
        memcpy(message + 5, track->name, length);
        ok = net_send(device->editor_socket, message, 5 + length) == (long)(5 + length);
    } else {
        ok = net_send(device->editor_socket, message, 5) == 5 &&
             net_send(device->editor_socket, track->name, length) == (long)length;
    }
    if (!ok) {
        close_connection(device);
        return -1;
    }
    return 0;
}

/* A new connection starts afresh: every track loses its keys and is requested again. */
static int take_connection(struct sync_device* device, int socket) {
    int i;

    device->editor_socket = socket;
    device->receive_start = 0;
    device->receive_end = 0;
    device->command_begun = 0;
    for (i = 0; i < device->track_count; ++i) {
        free(device->tracks[i]->keys);
        device->tracks[i]->keys = NULL;
        device->tracks[i]->key_count = 0;
    }
    for (i = 0; i < device->track_count; ++i) {
        if (fetch_track_data(device, device->tracks[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

/* One step of an attempt, starting one when none is under way. */
static int attempt_step(struct sync_device* device, const char* host, unsigned short port,
                        int fresh) {
    int result;
    int socket;

    if (device->attempt.addresses == NULL) {
        if (device->editor_socket != NET_INVALID_SOCKET) {
            close_connection(device);
        }
        if (begin_attempt(device, host, port, fresh) != 0) {
            return -1;
        }
    }
    result = advance_attempt(device);
    if (result == 1) {
        return 1;
    }
    socket = device->attempt.socket;
    device->attempt.socket = NET_INVALID_SOCKET;
    end_attempt(device);
    if (result != 0) {
        return -1;
    }
    return take_connection(device, socket);
}

int sync_tcp_reconnect(struct sync_device* device, const char* host, unsigned short port) {
    return attempt_step(device, host, port, 0);
}

int sync_tcp_connect(struct sync_device* device, const char* host, unsigned short port) {
    const long long deadline = device->clock_ms() + SYNC_CONNECT_LIMIT_MS;
    int result;

    end_attempt(device);
    result = attempt_step(device, host, port, 1);
    while (result == 1) {
        long long left = deadline - device->clock_ms();
        if (left <= 0) {
            end_attempt(device);
            return -1;
        }
        net_wait(device->attempt.socket, device->attempt.stage == CONNECTING, (int)left);
        result = attempt_step(device, host, port, 0);
    }
    return result;
}

int sync_connect(struct sync_device* device, const char* host, unsigned short port) {
    return sync_tcp_connect(device, host, port);
}

static int socket_poll(int socket) {
    return net_readable(socket);
}

/* The size of a whole message of the editor, its command byte included; 0 for a byte that
   names no command the client takes. */
static int message_size(unsigned char command) {
    switch (command) {
    case SET_KEY:
        return 14;
    case DELETE_KEY:
        return 9;
    case SET_ROW:
        return 5;
    case PAUSE:
        return 2;
    case SAVE_TRACKS:
        return 1;
    default:
        return 0;
    }
}

static int handle_set_key(struct sync_device* device, const unsigned char* fields) {
    uint32_t track = read_be32(fields);
    unsigned char type = fields[12];
    struct sync_key key;

    if (type > RAMP) {
        fprintf(stderr, "unknown key type: %02x\n", type);
        return -1;
    }
    if (track >= (uint32_t)device->track_count) {
        fprintf(stderr, "unknown track index: %u\n", (unsigned)track);
        return -1;
    }
    key.row = as_int32(read_be32(fields + 4));
    key.value = as_float(read_be32(fields + 8));
    key.type = type;
    return sync_set_key(device->tracks[track], &key);
}

static int handle_delete_key(struct sync_device* device, const unsigned char* fields) {
    uint32_t track = read_be32(fields);
    int row = as_int32(read_be32(fields + 4));

    if (track >= (uint32_t)device->track_count) {
        fprintf(stderr, "unknown track index: %u\n", (unsigned)track);
        return -1;
    }
    if (sync_find_key(device->tracks[track], row) < 0) {
        fprintf(stderr, "no key to delete: row %d of track %u\n", row, (unsigned)track);
        return -1;
    }
    return sync_del_key(device->tracks[track], row);
}

/* Carries out one whole message: its command byte, then its fields. */
static int handle_command(struct sync_device* device, const unsigned char* message,
                          const struct sync_cb* cb, void* data) {
    switch (message[0]) {
    case SET_KEY:
        return handle_set_key(device, message + 1);
    case DELETE_KEY:
        return handle_delete_key(device, message + 1);
    case SET_ROW:
        if (cb != NULL && cb->set_row != NULL) {
            cb->set_row(data, as_int32(read_be32(message + 1)));
        }
        return 0;
    case PAUSE:
        if (cb != NULL && cb->pause != NULL) {
            cb->pause(data, message[1]);
        }
        return 0;
    case SAVE_TRACKS:
        /* A failed save is not the connection's failure; each track it could not write
           has been told to save_failed. */
        sync_save_tracks(device);
        return 0;
    }
    return -1;
}

/* Carries out the whole messages at the head of the buffer, in order, and moves what is
   left of a begun one to its start. -1 at the first that fails; *applied tells whether any
   was carried out. */
static int apply_messages(struct sync_device* device, const struct sync_cb* cb, void* data,
                          int* applied) {
    int left;

    while (device->receive_start < device->receive_end) {
        const unsigned char* message = device->receive_buffer + device->receive_start;
        int size = message_size(message[0]);
        if (size == 0) {
            fprintf(stderr, "unknown cmd: %02x\n", message[0]);
            return -1;
        }
        if (device->receive_end - device->receive_start < size) {
            break;
        }
        device->receive_start += size;
        *applied = 1;
        if (handle_command(device, message, cb, data) != 0) {
            return -1;
        }
    }
    left = device->receive_end - device->receive_start;
    memmove(device->receive_buffer, device->receive_buffer + device->receive_start, (size_t)left);
    device->receive_start = 0;
    device->receive_end = left;
    return 0;
}

/* Takes what the editor has sent so far, up to one buffer's worth, and carries out its
   whole messages. A begun message waits for a later call, as long as its rest comes within
   the limit. */
static int exchange(struct sync_device* device, const struct sync_cb* cb, void* data) {
    const size_t limit = sizeof device->receive_buffer;
    size_t taken = 0;
    int applied = 0;

    for (;;) {
        size_t room;
        long received;
        if (apply_messages(device, cb, data, &applied) != 0) {
            return -1;
        }
        if (taken >= limit || !socket_poll(device->editor_socket)) {
            break;
        }
        room = sizeof device->receive_buffer - (size_t)device->receive_end;
        received = net_receive(device->editor_socket, device->receive_buffer + device->receive_end,
                               room < limit - taken ? room : limit - taken);
        if (received == NET_NOTHING) {
            break;
        }
        if (received <= 0) {
            return -1;
        }
        device->receive_end += (int)received;
        taken += (size_t)received;
    }
    if (device->receive_end == 0) {
        device->command_begun = 0;
    } else if (!device->command_begun || applied) {
        /* A message that begins in this call has its first byte here now. */
        device->command_begun = 1;
        device->command_deadline = device->clock_ms() + SYNC_COMMAND_LIMIT_MS;
    } else if (device->clock_ms() >= device->command_deadline) {
        return -1;
    }
    return 0;
}

int sync_update(struct sync_device* device, int row, const struct sync_cb* cb, void* data) {
    if (device->editor_socket == NET_INVALID_SOCKET) {
        return -1;
    }
    if (exchange(device, cb, data) != 0) {
        close_connection(device);
        return -1;
    }
    if (cb != NULL && cb->is_playing != NULL && cb->is_playing(data) && row != device->last_row) {
        unsigned char message[5];
        message[0] = SET_ROW;
        write_be32(message + 1, int32_bits(row));
        if (net_send(device->editor_socket, message, sizeof message) != (long)sizeof message) {
            close_connection(device);
            return -1;
        }
        device->last_row = row;
    }
    return 0;
}
