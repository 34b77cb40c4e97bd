#include "platform/Audio.h"
#include "platform/AudioSource.h"
#include "tests/support/AudioDecoder.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/OggFile.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace audio = Kalvex::audio;
using namespace audiotest;

namespace {

const int BUFFER = 1024; // the output's frames per callback at 44 kHz
const int FAST = 3;      // disk driver milliseconds per buffer: about eight times real time
// Music that a test's few buffers never play out, however late a loaded machine lets it look.
const int64_t LONG = 20 * RATE;

class AudioLayer : public ::testing::Test {
protected:
    void TearDown() override { audio::shutDown(); }

    // The pattern music, opened on the disk driver.
    uint32_t openOnDisk(int64_t frames, int delay = FAST) {
        writePatternWav(dir.file("music.wav"), frames);
        useDiskDriver(output(), delay);
        if (!audio::openDefaultOutput(RATE)) {
            return 0;
        }
        return audio::openFileStream(dir.file("music.wav"));
    }

    std::string output() const { return dir.file("output.raw"); }
    int64_t frames(uint32_t stream) { return audio::positionBytes(stream) / 4; }
    bool consume(int buffers) { return waitForConsumed(output(), int64_t{buffers} * BUFFER); }

    // Runs of the output with the silence before the first music dropped.
    std::vector<Stretch> played() {
        audio::shutDown();
        std::vector<Stretch> runs = recordedStretches(output());
        if (!runs.empty() && runs.front().start == -1) {
            runs.erase(runs.begin());
        }
        return runs;
    }

    SavedEnvironment savedDriver{DRIVER_SETTINGS};
    TempDir dir;
};

// The stream's end callback sets ended.
bool setEndFlag(uint32_t stream, std::atomic<bool>& ended) {
    return audio::setEndCallback(
               stream,
               [](uint32_t, uint32_t, uint32_t, void* user) {
                   static_cast<std::atomic<bool>*>(user)->store(true);
               },
               &ended) != 0;
}

std::string describe(const std::vector<Stretch>& runs) {
    std::string text;
    for (const Stretch& run : runs) {
        text += "[" + std::to_string(run.start) + " x" + std::to_string(run.length) + "] ";
    }
    return text;
}

} // namespace

TEST_F(AudioLayer, NoDeviceFailsAndStreamCallsDoNothing) {
    writePatternWav(dir.file("music.wav"), 1000);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(audio::openDefaultOutput(RATE));
    uint32_t stream = audio::openFileStream(dir.file("music.wav"));
    EXPECT_EQ(stream, 0u);
    EXPECT_EQ(audio::setEndCallback(
                  stream, [](uint32_t, uint32_t, uint32_t, void*) {}, nullptr),
              0u);
    EXPECT_FALSE(audio::play(stream));
    EXPECT_FALSE(audio::pause(stream));
    EXPECT_FALSE(audio::setPositionBytes(stream, 400));
    EXPECT_FALSE(audio::setVolume(stream, 0.0f));
    EXPECT_EQ(audio::positionBytes(stream), 0u);
    EXPECT_EQ(audio::secondsToBytes(stream, 1.0), 0u);
    EXPECT_EQ(audio::bytesToSeconds(stream, audio::positionBytes(stream)), 0.0);
}

// With no driver named the output opens on a machine without a sound device too (SDL's
// dummy driver then plays it silently), and music plays on it.
TEST_F(AudioLayer, WithoutANamedDriverTheOutputAlwaysOpens) {
    unsetenv("SDL_AUDIODRIVER");
    writePatternWav(dir.file("music.wav"), 1000);
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    uint32_t stream = audio::openFileStream(dir.file("music.wav"));
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(audio::play(stream));
    EXPECT_TRUE(waitFor([&] { return audio::positionBytes(stream) > 0; }));
}

