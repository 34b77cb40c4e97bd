#include "platform/AudioOutput.h"

#include "platform/AudioStream.h"

#include <SDL.h>

#include <chrono>
#include <cstring>

namespace Kalvex {

namespace {

// About 23 ms at 44 kHz: short enough for a prompt pause, long enough not to starve.
int bufferFor(int frequency) {
    int frames = 256;
    while (frames < 8192 && frames * 1000 < frequency * 20) {
        frames *= 2;
    }
    return frames;
}

// Starts the audio subsystem on the given driver (null: SDL_AUDIODRIVER's, or SDL's own
// choice) and opens its default device; 0, with the subsystem stopped again, when either
// fails.
SDL_AudioDeviceID openDevice(const char* driver, const SDL_AudioSpec& wanted,
                             SDL_AudioSpec& obtained) {
    if (driver != nullptr) {
        // Over SDL_AUDIODRIVER too, which may be set but empty.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    }
    int started = SDL_InitSubSystem(SDL_INIT_AUDIO);
    if (driver != nullptr) {
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }
    if (started != 0) {
        return 0;
    }
    // No changes allowed: the device layer converts, so our rate is the one asked for.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return id;
}

} // namespace

AudioOutput::AudioOutput() : device(0), rate(0), samples(0), stream(nullptr), framesGiven(0) {}

bool AudioOutput::initialize(int frequency) {
    if (device != 0) {
        reason = "the audio output is already open";
        return false;
    }
    if (frequency < MIN_FREQUENCY || frequency > MAX_FREQUENCY) {
        reason = "output rate " + std::to_string(frequency) + " Hz out of range";
        return false;
    }
    // SDL would turn Ctrl+C and SIGTERM into a quit event that nothing here reads, and the
    // player could then only be killed.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = frequency;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(bufferFor(frequency));
    wanted.callback = fill;
    wanted.userdata = this;
    SDL_AudioSpec obtained;
    SDL_zero(obtained);
    framesGiven = 0;
    stream.store(nullptr, std::memory_order_release);
    SDL_AudioDeviceID id = openDevice(nullptr, wanted, obtained);
    // Without a sound device the music still plays, silently, on SDL's dummy driver, which
    // SDL never picks by itself: the demo's clock then runs as it would with sound. A
    // driver the user named in SDL_AUDIODRIVER is the only one tried.
    const char* named = SDL_getenv("SDL_AUDIODRIVER");
    if (id == 0 && (named == nullptr || *named == '\0')) {
        id = openDevice("dummy", wanted, obtained);
    }
    if (id == 0) {
        reason = std::string("no audio output: ") + SDL_GetError();
        return false;
    }
    reason.clear();
    device = id;
    rate = obtained.freq;
    samples = obtained.samples;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void AudioOutput::attach(AudioStream* attached) {
    stream.store(attached, std::memory_order_release);
}

void AudioOutput::cleanUp() {
    if (device == 0) {
        return;
    }
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device = 0;
    rate = 0;
    samples = 0;
    stream.store(nullptr, std::memory_order_release);
}

void AudioOutput::fill(void* self, uint8_t* out, int bytes) {
    int64_t time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
    AudioOutput* output = static_cast<AudioOutput*>(self);
    int frames = bytes / AudioStream::BYTES_PER_FRAME;
    AudioStream* attached = output->stream.load(std::memory_order_acquire);
    if (attached != nullptr) {
        attached->render(reinterpret_cast<int16_t*>(out), frames, output->framesGiven, time);
    } else {
        std::memset(out, 0, static_cast<size_t>(bytes));
    }
    output->framesGiven += frames;
}

} // namespace Kalvex
