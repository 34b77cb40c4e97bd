#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kalvex {

// Reads a whole music file (WAV, FLAC, Ogg Vorbis, MP3 and whatever else libsndfile knows)
// into interleaved 16-bit stereo at the given rate, converting the rate and the channels: the
// signal that a stream of the file plays, all at once.
class AudioDecoder {
public:
    // False, with samples emptied, when the file cannot be played (see AudioSource).
    static bool decode(const std::string& path, int rate, std::vector<int16_t>& samples);
};

} // namespace Kalvex