TEST_F(AudioLayer, OutputOpensOnceAndRejectsBadRates) {
    useDummyDriver();
    const struct {
        int rate;
        bool opens;
    } rates[] = {{-44000, false}, {0, false},     {7999, false},
                 {8000, true},    {384000, true}, {384001, false}};
    for (const auto& c : rates) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(audio::openDefaultOutput(c.rate), c.opens);
        EXPECT_EQ(audio::failure().empty(), c.opens);
        EXPECT_EQ(audio::failure().find('\n'), std::string::npos) << audio::failure();
        audio::shutDown();
    }
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    EXPECT_FALSE(audio::openDefaultOutput(RATE));
    audio::shutDown();
    // Shut down, it opens again; a handle from before is dead.
    writePatternWav(dir.file("music.wav"), 1000);
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    uint32_t first = audio::openFileStream(dir.file("music.wav"));
    ASSERT_NE(first, 0u);
    EXPECT_EQ(audio::openFileStream(dir.file("music.wav")), 0u) << "one stream at a time";
    audio::shutDown();
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    uint32_t second = audio::openFileStream(dir.file("music.wav"));
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(audio::play(first));
    EXPECT_TRUE(audio::play(second));
}

TEST_F(AudioLayer, InterruptAndTerminateStillEndTheProcessOnceTheOutputIsOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                useDummyDriver();
                if (audio::openDefaultOutput(RATE)) {
                    std::raise(signal);
                }
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal), "");
    }
}

TEST_F(AudioLayer, RejectsWhatIsNotAudio) {
    useDummyDriver();
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    dir.write("text.mp3", "this is not music\n");
    dir.write("empty.wav", "");
    dir.write("header.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    std::filesystem::create_directory(dir.file("folder.wav"));
    for (const char* name : {"missing.mp3", "text.mp3", "empty.wav", "header.wav", "folder.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(audio::openFileStream(dir.file(name)), 0u);
    }
    // A failed open leaves the place for a good one.
    writePatternWav(dir.file("music.wav"), 1000);
    EXPECT_NE(audio::openFileStream(dir.file("music.wav")), 0u);
}

TEST_F(AudioLayer, OpensEveryFormatAtTheOutputRate) {
    useDummyDriver();
    for (const char* name : {"tune.wav", "tune.flac", "tune.ogg", "tune.mp3"}) {
        SCOPED_TRACE(name);
        ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file(name), "2"});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        ASSERT_TRUE(audio::openDefaultOutput(RATE));
        uint32_t stream = audio::openFileStream(dir.file(name));
        ASSERT_NE(stream, 0u);
        // The end, in seconds; lossy coders add a few milliseconds of padding.
        double length = audio::bytesToSeconds(stream, audio::secondsToBytes(stream, 1e9));
        EXPECT_NEAR(length, 2.0, 0.06);
        audio::shutDown();
    }
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    uint32_t tune = audio::openFileStream(MIRELKA_SOURCE_DIR "/assets/music/tune.mp3");
    ASSERT_NE(tune, 0u);
    EXPECT_NEAR(audio::bytesToSeconds(tune, audio::secondsToBytes(tune, 1e9)), 42.0, 0.1);
}

TEST_F(AudioLayer, ConvertsRateAndChannels) {
    // One second of a 1 kHz mono sine at 48 kHz, to stereo at 44 kHz.
    std::vector<int16_t> sine;
    for (int i = 0; i < 48000; ++i) {
        sine.push_back(
            static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * 1000 * i / 48000.0))));
    }
    wavfile::writePcm16(dir.file("sine.wav"), 48000, 1, sine);
    std::vector<int16_t> samples;
    ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file("sine.wav"), RATE, samples));
    ASSERT_NEAR(static_cast<double>(samples.size() / 2), RATE, 50);
    int crossings = 0;
    int peak = 0;
    for (size_t i = 0; i + 3 < samples.size(); i += 2) {
        ASSERT_EQ(samples[i], samples[i + 1]);
        crossings += (samples[i] < 0) != (samples[i + 2] < 0);
        if (i > 2000 && i < samples.size() - 2000) {
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
    }
    EXPECT_NEAR(crossings, 2000, 4);
    EXPECT_NEAR(peak, 16000, 400);

    // Four channels at the output's rate come down to two, the length kept.
    std::vector<int16_t> quad;
    for (int i = 0; i < 4400; ++i) {
        for (int channel = 0; channel < 4; ++channel) {
            quad.push_back(static_cast<int16_t>(8000 + 1000 * channel));
        }
    }
    wavfile::writePcm16(dir.file("quad.wav"), RATE, 4, quad);
    ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file("quad.wav"), RATE, samples));
    ASSERT_EQ(samples.size(), 8800u);
    EXPECT_GT(samples[4400], 2000);
    EXPECT_GT(samples[4401], 2000);

    // At the output's own rate the samples pass unchanged.
    writePatternWav(dir.file("pattern.wav"), 5000);
    ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file("pattern.wav"), RATE, samples));
    ASSERT_EQ(samples.size(), 10000u);
    for (int64_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(patternFrame(samples[2 * i], samples[2 * i + 1]), i);
    }
}

