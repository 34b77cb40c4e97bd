/*
 * Plays one music file across two threads: the player thread calls play, pause, seekFrames and
 * positionFrames, and the audio thread calls render. A start goes to the audio thread as a request
 * number from feed.fetch, published through an atomic. render applies it once feed.begin accepts
 * it, then writes a seqlock-style report into a ring of REPORTS slots. collectReports copies those
 * reports into the PlaybackClock on the player thread, and tells the clock where the run began
 * only when a report shows the latest request applied. render also runs the end callback once the
 * last given sample has passed the output latency.
 */
#include "platform/AudioStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Kalvex {

namespace {

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

AudioStream::AudioStream()
    : sampleRate(0), latencyFrames(0), epoch(0), requested(0), requestedFrame(0), reportsRead(0),
      clockLength(0), running(false), request(0), volume(1.0f), endCallback(nullptr),
      endUser(nullptr), endSync(0), endStream(0), reports(), reportCount(0), applied(0),
      streaming(false), startDeviceFrame(0), endDeviceFrame(-1), endReported(false) {}

AudioStream::~AudioStream() {
    cleanUp();
}

bool AudioStream::initialize(const std::string& path, int rate, int latency) {
    // A negative latency counts as zero, and the feed always gets at least one frame.
    latencyFrames = std::max(latency, 0);
    if (!feed.initialize(path, rate, std::max(latencyFrames, 1))) {
        return false;
    }
    sampleRate = rate;
    // Report times become seconds after this epoch, which keeps the doubles small.
    epoch = steadyNanoseconds();
    clockLength = feed.lengthFrames();
    clock.initialize(rate, latency, clockLength);
    return true;
}

void AudioStream::cleanUp() {
    feed.cleanUp();
}

void AudioStream::setEndCallback(EndCallback callback, void* user, uint32_t sync, uint32_t stream) {
    // The callback is cleared while the other fields change and is stored last with release, so a
    // render that loads the new callback also sees its user, sync and stream.
    endCallback.store(nullptr, std::memory_order_release);
    endUser.store(user, std::memory_order_relaxed);
    endSync.store(sync, std::memory_order_relaxed);
    endStream.store(stream, std::memory_order_relaxed);
    endCallback.store(callback, std::memory_order_release);
}

double AudioStream::now() const {
    return static_cast<double>(steadyNanoseconds() - epoch) * 1e-9;
}

void AudioStream::requestStart(int64_t frame) {
    // requestedFrame is kept so that collectReports can tell the clock which music frame this
    // request starts.
    requested = feed.fetch(frame);
    requestedFrame = frame;
    request.store(requested, std::memory_order_release);
}

void AudioStream::play() {
    if (clock.isPlaying()) {
        return;
    }
    // The request is stored before running. render loads running and then request, both with
    // acquire, so once it sees running it also sees the new request.
    requestStart(clock.play());
    running.store(true, std::memory_order_release);
}

void AudioStream::pause() {
    if (!clock.isPlaying()) {
        return;
    }
    running.store(false, std::memory_order_release);
    // The reports are collected before freezing, so the frozen frame comes from the newest device
    // timing.
    collectReports();
    clock.pause(now());
}

void AudioStream::seekFrames(int64_t frame) {
    collectReports();
    // The clamp uses the last length that was seen. While paused, only the frozen frame moves and
    // no request is sent; play fetches from there later.
    int64_t target = std::clamp<int64_t>(frame, 0, clockLength);
    clock.seek(target);
    if (clock.isPlaying()) {
        requestStart(target);
    }
}

void AudioStream::setVolume(float level) {
    // std::clamp would pass a NaN through unchanged, so a NaN level is ignored.
    if (std::isnan(level)) {
        return;
    }
    volume.store(std::clamp(level, 0.0f, 1.0f), std::memory_order_relaxed);
}

int64_t AudioStream::positionFrames() {
    collectReports();
    return static_cast<int64_t>(std::floor(clock.position(now())));
}

void AudioStream::collectReports() {
    uint64_t end = reportCount.load(std::memory_order_acquire);
    // Only the last REPORTS reports can still be in the ring. For example, with end 100 and
    // reportsRead 10, begin is 36 and reports 10 to 35 are lost.
    uint64_t begin = std::max(reportsRead, end > REPORTS ? end - REPORTS : 0);
    bool found = false;
    uint64_t newestApplied = 0;
    int64_t newestStart = 0;
    for (uint64_t index = begin; index < end; ++index) {
        Report& report = reports[index % REPORTS];
        uint64_t before = report.sequence.load(std::memory_order_acquire);
        // Report index is complete only while its sequence is 2*index+2. An odd value means it is
        // being written, and a larger value means a later report has overwritten the slot.
        if (before != 2 * index + 2) {
            continue;
        }
        // Acquire loads keep the second look at the sequence after them: a report being
        // overwritten meanwhile shows there.
        int64_t deviceFrame = report.deviceFrame.load(std::memory_order_acquire);
        int64_t time = report.time.load(std::memory_order_acquire);
        uint64_t appliedRequest = report.applied.load(std::memory_order_acquire);
        int64_t start = report.startDeviceFrame.load(std::memory_order_acquire);
        if (report.sequence.load(std::memory_order_relaxed) != before) {
            continue;
        }
        clock.addBuffer(deviceFrame, static_cast<double>(time - epoch) * 1e-9);
        found = true;
        newestApplied = appliedRequest;
        newestStart = start;
    }
    reportsRead = end;
    // The feed's length can shrink once the decoder finds where the music really ends.
    int64_t known = feed.lengthFrames();
    if (known != clockLength) {
        clockLength = known;
        clock.setLength(known);
    }
    // An older request's report would carry the start device frame of a run that was superseded,
    // so the clock starts only when the newest applied request is the current one.
    if (found && clock.isWaitingForStart() && newestApplied == requested) {
        clock.started(requestedFrame, newestStart);
    }
}

void AudioStream::render(int16_t* out, int frameCount, int64_t deviceFrame, int64_t time) {
    // Silence goes in first, so any frame that take leaves unfilled while paused, waiting or ended
    // plays as silence.
    std::memset(out, 0, static_cast<size_t>(frameCount) * BYTES_PER_FRAME);
    bool run = running.load(std::memory_order_acquire);
    uint64_t wanted = request.load(std::memory_order_acquire);
    if (!run && streaming) {
        streaming = false;
        feed.stop();
    }
    // Until the decoder has the frame asked for, what played goes on; the position holds the
    // target meanwhile, as the start is reported only now.
    if (run && wanted != applied && feed.begin(wanted)) {
        applied = wanted;
        streaming = true;
        // The requested music frame is heard from the first device frame of this callback.
        startDeviceFrame = deviceFrame;
        endDeviceFrame = -1;
        endReported = false;
    }

    int given = 0;
    if (run && streaming) {
        given = feed.take(out, frameCount, volume.load(std::memory_order_relaxed));
    }

    // Only this thread writes reportCount, so a relaxed load of its own value is enough.
    uint64_t index = reportCount.load(std::memory_order_relaxed);
    Report& report = reports[index % REPORTS];
    // Release stores keep the odd sequence, which marks the report as being written, ahead
    // of its fields.
    report.sequence.store(2 * index + 1, std::memory_order_relaxed);
    report.deviceFrame.store(deviceFrame, std::memory_order_release);
    report.time.store(time, std::memory_order_release);
    report.applied.store(applied, std::memory_order_release);
    report.startDeviceFrame.store(startDeviceFrame, std::memory_order_release);
    report.sequence.store(2 * index + 2, std::memory_order_release);
    reportCount.store(index + 1, std::memory_order_release);

    if (run && streaming && feed.ended() && endDeviceFrame < 0) {
        // For example, with deviceFrame 48000 and 300 frames given, the music ends before device
        // frame 48300.
        endDeviceFrame = deviceFrame + given;
    }
    // The samples given now are heard a device buffer later: ending when they are handed over
    // would let the player quit before the last of the music has sounded.
    if (run && streaming && !endReported && endDeviceFrame >= 0 &&
        deviceFrame - latencyFrames >= endDeviceFrame) {
        endReported = true;
        EndCallback callback = endCallback.load(std::memory_order_acquire);
        if (callback != nullptr) {
            callback(endSync.load(std::memory_order_relaxed),
                     endStream.load(std::memory_order_relaxed), 0,
                     endUser.load(std::memory_order_relaxed));
        }
    }
}

} // namespace Kalvex
