/*
 * Builds each sync editor protocol message as a byte string: a leading type byte, then fields as
 * 4-byte big-endian integers, with a name preceded by its length.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// The sync editor protocol's messages as bytes (big-endian), for tests that play the editor.
namespace editor {

// Shifts out the most significant byte first; 258, for example, gives bytes 0, 0, 1, 2.
inline std::string bigEndian(std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    // The length is passed explicitly because the bytes may include zeros.
    return std::string(bytes, 4);
}

inline std::string greeting() {
    return "hello, synctracker!";
}

inline std::string greetingReply() {
    return "hello, demo!";
}

inline std::string getTrack(const std::string& name) {
    return std::string(1, '\x02') + bigEndian(static_cast<std::uint32_t>(name.size())) + name;
}

inline std::string setRow(int row) {
    return std::string(1, '\x03') + bigEndian(static_cast<std::uint32_t>(row));
}

inline std::string setKey(std::uint32_t track, int row, float value, std::uint8_t type) {
    std::uint32_t bits;
    // memcpy copies the float's bit pattern into an integer without converting it, so the value
    // goes out as its raw bits in big-endian order.
    std::memcpy(&bits, &value, sizeof bits);
    return std::string(1, '\x00') + bigEndian(track) + bigEndian(static_cast<std::uint32_t>(row)) +
           bigEndian(bits) + std::string(1, static_cast<char>(type));
}

inline std::string deleteKey(std::uint32_t track, int row) {
    return std::string(1, '\x01') + bigEndian(track) + bigEndian(static_cast<std::uint32_t>(row));
}

// One flag byte follows the type: 1 for paused, 0 for playing.
inline std::string pause(bool paused) {
    return std::string(1, '\x04') + std::string(1, paused ? '\x01' : '\x00');
}

inline std::string saveTracks() {
    return std::string(1, '\x05');
}

} // namespace editor