// The converter works through the file chunk by chunk: a minute in, the music must still be
// where the frame count says, or the picture falls out of step with the sound.
TEST_F(AudioLayer, ConvertedMusicKeepsTimeOverMinutes) {
    const double click = 60.0;
    for (int rate : {44100, 48000, 22050, 96000}) {
        SCOPED_TRACE(rate);
        // Silence with one loud sample, mono to keep the file small.
        const auto at = static_cast<size_t>(std::llround(click * rate));
        std::vector<int16_t> source(at + static_cast<size_t>(rate / 10), 0);
        source[at] = 20000;
        wavfile::writePcm16(dir.file("click.wav"), rate, 1, source);
        std::vector<int16_t> samples;
        ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file("click.wav"), RATE, samples));
        size_t loudest = 0;
        for (size_t frame = 0; frame < samples.size() / 2; ++frame) {
            if (std::abs(samples[2 * frame]) > std::abs(samples[2 * loudest])) {
                loudest = frame;
            }
        }
        EXPECT_NEAR(static_cast<double>(loudest), std::round(click * RATE), 1.0);
    }
}

TEST_F(AudioLayer, PlaysFromTheSeekTarget) {
    uint32_t stream = openOnDisk(LONG);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(audio::setPositionBytes(stream, 10000 * 4));
    EXPECT_EQ(frames(stream), 10000);
    ASSERT_TRUE(audio::play(stream));
    EXPECT_EQ(frames(stream), 10000);
    // Each run heard for six buffers, however long the decoder takes to start it.
    ASSERT_TRUE(waitFor([&] { return frames(stream) >= 10000 + 6 * BUFFER; }));
    ASSERT_TRUE(audio::setPositionBytes(stream, 30000 * 4));
    EXPECT_EQ(frames(stream), 30000);
    ASSERT_TRUE(waitFor([&] { return frames(stream) >= 30000 + 6 * BUFFER; }));

    std::vector<Stretch> runs = played();
    ASSERT_GE(runs.size(), 2u) << describe(runs);
    EXPECT_EQ(runs[0].start, 10000) << describe(runs);
    EXPECT_GE(runs[0].length, 4 * BUFFER);
    EXPECT_EQ(runs[1].start, 30000) << describe(runs);
    EXPECT_GE(runs[1].length, 4 * BUFFER);
}

TEST_F(AudioLayer, PauseIsSilentAndResumesAtTheFrozenFrame) {
    uint32_t stream = openOnDisk(LONG);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(consume(8));
    ASSERT_TRUE(audio::pause(stream));
    int64_t frozen = frames(stream);
    ASSERT_TRUE(audio::pause(stream));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(consume(2));
        EXPECT_EQ(frames(stream), frozen);
    }
    ASSERT_TRUE(audio::play(stream));
    EXPECT_EQ(frames(stream), frozen);
    ASSERT_TRUE(waitFor([&] { return frames(stream) >= frozen + 4 * BUFFER; }));

    std::vector<Stretch> runs = played();
    ASSERT_GE(runs.size(), 3u) << describe(runs);
    EXPECT_EQ(runs[0].start, 0) << describe(runs);
    // The value frozen is no later than what had been played.
    EXPECT_LE(frozen, runs[0].length);
    EXPECT_GT(frozen, 0);
    EXPECT_EQ(runs[1].start, -1) << describe(runs);
    EXPECT_GE(runs[1].length, 6 * BUFFER);
    EXPECT_EQ(runs[2].start, frozen) << describe(runs);
}

TEST_F(AudioLayer, MuteSilencesWithoutStoppingAndUnmuteIsFullLevel) {
    uint32_t stream = openOnDisk(LONG);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(consume(6));
    ASSERT_TRUE(audio::setVolume(stream, 0.0f));
    ASSERT_TRUE(consume(6));
    ASSERT_TRUE(audio::setVolume(stream, 1.0f));
    ASSERT_TRUE(consume(6));

    // Every frame played is the music exactly; the muted stretch moved on with it.
    std::vector<Stretch> runs = played();
    ASSERT_GE(runs.size(), 3u) << describe(runs);
    EXPECT_EQ(runs[0].start, 0) << describe(runs);
    EXPECT_EQ(runs[1].start, -1) << describe(runs);
    EXPECT_GE(runs[1].length, 4 * BUFFER);
    EXPECT_EQ(runs[2].start, runs[0].length + runs[1].length) << describe(runs);
    EXPECT_GE(runs[2].length, 4 * BUFFER);
}

