#include "render/Textures.h"

#include <lodepng.h>

namespace Kalvex {

void Textures::setTextures(std::vector<Configuration::Asset> assets) {
    for (const Configuration::Asset& asset : assets) {
        if (asset.type != Configuration::TEXTURE) {
            continue;
        }
        // A file that cannot be read leaves the buffer empty, which then fails to decode.
        std::vector<unsigned char> file;
        lodepng::load_file(file, asset.file);
        Texture texture;
        unsigned width = 0;
        unsigned height = 0;
        if (lodepng::decode(texture.pixels, width, height, file, LCT_RGBA, 8) != 0) {
            continue;
        }
        texture.name = asset.name;
        texture.width = width;
        texture.height = height;
        textureList.push_back(std::move(texture));
    }
}

} // namespace Kalvex
