#include "platform/AudioFeed.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kalvex::AudioFeed;
using namespace audiotest;

namespace {

const int BUFFER = 1024;

// The feed without a decoder thread: the test plays the decoder (decodeAll) and the audio
// thread (begin, take) in an order of its choosing, and keeps what the audio thread gave as
// the pattern frame of each output frame.
class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        writePatternWav(dir.file("music.wav"), 4 * RATE);
        ASSERT_TRUE(feed.initialize(dir.file("music.wav"), RATE, BUFFER, false));
    }

    void decodeAll() {
        while (feed.decodeStep()) {
        }
    }
    void take(int frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0);
        int given = feed.take(out.data(), frames, 1.0f);
        EXPECT_EQ(given, frames);
        for (int i = 0; i < frames; ++i) {
            heard.push_back(patternFrame(out[2 * i], out[2 * i + 1]));
        }
    }
    // Plays from the start, with the decoder's queue as full as it gets while it plays.
    void playFromTheStart(int frames) {
        ASSERT_TRUE(feed.begin(feed.fetch(0)));
        take(frames);
        decodeAll();
    }
    // One device callback after another, as the audio thread runs while the decoder keeps up:
    // the request is begun as soon as it can be. Returns the output frame where it began, -1 if
    // it never did.
    int64_t playOn(uint64_t request, int callbacks) {
        int64_t began = -1;
        for (int i = 0; i < callbacks; ++i) {
            if (began < 0 && feed.begin(request)) {
                began = static_cast<int64_t>(heard.size());
            }
            take(BUFFER);
            decodeAll();
        }
        return began;
    }
    // How many output frames from index at play consecutive music frames from first on.
    int64_t musicFrom(int64_t at, int64_t first) const {
        int64_t count = 0;
        while (at + count < static_cast<int64_t>(heard.size()) &&
               heard[at + count] == first + count) {
            ++count;
        }
        return count;
    }

    TempDir dir;
    AudioFeed feed;
    std::vector<int64_t> heard;
};

} // namespace

// The editor seeks to X, Y and X again before the audio thread comes round: the run of the
// first X, still queued, is not the one asked for, and the music must not fall silent once its
// few blocks have played.
TEST_F(Feed, TheRunAskedForLastPlaysAfterSeeksBackAndForth) {
    playFromTheStart(BUFFER);
    const int64_t x = 50000;
    const int64_t y = 90000;
    feed.fetch(x);
    decodeAll();
    feed.fetch(y);
    decodeAll();
    const uint64_t again = feed.fetch(x);
    EXPECT_FALSE(feed.begin(again)) << "begun on a run made for an earlier request";
    const int64_t began = playOn(again, 2 * RATE / BUFFER);
    ASSERT_GE(began, 0);
    EXPECT_EQ(heard[began], x);
    EXPECT_GE(musicFrom(began, x), RATE);
}

// A request while a run plays with its queue full: the decoder's very next step makes the new
// run's first block, so the seek is heard from the next callback.
TEST_F(Feed, TheDecoderStartsTheNewRunAtItsNextStep) {
    playFromTheStart(BUFFER);
    const uint64_t request = feed.fetch(70000);
    ASSERT_TRUE(feed.decodeStep());
    ASSERT_TRUE(feed.begin(request));
    take(BUFFER);
    EXPECT_EQ(musicFrom(BUFFER, 70000), BUFFER);
}

// However many requests the audio thread never applied, a new one is never taken for an older
// one whose run is still queued.
TEST_F(Feed, RequestNumbersNeverComeRound) {
    playFromTheStart(BUFFER);
    feed.fetch(50000);
    decodeAll();
    for (int i = 0; i < 70000; ++i) {
        const uint64_t request = feed.fetch(60000 + i % 100);
        ASSERT_FALSE(feed.begin(request)) << "request " << i << " taken for an older one";
    }
}

// A decoder that falls behind: the device is given silence, and the music moves on with the
// device's clock, so that once the decoder catches up every output frame plays its own music
// frame again.
TEST_F(Feed, ADecoderThatFallsBehindKeepsTheDevicesTime) {
    ASSERT_TRUE(feed.begin(feed.fetch(0)));
    // Far more than initialize queued, with no decoding meanwhile.
    for (int i = 0; i < 20; ++i) {
        take(BUFFER);
    }
    ASSERT_EQ(heard.back(), -1) << "the decoder was not behind";
    decodeAll();
    const int64_t caughtUp = static_cast<int64_t>(heard.size());
    for (int i = 0; i < 4; ++i) {
        take(BUFFER);
    }
    EXPECT_EQ(musicFrom(caughtUp, caughtUp), 4 * BUFFER);
    for (size_t i = 0; i < heard.size(); ++i) {
        ASSERT_TRUE(heard[i] == -1 || heard[i] == static_cast<int64_t>(i)) << i;
    }
}

// A burst of seeks while the queue is full to the last block: the run that plays is heard
// without a gap, nothing written over what it has queued, until the last seek plays.
TEST_F(Feed, ABurstOfSeeksIntoAFullQueueDropsNoSound) {
    playFromTheStart(BUFFER / 2);
    uint64_t last = 0;
    int64_t lastFrame = 0;
    for (int i = 0; i < 12; ++i) {
        lastFrame = 10000 + 3000 * i;
        last = feed.fetch(lastFrame);
        decodeAll();
    }
    const int64_t began = playOn(last, 2 * RATE / BUFFER);
    ASSERT_GE(began, 0);
    EXPECT_EQ(musicFrom(0, 0), began);
    EXPECT_GE(musicFrom(began, lastFrame), RATE);
}