TEST_F(AudioLayer, EndCallbackWhenPlayedOutAndAgainAfterASeekBack) {
    struct Ends {
        std::atomic<int> count{0};
        std::atomic<uint32_t> sync{0};
        std::atomic<uint32_t> stream{0};
        std::atomic<uint32_t> data{99};
    } ends;
    const int64_t length = 8800;
    uint32_t stream = openOnDisk(length);
    ASSERT_NE(stream, 0u);
    uint32_t sync = audio::setEndCallback(
        stream,
        [](uint32_t syncHandle, uint32_t streamHandle, uint32_t data, void* user) {
            Ends* seen = static_cast<Ends*>(user);
            seen->sync = syncHandle;
            seen->stream = streamHandle;
            seen->data = data;
            ++seen->count;
        },
        &ends);
    ASSERT_NE(sync, 0u);
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(waitFor([&] { return ends.count.load() >= 1; }));
    EXPECT_EQ(ends.sync.load(), sync);
    EXPECT_EQ(ends.stream.load(), stream);
    EXPECT_EQ(ends.data.load(), 0u);
    ASSERT_TRUE(waitFor([&] { return frames(stream) == length; }));
    ASSERT_TRUE(consume(4));
    EXPECT_EQ(ends.count.load(), 1);
    EXPECT_EQ(frames(stream), length);

    // Still playing by the player's account: a seek back plays the music again.
    ASSERT_TRUE(audio::setPositionBytes(stream, 0));
    EXPECT_EQ(frames(stream), 0);
    ASSERT_TRUE(waitFor([&] { return ends.count.load() >= 2; }));
    ASSERT_TRUE(consume(2));

    std::vector<Stretch> runs = played();
    ASSERT_EQ(runs.size(), 4u) << describe(runs);
    EXPECT_EQ(runs[0].start, 0);
    EXPECT_EQ(runs[0].length, length);
    EXPECT_EQ(runs[1].start, -1);
    EXPECT_EQ(runs[2].start, 0);
    EXPECT_EQ(runs[2].length, length);
    EXPECT_EQ(runs[3].start, -1);
}

// Release mode quits on the end, so it must come once the last sample has been heard, not when
// it is handed to the device a buffer ahead of the listener.
TEST_F(AudioLayer, EndComesOnceTheLastSampleIsHeard) {
    // One frame past whole buffers: the end is heard just after a buffer starts, and the callback
    // that reports it comes nearly a buffer later, so the position is at the end however the
    // clock's fit wavers by a few frames.
    const int64_t length = 12 * BUFFER + 1;
    uint32_t stream = openOnDisk(length, 0);
    ASSERT_NE(stream, 0u);
    std::atomic<bool> ended{false};
    ASSERT_TRUE(setEndFlag(stream, ended));
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(waitFor([&] { return ended.load(); }));
    int64_t position = frames(stream);
    std::vector<Stretch> runs = recordedStretches(output());
    EXPECT_EQ(position, length);
    bool lastFrameOut = std::any_of(runs.begin(), runs.end(), [&](const Stretch& run) {
        return run.start >= 0 && run.start + run.length == length;
    });
    EXPECT_TRUE(lastFrameOut) << describe(runs);
}

TEST_F(AudioLayer, PlayWhilePlayingDoesNotRestart) {
    uint32_t stream = openOnDisk(LONG);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(consume(6));
    int64_t before = frames(stream);
    ASSERT_TRUE(audio::play(stream));
    EXPECT_GE(frames(stream), before);
    ASSERT_TRUE(consume(6));
    // Never from the start again: every stretch of music is where the first one had come to
    // by then. Silence may come between or after, as where a decoder that a loaded machine
    // holds back keeps time in silence.
    std::vector<Stretch> runs = played();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].start, 0) << describe(runs);
    int64_t offset = 0;
    int64_t music = 0;
    for (const Stretch& run : runs) {
        if (run.start != -1) {
            EXPECT_EQ(run.start, offset) << describe(runs);
            music += run.length;
        }
        offset += run.length;
    }
    EXPECT_GE(music, 10 * BUFFER) << describe(runs);
}

