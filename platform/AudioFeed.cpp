#include "platform/AudioFeed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

namespace Kalvex {

namespace {

// How far the decoder keeps ahead of the listener.
const double AHEAD_SECONDS = 1.0;
// A run not yet taken is decoded this far ahead, enough for the first callbacks after it is.
const double FIRST_SECONDS = 0.25;
// Room for this many runs asked for in quick succession and not yet taken.
const int PENDING_RUNS = 8;
// A decoder with nothing to do looks again this often for room in the queue (the audio
// thread never wakes it).
const auto IDLE = std::chrono::milliseconds(5);

uint64_t blocksFor(double frames) {
    return static_cast<uint64_t>(std::ceil(frames / AudioFeed::BLOCK_FRAMES));
}

} // namespace

AudioFeed::AudioFeed()
    : capacity(0), aheadBlocks(0), firstBlocks(0), head(0), tail(0), length(0), wanted(0),
      wantedFrame(0), taken(0), quit(false), fetches(0), primed(false), seen(0), run(0),
      runFrame(0), runFirstBlock(0), runBlocks(0), runDone(true), readHead(0), currentRun(0),
      current(false), cursor(0), runEnded(true) {}

AudioFeed::~AudioFeed() {
    cleanUp();
}

bool AudioFeed::initialize(const std::string& path, int rate, int latency, bool ownThread) {
    cleanUp();
    if (!source.initialize(path, rate)) {
        reason = source.failure();
        return false;
    }
    aheadBlocks = std::max<uint64_t>(8, blocksFor(rate * AHEAD_SECONDS));
    firstBlocks =
        std::max<uint64_t>(blocksFor(rate * FIRST_SECONDS), blocksFor(2.0 * std::max(latency, 1)));
    capacity = aheadBlocks + PENDING_RUNS * firstBlocks;
    blocks.assign(capacity, Block{});
    samples.assign(capacity * BLOCK_FRAMES * 2, 0);
    head.store(0);
    tail.store(0);
    length.store(source.lengthFrames());
    // The first play starts from what is queued here, without waiting for the decoder: it is
    // the run of request 1.
    wanted.store(1);
    wantedFrame = 0;
    taken.store(0);
    fetches = 1;
    primed = true;
    seen = 1;
    readHead = 0;
    currentRun = 0;
    current = false;
    cursor = 0;
    runEnded = true;
    startRun(1, 0);
    while (runBlocks < firstBlocks && decodeStep()) {
    }
    quit = false;
    if (!ownThread) {
        reason.clear();
        return true;
    }
    try {
        decoder = std::thread(&AudioFeed::decode, this);
    } catch (const std::system_error& error) {
        reason = std::string("cannot start the decoder: ") + error.what();
        source.cleanUp();
        return false;
    }
    reason.clear();
    return true;
}

void AudioFeed::cleanUp() {
    if (decoder.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_one();
        decoder.join();
    }
    source.cleanUp();
    blocks = {};
    samples = {};
    capacity = 0;
}

uint64_t AudioFeed::fetch(int64_t frame) {
    if (primed && frame == 0) {
        primed = false;
        return 1;
    }
    primed = false;
    // 64 bits: a request a nanosecond would take centuries to run out of numbers.
    const uint64_t request = ++fetches;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wantedFrame = frame;
        wanted.store(request, std::memory_order_release);
    }
    wake.notify_one();
    return request;
}

