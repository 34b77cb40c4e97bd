// Plays a 20-second file on SDL's dummy driver and reads the position at 60 Hz, as the frame
// loop does. After a second of warm-up it reports the largest backward step, the RMS and the
// maximum of e = position step - r * wall step (r: the position's rate against the steady
// clock over the run), the error right after a seek and the drift during a pause. Then it
// times MP3 seeks, then opening MP3 and FLAC files of 10 s, a minute and five minutes, and the
// memory that the open stream holds, beside a whole decode of each.
#include "platform/Audio.h"
#include "platform/AudioSource.h"
#include "tests/support/AudioDecoder.h"
#include "tests/support/Process.h"
#include "tests/support/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace audio = Kalvex::audio;
using Clock = std::chrono::steady_clock;

namespace {

const int RATE = 44000;

double seconds(Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

struct Reading {
    double wall;
    double position;
};

class Reader {
public:
    Reader(uint32_t stream) : stream(stream), next(Clock::now()) {}

    Reading read() {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        Reading reading{seconds(Clock::now()), 0.0};
        reading.position = audio::bytesToSeconds(stream, audio::positionBytes(stream));
        return reading;
    }

    std::vector<Reading> readFor(double duration) {
        std::vector<Reading> readings;
        for (int i = 0; i < static_cast<int>(duration * 60); ++i) {
            readings.push_back(read());
        }
        return readings;
    }

    uint32_t stream;
    Clock::time_point next;
};

double largestBackwardStep(const std::vector<Reading>& readings) {
    double largest = 0.0;
    for (size_t i = 1; i < readings.size(); ++i) {
        largest = std::max(largest, readings[i - 1].position - readings[i].position);
    }
    return largest;
}

int clockQuality(const std::string& folder) {
    const std::string file = folder + "/twenty.wav";
    wavfile::writePcm16(file, RATE, 2, std::vector<int16_t>(size_t{20} * RATE * 2, 0));
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!audio::openDefaultOutput(RATE)) {
        std::fprintf(stderr, "no dummy output\n");
        return 1;
    }
    uint32_t stream = audio::openFileStream(file);
    if (stream == 0) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        return 1;
    }
    audio::play(stream);
    Reader reader(stream);
    reader.readFor(1.0);
    std::vector<Reading> run = reader.readFor(12.0);

    double sumWall = 0, sumPosition = 0;
    for (const Reading& r : run) {
        sumWall += r.wall - run.front().wall;
        sumPosition += r.position - run.front().position;
    }
    double meanWall = sumWall / run.size(), meanPosition = sumPosition / run.size();
    double wallWall = 0, wallPosition = 0;
    for (const Reading& r : run) {
        double w = r.wall - run.front().wall - meanWall;
        wallWall += w * w;
        wallPosition += w * (r.position - run.front().position - meanPosition);
    }
    double rate = wallPosition / wallWall;
    double sumSquares = 0, largest = 0;
    for (size_t i = 1; i < run.size(); ++i) {
        double e = (run[i].position - run[i - 1].position) - rate * (run[i].wall - run[i - 1].wall);
        sumSquares += e * e;
        largest = std::max(largest, std::fabs(e));
    }
    std::printf("playing, 12 s of 60 Hz reads after 1 s of warm-up:\n");
    std::printf("  largest backward step   %.6f ms\n", largestBackwardStep(run) * 1e3);
    std::printf("  rate against the clock  %.5f (the dummy driver paces by whole ms)\n", rate);
    std::printf("  e RMS                   %.4f ms\n",
                std::sqrt(sumSquares / (run.size() - 1)) * 1e3);
    std::printf("  e max                   %.4f ms\n", largest * 1e3);

    // A seek while playing: the target at once, held until its sound is heard.
    const double target = 2.0;
    audio::setPositionBytes(stream, audio::secondsToBytes(stream, target));
    double atOnce = audio::bytesToSeconds(stream, audio::positionBytes(stream));
    auto seekTime = Clock::now();
    std::vector<Reading> afterSeek = reader.readFor(1.0);
    double held = 0.0;
    for (const Reading& r : afterSeek) {
        if (r.position == target) {
            held = r.wall - seconds(seekTime);
        }
    }
    std::printf("seek to %.1f s while playing:\n", target);
    std::printf("  error right after        %.6f ms\n", (atOnce - target) * 1e3);
    std::printf("  held at the target for   %.1f ms (until its sound is heard)\n", held * 1e3);
    std::printf("  largest backward step   %.6f ms\n", largestBackwardStep(afterSeek) * 1e3);

    // A pause: the value must not move; the resume must not step back.
    reader.readFor(0.5);
    double before = audio::bytesToSeconds(stream, audio::positionBytes(stream));
    audio::pause(stream);
    double frozen = audio::bytesToSeconds(stream, audio::positionBytes(stream));
    double drift = 0.0;
    for (const Reading& r : reader.readFor(1.0)) {
        drift = std::max(drift, std::fabs(r.position - frozen));
    }
    audio::play(stream);
    std::vector<Reading> resumed = reader.readFor(1.0);
    resumed.insert(resumed.begin(), Reading{0.0, frozen});
    std::printf("pause for 1 s, then resume:\n");
    std::printf("  frozen minus last read  %.6f ms (frames are whole)\n", (frozen - before) * 1e3);
    std::printf("  drift while paused      %.6f ms\n", drift * 1e3);
    std::printf("  largest backward step   %.6f ms (resume included)\n",
                largestBackwardStep(resumed) * 1e3);

