#include "platform/AudioSource.h"

#include <SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>

namespace Kalvex {

namespace {

const int CHUNK_FRAMES = 16384;
// Below this many bytes a conversion call is held back by the converter and joined to the
// next, which would put the calls out of step with the ratio.
const int MIN_CHUNK_BYTES = 4096;
// A chunk's output is kept to about this (3 s), so that slow source rates hold no more at a time.
const int MAX_CHUNK_OUTPUT = 131072;
// The converter's filter reaches this many source frames on either side at the output rate;
// its own figure is 512 output-rate frames.
const double FILTER_REACH = 512.0;
// Years of music at any rate: a header that claims more is taken at this, and the music ends
// where its decoding stops.
const int64_t MAX_FRAMES = int64_t{1} << 44;
// The longest Ogg page, header and all.
const int64_t MAX_OGG_PAGE = 27 + 255 + 255 * 255;

// The rate converter loses a fraction of a frame on every call whose input is not a whole
// number of its steps (fromRate / gcd input frames), so over minutes the music would come
// milliseconds early against the frame count. Each chunk is a whole number of steps, which
// also makes a chunk's output a whole number of frames, the same wherever it starts.
int chunkFramesFor(int fromRate, int toRate, int bytesPerFrame) {
    const int divisor = std::gcd(fromRate, toRate);
    const int step = fromRate / divisor;
    const int outStep = toRate / divisor;
    if (step >= CHUNK_FRAMES) {
        return step;
    }
    int steps = std::min(CHUNK_FRAMES / step, std::max(1, MAX_CHUNK_OUTPUT / outStep));
    const int minimum = (MIN_CHUNK_BYTES + bytesPerFrame * step - 1) / (bytesPerFrame * step);
    return step * std::max(steps, minimum);
}

uint64_t little(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

AudioSource::AudioSource()
    : file(nullptr), converter(nullptr), outputRate(0), sourceRate(0), channels(0), format(0),
      direct(true), chunkFrames(CHUNK_FRAMES), chunkOutput(CHUNK_FRAMES), warmUpChunks(1),
      sourceTotal(0), length(0), vorbis(false), lastPageStart(-1), fresh(false), seeked(false),
      knownEnd(-1), decodedFirst(0), sourceFrame(0), decodedFrame(0), outputCap(0), cursor(0),
      sourceDone(false), finished(true) {}

AudioSource::~AudioSource() {
    cleanUp();
}

void AudioSource::cleanUp() {
    closeFile();
    if (converter != nullptr) {
        SDL_FreeAudioStream(converter);
        converter = nullptr;
    }
    input = {};
    stereo = {};
    decoded = {};
    decodedFirst = 0;
    finished = true;
}

bool AudioSource::openFile() {
    closeFile();
    SF_INFO info = {};
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return false;
    }
    // Lossy decoders overshoot full scale; clip instead of letting the samples wrap round.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    fresh = true;
    seeked = false;
    if (sourceRate != 0 &&
        (info.samplerate != sourceRate || info.channels != channels || info.format != format)) {
        // Replaced since it was opened: what was measured no longer holds.
        closeFile();
        return false;
    }
    sourceRate = info.samplerate;
    channels = info.channels;
    format = info.format;
    sourceTotal = info.frames;
    return true;
}

void AudioSource::closeFile() {
    if (file != nullptr) {
        sf_close(file);
        file = nullptr;
    }
}

bool AudioSource::newConverter() {
    if (converter != nullptr) {
        SDL_FreeAudioStream(converter);
        converter = nullptr;
    }
    if (direct) {
        return true;
    }
    converter = SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(channels <= 2 ? 2 : channels),
                                   sourceRate, AUDIO_S16SYS, 2, outputRate);
    return converter != nullptr;
}

bool AudioSource::initialize(const std::string& name, int rate) {
    cleanUp();
    path = name;
    sourceRate = 0;
    knownEnd = -1;
    if (rate < 1 || rate > MAX_RATE) {
        reason = "output rate out of range";
        return false;
    }
    outputRate = rate;
    if (!openFile()) {
        reason = std::string("cannot open: ") + sf_strerror(nullptr);
        return false;
    }
    // The output mixes at most this many channels down to stereo; a wider count would not
    // even fit the converter's 8-bit field.
    if (channels < 1 || channels > MAX_CHANNELS) {
        reason = "unsupported channel count " + std::to_string(channels);
        cleanUp();
        return false;
    }
    if (sourceRate < MIN_RATE || sourceRate > MAX_RATE) {
        reason = "unsupported sample rate " + std::to_string(sourceRate);
        cleanUp();
        return false;
    }
    direct = channels <= 2 && sourceRate == outputRate;
    const int mixed = channels <= 2 ? 2 : channels;
    if (direct) {
        chunkFrames = CHUNK_FRAMES;
        chunkOutput = CHUNK_FRAMES;
        warmUpChunks = 1;
    } else {
        chunkFrames = chunkFramesFor(sourceRate, outputRate, mixed * 2);
        chunkOutput = static_cast<int64_t>(chunkFrames) * outputRate / sourceRate;
        const double reach =
            std::ceil(FILTER_REACH * std::max(1.0, static_cast<double>(sourceRate) / outputRate));
        warmUpChunks = 1 + static_cast<int>(std::ceil(2.0 * (reach + 1.0) / chunkFrames));
    }
    // The header's count is all there is to go by without reading the whole file; a file
    // that holds less ends where its decoding stops.
    if (sourceTotal <= 0 || sourceTotal == SF_COUNT_MAX) {
        reason = "unknown length";
        cleanUp();
        return false;
    }
    const double frames = static_cast<double>(sourceTotal) * outputRate / sourceRate;
    length = frames >= static_cast<double>(MAX_FRAMES) ? MAX_FRAMES
             : direct                                  ? sourceTotal
                                                       : static_cast<int64_t>(std::llround(frames));
    vorbis = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
             (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
    if (vorbis) {
        findLastPageStart();
    }
    input.resize(static_cast<size_t>(chunkFrames) * channels);
    stereo.resize(channels == 1 ? static_cast<size_t>(chunkFrames) * 2 : 0);
    if (!newConverter()) {
        reason = std::string("no converter: ") + SDL_GetError();
        cleanUp();
        return false;
    }
    decoded.clear();
    decodedFirst = 0;
    sourceFrame = 0;
    decodedFrame = 0;
    outputCap = std::numeric_limits<int64_t>::max();
    cursor = 0;
    sourceDone = false;
    finished = false;
    // Something must decode: a header alone is not music.
    decodeChunk();
    if (sourceFrame == 0 || outputCap == 0) {
        reason = "nothing decodes";
        cleanUp();
        return false;
    }
    reason.clear();
    return true;
}

// libsndfile lands a Vorbis seek inside the last page off by the samples that the end trims,
// and any seek on a handle that has been read from; a fresh handle seeks exactly up to the
// start of the last page. Where that page starts is the granule of the page before it.
void AudioSource::findLastPageStart() {
    lastPageStart = -1;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return;
    }
    const int64_t size = static_cast<int64_t>(in.tellg());
    const int64_t span = std::min<int64_t>(size, 2 * MAX_OGG_PAGE);
    std::vector<unsigned char> tail(static_cast<size_t>(span));
    in.seekg(size - span);
    if (!in.read(reinterpret_cast<char*>(tail.data()), span)) {
        return;
    }
    // Page starts and ends in the tail: the last page ends at the end of the file.
    struct Page {
        int64_t start;
        int64_t end;
        int64_t granule;
        uint64_t serial;
    };
    std::vector<Page> pages;
    for (int64_t at = 0; at + 27 <= span; ++at) {
        const unsigned char* header = tail.data() + at;
        if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) {
            continue;
        }
        const int segments = header[26];
        if (at + 27 + segments > span) {
            continue;
        }
        int64_t body = 0;
        for (int i = 0; i < segments; ++i) {
            body += header[27 + i];
        }
        pages.push_back({at, at + 27 + segments + body, static_cast<int64_t>(little(header + 6, 8)),
                         little(header + 14, 4)});
    }
    const Page* last = nullptr;
    for (const Page& page : pages) {
        if (page.end == span) {
            last = &page;
        }
    }
    if (last == nullptr) {
        return;
    }
    for (const Page& page : pages) {
        if (page.end == last->start && page.serial == last->serial && page.granule >= 0 &&
            last->granule >= page.granule) {
            // Granules count from the stream's first sample, frames from the first one kept.
            int64_t start = page.granule - (last->granule - sourceTotal);
            lastPageStart = std::clamp<int64_t>(start, 0, sourceTotal);
            return;
        }
    }
}

