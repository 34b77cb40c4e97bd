#pragma once

#include <cstdint>
#include <string>
#include <vector>

// WAV files for tests, tools and benchmarks: a header that says what it is told to, and 16-bit
// PCM files of given samples.
namespace wavfile {

// The fields of a WAV file's format chunk; a zero byte rate or block size is the one that
// 16-bit samples of the channels give.
struct Format {
    uint16_t tag = 1; // 1: PCM; other codecs by their WAV tag (0x40: G.721 ADPCM)
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 16;
};

// The 44 bytes before the data: RIFF, the format chunk and a data chunk that claims dataBytes,
// whatever follows.
std::string header(const Format& format, uint32_t dataBytes);
// A whole 16-bit PCM WAV file of the interleaved samples.
std::string pcm16(uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples);
// The same, written to the path.
void writePcm16(const std::string& path, uint32_t rate, uint16_t channels,
                const std::vector<int16_t>& samples);
// The bytes of 16-bit samples, little-endian, as a data chunk holds them.
std::string samplesBytes(const std::vector<int16_t>& samples);

} // namespace wavfile
