#include "platform/PlaybackClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using Kalvex::PlaybackClock;

namespace {

const double RATE = 44000.0;
const int BUFFER = 1024;
const int64_t LENGTH = 44000 * 60;

// A simulated output device: it asks for a buffer every buffer / rate seconds of its own
// pace, the callbacks arriving late by up to `jitter`, or two at a time. The simulation
// does what the stream does: it starts a requested frame in the next callback.
class Device {
public:
    Device(double speed, double jitter, bool paired)
        : speed(speed), jitter(jitter), paired(paired), random(7), late(0.0, 1.0) {
        clock.initialize(RATE, BUFFER, LENGTH);
    }

    double period() const { return BUFFER / (RATE * speed); }

    // Delivers every callback due up to the time.
    void runUntil(double time) {
        for (;;) {
            double due = START + static_cast<double>(callbacks) * period();
            if (paired && callbacks % 2 == 1) {
                due -= period();
            }
            due += jitter * late(random);
            due = std::max(due, lastCallback);
            if (due > time) {
                return;
            }
            lastCallback = due;
            int64_t deviceFrame = callbacks * BUFFER;
            clock.addBuffer(deviceFrame, due);
            if (clock.isWaitingForStart() && !startApplied) {
                clock.started(pendingStart, deviceFrame);
                startApplied = true;
                startDeviceFrame = deviceFrame;
            }
            ++callbacks;
        }
    }

    void play() {
        pendingStart = clock.play();
        startApplied = false;
    }
    void seek(int64_t frame) {
        clock.seek(frame);
        pendingStart = std::clamp<int64_t>(frame, 0, LENGTH);
        startApplied = false;
    }

    // The device frame heard at a time: what it was given, less what is queued.
    double heardAt(double time) const { return (time - START) * RATE * speed - BUFFER; }

    static constexpr double START = 100.0;

    PlaybackClock clock;
    double speed;
    double jitter;
    bool paired;
    std::mt19937 random;
    std::uniform_real_distribution<double> late;
    int64_t callbacks = 0;
    double lastCallback = 0.0;
    int64_t pendingStart = 0;
    bool startApplied = true;
    int64_t startDeviceFrame = 0;
};

const double READ = 1.0 / 60.0;

} // namespace

