#include "platform/AudioSource.h"
#include "tests/support/AudioDecoder.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/OggFile.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using Kalvex::AudioDecoder;
using Kalvex::AudioSource;

namespace {

// The first frame at which the two differ, -1 when they agree.
int64_t firstDifference(const int16_t* a, const int16_t* b, int64_t frames) {
    for (int64_t i = 0; i < frames * 2; ++i) {
        if (a[i] != b[i]) {
            return i / 2;
        }
    }
    return -1;
}

// Five seconds of G.721 ADPCM in a WAV file, which libsndfile reads but cannot seek in. Any
// byte is a pair of codes, so noise will do.
std::string adpcmWav() {
    std::string data;
    uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        data.push_back(static_cast<char>(seed >> 24));
    }
    wavfile::Format format;
    format.tag = 0x40; // G.721
    format.channels = 1;
    format.rate = 8000;
    format.byteRate = 4000;
    format.blockAlign = 2;
    return wavfile::header(format, static_cast<uint32_t>(data.size())) + data;
}

} // namespace

// After a seek, the frames read are those that reading the file from its start gives there, on
// every format, converted or at the file's own rate. Lossy decoders need the frames before a
// seek target to decode it, the Vorbis reader of libsndfile lands off by the trimmed end
// inside the last page (the fixture's last page holds seconds), and some codecs cannot seek.
TEST(AudioSource, SeeksLandOnTheFrameOfAWholeDecode) {
    TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"tune.wav", "tune.flac", "tune.ogg", "tune.mp3"}) {
        ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file(name), "3"});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        files.push_back(dir.file(name));
    }
    files.push_back(MIRELKA_SOURCE_DIR "/tests/platform/data/quiet.ogg");
    dir.write("adpcm.wav", adpcmWav());
    files.push_back(dir.file("adpcm.wav"));
    const int chunk = 2000;
    for (int rate : {44000, 44100}) {
        for (const std::string& file : files) {
            SCOPED_TRACE(file + " at " + std::to_string(rate));
            std::vector<int16_t> whole;
            ASSERT_TRUE(AudioDecoder::decode(file, rate, whole));
            const int64_t length = static_cast<int64_t>(whole.size() / 2);
            AudioSource source;
            ASSERT_TRUE(source.initialize(file, rate));
            EXPECT_EQ(source.lengthFrames(), length);
            // Back and forth on one source, as the editor seeks.
            for (int64_t position :
                 {length / 2 + 17, int64_t{0}, length - 1, length - 3000, int64_t{40000},
                  length + 500, int64_t{16384}, int64_t{1}, length - 40000, length}) {
                SCOPED_TRACE(position);
                ASSERT_TRUE(source.seek(position));
                const int64_t from = std::min(position, length);
                EXPECT_EQ(source.position(), from);
                std::vector<int16_t> read(chunk * 2);
                int got = source.read(read.data(), chunk);
                ASSERT_EQ(got, std::min<int64_t>(chunk, length - from));
                EXPECT_EQ(firstDifference(read.data(), whole.data() + from * 2, got), -1);
            }
        }
    }
}

// Read through in small slices, the music is the whole decode and ends with it.
TEST(AudioSource, ReadsInSlicesAsAWhole) {
    TempDir dir;
    ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file("tune.mp3"), "2"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    std::vector<int16_t> whole;
    ASSERT_TRUE(AudioDecoder::decode(dir.file("tune.mp3"), 44000, whole));
    AudioSource source;
    ASSERT_TRUE(source.initialize(dir.file("tune.mp3"), 44000));
    std::vector<int16_t> slices;
    std::vector<int16_t> slice(1024 * 2);
    for (int size = 1; !source.ended(); size = size % 997 + 13) {
        int got = source.read(slice.data(), size);
        ASSERT_TRUE(got == size || source.ended());
        slices.insert(slices.end(), slice.begin(), slice.begin() + got * 2);
    }
    EXPECT_EQ(slices, whole);
    EXPECT_EQ(source.read(slice.data(), 10), 0);
}

