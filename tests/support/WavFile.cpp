/*
 * Writes WAV bytes little-endian. header() builds the 44-byte RIFF header from a Format, filling
 * in a zero block size or byte rate from 16-bit samples, samplesBytes() encodes the samples, and
 * pcm16() joins the two.
 */
#include "tests/support/WavFile.h"

#include <fstream>

namespace wavfile {

namespace {

void putLittle(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

} // namespace

std::string header(const Format& format, uint32_t dataBytes) {
    // Example: 2 channels at 44100 Hz give a block of 4 bytes and 176400 bytes a second.
    const uint32_t blockAlign =
        format.blockAlign != 0 ? format.blockAlign : uint32_t{format.channels} * 2;
    const uint32_t byteRate = format.byteRate != 0 ? format.byteRate : format.rate * blockAlign;
    std::string out = "RIFF";
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    putLittle(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLittle(out, 16, 4);
    putLittle(out, format.tag, 2);
    putLittle(out, format.channels, 2);
    putLittle(out, format.rate, 4);
    putLittle(out, byteRate, 4);
    putLittle(out, blockAlign, 2);
    putLittle(out, format.bitsPerSample, 2);
    out += "data";
    putLittle(out, dataBytes, 4);
    return out;
}

std::string samplesBytes(const std::vector<int16_t>& samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    for (int16_t sample : samples) {
        // Going through uint16_t keeps the two's-complement bits, so -1 is written as ff ff.
        putLittle(out, static_cast<uint16_t>(sample), 2);
    }
    return out;
}

std::string pcm16(uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples) {
    Format format;
    format.rate = rate;
    format.channels = channels;
    return header(format, static_cast<uint32_t>(samples.size() * 2)) + samplesBytes(samples);
}

void writePcm16(const std::string& path, uint32_t rate, uint16_t channels,
                const std::vector<int16_t>& samples) {
    std::ofstream(path, std::ios::binary) << pcm16(rate, channels, samples);
}

} // namespace wavfile
