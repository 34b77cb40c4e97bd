/*
 * Turns the configured texture assets into RGBA pixel records and marks each one that cannot be
 * used with a reason. setTextures reads each file, checks the size its PNG header gives against
 * the limits before decoding, and appends one record per texture asset.
 * leaveOutWhatTheGLCannotHold later strips the images that exceed the GL's largest texture, and
 * failures turns the stripped records into report lines.
 */
#include "render/Textures.h"

#include "core/Helpers.h"

#include <GL/glew.h>
#include <lodepng.h>

namespace Kalvex {

namespace {

// limit comes as finished text: 20000 by 100 with the side limit gives "too large: 20000 by 100
// pixels, more than 16384 on a side".
std::string tooLarge(std::uint32_t width, std::uint32_t height, const std::string& limit) {
    return "too large: " + std::to_string(width) + " by " + std::to_string(height) +
           " pixels, more than " + limit;
}

// Leaves the record without an image, for this reason.
void fail(Textures::Texture& texture, const std::string& failure) {
    texture.failure = failure;
    // Assigning an empty vector, rather than calling clear, also releases the decoded buffer's
    // memory.
    texture.pixels = std::vector<unsigned char>();
    texture.width = 0;
    texture.height = 0;
}

} // namespace

void Textures::setTextures(std::vector<Configuration::Asset> assets) {
    for (const Configuration::Asset& asset : assets) {
        if (asset.type != Configuration::TEXTURE) {
            continue;
        }
        Texture texture;
        texture.name = asset.name;
        texture.file = asset.file;
        std::string bytes;
        // The bytes arrive as a string and are copied into the vector that lodepng takes; the
        // string is emptied at once, so only one copy of the file stays in memory.
        const bool read = readTextFile(asset.file, bytes);
        const std::vector<unsigned char> file(bytes.begin(), bytes.end());
        bytes = std::string();
        // A small file may hold a huge image: its size is checked before it is decoded.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        unsigned decodedWidth = 0;
        unsigned decodedHeight = 0;
        if (!read) {
            fail(texture, "cannot be read");
        } else if (!pngSize(file, width, height)) {
            fail(texture, "not a PNG image");
        } else if (width > MAX_SIDE || height > MAX_SIDE) {
            fail(texture, tooLarge(width, height, std::to_string(MAX_SIDE) + " on a side"));
        } else if (std::uint64_t(width) * height > MAX_PIXELS) {
            fail(texture, tooLarge(width, height, std::to_string(MAX_PIXELS) + " pixels in all"));
        } else if (lodepng::decode(texture.pixels, decodedWidth, decodedHeight, file, LCT_RGBA,
                                   8) != 0) {
            // A header that passes may still lead a body that does not decode.
            fail(texture, "not a PNG image");
        } else {
            // The decoded size is stored, not the size the header gave.
            texture.width = decodedWidth;
            texture.height = decodedHeight;
        }
        // Every texture asset is appended, failed or not, so record order matches the
        // configuration order.
        textureList.push_back(std::move(texture));
    }
}

void Textures::leaveOutWhatTheGLCannotHold() {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // A query that gives no positive size leaves every image in.
    if (largest > 0) {
        leaveOutLargerThan(static_cast<std::uint32_t>(largest));
    }
}

void Textures::leaveOutLargerThan(std::uint32_t side) {
    for (Texture& texture : textureList) {
        // With side 8192, an image of 8192 by 10000 fails and one of 8192 by 8192 stays.
        if (texture.width > side || texture.height > side) {
            fail(texture, tooLarge(texture.width, texture.height,
                                   "the GL takes, " + std::to_string(side) + " on a side"));
        }
    }
}

std::vector<std::string> Textures::failures() const {
    std::vector<std::string> lines;
    for (const Texture& texture : textureList) {
        if (!texture.failure.empty()) {
            lines.push_back("cannot use texture " + texture.name + " (" + texture.file +
                            "): " + texture.failure);
        }
    }
    return lines;
}

bool Textures::pngSize(const std::vector<unsigned char>& file, std::uint32_t& width,
                       std::uint32_t& height) {
    lodepng::State state;
    unsigned headerWidth = 0;
    unsigned headerHeight = 0;
    if (lodepng_inspect(&headerWidth, &headerHeight, &state, file.data(), file.size()) != 0) {
        return false;
    }
    // The outputs are written only on success, so a failed check leaves the caller's width and
    // height as they were.
    width = headerWidth;
    height = headerHeight;
    return true;
}

} // namespace Kalvex