// A header that promises more than the file holds: a seek past where the file ends finds the
// end, and the music is as long as what decodes.
TEST(AudioSource, SeekPastWhereACutFileEndsFindsTheEnd) {
    TempDir dir;
    ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file("tune.flac"), "3"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    std::string whole = dir.read("tune.flac");
    dir.write("cut.flac", whole.substr(0, whole.size() / 2));
    std::vector<int16_t> decoded;
    ASSERT_TRUE(AudioDecoder::decode(dir.file("cut.flac"), 44000, decoded));
    const int64_t length = static_cast<int64_t>(decoded.size() / 2);
    AudioSource source;
    ASSERT_TRUE(source.initialize(dir.file("cut.flac"), 44000));
    ASSERT_GT(source.lengthFrames(), length + 44000);
    EXPECT_FALSE(source.seek(source.lengthFrames() - 1000));
    EXPECT_EQ(source.lengthFrames(), length);
    EXPECT_EQ(source.position(), length);
    std::vector<int16_t> read(100 * 2);
    EXPECT_EQ(source.read(read.data(), 100), 0);
    // Back inside, it plays as before.
    ASSERT_TRUE(source.seek(length - 50));
    EXPECT_EQ(source.read(read.data(), 100), 50);
    EXPECT_EQ(firstDifference(read.data(), decoded.data() + (length - 50) * 2, 50), -1);
}

// An Ogg Vorbis file whose last page claims seconds more than the file holds: a seek past its
// real end, just past or far, finds the end there and plays nothing. The read after sf_seek
// comes up short there, and the file is then read again from its start up to the seek's place.
TEST(AudioSource, SeekPastTheRealEndOfAVorbisFileThatClaimsMorePlaysNothing) {
    TempDir dir;
    ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file("claims.ogg"), "4"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    std::string bytes = dir.read("claims.ogg");
    ASSERT_TRUE(oggfile::raiseLastGranule(bytes, 5 * 44100));
    dir.write("claims.ogg", bytes);
    for (int rate : {44100, 44000}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> whole;
        ASSERT_TRUE(AudioDecoder::decode(dir.file("claims.ogg"), rate, whole));
        const int64_t end = static_cast<int64_t>(whole.size() / 2);
        for (int64_t past : {int64_t{1}, int64_t{rate / 5}, int64_t{2 * rate}, int64_t{4 * rate}}) {
            SCOPED_TRACE(past);
            AudioSource source;
            ASSERT_TRUE(source.initialize(dir.file("claims.ogg"), rate));
            ASSERT_GT(source.lengthFrames(), end + 4 * rate);
            source.seek(end + past);
            std::vector<int16_t> read(4096 * 2);
            EXPECT_EQ(source.read(read.data(), 4096), 0);
            EXPECT_TRUE(source.ended());
            EXPECT_EQ(source.lengthFrames(), end);
        }
    }
}

// A damaged MP3 in which a read right after sf_seek gives nothing, though a whole decode goes
// on there: seeks near its end keep the music's length, and a later seek lands on its target.
TEST(AudioSource, SeeksInADamagedMp3KeepTheMusicThatFollows) {
    TempDir dir;
    ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file("tune.mp3"), "2"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    std::string bytes = dir.read("tune.mp3");
    ASSERT_GT(bytes.size(), 10500u);
    bytes.replace(9500, 1000, 1000, '\0');
    dir.write("damaged.mp3", bytes);
    std::vector<int16_t> whole;
    ASSERT_TRUE(AudioDecoder::decode(dir.file("damaged.mp3"), 44100, whole));
    const int64_t length = static_cast<int64_t>(whole.size() / 2);
    AudioSource source;
    ASSERT_TRUE(source.initialize(dir.file("damaged.mp3"), 44100));
    std::vector<int16_t> read(100 * 2);
    for (int64_t position : {length - 1000, length - 300, length - 2000, length - 50}) {
        SCOPED_TRACE(position);
        ASSERT_TRUE(source.seek(position));
        EXPECT_EQ(source.read(read.data(), 100), std::min<int64_t>(100, length - position));
        EXPECT_EQ(source.lengthFrames(), length);
    }
    ASSERT_TRUE(source.seek(length - 10));
    EXPECT_EQ(source.position(), length - 10);
}

