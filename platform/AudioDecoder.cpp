#include "platform/AudioDecoder.h"

#include <SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Kalvex {

namespace {

const int CHUNK_FRAMES = 16384;

// The rate converter loses a fraction of a frame on every call whose input is not a whole
// number of its steps (fromRate / gcd input frames), so over minutes the music would come
// milliseconds early against the frame count. Each chunk is a whole number of steps.
int chunkFrames(int fromRate, int toRate) {
    const int step = fromRate / std::gcd(fromRate, toRate);
    return step >= CHUNK_FRAMES ? step : step * (CHUNK_FRAMES / step);
}

// Reads up to frames frames, so that only the last chunk of the file comes up short.
sf_count_t readChunk(SNDFILE* file, int16_t* out, int frames, int channels) {
    sf_count_t total = 0;
    while (total < frames) {
        sf_count_t got = sf_readf_short(file, out + total * channels, frames - total);
        if (got <= 0) {
            break;
        }
        total += got;
    }
    return total;
}

class SoundFile {
public:
    explicit SoundFile(const std::string& path)
        : info(), file(sf_open(path.c_str(), SFM_READ, &info)) {}
    ~SoundFile() {
        if (file != nullptr) {
            sf_close(file);
        }
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    SF_INFO info;
    SNDFILE* file;
};

class Converter {
public:
    Converter(bool needed, int channels, int fromRate, int toRate)
        : stream(needed ? SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels), fromRate,
                                             AUDIO_S16SYS, 2, toRate)
                        : nullptr) {}
    ~Converter() {
        if (stream != nullptr) {
            SDL_FreeAudioStream(stream);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    SDL_AudioStream* stream;
};

bool drain(SDL_AudioStream* stream, std::vector<int16_t>& samples) {
    for (;;) {
        int available = SDL_AudioStreamAvailable(stream);
        if (available <= 0) {
            return available == 0;
        }
        size_t start = samples.size();
        samples.resize(start + static_cast<size_t>(available) / sizeof(int16_t));
        int got = SDL_AudioStreamGet(stream, samples.data() + start, available);
        if (got < 0) {
            return false;
        }
        samples.resize(start + static_cast<size_t>(got) / sizeof(int16_t));
    }
}

} // namespace

bool AudioDecoder::decode(const std::string& path, int rate, std::vector<int16_t>& samples) {
    samples.clear();
    SoundFile sound(path);
    if (sound.file == nullptr || sound.info.channels < 1 || sound.info.samplerate < 1 || rate < 1) {
        return false;
    }
    // Lossy decoders overshoot full scale; clip instead of letting the samples wrap round.
    sf_command(sound.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const int channels = sound.info.channels;
    const bool direct = channels <= 2 && sound.info.samplerate == rate;
    Converter converter(!direct, channels <= 2 ? 2 : channels, sound.info.samplerate, rate);
    if (!direct && converter.stream == nullptr) {
        return false;
    }

    // The frame count is a hint only: some decoders do not know it before the end.
    if (sound.info.frames > 0 && sound.info.frames < (int64_t{1} << 34)) {
        double frames = static_cast<double>(sound.info.frames) * rate / sound.info.samplerate;
        samples.reserve(static_cast<size_t>(frames + CHUNK_FRAMES) * 2);
    }

    const int chunkSize = direct ? CHUNK_FRAMES : chunkFrames(sound.info.samplerate, rate);
    std::vector<int16_t> chunk(static_cast<size_t>(chunkSize) * channels);
    std::vector<int16_t> stereo(channels == 1 ? static_cast<size_t>(chunkSize) * 2 : 0);
    int64_t framesRead = 0;
    for (;;) {
        sf_count_t got = readChunk(sound.file, chunk.data(), chunkSize, channels);
        if (got <= 0) {
            break;
        }
        framesRead += got;
        const int16_t* data = chunk.data();
        int count = static_cast<int>(got) * channels;
        if (channels == 1) {
            for (sf_count_t i = 0; i < got; ++i) {
                stereo[2 * i] = chunk[i];
                stereo[2 * i + 1] = chunk[i];
            }
            data = stereo.data();
            count = static_cast<int>(got) * 2;
        }
        if (direct) {
            samples.insert(samples.end(), data, data + count);
            continue;
        }
        if (SDL_AudioStreamPut(converter.stream, data, count * static_cast<int>(sizeof(int16_t))) !=
                0 ||
            !drain(converter.stream, samples)) {
            samples.clear();
            return false;
        }
    }
    // A damaged stretch later in the file ends the music there; nothing readable is a failure.
    if (framesRead == 0 && sf_error(sound.file) != SF_ERR_NO_ERROR) {
        samples.clear();
        return false;
    }
    if (!direct) {
        // The converter holds back the tail that its filter still needs: silence after the
        // end pushes it out, and the length is cut back to what the rate ratio says.
        std::vector<int16_t> silence(static_cast<size_t>(chunkSize) *
                                     (channels <= 2 ? 2 : channels));
        if (SDL_AudioStreamPut(converter.stream, silence.data(),
                               static_cast<int>(silence.size() * sizeof(int16_t))) != 0 ||
            SDL_AudioStreamFlush(converter.stream) != 0 || !drain(converter.stream, samples)) {
            samples.clear();
            return false;
        }
        size_t frames = static_cast<size_t>(
            std::llround(static_cast<double>(framesRead) * rate / sound.info.samplerate));
        if (samples.size() > frames * 2) {
            samples.resize(frames * 2);
        }
    }
    if (samples.capacity() - samples.size() > samples.size() / 8) {
        samples.shrink_to_fit();
    }
    return true;
}

} // namespace Kalvex
