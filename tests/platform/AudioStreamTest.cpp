#include "platform/AudioStream.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using Kalvex::AudioStream;
using namespace audiotest;

namespace {

const int BUFFER = 1024;

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The stream driven as the output device drives it, one buffer a call, with the output kept.
class Device {
public:
    explicit Device(AudioStream& stream) : stream(stream), buffer(BUFFER * 2) {}

    void render() {
        stream.render(buffer.data(), BUFFER, frame, steadyNanoseconds());
        output.insert(output.end(), buffer.begin(), buffer.end());
        frame += BUFFER;
    }
    // At the device's pace, which the position's clock measures.
    void renderFor(int buffers) {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < buffers; ++i) {
            render();
            next += std::chrono::microseconds(1000000LL * BUFFER / RATE);
            std::this_thread::sleep_until(next);
        }
    }
    // The output frame that played the music frame, -1 if none did.
    int64_t played(int64_t musicFrame) const {
        for (size_t i = 0; i + 1 < output.size(); i += 2) {
            if (patternFrame(output[i], output[i + 1]) == musicFrame) {
                return static_cast<int64_t>(i / 2);
            }
        }
        return -1;
    }

    AudioStream& stream;
    std::vector<int16_t> buffer;
    std::vector<int16_t> output;
    int64_t frame = 0;
};

} // namespace

// The end is reported once the last sample is heard: a buffer after it is handed over.
TEST(AudioStream, EndComesOnlyOnceTheLastSampleIsHeard) {
    TempDir dir;
    const int64_t length = 12 * BUFFER + 1;
    writePatternWav(dir.file("music.wav"), length);
    AudioStream stream;
    ASSERT_TRUE(stream.initialize(dir.file("music.wav"), RATE, BUFFER));
    Device device(stream);
    struct Ends {
        const Device* device;
        int count = 0;
        int64_t deviceFrame = -1;
    } ends{&device};
    stream.setEndCallback(
        [](uint32_t, uint32_t, uint32_t, void* user) {
            Ends* seen = static_cast<Ends*>(user);
            ++seen->count;
            seen->deviceFrame = seen->device->frame;
        },
        &ends, 1, 2);
    stream.play();
    device.renderFor(20);
    int64_t last = device.played(length - 1);
    ASSERT_GE(last, 0);
    ASSERT_EQ(ends.count, 1);
    // The callback ran while the device took the buffer that starts at deviceFrame; what had
    // been given before it less one buffer queued has been heard.
    EXPECT_GE(ends.deviceFrame - BUFFER, last + 1);
    EXPECT_EQ(stream.positionFrames(), length);
}

// A pause right after a seek, before the audio thread has started the target, freezes the
// position at the target, and the music resumes from there.
TEST(AudioStream, SeekThenPauseBeforeTheNextCallbackHoldsTheTarget) {
    TempDir dir;
    writePatternWav(dir.file("music.wav"), 2 * RATE);
    AudioStream stream;
    ASSERT_TRUE(stream.initialize(dir.file("music.wav"), RATE, BUFFER));
    Device device(stream);
    stream.play();
    device.renderFor(8);
    ASSERT_GT(stream.positionFrames(), 0);
    stream.seekFrames(54321);
    stream.pause();
    EXPECT_EQ(stream.positionFrames(), 54321);
    device.renderFor(2);
    EXPECT_EQ(stream.positionFrames(), 54321);
    stream.play();
    size_t resumed = device.output.size() / 2;
    device.renderFor(4);
    // Silence until the decoder has the target, then the music from exactly there.
    while (resumed * 2 < device.output.size() &&
           patternFrame(device.output[resumed * 2], device.output[resumed * 2 + 1]) == -1) {
        ++resumed;
    }
    ASSERT_LT(resumed * 2, device.output.size());
    EXPECT_EQ(patternFrame(device.output[resumed * 2], device.output[resumed * 2 + 1]), 54321);
    EXPECT_GE(stream.positionFrames(), 54321);
}