// e = position step - true rate * time step, over 60 Hz reads after a second of warm-up.
TEST(PlaybackClock, FollowsTheDeviceSmoothly) {
    const struct {
        const char* name;
        double speed;
        double jitter;
        bool paired;
    } cases[] = {
        {"steady", 1.0, 0.0, false},
        {"jitter 3 ms", 1.0, 0.003, false},
        {"paired callbacks", 1.0, 0.0005, true},
        {"device 5 per mille fast", 1.005, 0.001, false},
        {"device 4 per mille slow, paired", 0.996, 0.002, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device(c.speed, c.jitter, c.paired);
        device.play();
        double previous = 0.0;
        double sumSquares = 0.0;
        double largest = 0.0;
        double farthest = 0.0;
        int steps = 0;
        for (int read = 0; read < 60 * 8; ++read) {
            double time = Device::START + read * READ;
            device.runUntil(time);
            double position = device.clock.position(time);
            ASSERT_GE(position, previous) << "read " << read;
            if (read >= 60) {
                double e = position - previous - RATE * c.speed * READ;
                sumSquares += e * e;
                largest = std::max(largest, std::fabs(e));
                ++steps;
                farthest = std::max(farthest, std::fabs(position - device.heardAt(time)));
            }
            previous = position;
        }
        double rms = std::sqrt(sumSquares / steps);
        EXPECT_LT(rms, 0.0001 * RATE);
        EXPECT_LT(largest, 0.001 * RATE);
        // The position is what was given less about a buffer, whatever the callbacks' timing.
        EXPECT_LT(farthest, BUFFER);
        EXPECT_NEAR(device.clock.measuredRate(), RATE * c.speed, RATE * 0.001);
    }
}

TEST(PlaybackClock, HoldsTheStartUntilItIsHeard) {
    Device device(1.0, 0.0, false);
    device.play();
    EXPECT_EQ(device.clock.position(Device::START - 0.01), 0.0);
    // The first callback starts the music; its sound arrives a buffer later.
    device.runUntil(Device::START);
    EXPECT_EQ(device.clock.position(Device::START), 0.0);
    double heard = Device::START + 2.0 * BUFFER / RATE;
    device.runUntil(heard);
    EXPECT_GT(device.clock.position(heard), 0.0);
}

TEST(PlaybackClock, PauseFreezesAndResumeGoesOnFromThere) {
    Device device(1.003, 0.001, false);
    device.play();
    double time = Device::START;
    double previous = 0.0;
    auto readFor = [&](double seconds) {
        for (double end = time + seconds; time < end; time += READ) {
            device.runUntil(time);
            double position = device.clock.position(time);
            EXPECT_GE(position, previous);
            previous = position;
        }
    };
    readFor(1.5);

    device.runUntil(time);
    double before = device.clock.position(time);
    device.clock.pause(time);
    double frozen = device.clock.position(time);
    EXPECT_EQ(frozen, std::floor(before));
    EXPECT_FALSE(device.clock.isPlaying());
    // The device goes on calling back while paused; the value does not move at all.
    for (int read = 0; read < 30; ++read) {
        time += READ;
        device.runUntil(time);
        EXPECT_EQ(device.clock.position(time), frozen);
    }

    device.play();
    EXPECT_EQ(device.pendingStart, static_cast<int64_t>(frozen));
    EXPECT_EQ(device.clock.position(time), frozen);
    previous = frozen;
    readFor(1.0);
    EXPECT_GT(previous, frozen + 0.9 * RATE);
    EXPECT_LT(previous, frozen + 1.0 * RATE);
}

// The frozen frame is the one being heard, not the nearest: a pause half-way into a frame or
// later must not move the music on by one.
TEST(PlaybackClock, PauseLateInAFrameFreezesAtTheFrameBelow) {
    Device device(1.0, 0.0, false);
    device.play();
    double time = Device::START;
    for (; time < Device::START + 1.0; time += READ) {
        device.runUntil(time);
        device.clock.position(time);
    }
    double position = device.clock.position(time);
    for (int step = 0; step < 100 && position - std::floor(position) < 0.5; ++step) {
        time += 0.1 / RATE;
        position = device.clock.position(time);
    }
    ASSERT_GE(position - std::floor(position), 0.5);
    ASSERT_LT(position - std::floor(position), 0.9);
    device.clock.pause(time);
    EXPECT_EQ(device.clock.position(time), std::floor(position));
}

TEST(PlaybackClock, SeekGivesExactlyTheTarget) {
    Device device(1.0, 0.002, true);
    device.play();
    double time = Device::START;
    for (; time < Device::START + 1.5; time += READ) {
        device.runUntil(time);
        device.clock.position(time);
    }

    // Playing: back to an earlier frame, held there until the new sound is heard.
    device.seek(12345);
    EXPECT_EQ(device.clock.position(time), 12345.0);
    double previous = 12345.0;
    bool moved = false;
    for (int read = 0; read < 30; ++read) {
        time += READ;
        device.runUntil(time);
        double position = device.clock.position(time);
        EXPECT_GE(position, previous);
        if (!moved && position > 12345.0) {
            moved = true;
            // Not before its first buffer has played through the queue (paired callbacks
            // keep half a buffer more queued than the fit can tell).
            EXPECT_GE(device.heardAt(time) + BUFFER / 2,
                      static_cast<double>(device.startDeviceFrame));
        }
        previous = position;
    }
    EXPECT_TRUE(moved);

    // Paused: the target is the frozen value, and the music stays paused.
    device.clock.pause(time);
    for (int64_t target : {int64_t{777}, int64_t{0}, LENGTH}) {
        device.seek(target);
        EXPECT_FALSE(device.clock.isPlaying());
        time += READ;
        device.runUntil(time);
        EXPECT_EQ(device.clock.position(time), static_cast<double>(target));
    }
    // Outside the music is its nearest end.
    device.seek(-5);
    EXPECT_EQ(device.clock.position(time), 0.0);
    device.seek(LENGTH + 100);
    EXPECT_EQ(device.clock.position(time), static_cast<double>(LENGTH));
}

TEST(PlaybackClock, StopsAtTheEndOfTheMusic) {
    Device device(1.0, 0.0, false);
    device.seek(LENGTH - 2000);
    device.play();
    double time = Device::START;
    for (int read = 0; read < 30; ++read, time += READ) {
        device.runUntil(time);
        EXPECT_LE(device.clock.position(time), static_cast<double>(LENGTH));
    }
    EXPECT_EQ(device.clock.position(time), static_cast<double>(LENGTH));
}

// The music found to end before its header said: the position stops there, paused or not.
TEST(PlaybackClock, MusicShorterThanItsHeaderEndsWhereItStops) {
    Device device(1.0, 0.0, false);
    device.seek(LENGTH - 2000);
    device.play();
    double time = Device::START;
    device.runUntil(time);
    device.clock.setLength(LENGTH - 1500);
    for (int read = 0; read < 30; ++read, time += READ) {
        device.runUntil(time);
        EXPECT_LE(device.clock.position(time), static_cast<double>(LENGTH - 1500));
    }
    EXPECT_EQ(device.clock.position(time), static_cast<double>(LENGTH - 1500));
    device.clock.pause(time);
    device.seek(LENGTH - 100);
    device.clock.setLength(LENGTH - 1800);
    EXPECT_EQ(device.clock.position(time), static_cast<double>(LENGTH - 1800));
}

TEST(PlaybackClock, StalledDeviceHoldsThePositionBack) {
    Device device(1.0, 0.0, false);
    device.play();
    double time = Device::START;
    for (; time < Device::START + 1.0; time += READ) {
        device.runUntil(time);
        device.clock.position(time);
    }
    // No callback for a second: the position runs on for a quarter of a second at most.
    double last = device.lastCallback;
    double stalled = device.clock.position(last + 1.0);
    EXPECT_LT(stalled, device.heardAt(last) + 0.3 * RATE);
    EXPECT_GE(stalled, device.heardAt(last));
}