// At the disk driver's own pace: the position keeps to what the device has consumed.
TEST_F(AudioLayer, PositionFollowsTheAudioConsumed) {
    // Longer than the readings take, however slowly the machine lets them come.
    uint32_t stream = openOnDisk(10 * RATE, 0);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(consume(12));
    struct Reading {
        int64_t consumedBefore;
        int64_t position;
        int64_t consumedAfter;
    };
    std::vector<Reading> readings;
    for (int read = 0; read < 40; ++read) {
        ASSERT_TRUE(consume(1));
        Reading reading;
        reading.consumedBefore = framesRecorded(output());
        reading.position = frames(stream);
        reading.consumedAfter = framesRecorded(output());
        readings.push_back(reading);
    }
    audio::shutDown();
    std::vector<Stretch> runs = recordedStretches(output());
    // The device may have given silence before play.
    const int64_t silence = !runs.empty() && runs[0].start == -1 ? runs[0].length : 0;
    ASSERT_EQ(runs.size(), silence > 0 ? 2u : 1u) << describe(runs);
    ASSERT_EQ(runs.back().start, 0);

    // The file trails the device by what its writer buffers (up to two of our buffers); the
    // listener trails the device by about a buffer. A reading may catch the audio thread
    // held up by the machine, so the typical offset is what must keep within that.
    int64_t previous = 0;
    std::vector<int64_t> offsets;
    double sumConsumed = 0.0, sumPosition = 0.0;
    for (const Reading& reading : readings) {
        EXPECT_GE(reading.position, previous);
        previous = reading.position;
        double consumed = (reading.consumedBefore + reading.consumedAfter) / 2.0 - silence;
        offsets.push_back(reading.position - static_cast<int64_t>(consumed));
        sumConsumed += consumed;
        sumPosition += static_cast<double>(reading.position);
    }
    std::sort(offsets.begin(), offsets.end());
    int64_t median = offsets[offsets.size() / 2];
    EXPECT_LE(median, 2 * BUFFER);
    EXPECT_GE(median, -3 * BUFFER);

    // The position moves at the rate at which the device consumes.
    double meanConsumed = sumConsumed / readings.size(),
           meanPosition = sumPosition / readings.size();
    double consumedConsumed = 0.0, consumedPosition = 0.0;
    for (const Reading& reading : readings) {
        double consumed =
            (reading.consumedBefore + reading.consumedAfter) / 2.0 - silence - meanConsumed;
        consumedConsumed += consumed * consumed;
        consumedPosition += consumed * (static_cast<double>(reading.position) - meanPosition);
    }
    EXPECT_NEAR(consumedPosition / consumedConsumed, 1.0, 0.05);
}

TEST_F(AudioLayer, PlaysOutOnTheDummyDriver) {
    const int64_t length = 6000;
    writePatternWav(dir.file("music.wav"), length);
    useDummyDriver();
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    uint32_t stream = audio::openFileStream(dir.file("music.wav"));
    ASSERT_NE(stream, 0u);
    std::atomic<bool> ended{false};
    ASSERT_TRUE(setEndFlag(stream, ended));
    ASSERT_TRUE(audio::play(stream));
    int64_t previous = 0;
    ASSERT_TRUE(waitFor([&] {
        int64_t position = frames(stream);
        EXPECT_GE(position, previous);
        previous = position;
        return position == length;
    }));
    // The clock may reach the end a little before the callback that reports it has run.
    EXPECT_TRUE(waitFor([&] { return ended.load(); }));
    EXPECT_DOUBLE_EQ(audio::bytesToSeconds(stream, audio::positionBytes(stream)),
                     static_cast<double>(length) / RATE);
}

// The lowest source rate allowed plays, converted to the output's.
TEST_F(AudioLayer, TheLowestRatePlays) {
    std::vector<int16_t> tone;
    for (int i = 0; i < Kalvex::AudioSource::MIN_RATE; ++i) {
        tone.push_back(
            static_cast<int16_t>(std::lrint(8000 * std::sin(2 * M_PI * 100 * i / 1000.0))));
    }
    wavfile::writePcm16(dir.file("low.wav"), Kalvex::AudioSource::MIN_RATE, 1, tone);
    useDiskDriver(output(), FAST);
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    uint32_t stream = audio::openFileStream(dir.file("low.wav"));
    ASSERT_NE(stream, 0u) << audio::failure();
    EXPECT_NEAR(static_cast<double>(audio::secondsToBytes(stream, 1e9) / 4), RATE, 2.0);
    std::atomic<bool> ended{false};
    ASSERT_TRUE(setEndFlag(stream, ended));
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(waitFor([&] { return ended.load(); }));
    audio::shutDown();
    std::string recorded = dir.read("output.raw");
    std::vector<int16_t> heard(recorded.size() / 2);
    std::memcpy(heard.data(), recorded.data(), heard.size() * 2);
    EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 6000);
}

