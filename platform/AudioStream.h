#pragma once

#include "platform/AudioFeed.h"
#include "platform/PlaybackClock.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Kalvex {

// One music file, streamed from the file at the device rate: decoded a little ahead of the
// listener on a thread of its own, every seek on its exact frame. The control and position
// operations run on the player's thread and render() on the audio thread; they share only atomics,
// so neither ever waits for the other, and the audio thread never touches the file.
class AudioStream {
public:
    // Run on the audio thread once the music has played out: sync, stream, data, user.
    using EndCallback = void (*)(uint32_t, uint32_t, uint32_t, void*);

    static const int BYTES_PER_FRAME = 4; // 16-bit stereo

    AudioStream();
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // latency: the frames that the output keeps queued ahead of the listener. False, with the
    // reason in failure(), when the file cannot be played (see AudioSource).
    bool initialize(const std::string& path, int rate, int latency);
    // Stops the decoding; render() must no longer run.
    void cleanUp();
    const std::string& failure() const { return feed.failure(); }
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

    // The header's count until the decoder finds where the music really ends.
    int64_t lengthFrames() const { return feed.lengthFrames(); }
    int rate() const { return sampleRate; }

    // Audio thread: fills frameCount stereo frames at out; never waits or allocates. deviceFrame
    // counts the frames that the device has been given before these; time is the steady clock in
    // nanoseconds.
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

    AudioFeed feed;
    int sampleRate;
    int latencyFrames;
    int64_t epoch;

    // Player thread only.
    PlaybackClock clock;
    uint64_t requested;
    int64_t requestedFrame;
    uint64_t reportsRead;
    int64_t clockLength;

    // Player thread to audio thread. A request is the feed's number for the run to play.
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
    bool streaming; // a run of the music is being played
    int64_t startDeviceFrame;
    // The device frame after the last music sample of the current run, -1 until it is given.
    int64_t endDeviceFrame;
    bool endReported;
};

} // namespace Kalvex
