#pragma once

#include "core/Configuration.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kalvex {

// The configured image assets, decoded once at start-up and kept for the whole run.
// Decoding only: the main pass makes the GL textures from these records.
class Textures {
public:
    struct Texture {
        // The sampler uniform that the main pass binds the image to.
        std::string name;
        // RGBA, one byte a channel, rows packed without gaps, top row first.
        std::vector<unsigned char> pixels;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // Both set by the main pass when it uploads the image.
        std::uint32_t id = 0;
        std::int32_t location = -1;
    };

    Textures() = default;
    ~Textures() = default;

    // The largest image decoded: no side above 16384 pixels and no more than 64 Mi
    // pixels (8192 by 8192, 256 MiB once decoded).
    static constexpr std::uint32_t MAX_SIDE = 16384;
    static constexpr std::uint64_t MAX_PIXELS = std::uint64_t(64) << 20;

    // Appends a record for every texture asset whose file decodes as a PNG image within the
    // sizes above, in the given order; the size is read from the file's header before any
    // decoding. Assets that do not decode, or are too large, are skipped without a word.
    void setTextures(std::vector<Configuration::Asset> assets);
    // Leaves out, without a word, the images wider or taller than the GL's largest texture
    // (GL_MAX_TEXTURE_SIZE): they could not be uploaded. Needs the window's GL context
    // current, and must come before the main pass receives the list.
    void leaveOutWhatTheGLCannotHold();
    // The same for a largest side given in pixels; makes no GL call.
    void leaveOutLargerThan(std::uint32_t side);

    // The size that a PNG file's header gives; false when the bytes do not begin as a PNG
    // image does (signature and a sound IHDR chunk). Reads nothing beyond the header.
    static bool pngSize(const std::vector<unsigned char>& file, std::uint32_t& width,
                        std::uint32_t& height);

    // Once the main pass has it, only ever appended to: it keeps a pointer to it for the
    // whole run.
    std::vector<Texture> textureList;
};

} // namespace Kalvex