TEST_F(AudioLayer, CutShortFilePlaysWhatIsThere) {
    writePatternWav(dir.file("whole.wav"), 10000);
    std::string whole = dir.read("whole.wav");
    dir.write("cut.wav", whole.substr(0, 44 + 5000 * 4));
    std::vector<int16_t> samples;
    ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file("cut.wav"), RATE, samples));
    ASSERT_EQ(samples.size(), 10000u);
    EXPECT_EQ(patternFrame(samples[9998], samples[9999]), 4999);
}

namespace {

// The 42 bytes of a FLAC file that is all header: the stream information block and no frame.
std::string flacHeader(uint32_t rate, int channels, uint64_t frames) {
    std::string out = "fLaC";
    out += static_cast<char>(0x80); // the last block, stream information
    out.append(2, '\0');
    out += static_cast<char>(34);
    auto putBig = [&](uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    putBig(4096, 2);
    putBig(4096, 2);
    putBig(0, 3);
    putBig(0, 3);
    // Rate (20 bits), channels - 1 (3), bits per sample - 1 (5), frames (36).
    putBig((uint64_t{rate} << 44) | (uint64_t(channels - 1) << 41) | (uint64_t{15} << 36) |
               (frames & ((uint64_t{1} << 36) - 1)),
           8);
    out.append(16, '\0');
    return out;
}

// A 16-bit PCM WAV file whose header says what it is told to, followed by the bytes given.
std::string wavFile(uint32_t rate, int channels, uint32_t dataBytes, const std::string& data) {
    wavfile::Format format;
    format.rate = rate;
    format.channels = static_cast<uint16_t>(channels);
    return wavfile::header(format, dataBytes) + data;
}

// The peak resident memory ("VmHWM:") counts again from here.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

// Crafted files: each is refused, or plays what it holds, without taking memory or time that
// its header asks for.
TEST_F(AudioLayer, RefusesWhatCannotPlayAndPlaysWhatCan) {
    useDummyDriver();
    ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file("tune.flac"), "3"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    made = runProcess({MIRELKA_MAKE_TUNE, dir.file("tune.mp3"), "3"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const std::string flac = dir.read("tune.flac");
    const std::string mp3 = dir.read("tune.mp3");
    const std::string pattern = wavfile::samplesBytes(patternSamples(1000));
    const struct {
        const char* name;
        std::string content;
        int64_t frames; // what plays at 44 kHz; 0: refused
    } cases[] = {
        {"FLAC claiming 2^32 frames", flacHeader(44100, 2, uint64_t{1} << 32), 0},
        {"WAV claiming 2 GB", wavFile(RATE, 2, 0x7ffffff0, pattern), 1000},
        {"no channels", wavFile(RATE, 0, 4000, pattern), 0},
        {"9 channels", wavFile(RATE, 9, 3996, pattern.substr(0, 3996)), 0},
        {"257 channels", wavFile(RATE, 257, 3084, pattern.substr(0, 3084)), 0},
        {"512 channels", wavFile(RATE, 512, 4000, pattern.substr(0, 4000)), 0},
        {"1 Hz", wavFile(1, 1, 2, pattern.substr(0, 2)), 0},
        {"3 Hz FLAC", flacHeader(3, 1, uint64_t{1} << 32), 0},
        {"5 MHz", wavFile(5000000, 2, 4000, pattern), 0},
        {"empty", "", 0},
        {"header only", wavFile(RATE, 2, 4000, ""), 0},
        {"FLAC cut short", flac.substr(0, flac.size() / 3), -1},
        {"MP3 cut short", mp3.substr(0, mp3.size() / 3), -1},
    };
    ASSERT_TRUE(audio::openDefaultOutput(RATE));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("crafted", c.content);
        resetPeak();
        long before = statusKilobytes(getpid(), "VmRSS:");
        uint32_t stream = audio::openFileStream(dir.file("crafted"));
        long peak = statusKilobytes(getpid(), "VmHWM:");
        EXPECT_LT(peak - before, 64 * 1024) << "kB";
        if (c.frames == 0) {
            EXPECT_EQ(stream, 0u);
            continue;
        }
        ASSERT_NE(stream, 0u);
        std::vector<int16_t> samples;
        ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file("crafted"), RATE, samples));
        const int64_t decoded = static_cast<int64_t>(samples.size() / 2);
        if (c.frames > 0) {
            EXPECT_EQ(decoded, c.frames);
            EXPECT_EQ(audio::secondsToBytes(stream, 1e9) / 4, static_cast<uint64_t>(c.frames));
            EXPECT_EQ(patternFrame(samples[2 * 999], samples[2 * 999 + 1]), 999);
        } else {
            // A third of the file, a third of the music or so.
            EXPECT_NEAR(static_cast<double>(decoded), RATE, 0.2 * RATE);
        }
        audio::shutDown();
        ASSERT_TRUE(audio::openDefaultOutput(RATE));
    }
}

// A file that stops decoding early: its header's length holds until the decoder gets there,
// then the music ends where the file does, heard exactly as a whole decode gives it.
TEST_F(AudioLayer, FileCutShortPlaysToWhereItStopsAndEnds) {
    for (const char* name : {"tune.flac", "tune.mp3"}) {
        SCOPED_TRACE(name);
        ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file(name), "3"});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        std::string whole = dir.read(name);
        dir.write(name, whole.substr(0, whole.size() / 2));
        std::vector<int16_t> expected;
        ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file(name), RATE, expected));
        const int64_t length = static_cast<int64_t>(expected.size() / 2);

        // At the device's own pace, which a decoder slowed by a sanitizer on a loaded machine
        // still keeps ahead of; faster, a late block would be heard as silence.
        useDiskDriver(output(), 0);
        ASSERT_TRUE(audio::openDefaultOutput(RATE));
        uint32_t stream = audio::openFileStream(dir.file(name));
        ASSERT_NE(stream, 0u);
        std::atomic<bool> ended{false};
        ASSERT_TRUE(setEndFlag(stream, ended));
        ASSERT_TRUE(audio::play(stream));
        ASSERT_TRUE(waitFor([&] { return ended.load(); }));
        EXPECT_EQ(audio::secondsToBytes(stream, 1e9) / 4, static_cast<uint64_t>(length));
        ASSERT_TRUE(waitFor([&] { return frames(stream) == length; }));
        audio::shutDown();

        // The recording is silence, the music as decoded whole, then silence again.
        std::string recorded = dir.read("output.raw");
        std::vector<int16_t> heard(recorded.size() / 2);
        std::memcpy(heard.data(), recorded.data(), heard.size() * 2);
        size_t first = 0;
        while (first < expected.size() && expected[first] == 0) {
            ++first;
        }
        size_t at = 0;
        while (at < heard.size() && heard[at] == 0) {
            ++at;
        }
        ASSERT_LT(first, expected.size());
        ASSERT_GE(at, first);
        at -= first;
        ASSERT_LE(at + expected.size(), heard.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin() + at));
        EXPECT_TRUE(std::all_of(heard.begin() + at + expected.size(), heard.end(),
                                [](int16_t sample) { return sample == 0; }));
        std::filesystem::remove(output());
    }
}