bool AudioSource::seekFile(int64_t target) {
    if (target == 0 && fresh) {
        return true;
    }
    int64_t landing = target;
    if (lastPageStart >= 0 && target > lastPageStart) {
        landing = lastPageStart;
    }
    // The start is read afresh: the MPEG reader's samples after sf_seek(0) on a handle that has
    // been read differ from a first read by one here and there. Vorbis seeks exactly only on
    // a fresh handle.
    const bool reopen = file == nullptr || vorbis || landing == 0;
    if (reopen && !(fresh && file != nullptr) && !openFile()) {
        return false;
    }
    if (landing > 0) {
        if (sf_seek(file, landing, SEEK_SET) == landing) {
            seeked = true;
        } else {
            // Some codecs cannot seek at all: from the start, then.
            if (!openFile()) {
                return false;
            }
            landing = 0;
        }
    }
    fresh = false;
    return readForward(landing, target);
}

bool AudioSource::readForward(int64_t from, int64_t to) {
    // Decode forward over what the seek could not land on exactly.
    int64_t at = from;
    while (at < to) {
        int count = static_cast<int>(std::min<int64_t>(chunkFrames, to - at));
        sf_count_t got = sf_readf_short(file, input.data(), count);
        if (got > 0) {
            at += got;
            continue;
        }
        if (seeked) {
            // Not proof of the end: read to the frame from the start instead.
            if (!openFile()) {
                return false;
            }
            fresh = false;
            at = 0;
            continue;
        }
        sourceFrame = at; // where the file ends
        knownEnd = at;
        return false;
    }
    return true;
}

