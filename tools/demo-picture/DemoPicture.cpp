// Draws the frame of a demo at a given time through the player's own passes, tracks and
// textures, with the camera where it starts, and saves it as a PNG. The log stays off, and
// the window is the configured size even for a demo in release mode.
#include "core/Configuration.h"
#include "render/Camera.h"
#include "render/Graphics.h"
#include "render/Logger.h"
#include "render/Textures.h"
#include "timeline/Synchronizer.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Kalvex;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <configuration.json> <seconds> <picture.png>\n", argv[0]);
        return 2;
    }
    Configuration* configuration = Configuration::getInstance();
    if (!configuration->read(argv[1]) || !configuration->failure().empty()) {
        std::fprintf(stderr, "cannot read %s %s\n", argv[1], configuration->failure().c_str());
        return 1;
    }
    const double time = std::atof(argv[2]);
    Configuration::Demo demo = configuration->demo;
    demo.release = false;
    const int width = configuration->screen.width;
    const int height = configuration->screen.height;

    Synchronizer synchronizer;
    Textures textures;
    Logger logger;
    Graphics graphics;
    Camera camera;
    if (!graphics.initialize(configuration->shaders, configuration->screen, demo)) {
        std::fprintf(stderr, "%s\n", graphics.failure().c_str());
        graphics.cleanUp();
        return 1;
    }
    logger.initialize(25, 0.0f, static_cast<float>(height), false);
    synchronizer.initialize(configuration->musicBPM, configuration->syncRPB);
    synchronizer.initializeTrackVariables(configuration->variables);
    synchronizer.initializeBasicVariables();
    textures.setTextures(configuration->assets);
    graphics.registerLogger(&logger);
    graphics.registerTextures(&textures.textureList);
    graphics.registerSynchronizer(&synchronizer);
    graphics.registerCamera(&camera);
    graphics.buildPasses();

    // The frame as the player's loop draws it, read back before the swap.
    synchronizer.update(time);
    graphics.drawPasses(time);
    glFinish();
    std::vector<unsigned char> rows(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());

    logger.cleanUp();
    synchronizer.cleanUp();
    graphics.cleanUp();

    // GL gives the bottom row first; PNG wants the top row first, and opaque pixels.
    std::vector<unsigned char> picture(rows.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned char* from =
                &rows[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            unsigned char* to = &picture[(static_cast<size_t>(y) * width + x) * 4];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
    unsigned error = lodepng::encode(argv[3], picture, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height));
    if (error != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[3], lodepng_error_text(error));
        return 1;
    }
    return 0;
}
