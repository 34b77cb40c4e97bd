#pragma once

#include <cstdint>

namespace Kalvex {

// The music position as the listener hears it, made from what the audio callback reports:
// which device frame it began to fill and when. The callback runs every 10 to 46 ms, at times
// in pairs, so its reports alone would move the position in steps; this clock fits the
// device's rate and phase over the last two seconds of reports and follows that fit
// smoothly, never stepping back while playing unless the music turns out shorter than that.
//
// Plain arithmetic with no device and no thread of its own: one thread feeds and reads it,
// with times in seconds of a monotonic clock.
class PlaybackClock {
public:
    PlaybackClock();

    // rate: the device's nominal frames per second; latency: frames queued ahead of the
    // listener; length: frames in the music, the position's upper bound.
    void initialize(double rate, double latency, int64_t length);

    // The music turned out to have this many frames: the position's new upper bound.
    void setLength(int64_t length);

    // The callback began filling device frame deviceFrame at the given time.
    void addBuffer(int64_t deviceFrame, double time);

    // From paused to playing: the music restarts at the frozen frame, which the position keeps
    // until the callback reports where it started. Returns that frame.
    int64_t play();
    // Freezes the position at its value now.
    void pause(double now);
    // Paused: the frozen frame becomes the target. Playing: the position holds the target
    // until the callback reports where it started.
    void seek(int64_t streamFrame);
    // The callback began music frame streamFrame at device frame deviceFrame.
    void started(int64_t streamFrame, int64_t deviceFrame);

    // Music frames, fractional; at most the length.
    double position(double now);

    bool isPlaying() const { return state != PAUSED; }
    bool isWaitingForStart() const { return state == STARTING; }
    // The device rate that the reports show, frames per second.
    double measuredRate() const { return fitRate; }

private:
    enum State { PAUSED, STARTING, RUNNING };

    static const int CAPACITY = 256;

    void fit();
    double fitted(double time) const;
    double heard(double now);

    double nominalRate;
    double latency;
    int64_t length;

    // The reports of the last two seconds, oldest first, in a ring.
    int64_t frames[CAPACITY];
    double times[CAPACITY];
    int first;
    int count;
    bool fitStale;

    // The fit: device frame = fitFrame + fitRate * (time - fitTime).
    double fitRate;
    double fitTime;
    double fitFrame;
    double newestTime;

    // The heard device frame follows the fit through a line from its last reading.
    bool following;
    double anchorTime;
    double anchorFrame;
    double slope;

    State state;
    int64_t frozen;
    int64_t startFrame;
    int64_t startDeviceFrame;
    double lastPosition;
};

} // namespace Kalvex
