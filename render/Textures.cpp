#include "render/Textures.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <algorithm>

namespace Kalvex {

void Textures::setTextures(std::vector<Configuration::Asset> assets) {
    for (const Configuration::Asset& asset : assets) {
        if (asset.type != Configuration::TEXTURE) {
            continue;
        }
        // A file that cannot be read leaves the buffer empty, which has no PNG header.
        std::vector<unsigned char> file;
        lodepng::load_file(file, asset.file);
        // A small file may hold a huge image: its size is checked before it is decoded.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!pngSize(file, width, height) || width > MAX_SIDE || height > MAX_SIDE ||
            std::uint64_t(width) * height > MAX_PIXELS) {
            continue;
        }
        Texture texture;
        unsigned decodedWidth = 0;
        unsigned decodedHeight = 0;
        if (lodepng::decode(texture.pixels, decodedWidth, decodedHeight, file, LCT_RGBA, 8) != 0) {
            continue;
        }
        texture.name = asset.name;
        texture.width = decodedWidth;
        texture.height = decodedHeight;
        textureList.push_back(std::move(texture));
    }
}

void Textures::leaveOutWhatTheGLCannotHold() {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (largest > 0) {
        leaveOutLargerThan(static_cast<std::uint32_t>(largest));
    }
}

void Textures::leaveOutLargerThan(std::uint32_t side) {
    textureList.erase(std::remove_if(textureList.begin(), textureList.end(),
                                     [side](const Texture& texture) {
                                         return texture.width > side || texture.height > side;
                                     }),
                      textureList.end());
}

bool Textures::pngSize(const std::vector<unsigned char>& file, std::uint32_t& width,
                       std::uint32_t& height) {
    lodepng::State state;
    unsigned headerWidth = 0;
    unsigned headerHeight = 0;
    if (lodepng_inspect(&headerWidth, &headerHeight, &state, file.data(), file.size()) != 0) {
        return false;
    }
    width = headerWidth;
    height = headerHeight;
    return true;
}

} // namespace Kalvex
