/*
 * Tests one pixel of a top-down RGB picture against a colour within a tolerance, and writes the
 * picture out as a binary PPM file.
 */
#include "tests/support/Picture.h"

#include <cstdio>
#include <cstdlib>

bool Picture::near(int x, int y, int red, int green, int blue, int tolerance) const {
    // A point outside the picture is never near, so callers can probe near the edges without their
    // own bounds checks.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return false;
    }
    const std::uint8_t* pixel = at(x, y);
    // The channels are promoted to int before subtracting, so 250 against 255 gives 5.
    return std::abs(pixel[0] - red) <= tolerance && std::abs(pixel[1] - green) <= tolerance &&
           std::abs(pixel[2] - blue) <= tolerance;
}

bool Picture::savePpm(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // P6 header with a maximum of 255, followed by the RGB rows top first.
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    bool written = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    // The file is closed even after a short write; either failure gives false.
    return std::fclose(file) == 0 && written;
}
