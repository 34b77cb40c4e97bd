#include "timeline/sync/track.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

int sync_find_key(const struct sync_track* track, int row) {
    int lo = 0;
    int hi = track->key_count;
    if (track->key_count <= 0) {
        return -1;
    }
    while (lo < hi) {
        /* lo + hi cannot overflow: both stay within 0..key_count. */
        int mid = (int)(((unsigned)lo + (unsigned)hi) >> 1);
        if (track->keys[mid].row < row) {
            lo = mid + 1;
        } else if (track->keys[mid].row > row) {
            hi = mid;
        } else {
            return mid;
        }
    }
    return -lo - 1;
}

/* Rows beyond the 32-bit range clamp to its ends, so they land on the first or last key
   instead of on whatever an out-of-range conversion would give. */
static int integer_row(double row) {
    double whole = floor(row);
    if (!(whole >= (double)INT_MIN)) {
        return INT_MIN;
    }
    if (whole > (double)INT_MAX) {
        return INT_MAX;
    }
    return (int)whole;
}

double sync_get_val(const struct sync_track* track, double row) {
    int index;
    const struct sync_key* k0;
    const struct sync_key* k1;
    double t;
    double f;

    if (track->key_count <= 0) {
        return 0.0;
    }
    /* Rows before the first key, and NaN, take its value; a row clamped onto a first key at
       INT_MIN would otherwise be blended with a negative t. */
    if (!(row >= (double)track->keys[0].row)) {
        return track->keys[0].value;
    }
    index = sync_find_key(track, integer_row(row));
    if (index < 0) {
        index = -index - 2;
    }
    if (index < 0) {
        return track->keys[0].value;
    }
    if (index >= track->key_count - 1) {
        return track->keys[track->key_count - 1].value;
    }

    k0 = &track->keys[index];
    k1 = &track->keys[index + 1];
    /* The rows ascend, so the distance is positive; unsigned arithmetic keeps it right even
       for keys more than INT_MAX rows apart. */
    t = (row - k0->row) / (double)((unsigned)k1->row - (unsigned)k0->row);
    switch (k0->type) {
    case STEP:
        return k0->value;
    case LINEAR:
        f = t;
        break;
    case SMOOTH:
        f = (t * t) * (3.0 - (t + t));
        break;
    case RAMP:
        f = t * t;
        break;
    default:
        return 0.0;
    }
    return (double)k0->value + ((double)k1->value - (double)k0->value) * f;
}

int sync_set_key(struct sync_track* track, const struct sync_key* key) {
    int index = sync_find_key(track, key->row);
    struct sync_key* grown;

    if (index >= 0) {
        track->keys[index] = *key;
        return 0;
    }
    if (track->key_count == INT_MAX) {
        return -1;
    }
    index = -index - 1;
    grown = realloc(track->keys, sizeof(struct sync_key) * ((size_t)track->key_count + 1));
    if (grown == NULL) {
        return -1;
    }
    track->keys = grown;
    memmove(&track->keys[index + 1], &track->keys[index],
            sizeof(struct sync_key) * (size_t)(track->key_count - index));
    track->keys[index] = *key;
    track->key_count++;
    return 0;
}

int sync_del_key(struct sync_track* track, int row) {
    int index = sync_find_key(track, row);
    struct sync_key* shrunk;

    if (index < 0) {
        return -1;
    }
    memmove(&track->keys[index], &track->keys[index + 1],
            sizeof(struct sync_key) * (size_t)(track->key_count - index - 1));
    track->key_count--;
    if (track->key_count == 0) {
        free(track->keys);
        track->keys = NULL;
        return 0;
    }
    shrunk = realloc(track->keys, sizeof(struct sync_key) * (size_t)track->key_count);
    if (shrunk == NULL) {
        /* The old block still holds the remaining keys in row order; only its spare
           last place is wasted until the next resize. */
        return -1;
    }
    track->keys = shrunk;
    return 0;
}
