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
// audio thread then skips to it. Blocks carry the music frame they start at, so any run that
// starts at the frame wanted will do, whoever asked for it.
class AudioFeed {
public:
    static const int BLOCK_FRAMES = 1024;

    AudioFeed();
    ~AudioFeed();
    AudioFeed(const AudioFeed&) = delete;
    AudioFeed& operator=(const AudioFeed&) = delete;

    // Opens the file at the output's rate with a run from its start and starts the decoder.
    // latency: the frames that the audio thread takes at a time. False, with the reason in
    // error(), when the file cannot be played (see AudioSource).
    bool initialize(const std::string& path, int rate, int latency);
    // Stops the decoder and closes the file.
    void cleanUp();
    const std::string& failure() const { return reason; }

    // Player thread: have a run start at this frame. Returns the request: a number in the top
    // 16 bits and the frame below, for begin().
    uint64_t fetch(int64_t frame);
    // Any thread: the frames of the music, the header's count until the decoder finds that the
    // file ends sooner.
    int64_t lengthFrames() const { return length.load(std::memory_order_acquire); }

    // Audio thread. True, with the run made current, once a run from the request's frame is
    // queued; until then the current run goes on, and what is neither it nor a run from the
    // frame is dropped as soon as the current run has nothing more queued.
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

private:
    enum Flag { START = 1, END = 2 };

    struct Block {
        uint32_t run;
        int flags;
        int64_t frame;
        int frames;
    };

    void decode();
    bool decodeStep();
    void startRun(int64_t frame);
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
    // The request of the player, its number in the top 16 bits and the frame below.
    std::atomic<uint64_t> wanted;
    // The run that the audio thread made current last, and the request it did so for.
    std::atomic<uint32_t> taken;
    std::atomic<uint64_t> takenFor;

    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> quit;
    std::thread decoder;

    // Player thread only.
    uint16_t fetches;

    // Decoder only.
    uint64_t seen;
    uint32_t runs;
    int64_t runFrame;
    uint64_t runFirstBlock;
    uint64_t runBlocks;
    bool runDone;

    // Audio thread only.
    uint64_t readHead;
    uint32_t currentRun;
    bool current;
    int64_t cursor;
    bool runEnded;
};

} // namespace Kalvex
