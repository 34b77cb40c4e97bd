#pragma once

// What the audio tests share: WAV fixtures with a sample pattern that tells, from any
// output frame, which frame of the music it was; the choice of SDL's test drivers; and a
// reading of what the disk driver recorded.

#include "tests/support/Poll.h"
#include "tests/support/SavedEnvironment.h"
#include "tests/support/WavFile.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

const int RATE = 44000;
const int BLOCK = 30000;

// Frame i of the pattern: the left sample counts within a block, the right one counts
// blocks; neither is ever 0, so silence cannot be mistaken for music.
inline int16_t patternLeft(int64_t frame) {
    return static_cast<int16_t>(frame % BLOCK + 1);
}
inline int16_t patternRight(int64_t frame) {
    return static_cast<int16_t>(-(frame / BLOCK + 1));
}

// The music frame that an output frame played, -1 for silence, -2 for anything else.
inline int64_t patternFrame(int16_t left, int16_t right) {
    if (left == 0 && right == 0) {
        return -1;
    }
    if (left < 1 || left > BLOCK || right > -1) {
        return -2;
    }
    return static_cast<int64_t>(-right - 1) * BLOCK + left - 1;
}

// The pattern's first frames, interleaved stereo.
inline std::vector<int16_t> patternSamples(int64_t frames) {
    std::vector<int16_t> samples;
    for (int64_t i = 0; i < frames; ++i) {
        samples.push_back(patternLeft(i));
        samples.push_back(patternRight(i));
    }
    return samples;
}

inline void writePatternWav(const std::string& path, int64_t frames, int rate = RATE) {
    wavfile::writePcm16(path, static_cast<uint32_t>(rate), 2, patternSamples(frames));
}

// What the choice of a driver below sets, for a test to put back as it found it.
inline const std::vector<std::string> DRIVER_SETTINGS = {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE",
                                                         "SDL_DISKAUDIODELAY"};

// Set before the audio subsystem starts; SDL reads its hints from the environment.
inline void useDummyDriver() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// The disk driver writes the mixed output to a file, one buffer every delay milliseconds
// (0 keeps the driver's own real-time pace).
inline void useDiskDriver(const std::string& output, int delayMilliseconds) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    if (delayMilliseconds > 0) {
        setenv("SDL_DISKAUDIODELAY", std::to_string(delayMilliseconds).c_str(), 1);
    } else {
        unsetenv("SDL_DISKAUDIODELAY");
    }
}

inline int64_t framesRecorded(const std::string& output) {
    std::error_code error;
    auto size = std::filesystem::file_size(output, error);
    return error ? 0 : static_cast<int64_t>(size / 4);
}

// Waits until the device has consumed the given number of frames more than now.
inline bool waitForConsumed(const std::string& output, int64_t frames) {
    int64_t target = framesRecorded(output) + frames;
    return waitFor([&] { return framesRecorded(output) >= target; });
}

// A stretch of output: silence (start -1), or music frames start, start + 1, ...
struct Stretch {
    int64_t start;
    int64_t length;
};

// What the disk driver recorded, as runs of silence and of consecutive music frames.
// Output that is neither makes a run with start -2.
inline std::vector<Stretch> recordedStretches(const std::string& output) {
    std::ifstream in(output, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Stretch> runs;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        auto sample = [&](size_t at) {
            return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                        (static_cast<uint8_t>(bytes[at + 1]) << 8));
        };
        int64_t frame = patternFrame(sample(i), sample(i + 2));
        if (!runs.empty()) {
            Stretch& last = runs.back();
            bool continues = frame < 0 ? last.start == frame
                                       : last.start >= 0 && last.start + last.length == frame;
            if (continues) {
                ++last.length;
                continue;
            }
        }
        runs.push_back({frame, 1});
    }
    return runs;
}

} // namespace audiotest
