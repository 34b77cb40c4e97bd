/*
 * Edits the bytes of an Ogg file in memory. raiseLastGranule walks the chain of pages, sizing each
 * from its segment table, to find the last page. It then adds the samples to that page's granule
 * position and recomputes the page checksum over the changed bytes.
 */
#include "tests/support/OggFile.h"

#include <cstddef>

namespace oggfile {

namespace {

// Length of a page's fixed header, and the byte offsets in it of the granule position, the
// checksum and the segment count, as the code below uses them.
const size_t HEADER = 27;
const size_t GRANULE = 6;
const size_t CHECKSUM = 22;
const size_t SEGMENTS = 26;

// Ogg's own CRC-32: polynomial 0x04c11db7, unreflected, starting at 0, over the whole page with
// its checksum field zeroed.
uint32_t pageChecksum(const std::string& file, size_t start, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // The four checksum bytes count as zero, so the sum can be taken while the field still
        // holds the old value.
        const bool inField = i >= CHECKSUM && i < CHECKSUM + 4;
        const uint8_t byte = inField ? 0 : static_cast<uint8_t>(file[start + i]);
        // Most significant bit first: each byte goes into the top eight bits, then for each bit
        // the polynomial is XORed in when the top bit shifts out.
        crc ^= uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
    }
    return crc;
}

// Reads from the highest byte down, so the first byte lands lowest: bytes 01 02 give 0x0201.
uint64_t little(const std::string& file, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
    }
    return value;
}

void putLittle(std::string& file, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        file[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

} // namespace

bool raiseLastGranule(std::string& file, int64_t samples) {
    size_t last = 0;
    size_t lastLength = 0;
    for (size_t at = 0; at < file.size();) {
        // Any break in the chain returns before anything is written, which leaves the bytes
        // unchanged.
        if (file.size() - at < HEADER || file.compare(at, 4, "OggS") != 0) {
            return false;
        }
        const size_t segments = static_cast<uint8_t>(file[at + SEGMENTS]);
        if (file.size() - at < HEADER + segments) {
            return false;
        }
        // Header, then segment table, then the lacing values summed: segments 255 and 10 give 27 +
        // 2 + 265 = 294 bytes.
        size_t length = HEADER + segments;
        for (size_t i = 0; i < segments; ++i) {
            length += static_cast<uint8_t>(file[at + HEADER + i]);
        }
        if (file.size() - at < length) {
            return false;
        }
        last = at;
        lastLength = length;
        at += length;
    }
    // Only an empty file leaves the length at zero here.
    if (lastLength == 0) {
        return false;
    }
    // Unsigned arithmetic wraps modulo 2^64, so negative samples lower the granule.
    const uint64_t granule = little(file, last + GRANULE, 8) + static_cast<uint64_t>(samples);
    putLittle(file, last + GRANULE, granule, 8);
    // Written after the granule, because the checksum covers those bytes.
    putLittle(file, last + CHECKSUM, pageChecksum(file, last, lastLength), 4);
    return true;
}

} // namespace oggfile