bool AudioSource::seek(int64_t frame) {
    const int64_t target = std::clamp<int64_t>(frame, 0, length);
    if (input.empty()) {
        return false;
    }
    // A little ahead of what is decoded: read on to it.
    const int64_t next = decodedFrame + static_cast<int64_t>(decodedFirst);
    if (!finished && target >= cursor && next == cursor && target - cursor < 2 * chunkOutput) {
        cursor = target;
        return true;
    }
    cursor = target;
    decoded.clear();
    decodedFirst = 0;
    if (target >= length) {
        decodedFrame = target;
        finished = true;
        return true;
    }
    // The converter's output at a chunk depends on the chunks just before it: start a few
    // chunks early and drop what comes before the target.
    const int64_t chunk = std::max<int64_t>(0, target / chunkOutput - warmUpChunks);
    const int64_t start = chunk * chunkFrames;
    sourceFrame = start;
    decodedFrame = chunk * chunkOutput;
    outputCap = std::numeric_limits<int64_t>::max();
    sourceDone = false;
    finished = false;
    if (!seekFile(start) || !newConverter()) {
        // The music ends here, or where the file was found to end if that is sooner.
        const int64_t end = sourceFrame < start ? outputFrames(sourceFrame) : target;
        closeFile();
        sourceDone = true;
        finished = true;
        cursor = std::min(target, end);
        outputCap = cursor;
        length = cursor;
        return false;
    }
    return true;
}

int64_t AudioSource::outputFrames(int64_t frames) const {
    return direct ? frames
                  : static_cast<int64_t>(
                        std::llround(static_cast<double>(frames) * outputRate / sourceRate));
}

void AudioSource::drain() {
    for (;;) {
        int available = SDL_AudioStreamAvailable(converter);
        if (available <= 0) {
            return;
        }
        size_t start = decoded.size();
        decoded.resize(start + static_cast<size_t>(available) / sizeof(int16_t));
        int got = SDL_AudioStreamGet(converter, decoded.data() + start, available);
        decoded.resize(start + static_cast<size_t>(std::max(got, 0)) / sizeof(int16_t));
        if (got <= 0) {
            return;
        }
    }
}