// libsndfile's MPEG reader gives samples off by one here and there after sf_seek, even after a
// seek to 0 on a handle that has been read. A mono 22,050 Hz file shows it most: near its start a
// seek is exact, elsewhere the frame is exact and each sample within one of a whole decode's.
TEST(AudioSource, Mp3SeeksAreExactNearTheStartAndWithinOneElsewhere) {
    TempDir dir;
    ProcessResult made = runProcess({MIRELKA_MAKE_TUNE, dir.file("mono.mp3"), "2", "22050", "1"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    for (int rate : {22050, 44100}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> whole;
        ASSERT_TRUE(AudioDecoder::decode(dir.file("mono.mp3"), rate, whole));
        const int64_t length = static_cast<int64_t>(whole.size() / 2);
        AudioSource source;
        ASSERT_TRUE(source.initialize(dir.file("mono.mp3"), rate));
        std::vector<int16_t> read(2000 * 2);
        ASSERT_EQ(source.read(read.data(), 2000), 2000);
        for (int64_t position : {int64_t{0}, int64_t{1}, int64_t{5000}, int64_t{16000}}) {
            SCOPED_TRACE(position);
            ASSERT_TRUE(source.seek(position));
            std::vector<int16_t> rest;
            int got = 0;
            while ((got = source.read(read.data(), 2000)) > 0) {
                rest.insert(rest.end(), read.begin(), read.begin() + got * 2);
            }
            ASSERT_EQ(static_cast<int64_t>(rest.size() / 2), length - position);
            EXPECT_EQ(firstDifference(rest.data(), whole.data() + position * 2, length - position),
                      -1);
        }
        for (int64_t position = length / 2; position < length - 2000; position += 997) {
            SCOPED_TRACE(position);
            ASSERT_TRUE(source.seek(position));
            ASSERT_EQ(source.read(read.data(), 2000), 2000);
            for (int i = 0; i < 2000 * 2; ++i) {
                ASSERT_LE(std::abs(read[i] - whole[position * 2 + i]), 1) << i / 2;
            }
        }
    }
}

// Seeks open the file again once it has been read to its end, so a file replaced while the demo
// runs is noticed: one of another shape ends the music, one that is longer plays no further
// than the music that was opened.
TEST(AudioSource, AFileReplacedWhileItPlaysIsNoticed) {
    const int64_t length = 20000;
    const struct {
        const char* name;
        int channels;
        int64_t frames;
        int64_t readAfterSeek; // frames read after a seek to 1000
    } cases[] = {
        {"more channels", 6, length, 0},
        {"longer", 2, 3 * length, length - 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        audiotest::writePatternWav(dir.file("music.wav"), length);
        AudioSource source;
        ASSERT_TRUE(source.initialize(dir.file("music.wav"), audiotest::RATE));
        std::vector<int16_t> read(4096 * 2);
        while (source.read(read.data(), 4096) > 0) {
        }
        ASSERT_TRUE(source.ended());
        std::vector<int16_t> samples;
        for (int64_t i = 0; i < c.frames; ++i) {
            for (int channel = 0; channel < c.channels; ++channel) {
                samples.push_back(channel % 2 == 0 ? audiotest::patternLeft(i)
                                                   : audiotest::patternRight(i));
            }
        }
        wavfile::writePcm16(dir.file("music.wav"), audiotest::RATE,
                            static_cast<uint16_t>(c.channels), samples);
        EXPECT_EQ(source.seek(1000), c.readAfterSeek > 0);
        int64_t total = 0;
        int got = 0;
        while ((got = source.read(read.data(), 4096)) > 0) {
            for (int i = 0; i < got; ++i) {
                ASSERT_EQ(audiotest::patternFrame(read[2 * i], read[2 * i + 1]), 1000 + total + i);
            }
            total += got;
        }
        EXPECT_EQ(total, c.readAfterSeek);
        EXPECT_LE(source.lengthFrames(), length);
    }
}