    // What a frame's read costs.
    auto start = Clock::now();
    const int calls = 100000;
    uint64_t sink = 0;
    for (int i = 0; i < calls; ++i) {
        sink += audio::positionBytes(stream);
    }
    double each = std::chrono::duration<double>(Clock::now() - start).count() / calls;
    std::printf("position read: %.0f ns a call%s\n", each * 1e9, sink == 1 ? " " : "");
    audio::shutDown();
    return 0;
}

bool synthesise(const std::string& file, int seconds) {
    pid_t child = fork();
    if (child == 0) {
        std::string length = std::to_string(seconds);
        execl(MIRELKA_MAKE_TUNE, MIRELKA_MAKE_TUNE, file.c_str(), length.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the measure in a child of its own, so that no allocation of an earlier one is reused,
// and passes on what it prints.
bool inChild(void (*measure)(const std::string&), const std::string& file) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        measure(file);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the player's Music::initialize does: the output, then the stream.
void openStream(const std::string& file) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    long before = statusKilobytes(getpid(), "VmRSS:");
    auto start = Clock::now();
    bool opened = audio::openDefaultOutput(RATE);
    uint32_t stream = opened ? audio::openFileStream(file) : 0;
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    // The decoder thread fills its queue in the background: the memory that it holds then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long after = statusKilobytes(getpid(), "VmRSS:");
    if (stream == 0) {
        std::printf(" cannot open");
        return;
    }
    std::printf(" %9.1f ms %9.1f MB", took * 1e3, (after - before) / 1024.0);
    audio::shutDown();
}

// The whole-file decode that opening did before the music streamed.
void decodeWhole(const std::string& file) {
    long before = statusKilobytes(getpid(), "VmRSS:");
    auto start = Clock::now();
    std::vector<int16_t> samples;
    bool decoded = Kalvex::AudioDecoder::decode(file, RATE, samples);
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    long after = statusKilobytes(getpid(), "VmRSS:");
    if (!decoded) {
        std::printf(" cannot decode");
        return;
    }
    std::printf(" %9.1f ms %9.1f MB", took * 1e3, (after - before) / 1024.0);
}

// What an exact MP3 seek costs on the decoder thread: a seek and the first block read after
// it. Near the start the file is opened again and read from its first frame; elsewhere
// libsndfile seeks and the stream decodes a chunk or more ahead of the target.
int mp3SeekCost(const std::string& folder) {
    const std::string file = folder + "/seek.mp3";
    if (!synthesise(file, 300)) {
        std::fprintf(stderr, "make_tune failed\n");
        return 1;
    }
    std::printf("\nMP3 seeks in a five-minute file, a seek and a 1024-frame read each:\n");
    std::vector<int16_t> block(1024 * 2);
    for (int rate : {44100, RATE}) {
        Kalvex::AudioSource source;
        if (!source.initialize(file, rate)) {
            std::fprintf(stderr, "cannot open %s\n", file.c_str());
            return 1;
        }
        const int64_t length = source.lengthFrames();
        auto timeSeeks = [&](int64_t from, int64_t span) {
            uint32_t seed = 5;
            const int count = 40;
            auto start = Clock::now();
            for (int i = 0; i < count; ++i) {
                seed = seed * 1664525u + 1013904223u;
                source.seek(from + static_cast<int64_t>(seed >> 8) % span);
                source.read(block.data(), 1024);
            }
            return std::chrono::duration<double>(Clock::now() - start).count() / count;
        };
        double nearStart = timeSeeks(0, rate / 2);
        double elsewhere = timeSeeks(rate, length - 2 * rate);
        std::printf("  at %5d Hz: within the first half second %6.2f ms, elsewhere %6.2f ms\n",
                    rate, nearStart * 1e3, elsewhere * 1e3);
    }
    std::filesystem::remove(file);
    return 0;
}

int openingCost(const std::string& folder) {
    std::printf("\nopening the music at %d Hz on the dummy driver (a child process each):\n", RATE);
    std::printf("file              size    initialize   resident  | whole decode   resident\n");
    for (const char* format : {"mp3", "flac"}) {
        for (int seconds : {10, 60, 300}) {
            const std::string file =
                folder + "/tune" + std::to_string(seconds) + "." + std::string(format);
            if (!synthesise(file, seconds)) {
                std::fprintf(stderr, "make_tune failed\n");
                return 1;
            }
            std::printf("%4s %3d s  %7.1f MB", format, seconds,
                        std::filesystem::file_size(file) / 1e6);
            if (!inChild(openStream, file)) {
                return 1;
            }
            std::printf("  |");
            if (!inChild(decodeWhole, file)) {
                return 1;
            }
            std::printf("\n");
            std::filesystem::remove(file);
        }
    }
    return 0;
}

} // namespace

int main() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "mirelka-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    int failed = clockQuality(pattern);
    if (failed == 0) {
        failed = mp3SeekCost(pattern);
    }
    if (failed == 0) {
        failed = openingCost(pattern);
    }
    std::filesystem::remove_all(pattern);
    return failed;
}
