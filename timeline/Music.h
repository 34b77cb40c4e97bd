#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace Kalvex {

// The demo's music, and the clock of every animation.
class Music {
public:
    Music();

    // Opens the default output at the given rate and the file as the one stream. False when
    // either fails, with the audio layer's reason in failure(); the music does not start here.
    bool initialize(int frequency, std::string file);
    // Empty after an initialize that succeeded; else one line saying why it failed.
    const std::string& failure() const { return reason; }
    // Resumes where a pause stopped; nothing while already playing.
    void play();
    void pause();
    bool isPlaying();
    // Seconds from the start of the music, as the listener hears it.
    double position();
    // Keeps the playing state: paused stays paused at the new place.
    void seek(double seconds);
    bool hasMusicEnded();
    // Mutes, and on the next call unmutes to full level.
    void silence();
    void cleanUp();
    std::string version();

    // Set as the audio library's end sync; runs on the audio thread.
    static void musicEndCallback(uint32_t handle, uint32_t channel, uint32_t data, void* user);
    // The four bytes of a version number, most significant first, joined by points.
    static std::string versionText(uint32_t number);

    uint32_t stream;
    // The player's own requests: the end of the music does not clear it.
    bool playing;
    bool muted;
    std::atomic<bool> ended;

private:
    std::string reason;
};

} // namespace Kalvex
