#pragma once

#include "platform/AudioSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kalvex {

// The music decoded a little ahead of the listener on a thread of its own, handed to the audio
// thread through a queue of blocks that neither side ever waits on.
//
// The decoder works on one run at a time: the music from the frame that the player asked for
// last, on and on while the audio thread takes it. A run asked for while another plays is
// queued behind it, so that the old one goes on until the new one has its first blocks; the
// audio thread then skips to it. Each run is made for one request and carries its number, so
// the run that plays is always the one asked for last, whatever was queued before it.
class AudioFeed {
public:
    static const int BLOCK_FRAMES = 1024;

    AudioFeed();
    ~AudioFeed();
    AudioFeed(const AudioFeed&) = delete;
    AudioFeed& operator=(const AudioFeed&) = delete;

    // Opens the file at the output's rate with a run from its start and starts the decoder.
    // latency: the frames that the audio thread takes at a time. False, with the reason in
    // failure(), when the file cannot be played (see AudioSource). Without a decoder thread
    // (ownThread false) nothing is decoded but what the caller's decodeStep() calls decode.
    bool initialize(const std::string& path, int rate, int latency, bool ownThread = true);
    // Stops the decoder and closes the file.
    void cleanUp();
    const std::string& failure() const { return reason; }

    // Player thread: have a run start at this frame. Returns the request's number for begin():
    // never 0, and each larger than the last, so no two requests ever share one. The first
    // request for frame 0 is served by the run that initialize queued.
    uint64_t fetch(int64_t frame);
    // Any thread: the frames of the music, the header's count until the decoder finds that the
    // file ends sooner.
    int64_t lengthFrames() const { return length.load(std::memory_order_acquire); }

    // Audio thread. True, with the run made current, once the run made for the request is
    // queued; until then the current run goes on, and what is neither it nor the run wanted is
    // dropped as soon as the current run has nothing more queued.
    bool begin(uint64_t request);
    // Audio thread: the current run is no longer played (paused).
    void stop() { current = false; }
    // Audio thread: up to frames stereo frames of the current run into out, which holds silence,
    // at the volume level.
    // Where the decoder has fallen behind, the music moves on in silence, so that it stays with
    // the device's clock. Returns the frames of the run that were given, fewer only at its end.
    int take(int16_t* out, int frames, float level);
    // Audio thread: the current run has played to its end.
    bool ended() const { return runEnded; }

    // The decoder's work: one block of the run asked for last, or nothing, and false, when the
    // run is done or queued as far ahead as it should be. Run by the decoder thread, or by
    // the caller of a feed without one.
    bool decodeStep();

private:
    enum Flag { START = 1, END = 2 };

    struct Block {
        uint64_t run; // the request that the run was made for
        int flags;
        int64_t frame;
        int frames;
    };

    void decode();
    void startRun(uint64_t request, int64_t frame);
    void pop();

    std::string reason;
    AudioSource source;
    std::vector<Block> blocks;
    std::vector<int16_t> samples;
    uint64_t capacity;
    uint64_t aheadBlocks;
    uint64_t firstBlocks;

    std::atomic<uint64_t> head; // written by the audio thread
    std::atomic<uint64_t> tail; // written by the decoder
    std::atomic<int64_t> length;
    // The player's last request and its frame, both written under the mutex.
    std::atomic<uint64_t> wanted;
    int64_t wantedFrame;
    // The run that the audio thread made current last.
    std::atomic<uint64_t> taken;

    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> quit;
    std::thread decoder;

    // Player thread only.
    uint64_t fetches;
    bool primed; // the run queued by initialize has not been asked for

    // Decoder only.
    uint64_t seen;
    uint64_t run;
    int64_t runFrame;
    uint64_t runFirstBlock;
    uint64_t runBlocks;
    bool runDone;

    // Audio thread only.
    uint64_t readHead;
    uint64_t currentRun;
    bool current;
    int64_t cursor;
    bool runEnded;
};

} // namespace Kalvex
