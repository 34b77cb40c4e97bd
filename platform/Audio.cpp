/*
 * Implements the handle-based audio calls on top of one process-wide Library, which holds the
 * output device, at most one music stream, and the counter that hands out handles. Every stream
 * call goes through find, which returns the stream only for the current non-zero stream handle, so
 * a stale or zero handle fails. openDefaultOutput must succeed before openFileStream, which
 * attaches the new stream to the output. shutDown closes the device before freeing the stream.
 * Positions cross the interface as bytes and become frames through AudioStream::BYTES_PER_FRAME.
 */
#include "platform/Audio.h"

#include "platform/AudioOutput.h"
#include "platform/AudioStream.h"

#include <SDL.h>

#include <cmath>
#include <memory>

namespace Kalvex::audio {

namespace {

struct Library {
    AudioOutput output;
    std::unique_ptr<AudioStream> stream;
    uint32_t streamHandle = 0;
    // One counter serves both stream and sync handles, starting at 1 so that 0 stays the failure
    // value.
    uint32_t nextHandle = 1;
    std::string reason;
};

// Never destroyed: a device left open at exit must not find its stream gone.
Library& library() {
    static Library* instance = new Library();
    return *instance;
}

AudioStream* find(uint32_t handle) {
    Library& lib = library();
    if (handle == 0 || handle != lib.streamHandle) {
        return nullptr;
    }
    return lib.stream.get();
}

uint32_t newHandle() {
    Library& lib = library();
    uint32_t handle = lib.nextHandle++;
    // On wrap-round 0 is skipped: after 0xFFFFFFFF is handed out, the next handle is 1.
    if (lib.nextHandle == 0) {
        lib.nextHandle = 1;
    }
    return handle;
}

} // namespace

bool openDefaultOutput(int frequency) {
    Library& lib = library();
    bool opened = lib.output.initialize(frequency);
    // Cleared on success, so failure() only describes the most recent open that failed.
    lib.reason = opened ? "" : lib.output.failure();
    return opened;
}

uint32_t openFileStream(const std::string& path) {
    Library& lib = library();
    if (!lib.output.isOpen()) {
        lib.reason = "no audio output is open";
        return 0;
    }
    if (lib.stream) {
        lib.reason = "a music stream is already open";
        return 0;
    }
    // The stream is built and initialized before the library takes it, so a file that fails leaves
    // no stream behind and a later call may try again.
    auto stream = std::make_unique<AudioStream>();
    if (!stream->initialize(path, lib.output.frequency(), lib.output.bufferFrames())) {
        lib.reason = stream->failure();
        return 0;
    }
    lib.reason.clear();
    lib.stream = std::move(stream);
    lib.streamHandle = newHandle();
    lib.output.attach(lib.stream.get());
    return lib.streamHandle;
}

uint32_t setEndCallback(uint32_t handle, EndCallback callback, void* user) {
    AudioStream* stream = find(handle);
    if (stream == nullptr || callback == nullptr) {
        return 0;
    }
    uint32_t sync = newHandle();
    stream->setEndCallback(callback, user, sync, handle);
    return sync;
}

bool play(uint32_t handle) {
    AudioStream* stream = find(handle);
    if (stream == nullptr) {
        return false;
    }
    stream->play();
    return true;
}

bool pause(uint32_t handle) {
    AudioStream* stream = find(handle);
    if (stream == nullptr) {
        return false;
    }
    stream->pause();
    return true;
}

uint64_t positionBytes(uint32_t handle) {
    AudioStream* stream = find(handle);
    if (stream == nullptr) {
        return 0;
    }
    return static_cast<uint64_t>(stream->positionFrames()) * AudioStream::BYTES_PER_FRAME;
}

double bytesToSeconds(uint32_t handle, uint64_t bytes) {
    AudioStream* stream = find(handle);
    if (stream == nullptr) {
        return 0.0;
    }
    // Integer division first drops any bytes short of a whole frame, then frames divide by the
    // stream's rate.
    return static_cast<double>(bytes / AudioStream::BYTES_PER_FRAME) / stream->rate();
}

uint64_t secondsToBytes(uint32_t handle, double seconds) {
    AudioStream* stream = find(handle);
    if (stream == nullptr || std::isnan(seconds) || seconds <= 0.0) {
        return 0;
    }
    // The first frame not before the time, so that a seek to a row never lands just before it
    // (0.7 s * 44000 is 30799.999...); the margin keeps noise just above a whole frame from
    // moving it on by one.
    // Past the end is the end; this also keeps the conversion to an integer defined.
    double frames = std::ceil(seconds * stream->rate() - 1e-6);
    // The end is compared as a double before any conversion, so a huge seconds value never reaches
    // the integer cast; for example, 0.7 s at 44000 gives ceil(30800 - 1e-6), which is 30800.
    double last = static_cast<double>(stream->lengthFrames());
    uint64_t frame = frames >= last ? static_cast<uint64_t>(stream->lengthFrames())
                                    : static_cast<uint64_t>(frames);
    return frame * AudioStream::BYTES_PER_FRAME;
}

bool setPositionBytes(uint32_t handle, uint64_t bytes) {
    AudioStream* stream = find(handle);
    if (stream == nullptr) {
        return false;
    }
    uint64_t frame = bytes / AudioStream::BYTES_PER_FRAME;
    uint64_t length = static_cast<uint64_t>(stream->lengthFrames());
    // A frame past the length is clamped to the length, so the seek lands at the end.
    stream->seekFrames(static_cast<int64_t>(frame < length ? frame : length));
    return true;
}

bool setVolume(uint32_t handle, float volume) {
    AudioStream* stream = find(handle);
    if (stream == nullptr || std::isnan(volume)) {
        return false;
    }
    stream->setVolume(volume);
    return true;
}

const std::string& failure() {
    return library().reason;
}

uint32_t version() {
    SDL_version linked;
    SDL_GetVersion(&linked);
    // For example, version 2.0.20 packs to 0x02001400.
    return (uint32_t{linked.major} << 24) | (uint32_t{linked.minor} << 16) |
           (uint32_t{linked.patch} << 8);
}

void shutDown() {
    Library& lib = library();
    // The device goes first, so that its thread no longer renders the stream.
    lib.output.cleanUp();
    lib.stream.reset();
    // Zeroing the handle makes find reject every old handle; nextHandle keeps counting, so a later
    // stream never reuses it.
    lib.streamHandle = 0;
}

} // namespace Kalvex::audio
