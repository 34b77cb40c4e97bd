#include "platform/PlaybackClock.h"

#include <algorithm>
#include <cmath>

namespace Kalvex {

namespace {

// Reports older than this, against the newest, no longer count for the fit.
const double WINDOW = 2.0;
// Below this span the reports are too few to measure the rate, and the nominal rate holds.
const double MIN_SPAN = 0.3;
// The followed line closes any gap to the fit with this time constant, so a fit that moves
// by a fraction of a millisecond bends the position's rate instead of stepping it.
const double FOLLOW = 0.5;
// A gap larger than this (the device stalled, then caught up) is jumped forward at once.
const double SNAP = 0.1;
// Without fresh reports the device may have stopped: extrapolate no further than this.
const double MAX_GAP = 0.25;
// Ahead of the fit by more than this, the followed line waits for it (a stalled device).
const double LEAD = 0.02;
// A measured rate outside this band of the nominal one is taken as noise.
const double RATE_BAND = 0.2;

} // namespace

PlaybackClock::PlaybackClock()
    : nominalRate(44000.0), latency(0.0), length(0), frames(), times(), first(0), count(0),
      fitStale(false), fitRate(44000.0), fitTime(0.0), fitFrame(0.0), newestTime(0.0),
      following(false), anchorTime(0.0), anchorFrame(0.0), slope(0.0), state(PAUSED), frozen(0),
      startFrame(0), startDeviceFrame(0), lastPosition(0.0) {}

void PlaybackClock::initialize(double rate, double latencyFrames, int64_t lengthFrames) {
    *this = PlaybackClock();
    nominalRate = rate;
    fitRate = rate;
    latency = latencyFrames;
    length = std::max<int64_t>(lengthFrames, 0);
}

void PlaybackClock::setLength(int64_t frames) {
    length = std::max<int64_t>(frames, 0);
    // A seek past where the music turned out to end holds at the end, not at its target.
    lastPosition = std::min(lastPosition, static_cast<double>(length));
}

void PlaybackClock::addBuffer(int64_t deviceFrame, double time) {
    if (count > 0) {
        int newest = (first + count - 1) % CAPACITY;
        if (deviceFrame <= frames[newest] || time < times[newest]) {
            return;
        }
    }
    if (count == CAPACITY) {
        first = (first + 1) % CAPACITY;
        --count;
    }
    int slot = (first + count) % CAPACITY;
    frames[slot] = deviceFrame;
    times[slot] = time;
    ++count;
    while (count > 1 && times[first] < time - WINDOW) {
        first = (first + 1) % CAPACITY;
        --count;
    }
    newestTime = time;
    fitStale = true;
}

void PlaybackClock::fit() {
    fitStale = false;
    int newest = (first + count - 1) % CAPACITY;
    // Sums relative to the newest report keep the doubles well inside their precision.
    double meanFrame = 0.0;
    double meanTime = 0.0;
    for (int i = 0; i < count; ++i) {
        int slot = (first + i) % CAPACITY;
        meanFrame += static_cast<double>(frames[slot] - frames[newest]);
        meanTime += times[slot] - times[newest];
    }
    meanFrame /= count;
    meanTime /= count;

    double rate = nominalRate;
    if (count >= 3 && times[newest] - times[first] >= MIN_SPAN) {
        // Time against frame: the frames are exact, the jitter is all in the times.
        double frameFrame = 0.0;
        double frameTime = 0.0;
        for (int i = 0; i < count; ++i) {
            int slot = (first + i) % CAPACITY;
            double frame = static_cast<double>(frames[slot] - frames[newest]) - meanFrame;
            double time = times[slot] - times[newest] - meanTime;
            frameFrame += frame * frame;
            frameTime += frame * time;
        }
        if (frameTime > 0.0) {
            rate = std::clamp(frameFrame / frameTime, nominalRate * (1.0 - RATE_BAND),
                              nominalRate * (1.0 + RATE_BAND));
        }
    }
    fitRate = rate;
    fitTime = times[newest] + meanTime;
    fitFrame = static_cast<double>(frames[newest]) + meanFrame;
}

double PlaybackClock::fitted(double time) const {
    double t = std::min(time, newestTime + MAX_GAP);
    // The latency is the output's one buffer; a sound server's own queue after it is not
    // known here and not counted.
    return fitFrame + fitRate * (t - fitTime) - latency;
}

double PlaybackClock::heard(double now) {
    if (fitStale) {
        fit();
    }
    double target = fitted(now);
    if (!following) {
        following = true;
        anchorTime = now;
        anchorFrame = target;
        slope = fitRate;
        return target;
    }
    double value = anchorFrame + slope * std::max(0.0, now - anchorTime);
    value = std::min(value, std::max(anchorFrame, target + LEAD * fitRate));
    double gap = target - value;
    if (gap > SNAP * fitRate) {
        value = target;
        gap = 0.0;
    }
    slope = std::clamp(fitRate + gap / FOLLOW, 0.0, 2.0 * fitRate);
    anchorTime = std::max(now, anchorTime);
    anchorFrame = value;
    return value;
}

int64_t PlaybackClock::play() {
    if (state == PAUSED) {
        state = STARTING;
        startFrame = frozen;
        lastPosition = static_cast<double>(frozen);
    }
    return startFrame;
}

void PlaybackClock::pause(double now) {
    if (state == RUNNING) {
        frozen = static_cast<int64_t>(std::floor(position(now)));
    } else if (state == STARTING) {
        frozen = startFrame;
    }
    state = PAUSED;
}

void PlaybackClock::seek(int64_t streamFrame) {
    int64_t target = std::clamp<int64_t>(streamFrame, 0, length);
    if (state == PAUSED) {
        frozen = target;
        return;
    }
    state = STARTING;
    startFrame = target;
    lastPosition = static_cast<double>(target);
}

void PlaybackClock::started(int64_t streamFrame, int64_t deviceFrame) {
    if (state == STARTING && streamFrame == startFrame) {
        state = RUNNING;
        startDeviceFrame = deviceFrame;
        lastPosition = static_cast<double>(std::min(streamFrame, length));
    }
}

double PlaybackClock::position(double now) {
    // Followed in every state, so that a resume finds the device clock settled.
    double heardFrame = count > 0 ? heard(now) : 0.0;
    switch (state) {
    case PAUSED:
        return static_cast<double>(std::min(frozen, length));
    case STARTING:
        return static_cast<double>(std::min(startFrame, length));
    case RUNNING:
        break;
    }
    double played = std::max(0.0, heardFrame - static_cast<double>(startDeviceFrame));
    double value = std::min(static_cast<double>(startFrame) + played, static_cast<double>(length));
    value = std::min(std::max(value, lastPosition), static_cast<double>(length));
    lastPosition = value;
    return value;
}

} // namespace Kalvex
