#pragma once

#include <cstdint>
#include <string>

// The player's audio library: one output device and one music stream on it, addressed by
// handle. Every call runs on the player's thread, except the end callback, which runs on
// the audio thread. A handle of 0, or of a stream that is gone, makes every stream call do
// nothing and fail.
namespace Kalvex::audio {

// sync handle, stream handle, data (always 0), user pointer.
using EndCallback = void (*)(uint32_t, uint32_t, uint32_t, void*);

// Opens the system's default output device at the given rate, in stereo. False when the rate is
// outside 8,000 to 384,000 Hz, without an audio back end or device, or when the output is
// already open.
bool openDefaultOutput(int frequency);
// Streams the file at the output's rate, decoded a little ahead of the listener, every seek
// on its exact frame (see AudioSource for the samples of an MP3). 0 when there is no output, a
// stream is already open, or the file is missing, unreadable, not audio, outside 1,000 to 384,000
// Hz or 1 to 8 channels, or holds nothing that decodes. A file that stops decoding early plays up
// to there and ends.
uint32_t openFileStream(const std::string& path);
// The callback is run each time the stream plays out. Returns the sync's handle, or 0.
uint32_t setEndCallback(uint32_t stream, EndCallback callback, void* user);

// Starts the stream, resuming where it was paused.
bool play(uint32_t stream);
bool pause(uint32_t stream);
// The position that the listener hears now: smooth while playing, frozen while paused,
// exactly the target of a seek until its sound arrives.
uint64_t positionBytes(uint32_t stream);
double bytesToSeconds(uint32_t stream, uint64_t bytes);
// The first whole frame whose time is not before the seconds (within float noise), at most the
// end (the header's until the stream finds the music shorter); negative or not-a-number
// seconds give 0.
uint64_t secondsToBytes(uint32_t stream, double seconds);
// Beyond the end is the end.
bool setPositionBytes(uint32_t stream, uint64_t bytes);
// 0 silent to 1 full level.
bool setVolume(uint32_t stream, float volume);

// Why the last openDefaultOutput or openFileStream that failed did so, in one line; empty
// after one that succeeded.
const std::string& failure();

// The linked device layer's version: major, minor, patch and 0, most significant byte first.
uint32_t version();
// Closes the device and releases the stream.
void shutDown();

} // namespace Kalvex::audio
