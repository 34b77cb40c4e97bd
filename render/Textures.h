#pragma once

#include "core/Configuration.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Kalvex {

// The configured image assets, decoded once at start-up and kept for the whole run.
// Decoding only: the main pass makes the GL textures from these records. Every texture
// asset gets a record, in configuration order; one whose image cannot be used keeps its
// place without an image, so that its sampler reads black instead of another image.
class Textures {
public:
    struct Texture {
        // The sampler uniform that the main pass binds the image to.
        std::string name;
        // The asset's file, as configured.
        std::string file;
        // RGBA, one byte a channel, rows packed without gaps, top row first.
        std::vector<unsigned char> pixels;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // Both set by the main pass when it uploads the image.
        std::uint32_t id = 0;
        std::int32_t location = -1;
        // Empty for an image that can be used; otherwise why not, in a few words ("cannot
        // be read", "not a PNG image", "too large: ..."), and the record has no pixels and
        // a size of 0.
        std::string failure;
    };

    Textures() = default;
    ~Textures() = default;

    // The largest image decoded: no side above 16384 pixels and no more than 64 Mi
    // pixels (8192 by 8192, 256 MiB once decoded).
    static constexpr std::uint32_t MAX_SIDE = 16384;
    static constexpr std::uint64_t MAX_PIXELS = std::uint64_t(64) << 20;

    // Appends a record for every texture asset, in the given order: with the image when the
    // file decodes as a PNG image within the sizes above, else with its failure. The size is
    // read from the file's header before any decoding.
    void setTextures(std::vector<Configuration::Asset> assets);
    // Leaves out the images wider or taller than the GL's largest texture
    // (GL_MAX_TEXTURE_SIZE), which could not be uploaded: their records lose the image and
    // get a failure. Needs the window's GL context current, and must come before the main
    // pass receives the list.
    void leaveOutWhatTheGLCannotHold();
    // The same for a largest side given in pixels; makes no GL call.
    void leaveOutLargerThan(std::uint32_t side);
    // One line for each record without an image, in list order:
    // "cannot use texture NAME (FILE): FAILURE". Empty when every image can be used.
    std::vector<std::string> failures() const;

    // The size that a PNG file's header gives; false when the bytes do not begin as a PNG
    // image does (signature and a sound IHDR chunk). Reads nothing beyond the header.
    static bool pngSize(const std::vector<unsigned char>& file, std::uint32_t& width,
                        std::uint32_t& height);

    // Once the main pass has it, only ever appended to: it keeps a pointer to it for the
    // whole run.
    std::vector<Texture> textureList;
};

} // namespace Kalvex
