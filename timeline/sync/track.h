#ifndef MIRELKA_SYNC_TRACK_H
#define MIRELKA_SYNC_TRACK_H

#ifdef __cplusplus
extern "C" {
#endif

/* How the value moves from a key towards the next key. */
enum sync_key_type { STEP = 0, LINEAR = 1, SMOOTH = 2, RAMP = 3 };

struct sync_key {
    int row;
    float value;
    int type; /* a sync_key_type; a track file may carry any other value */
};

/* Keys in strictly ascending row order, in one block sized to exactly key_count. */
struct sync_track {
    char* name;
    struct sync_key* keys;
    int key_count;
};

double sync_get_val(const struct sync_track* track, double row);
int sync_find_key(const struct sync_track* track, int row);
int sync_set_key(struct sync_track* track, const struct sync_key* key);
int sync_del_key(struct sync_track* track, int row);

#ifdef __cplusplus
}
#endif

#endif
