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

    // Appends a record for every texture asset whose file decodes as a PNG image, in the
    // given order. Assets that do not decode are skipped without a word.
    void setTextures(std::vector<Configuration::Asset> assets);

    // Only ever appended to: the main pass keeps a pointer to it for the whole run.
    std::vector<Texture> textureList;
};

} // namespace Kalvex