// A seek into the part of a cut file that its header promises but that is not there: once the
// stream has found where the music ends, the position is there, not at the seek's target.
TEST_F(AudioLayer, SeekPastWhereACutFileEndsHoldsAtItsEnd) {
    ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file("tune.flac"), "3"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    std::string whole = dir.read("tune.flac");
    dir.write("cut.flac", whole.substr(0, whole.size() / 2));
    std::vector<int16_t> decoded;
    ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file("cut.flac"), 44100, decoded));
    const int64_t length = static_cast<int64_t>(decoded.size() / 2);
    useDiskDriver(output(), FAST);
    ASSERT_TRUE(audio::openDefaultOutput(44100));
    uint32_t stream = audio::openFileStream(dir.file("cut.flac"));
    ASSERT_NE(stream, 0u);
    ASSERT_GT(audio::secondsToBytes(stream, 1e9) / 4, static_cast<uint64_t>(length + 44100));
    ASSERT_TRUE(audio::setPositionBytes(stream, audio::secondsToBytes(stream, 2.72)));
    ASSERT_TRUE(audio::play(stream));
    EXPECT_TRUE(waitFor([&] { return frames(stream) == length; })) << frames(stream);
    EXPECT_EQ(audio::secondsToBytes(stream, 1e9) / 4, static_cast<uint64_t>(length));
}

