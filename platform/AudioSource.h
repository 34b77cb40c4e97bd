#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _SDL_AudioStream;
struct sf_private_tag;

namespace Kalvex {

// One music file (WAV, FLAC, Ogg Vorbis, MP3 and whatever else libsndfile knows) read in order
// as interleaved 16-bit stereo at the output's rate, converting the rate and the channels as it
// goes. A seek lands on the very frame that reading from the start would give there, with the
// same samples; in an MP3, beyond the stretch at its start that a seek reads afresh (0.7 s or
// more), a sample may differ by one (of 32,768) from them: libsndfile's MPEG reader decodes a
// little differently after its own seek, and reading from the start instead would cost up to a
// whole decode per seek. Only a small window of the music is held at a time, whatever its length.
// Not thread-safe: one thread at a time.
class AudioSource {
public:
    // Source rates below this are not music (and would take minutes to convert).
    static const int MIN_RATE = 1000;
    // What the output device accepts, source and output alike.
    static const int MAX_RATE = 384000;
    static const int MAX_CHANNELS = 8;

    AudioSource();
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    // Opens the file and decodes its first stretch. False, with the reason in failure(), when the
    // file is missing or unreadable, is not audio, has a channel count or a rate outside the
    // limits above, or holds nothing that decodes.
    bool initialize(const std::string& path, int rate);
    // Frames at the output's rate: the header's count, until a read or a seek finds that the
    // music ends sooner. Frames past the header's count are not played.
    int64_t lengthFrames() const { return length; }
    // The next read starts at this frame, clamped to the length. False when the file can no
    // longer be opened: the music then counts as ended there.
    bool seek(int64_t frame);
    // Up to frames stereo frames into out; fewer only at the end of the music, or where the
    // file stops decoding, which ends it the same way.
    int read(int16_t* out, int frames);
    // The frame that the next read starts at.
    int64_t position() const { return cursor; }
    bool ended() const { return finished; }
    const std::string& failure() const { return reason; }
    void cleanUp();

private:
    bool openFile();
    void closeFile();
    bool newConverter();
    // False when the file cannot be opened or ends before the frame; sourceFrame is then
    // where it ends, if that was found.
    bool seekFile(int64_t sourceFrame);
    // Reads from the handle's place, from, on to the frame; as seekFile otherwise.
    bool readForward(int64_t from, int64_t to);
    // A whole chunk's source frames into input, fewer only where the file stops decoding.
    int64_t readChunk();
    int64_t outputFrames(int64_t sourceFrames) const;
    void decodeChunk();
    void finish();
    void drain();
    void findLastPageStart();

    std::string path;
    std::string reason;
    sf_private_tag* file;
    _SDL_AudioStream* converter;
    int outputRate;
    int sourceRate;
    int channels;
    int format;
    bool direct;
    int chunkFrames;       // source frames per conversion call, whole steps of the ratio
    int64_t chunkOutput;   // output frames that a whole chunk gives
    int warmUpChunks;      // chunks decoded before a seek target to settle the converter
    int64_t sourceTotal;   // frames by the header
    int64_t length;        // output frames, as far as is known
    bool vorbis;           // seeks on a fresh handle only
    int64_t lastPageStart; // Vorbis: source frame where the last page begins, -1 if unknown
    bool fresh;            // the file was just opened and nothing read since
    // The handle's place came from sf_seek: a read that then gives nothing is no proof of the
    // end, as some damaged files give nothing there and decode on when read to from the start.
    bool seeked;
    int64_t knownEnd; // source frame where reading from the start stops, -1 until found

    std::vector<int16_t> input;
    std::vector<int16_t> stereo;
    std::vector<int16_t> decoded;
    size_t decodedFirst;  // first unread frame in decoded
    int64_t sourceFrame;  // source frames consumed from the file
    int64_t decodedFrame; // output frame of decoded's first frame
    int64_t outputCap;    // no output frame at or after this, once the file has ended
    int64_t cursor;
    bool sourceDone;
    bool finished;
};

} // namespace Kalvex
