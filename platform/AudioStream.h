#pragma once

#include "platform/PlaybackClock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Kalvex {

// One music file, decoded whole at the device rate when it opens, so that seeks are exact
// and the audio thread never touches the file. The control and position operations run on
// the player's thread and render() on the audio thread; they share only atomics, so neither
// ever waits for the other.
class AudioStream {
public:
    // Run on the audio thread once the music has played out: sync, stream, data, user.
    using EndCallback = void (*)(uint32_t, uint32_t, uint32_t, void*);

    static const int BYTES_PER_FRAME = 4; // 16-bit stereo

    AudioStream();

    // latency: the frames that the output keeps queued ahead of the listener.
    bool initialize(const std::string& path, int rate, int latency);
    // The callback runs once the last sample is heard, by the same account as the position.
    void setEndCallback(EndCallback callback, void* user, uint32_t sync, uint32_t stream);

    // Resumes where the music was paused; nothing while it plays.
    void play();
    void pause();
    // The frame that the listener hears now.
    int64_t positionFrames();
    // Clamped to the music.
    void seekFrames(int64_t frame);
    // 0 silent, 1 full level.
    void setVolume(float level);

    int64_t lengthFrames() const { return length; }
    int rate() const { return sampleRate; }

    // Audio thread: fills frameCount stereo frames at out. deviceFrame counts the frames that
    // the device has been given before these; time is the steady clock in nanoseconds.
    void render(int16_t* out, int frameCount, int64_t deviceFrame, int64_t time);

private:
    struct Report {
        std::atomic<uint64_t> sequence;
        std::atomic<int64_t> deviceFrame;
        std::atomic<int64_t> time;
        std::atomic<uint64_t> applied;
        std::atomic<int64_t> startDeviceFrame;
    };

    static const int REPORTS = 64;

    void requestStart(int64_t frame);
    void collectReports();
    double now() const;

    std::vector<int16_t> samples;
    int64_t length;
    int sampleRate;
    int latencyFrames;
    int64_t epoch;

    // Player thread only.
    PlaybackClock clock;
    uint16_t requestId;
    uint64_t requested;
    uint64_t reportsRead;

    // Player thread to audio thread. A request is its number in the top 16 bits and the music
    // frame to start from below, so that the audio thread reads both at once.
    std::atomic<bool> running;
    std::atomic<uint64_t> request;
    std::atomic<float> volume;
    std::atomic<EndCallback> endCallback;
    std::atomic<void*> endUser;
    std::atomic<uint32_t> endSync;
    std::atomic<uint32_t> endStream;

    // Audio thread to player thread: a ring of what each callback did.
    Report reports[REPORTS];
    std::atomic<uint64_t> reportCount;

    // Audio thread only.
    uint64_t applied;
    int64_t cursor;
    int64_t startDeviceFrame;
    // The device frame after the last music sample of the current run, -1 until it is given.
    int64_t endDeviceFrame;
    bool endReported;
};

} // namespace Kalvex
