// Synthesises the player's default music: a calm loop at 80 beats a minute over
// A minor, F, C and G (one bar each), with pad, bass, plucked arpeggio with echo, a melody
// from the fifth bar on, soft drums, and fades at both ends. Writes MP3, WAV, FLAC or Ogg
// Vorbis after the output's extension, in stereo at 44,100 Hz unless a rate and a channel count
// (1 mixes the two down) are given, as the audio tests want.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Frames per second of the output: 44,100 unless the command line asks for another.
int RATE = 44100;
const double BEAT = 60.0 / 80.0;
const double BAR = 4 * BEAT;
const double PI = 3.14159265358979323846;

double noteFrequency(int midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

struct Chord {
    int root;
    int tones[3];
};

// Am, F, C, G.
const Chord CHORDS[4] = {
    {45, {57, 60, 64}}, {41, {57, 60, 65}}, {48, {55, 60, 64}}, {43, {55, 59, 62}}};

// Eighth notes over four bars; -1 rests. A minor pentatonic.
const int MELODY[32] = {76, -1, 74, 72, 69, -1, 72, -1, 72, -1, 69, 67, 69, -1, -1, -1,
                        67, -1, 69, 72, 74, -1, 72, -1, 71, -1, 67, 69, 67, -1, -1, -1};

class Track {
public:
    explicit Track(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}

    void add(size_t frame, double value, double pan) {
        if (frame < left.size()) {
            left[frame] += static_cast<float>(value * (1.0 - pan));
            right[frame] += static_cast<float>(value * (1.0 + pan));
        }
    }

    // A note with an attack, then an exponential decay; harmonics give its colour.
    void note(double start, double length, double frequency, double level, double attack,
              double decay, const std::vector<double>& harmonics, double pan, double detune) {
        size_t first = static_cast<size_t>(start * RATE);
        size_t count = static_cast<size_t>((length + 5 * decay) * RATE);
        for (size_t i = 0; i < count; ++i) {
            double t = static_cast<double>(i) / RATE;
            double envelope =
                std::min(1.0, t / attack) * std::exp(-std::max(0.0, t - length) / decay);
            if (t < length) {
                envelope *= std::exp(-t / (decay * 8.0));
            }
            double value = 0.0;
            for (size_t h = 0; h < harmonics.size(); ++h) {
                double n = static_cast<double>(h + 1);
                value += harmonics[h] * std::sin(2 * PI * frequency * n * (1.0 + detune) * t);
            }
            add(first + i, level * envelope * value, pan);
        }
    }

    std::vector<float> left;
    std::vector<float> right;
};

int formatFor(const std::string& path) {
    auto ends = [&](const char* suffix) {
        std::string s(suffix);
        return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".mp3")) {
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    if (ends(".flac")) {
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    }
    if (ends(".ogg")) {
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    if (ends(".wav")) {
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr,
                     "usage: make_tune OUTPUT.{mp3,wav,flac,ogg} [SECONDS [RATE [CHANNELS]]]\n");
        return 2;
    }
    const std::string path = argv[1];
    const double seconds = argc >= 3 ? std::atof(argv[2]) : 42.0;
    RATE = argc >= 4 ? std::atoi(argv[3]) : 44100;
    const int channels = argc >= 5 ? std::atoi(argv[4]) : 2;
    const int format = formatFor(path);
    if (format == 0 || !(seconds > 0.5 && seconds <= 3600.0) || RATE < 8000 || RATE > 192000 ||
        (channels != 1 && channels != 2)) {
        std::fprintf(stderr, "make_tune: unknown format, length, rate or channel count\n");
        return 2;
    }

    const size_t frames = static_cast<size_t>(seconds * RATE);
    Track track(frames);
    const std::vector<double> pad = {1.0, 0.45, 0.25, 0.12, 0.06};
    const std::vector<double> pluck = {1.0, 0.5, 0.15};
    const std::vector<double> bass = {1.0, 0.35, 0.1};
    const std::vector<double> lead = {1.0, 0.2, 0.3, 0.05};

    const int bars = static_cast<int>(std::ceil(seconds / BAR));
    for (int bar = 0; bar < bars; ++bar) {
        const Chord& chord = CHORDS[bar % 4];
        double start = bar * BAR;
        for (int tone : chord.tones) {
            track.note(start, BAR, noteFrequency(tone), 0.05, 0.8, 0.6, pad, -0.5, -0.002);
            track.note(start, BAR, noteFrequency(tone), 0.05, 0.8, 0.6, pad, 0.5, 0.002);
        }
        for (int beat = 0; beat < 4; beat += 2) {
            track.note(start + beat * BEAT, BEAT * 1.6, noteFrequency(chord.root), 0.22, 0.01, 0.25,
                       bass, 0.0, 0.0);
        }
        // Sixteenth-note arpeggio up and down two octaves, with a dotted-eighth echo.
        const int order[8] = {0, 1, 2, 3, 4, 5, 4, 3};
        for (int step = 0; step < 16; ++step) {
            int index = order[step % 8];
            int midi = chord.tones[index % 3] + 12 * (index / 3);
            double pan = step % 2 == 0 ? -0.4 : 0.4;
            double at = start + step * BEAT / 4;
            for (int echo = 0; echo < 3; ++echo) {
                track.note(at + echo * BEAT * 0.75, 0.05, noteFrequency(midi),
                           0.06 * std::pow(0.4, echo), 0.004, 0.12, pluck,
                           echo % 2 == 0 ? pan : -pan, 0.0);
            }
        }
        if (bar >= 4) {
            for (int step = 0; step < 8; ++step) {
                int midi = MELODY[(bar % 4) * 8 + step];
                if (midi >= 0) {
                    track.note(start + step * BEAT / 2, BEAT * 0.45, noteFrequency(midi), 0.09,
                               0.03, 0.2, lead, 0.1, 0.0);
                }
            }
        }
        // A soft kick on every beat from the third bar, a falling sine.
        if (bar >= 2) {
            for (int beat = 0; beat < 4; ++beat) {
                size_t first = static_cast<size_t>((start + beat * BEAT) * RATE);
                for (size_t i = 0; i < static_cast<size_t>(0.25 * RATE); ++i) {
                    double t = static_cast<double>(i) / RATE;
                    double phase = 2 * PI * (50.0 * t + 60.0 * (1.0 - std::exp(-t * 30.0)) / 30.0);
                    track.add(first + i, 0.35 * std::exp(-t * 12.0) * std::sin(phase), 0.0);
                }
            }
        }
        // Quiet off-beat hats: filtered noise from a fixed generator.
        uint32_t seed = 12345u + static_cast<uint32_t>(bar);
        for (int beat = 0; beat < 4; ++beat) {
            size_t first = static_cast<size_t>((start + (beat + 0.5) * BEAT) * RATE);
            double previous = 0.0;
            for (size_t i = 0; i < static_cast<size_t>(0.06 * RATE); ++i) {
                seed = seed * 1664525u + 1013904223u;
                double white = static_cast<double>(seed >> 8) / (1 << 24) * 2.0 - 1.0;
                double high = white - previous;
                previous = white;
                double t = static_cast<double>(i) / RATE;
                track.add(first + i, 0.03 * std::exp(-t * 60.0) * high, 0.3);
            }
        }
    }

    // Fades, then the whole brought to a peak of 0.9.
    float peak = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / RATE;
        double fade = std::min({1.0, t / 1.0, (seconds - t) / 3.0});
        track.left[i] *= static_cast<float>(std::max(0.0, fade));
        track.right[i] *= static_cast<float>(std::max(0.0, fade));
        peak = std::max({peak, std::fabs(track.left[i]), std::fabs(track.right[i])});
    }
    float gain = peak > 0.0f ? 0.9f / peak : 1.0f;
    std::vector<float> interleaved(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        if (channels == 1) {
            interleaved[i] = 0.5f * (track.left[i] + track.right[i]) * gain;
        } else {
            interleaved[2 * i] = track.left[i] * gain;
            interleaved[2 * i + 1] = track.right[i] * gain;
        }
    }

    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "make_tune: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return 1;
    }
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof(mode));
        double compression = 0.6;
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof(compression));
    }
    // In slices: libvorbis crashes when a minute of music reaches it in one call.
    const sf_count_t SLICE = RATE;
    sf_count_t written = 0;
    while (written < static_cast<sf_count_t>(frames)) {
        sf_count_t count = std::min(SLICE, static_cast<sf_count_t>(frames) - written);
        sf_count_t done = sf_writef_float(file, interleaved.data() + written * channels, count);
        written += done;
        if (done != count) {
            break;
        }
    }
    int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(frames) || closed != 0) {
        std::fprintf(stderr, "make_tune: %s: cannot write\n", path.c_str());
        return 1;
    }
    return 0;
}