// The converter holds back the tail that its filter still needs: silence after the end pushes
// it out, and the length is cut back to what the rate ratio says.
void AudioSource::finish() {
    if (!direct && converter != nullptr) {
        std::fill(input.begin(), input.end(), int16_t{0});
        std::fill(stereo.begin(), stereo.end(), int16_t{0});
        const int16_t* silence = channels == 1 ? stereo.data() : input.data();
        const int bytes = chunkFrames * (channels <= 2 ? 2 : channels) * 2;
        if (SDL_AudioStreamPut(converter, silence, bytes) == 0 &&
            SDL_AudioStreamFlush(converter) == 0) {
            drain();
        }
    }
    outputCap = outputFrames(sourceFrame);
    // Read through to here: the music ends here if the header promised more.
    length = std::min(length, outputCap);
}

void AudioSource::decodeChunk() {
    decodedFrame += static_cast<int64_t>(decoded.size() / 2);
    decoded.clear();
    decodedFirst = 0;
    if (sourceDone || file == nullptr) {
        sourceDone = true;
        return;
    }
    int64_t got = readChunk();
    const int64_t end = sourceFrame + got;
    if (got < chunkFrames && seeked && end < sourceTotal && (knownEnd < 0 || end < knownEnd)) {
        // Short after sf_seek, before the header's end and before where reading from the start
        // was found to stop: read to the chunk from the start and try again.
        got = 0;
        if (openFile()) {
            fresh = false;
            if (readForward(0, sourceFrame)) {
                got = readChunk();
            }
        }
    }
    if (got < chunkFrames && !seeked) {
        knownEnd = sourceFrame + got;
    }
    fresh = false;
    sourceFrame += got;
    if (got > 0) {
        const int16_t* data = input.data();
        int count = static_cast<int>(got) * channels;
        if (channels == 1) {
            for (int64_t i = 0; i < got; ++i) {
                stereo[2 * i] = input[i];
                stereo[2 * i + 1] = input[i];
            }
            data = stereo.data();
            count = static_cast<int>(got) * 2;
        }
        if (direct) {
            decoded.assign(data, data + count);
        } else if (SDL_AudioStreamPut(converter, data, count * static_cast<int>(sizeof(int16_t))) ==
                   0) {
            drain();
        } else {
            got = 0; // the converter failed: end here as at a damaged stretch
        }
    }
    // A damaged stretch ends the music there, as the end of the file does.
    if (got < chunkFrames) {
        sourceDone = true;
        finish();
        closeFile();
    }
}

// Reads until the chunk is full, so that only the last one of the file comes up short.
int64_t AudioSource::readChunk() {
    int64_t got = 0;
    while (got < chunkFrames) {
        sf_count_t more = sf_readf_short(file, input.data() + got * channels, chunkFrames - got);
        if (more <= 0) {
            break;
        }
        got += more;
    }
    return got;
}

int AudioSource::read(int16_t* out, int frames) {
    int done = 0;
    while (done < frames && !finished) {
        const size_t available = decoded.size() / 2 - decodedFirst;
        if (available == 0) {
            if (sourceDone) {
                finished = true;
                break;
            }
            decodeChunk();
            continue;
        }
        const int64_t first = decodedFrame + static_cast<int64_t>(decodedFirst);
        if (first < cursor) {
            decodedFirst += static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(available), cursor - first));
            continue;
        }
        const int64_t limit = std::min(length, outputCap);
        if (cursor >= limit) {
            finished = true;
            break;
        }
        const int count =
            static_cast<int>(std::min<int64_t>({static_cast<int64_t>(frames - done),
                                                static_cast<int64_t>(available), limit - cursor}));
        std::memcpy(out + static_cast<size_t>(done) * 2, decoded.data() + decodedFirst * 2,
                    static_cast<size_t>(count) * 2 * sizeof(int16_t));
        decodedFirst += static_cast<size_t>(count);
        cursor += count;
        done += count;
    }
    return done;
}

} // namespace Kalvex
