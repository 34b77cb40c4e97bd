/*
 * Exercises Music, the timeline's music player: its starting flags, its version text, failing
 * initialization, seeking to editor rows, flag-only behaviour without a stream, and what the disk
 * audio driver recorded across play, pause, seek and mute. The MusicPlayback fixture gives each
 * test a temporary directory, keeps the audio driver settings in a SavedEnvironment and calls
 * cleanUp in TearDown. Progress of playback is measured by how much output the recording has
 * consumed, in blocks of BUFFER frames, and by polling position().
 */
#include "timeline/Music.h"

#include "platform/Audio.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>

using Kalvex::Music;
using namespace audiotest;

namespace {

// Frames per block for consume, and the unit of the position margin in
// PlayPauseSeekAndMuteAsHeard.
const int BUFFER = 1024;

class MusicPlayback : public ::testing::Test {
protected:
    void TearDown() override { music.cleanUp(); }

    std::string output() const { return dir.file("output.raw"); }
    // The count is built as int64_t, so buffers × 1024 cannot overflow int before waitForConsumed
    // sees it.
    bool consume(int buffers) { return waitForConsumed(output(), int64_t{buffers} * BUFFER); }

    // Members are built in this order and destroyed in reverse, so the environment is saved before
    // the directory and player exist, and music is destroyed first.
    SavedEnvironment savedDriver{DRIVER_SETTINGS};
    TempDir dir;
    Music music;
};

} // namespace

TEST(Music, StartsWithNothing) {
    Music music;
    EXPECT_EQ(music.stream, 0u);
    EXPECT_FALSE(music.playing);
    EXPECT_FALSE(music.muted);
    EXPECT_FALSE(music.ended.load());
}

TEST(Music, VersionTextIsTheFourBytesMostSignificantFirst) {
    // Each byte becomes one decimal field with no padding, most significant first: 0x010a00ff
    // gives 1, 10, 0, 255.
    const struct {
        uint32_t number;
        const char* text;
    } cases[] = {
        {0x02041100, "2.4.17.0"},
        {0x00000000, "0.0.0.0"},
        {0xffffffff, "255.255.255.255"},
        {0x010a00ff, "1.10.0.255"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Music::versionText(c.number), c.text);
    }
}

TEST(Music, VersionIsTheLinkedDeviceLayersWithoutInitialize) {
    Music music;
    std::string version = music.version();
    EXPECT_EQ(version, Music::versionText(Kalvex::audio::version()));
    EXPECT_EQ(version.rfind("2.", 0), 0u) << version;
    EXPECT_EQ(version.substr(version.size() - 2), ".0") << version;
}

