#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An RGB picture, one byte a channel, rows from the top: what the screen reader gives and
// what the overlay reader reads.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    bool empty() const { return width <= 0 || height <= 0; }
    // The pixel at (x, y) from the top-left corner; the caller keeps inside the picture.
    const std::uint8_t* at(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * width + x) * 3];
    }
    // Whether every channel of the pixel lies within tolerance of the colour.
    bool near(int x, int y, int red, int green, int blue, int tolerance = 2) const;
    // The picture as a binary PPM, for looking at a failure.
    bool savePpm(const std::string& path) const;
};