void AudioFeed::decode() {
    for (;;) {
        if (decodeStep()) {
            if (quit.load(std::memory_order_relaxed)) {
                return;
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, IDLE,
                      [&] { return quit || wanted.load(std::memory_order_acquire) != seen; });
        if (quit) {
            return;
        }
    }
}

void AudioFeed::startRun(uint64_t request, int64_t frame) {
    source.seek(frame);
    run = request;
    runFrame = frame;
    runFirstBlock = tail.load(std::memory_order_relaxed);
    runBlocks = 0;
    runDone = false;
}

bool AudioFeed::decodeStep() {
    // Head first: once the audio thread has moved past a run's first block, the run that it
    // took (published before it moved) shows in the second load.
    const uint64_t at = head.load(std::memory_order_acquire);
    const uint64_t took = taken.load(std::memory_order_acquire);
    if (wanted.load(std::memory_order_acquire) != seen) {
        int64_t frame = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen = wanted.load(std::memory_order_relaxed);
            frame = wantedFrame;
        }
        startRun(seen, frame);
    } else if (took != run && runBlocks > 0 && at > runFirstBlock) {
        // Dropped by the audio thread before it wanted it: it will want it again.
        startRun(run, runFrame);
    }
    if (runDone) {
        return false;
    }
    // A run just started is not the one taken, whatever the audio thread took before.
    const bool adopted = took == run && runBlocks > 0;
    const uint64_t end = tail.load(std::memory_order_relaxed);
    const uint64_t queued = end - at;
    if (queued >= capacity || (adopted ? queued >= aheadBlocks : runBlocks >= firstBlocks)) {
        return false;
    }
    Block& block = blocks[end % capacity];
    block.run = run;
    block.frame = runBlocks == 0 ? runFrame : source.position();
    block.frames = source.read(samples.data() + (end % capacity) * BLOCK_FRAMES * 2, BLOCK_FRAMES);
    block.flags = (runBlocks == 0 ? START : 0) | (source.ended() ? END : 0);
    if (source.ended()) {
        runDone = true;
        length.store(source.lengthFrames(), std::memory_order_release);
    }
    ++runBlocks;
    tail.store(end + 1, std::memory_order_release);
    return true;
}

void AudioFeed::pop() {
    ++readHead;
    head.store(readHead, std::memory_order_release);
}

bool AudioFeed::begin(uint64_t request) {
    const uint64_t end = tail.load(std::memory_order_acquire);
    uint64_t found = end;
    for (uint64_t index = readHead; index < end; ++index) {
        const Block& block = blocks[index % capacity];
        if ((block.flags & START) != 0 && block.run == request) {
            found = index;
        }
    }
    if (found != end) {
        readHead = found;
        currentRun = request;
        // Published before the head moves past the run's first block.
        taken.store(currentRun, std::memory_order_release);
        head.store(readHead, std::memory_order_release);
        current = true;
        cursor = blocks[found % capacity].frame;
        runEnded = false;
        return true;
    }
    // Make room for the run wanted: all that the current run does not need can go.
    while (readHead < end && (!current || blocks[readHead % capacity].run != currentRun)) {
        ++readHead;
    }
    head.store(readHead, std::memory_order_release);
    return false;
}

int AudioFeed::take(int16_t* out, int frames, float level) {
    int given = 0;
    if (!current) {
        return 0;
    }
    uint64_t end = tail.load(std::memory_order_acquire);
    const int64_t last = length.load(std::memory_order_acquire);
    while (given < frames && !runEnded) {
        if (cursor >= last) {
            runEnded = true;
            break;
        }
        if (readHead == end) {
            end = tail.load(std::memory_order_acquire);
        }
        if (readHead == end || blocks[readHead % capacity].run != currentRun) {
            // The decoder is behind: keep time in silence.
            int skipped = static_cast<int>(std::min<int64_t>(frames - given, last - cursor));
            cursor += skipped;
            given += skipped;
            break;
        }
        const Block& block = blocks[readHead % capacity];
        const int64_t blockEnd = block.frame + block.frames;
        if (blockEnd <= cursor) {
            if ((block.flags & END) != 0) {
                runEnded = true;
            }
            pop();
            continue;
        }
        if (block.frame > cursor) {
            int skipped = static_cast<int>(std::min<int64_t>(frames - given, block.frame - cursor));
            cursor += skipped;
            given += skipped;
            continue;
        }
        const int offset = static_cast<int>(cursor - block.frame);
        const int count = static_cast<int>(
            std::min<int64_t>({frames - given, block.frames - offset, last - cursor}));
        const int16_t* from =
            samples.data() + (readHead % capacity) * BLOCK_FRAMES * 2 + offset * 2;
        int16_t* to = out + given * 2;
        if (level >= 1.0f) {
            std::memcpy(to, from, static_cast<size_t>(count) * 2 * sizeof(int16_t));
        } else if (level > 0.0f) {
            for (int i = 0; i < count * 2; ++i) {
                to[i] = static_cast<int16_t>(std::lrint(from[i] * level));
            }
        }
        cursor += count;
        given += count;
        if (offset + count == block.frames) {
            if ((block.flags & END) != 0) {
                runEnded = true;
            }
            pop();
        }
    }
    return given;
}

} // namespace Kalvex
