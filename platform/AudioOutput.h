#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Kalvex {

class AudioStream;

// The system's default output device, 16-bit stereo at the rate asked for (the device layer
// converts to what the hardware takes). It runs from initialize to cleanUp, giving silence
// until a stream is attached and playing.
class AudioOutput {
public:
    // Below this a device buffer lasts so long that closing the output waits for seconds.
    static const int MIN_FREQUENCY = 8000;
    static const int MAX_FREQUENCY = 384000;

    AudioOutput();

    // False, with the reason in failure(), when the rate is outside 8,000 to 384,000 Hz, the
    // output is already open, or there is no audio back end or no output device.
    bool initialize(int frequency);
    // The stream is rendered from the next callback on, until cleanUp.
    void attach(AudioStream* stream);
    // Stops the device and waits for its thread; the attached stream is released by its owner.
    void cleanUp();

    bool isOpen() const { return device != 0; }
    int frequency() const { return rate; }
    // Frames per callback, about what is queued ahead of the listener.
    int bufferFrames() const { return samples; }
    const std::string& failure() const { return reason; }

private:
    static void fill(void* self, uint8_t* out, int bytes);

    uint32_t device;
    int rate;
    int samples;
    std::atomic<AudioStream*> stream;
    int64_t framesGiven; // audio thread only
    std::string reason;
};

} // namespace Kalvex