TEST(Music, InitializeFails) {
    SavedEnvironment savedDriver(DRIVER_SETTINGS);
    TempDir dir;
    writePatternWav(dir.file("music.wav"), 1000);
    dir.write("notes.txt", "not music");
    const struct {
        const char* name;
        const char* driver;
        std::string file;
    } cases[] = {
        {"no device", "no-such-driver", dir.file("music.wav")},
        {"missing file", "dummy", dir.file("missing.mp3")},
        {"not audio", "dummy", dir.file("notes.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The overwrite flag 1 lets each case replace the driver the previous case set.
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        Music music;
        EXPECT_FALSE(music.initialize(RATE, c.file));
        EXPECT_EQ(music.stream, 0u);
        // cleanUp also runs after a failed initialize, so the player must accept it in that state.
        music.cleanUp();
    }
}

TEST_F(MusicPlayback, FailedSecondInitializeKeepsNoHandle) {
    writePatternWav(dir.file("music.wav"), 1000);
    useDummyDriver();
    ASSERT_TRUE(music.initialize(RATE, dir.file("music.wav")));
    ASSERT_NE(music.stream, 0u);
    // The output is open already.
    EXPECT_FALSE(music.initialize(RATE, dir.file("music.wav")));
    // The failed call also drops the handle the first, successful call left.
    EXPECT_EQ(music.stream, 0u);
}

// The editor seeks to a row as seconds; the row read back from the position must be that row,
// not the one before it.
TEST_F(MusicPlayback, SeekToARowReadsBackThatRow) {
    writePatternWav(dir.file("music.wav"), 10 * RATE);
    useDummyDriver();
    ASSERT_TRUE(music.initialize(RATE, dir.file("music.wav")));
    // 133 beats a minute at 8 rows a beat is about 17.73 rows a second.
    const double rowRate = 133.0 / 60.0 * 8;
    for (int row : {1, 2, 3, 7, 10, 13, 31, 64, 99, 150, 177}) {
        SCOPED_TRACE(row);
        music.seek(row / rowRate);
        double position = music.position();
        // The product is narrowed to float before flooring, so a double that lands just under the
        // row still counts as that row.
        EXPECT_EQ(std::floor(static_cast<float>(position * rowRate)), row);
    }
}

TEST_F(MusicPlayback, WithoutAStreamOnlyTheFlagsChange) {
    useDummyDriver();
    // A missing file leaves no stream; play, pause and silence must still toggle their flags while
    // seek has no effect and position stays 0.
    ASSERT_FALSE(music.initialize(RATE, dir.file("missing.mp3")));
    music.play();
    EXPECT_TRUE(music.isPlaying());
    music.seek(3.0);
    EXPECT_EQ(music.position(), 0.0);
    music.silence();
    EXPECT_TRUE(music.muted);
    music.pause();
    EXPECT_FALSE(music.isPlaying());
    music.silence();
    EXPECT_FALSE(music.muted);
    EXPECT_FALSE(music.hasMusicEnded());
}

// The player's edge cases, checked against what the disk driver recorded.
TEST_F(MusicPlayback, PlayPauseSeekAndMuteAsHeard) {
    // Long enough that a slow machine cannot let the music play out before the last unmute.
    writePatternWav(dir.file("music.wav"), 2 * RATE);
    useDiskDriver(output(), 3);
    ASSERT_TRUE(music.initialize(RATE, dir.file("music.wav")));
    ASSERT_NE(music.stream, 0u);

    // Pausing before any play keeps the position at 0.
    music.pause();
    EXPECT_FALSE(music.isPlaying());
    EXPECT_EQ(music.position(), 0.0);
    music.play();
    // A second play changes nothing.
    music.play();
    EXPECT_TRUE(music.isPlaying());
    // Until a whole frame is heard, a pause would freeze at 0.
    ASSERT_TRUE(waitFor([&] { return music.position() * RATE >= 1.0; }));

    music.pause();
    EXPECT_FALSE(music.isPlaying());
    double frozen = music.position();
    EXPECT_GT(frozen, 0.0);
    // Four blocks of output pass while paused; the frozen position must not move.
    ASSERT_TRUE(consume(4));
    EXPECT_EQ(music.position(), frozen);

    // A seek while paused moves the position at once without starting playback.
    music.seek(0.5);
    EXPECT_FALSE(music.isPlaying());
    EXPECT_EQ(music.position(), 0.5);
    ASSERT_TRUE(consume(2));
    EXPECT_EQ(music.position(), 0.5);

    // Play resumes exactly at the seek target rather than at the old frozen position.
    music.play();
    EXPECT_EQ(music.position(), 0.5);
    // Heard from its target, however long the decoder takes to start it.
    ASSERT_TRUE(waitFor([&] { return music.position() >= 0.5 + 4.0 * BUFFER / RATE; }));
    music.silence();
    EXPECT_TRUE(music.muted);
    ASSERT_TRUE(consume(6));
    music.silence();
    EXPECT_FALSE(music.muted);
    ASSERT_TRUE(consume(6));
    music.cleanUp();

    // In the expected pattern the stretches with start -1 fall where the music was paused or
    // muted; a leading one before any music is dropped, so the five runs are: from 0, paused, from
    // RATE/2, muted, and playing on.
    std::vector<Stretch> runs = recordedStretches(output());
    if (!runs.empty() && runs.front().start == -1) {
        runs.erase(runs.begin());
    }
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].start, 0);
    EXPECT_EQ(runs[1].start, -1);
    EXPECT_EQ(runs[2].start, RATE / 2);
    EXPECT_EQ(runs[3].start, -1);
    // Muted, the music went on; unmuted, it is back at full level.
    EXPECT_EQ(runs[4].start, RATE / 2 + runs[2].length + runs[3].length);
}

TEST_F(MusicPlayback, EndedStaysSetAfterASeekBack) {
    writePatternWav(dir.file("music.wav"), 8000);
    useDiskDriver(output(), 3);
    ASSERT_TRUE(music.initialize(RATE, dir.file("music.wav")));
    music.play();
    ASSERT_TRUE(waitFor([&] { return music.hasMusicEnded(); }));
    // Reaching the end sets ended but leaves playing set.
    EXPECT_TRUE(music.isPlaying());
    // The position stops exactly at the file's length, 8000 frames over RATE.
    ASSERT_TRUE(waitFor([&] { return music.position() == 8000.0 / RATE; }));
    music.seek(0.0);
    EXPECT_EQ(music.position(), 0.0);
    // Seeking back does not clear ended, not even after more output is consumed below.
    EXPECT_TRUE(music.hasMusicEnded());
    ASSERT_TRUE(consume(4));
    EXPECT_TRUE(music.hasMusicEnded());
    EXPECT_TRUE(music.isPlaying());
}