// An Ogg Vorbis file whose last page claims seconds more than it holds: after a seek far past
// its real end, nothing is heard, the clock stays at the real end, and the end comes.
TEST_F(AudioLayer, SeekPastTheRealEndOfAVorbisFileThatClaimsMoreIsSilentAtTheEnd) {
    ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file("claims.ogg"), "4"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    std::string bytes = dir.read("claims.ogg");
    ASSERT_TRUE(oggfile::raiseLastGranule(bytes, 5 * 44100));
    dir.write("claims.ogg", bytes);
    std::vector<int16_t> decoded;
    ASSERT_TRUE(Kalvex::AudioDecoder::decode(dir.file("claims.ogg"), 44100, decoded));
    const int64_t length = static_cast<int64_t>(decoded.size() / 2);
    useDiskDriver(output(), FAST);
    ASSERT_TRUE(audio::openDefaultOutput(44100));
    uint32_t stream = audio::openFileStream(dir.file("claims.ogg"));
    ASSERT_NE(stream, 0u);
    ASSERT_GT(audio::secondsToBytes(stream, 1e9) / 4, static_cast<uint64_t>(length + 4 * 44100));
    std::atomic<bool> ended{false};
    ASSERT_TRUE(setEndFlag(stream, ended));
    ASSERT_TRUE(audio::setPositionBytes(stream, static_cast<uint64_t>(length + 2 * 44100) * 4));
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(waitFor([&] { return ended.load(); }));
    EXPECT_EQ(frames(stream), length);
    EXPECT_EQ(audio::secondsToBytes(stream, 1e9) / 4, static_cast<uint64_t>(length));
    audio::shutDown();
    std::string recorded = dir.read("output.raw");
    EXPECT_TRUE(std::all_of(recorded.begin(), recorded.end(), [](char byte) { return byte == 0; }));
}

// The editor scrubs: seek after seek while the music plays. Nothing torn is heard, every stretch
// starts where a seek asked, and the last seek plays from its very frame.
TEST_F(AudioLayer, SeeksInQuickSuccessionWhilePlaying) {
    uint32_t stream = openOnDisk(2 * RATE);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(audio::play(stream));
    ASSERT_TRUE(consume(4));
    std::vector<int64_t> targets = {0};
    uint32_t seed = 1;
    for (int i = 0; i < 40; ++i) {
        seed = seed * 1664525u + 1013904223u;
        int64_t target = static_cast<int64_t>(seed >> 8) % (2 * RATE - 20000);
        targets.push_back(target);
        ASSERT_TRUE(audio::setPositionBytes(stream, static_cast<uint64_t>(target) * 4));
        EXPECT_EQ(frames(stream), target);
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 4)));
    }
    const int64_t last = 33333;
    targets.push_back(last);
    ASSERT_TRUE(audio::setPositionBytes(stream, last * 4));
    // Heard well into the last run, so that the recording holds four buffers of it.
    ASSERT_TRUE(waitFor([&] { return frames(stream) >= last + 7 * BUFFER; }));
    ASSERT_TRUE(consume(2));

    std::vector<Stretch> runs = played();
    // A loaded machine may look so late that the last run has played to the music's end: the
    // silence after the end is heard after it.
    if (runs.size() > 1 && runs.back().start == -1) {
        const Stretch& toTheEnd = runs[runs.size() - 2];
        if (toTheEnd.start >= 0 && toTheEnd.start + toTheEnd.length == 2 * RATE) {
            runs.pop_back();
        }
    }
    ASSERT_FALSE(runs.empty());
    for (const Stretch& run : runs) {
        EXPECT_NE(run.start, -2) << describe(runs);
        if (run.start >= 0) {
            EXPECT_NE(std::find(targets.begin(), targets.end(), run.start), targets.end())
                << describe(runs);
        }
    }
    EXPECT_EQ(runs.back().start, last) << describe(runs);
    EXPECT_GE(runs.back().length, 4 * BUFFER);
}
