// One hostile music file, opened as the player opens its music and read through as the stream
// reads it. It must be refused with a reason, or give frames: never more than asked, never
// past its end, the same again after a seek back to the start, nothing after a seek to the end.

#include "platform/AudioSource.h"
#include "tests/fuzz/FuzzCheck.h"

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
    if (source.ended()) {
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
    return 0;
}
