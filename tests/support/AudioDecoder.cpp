/*
 * Decodes a whole file into one sample buffer by reading an AudioSource block by block until a
 * read comes back short.
 */
#include "tests/support/AudioDecoder.h"

#include "platform/AudioSource.h"

namespace Kalvex {

bool AudioDecoder::decode(const std::string& path, int rate, std::vector<int16_t>& samples) {
    samples.clear();
    AudioSource source;
    if (!source.initialize(path, rate)) {
        return false;
    }
    const int block = 16384;
    for (;;) {
        size_t start = samples.size();
        // Grows the buffer by a block of frames, two samples each, then trims it to what the read
        // gave; a short read, even 0, means the end.
        samples.resize(start + block * 2);
        int got = source.read(samples.data() + start, block);
        samples.resize(start + static_cast<size_t>(got) * 2);
        if (got < block) {
            break;
        }
    }
    samples.shrink_to_fit();
    return true;
}

} // namespace Kalvex
