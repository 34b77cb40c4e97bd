// One hostile music file, opened as the player opens its music and read through as the stream
// reads it. It must be refused with a reason, or give frames: never more than asked, never
// past its end, the same again after a seek back to the start, nothing after a seek to the end.
// Seeks back and forth on a second source must each read what the whole decode has there.

#include "platform/AudioSource.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int RATE = 44000;
// Enough for any file of the fuzzer's sizes to show its faults, little enough for many runs.
const int64_t MOST_FRAMES = int64_t{1} << 20;
const int SLICE = 4093;

// libsndfile reads from a path: one scratch file for the whole run, in memory where there is
// a tmpfs.
const std::string& scratch() {
    static const std::string path = [] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/mirelka-music-fuzz-XXXXXX";
        int descriptor = mkstemp(pattern.data());
        fuzzExpect(descriptor >= 0, "a scratch file is made");
        close(descriptor);
        std::atexit([] { std::remove(scratch().c_str()); });
        return pattern;
    }();
    return path;
}

// Reads on until the end or the frame limit; the frames go to out.
void readThrough(Kalvex::AudioSource& source, std::vector<int16_t>& out) {
    std::vector<int16_t> slice(SLICE * 2);
    while (!source.ended() && static_cast<int64_t>(out.size() / 2) < MOST_FRAMES) {
        const int64_t before = source.position();
        const int got = source.read(slice.data(), SLICE);
        fuzzExpect(got >= 0 && got <= SLICE, "a read gives at most what was asked");
        fuzzExpect(got == SLICE || source.ended(), "a read comes up short only at the end");
        fuzzExpect(source.position() == before + got, "the position moves by what was read");
        out.insert(out.end(), slice.begin(), slice.begin() + got * 2);
    }
}

// An ID3 tag or an MPEG audio frame's sync word first, as libsndfile tells MP3 files.
bool isMpeg(const uint8_t* data, size_t size) {
    return size >= 3 && ((data[0] == 'I' && data[1] == 'D' && data[2] == '3') ||
                         (data[0] == 0xff && (data[1] & 0xe0) == 0xe0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(scratch().c_str(), "wb");
    fuzzExpect(file != nullptr, "the scratch file opens");
    fuzzExpect(std::fwrite(data, 1, size, file) == size, "the input is written");
    std::fclose(file);

    Kalvex::AudioSource source;
    if (!source.initialize(scratch(), RATE)) {
        fuzzExpect(!source.failure().empty(), "a refusal says why");
        return 0;
    }
    fuzzExpect(source.lengthFrames() > 0, "music that opens has frames");
    std::vector<int16_t> whole;
    readThrough(source, whole);
    const int64_t frames = static_cast<int64_t>(whole.size() / 2);
    fuzzExpect(frames > 0, "music that opens gives frames");
    const bool readToTheEnd = source.ended();
    if (readToTheEnd) {
        fuzzExpect(source.lengthFrames() == frames, "read through, the length is what was read");
    }

    source.seek(0);
    fuzzExpect(source.position() == 0, "a seek to the start lands there");
    std::vector<int16_t> again;
    readThrough(source, again);
    fuzzExpect(again == whole, "the start plays the same again");

    source.seek(source.lengthFrames());
    std::vector<int16_t> slice(SLICE * 2);
    fuzzExpect(source.read(slice.data(), SLICE) == 0, "nothing after the end");

    // The whole decode is the model only where it reached the end.
    if (!readToTheEnd) {
        return 0;
    }
    // libsndfile's MPEG reader may give a sample one off after its own seek.
    const int tolerance = isMpeg(data, size) ? 1 : 0;
    Kalvex::AudioSource seeking;
    fuzzExpect(seeking.initialize(scratch(), RATE), "the music opens again");
    // Targets from the input's own bytes, so that each input seeks its own way.
    uint64_t seed = size;
    for (size_t i = 0; i < size && i < 64; ++i) {
        seed = seed * 1099511628211u ^ data[i];
    }
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const int64_t target =
            static_cast<int64_t>((seed >> 16) % static_cast<uint64_t>(frames + 1));
        seeking.seek(target);
        fuzzExpect(seeking.position() == target, "a seek inside the music lands on its target");
        const int got = seeking.read(slice.data(), SLICE);
        fuzzExpect(got == std::min<int64_t>(SLICE, frames - target), "a seek reads on to the end");
        fuzzExpect(std::equal(slice.begin(), slice.begin() + got * 2, whole.begin() + target * 2,
                              [&](int16_t read, int16_t model) {
                                  return std::abs(read - model) <= tolerance;
                              }),
                   "a seek reads what the whole decode has there");
    }
    return 0;
}
