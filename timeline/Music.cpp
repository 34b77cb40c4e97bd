/*
 * Wraps the audio layer: initialize opens the default output, then the file stream, keeping the
 * layer's failure text when either step fails. It also hooks the end callback, which flags the end
 * on the audio thread through an atomic. play and pause track the player's own requests so that
 * repeated calls reach the layer once.
 */
#include "timeline/Music.h"

#include "platform/Audio.h"

namespace Kalvex {

Music::Music() : stream(0), playing(false), muted(false), ended(false) {}

bool Music::initialize(int frequency, std::string file) {
    // Reset first, so a failed call leaves stream 0 and an earlier reason cleared.
    stream = 0;
    reason.clear();
    if (!audio::openDefaultOutput(frequency)) {
        reason = audio::failure();
        return false;
    }
    stream = audio::openFileStream(file);
    if (stream == 0) {
        reason = audio::failure();
        return false;
    }
    // this is the callback's data, so the object must stay at its address while the stream can
    // end.
    audio::setEndCallback(stream, musicEndCallback, this);
    return true;
}

void Music::play() {
    if (!playing) {
        audio::play(stream);
    }
    playing = true;
}

void Music::pause() {
    if (playing) {
        audio::pause(stream);
        playing = false;
    }
}

bool Music::isPlaying() {
    return playing;
}

double Music::position() {
    return audio::bytesToSeconds(stream, audio::positionBytes(stream));
}

void Music::seek(double seconds) {
    audio::setPositionBytes(stream, audio::secondsToBytes(stream, seconds));
}

bool Music::hasMusicEnded() {
    return ended.load();
}

void Music::silence() {
    // The state before the flip chooses the level: muted goes back to 1.0, unmuted to 0.0.
    audio::setVolume(stream, muted ? 1.0f : 0.0f);
    muted = !muted;
}

void Music::cleanUp() {
    audio::shutDown();
}

std::string Music::version() {
    return versionText(audio::version());
}

void Music::musicEndCallback(uint32_t, uint32_t, uint32_t, void* user) {
    static_cast<Music*>(user)->ended.store(true);
}

std::string Music::versionText(uint32_t number) {
    return std::to_string((number >> 24) & 0xff) + "." + std::to_string((number >> 16) & 0xff) +
           "." + std::to_string((number >> 8) & 0xff) + "." + std::to_string(number & 0xff);
}

} // namespace Kalvex
