// Draws the bundled demo's window icon: a small "zo" in white on a rounded tile whose
// colour runs from violet at the top to teal at the bottom, with soft edges.

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr unsigned SIZE = 32;
// Samples per pixel along each axis, for the soft edges.
constexpr int SAMPLES = 4;

float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax;
    const float dy = by - ay;
    const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool insideTile(float x, float y) {
    const float radius = 7.0f;
    const float cx = std::clamp(x, radius, SIZE - radius);
    const float cy = std::clamp(y, radius, SIZE - radius);
    return std::hypot(x - cx, y - cy) <= radius - 0.5f;
}

bool insideLetters(float x, float y) {
    const float stroke = 1.4f;
    // z: top bar, diagonal, bottom bar.
    const bool z = segmentDistance(x, y, 6.0f, 11.5f, 14.0f, 11.5f) <= stroke ||
                   segmentDistance(x, y, 14.0f, 11.5f, 6.0f, 21.5f) <= stroke ||
                   segmentDistance(x, y, 6.0f, 21.5f, 14.0f, 21.5f) <= stroke;
    // o: a ring.
    const float ring = std::hypot(x - 21.5f, y - 16.5f);
    const bool o = ring >= 5.0f - stroke && ring <= 5.0f + stroke;
    return z || o;
}

} // namespace

int main(int argc, char** argv) {
    const std::string output = argc > 1 ? argv[1] : "assets/pics/zo.png";
    std::vector<unsigned char> pixels(SIZE * SIZE * 4);
    for (unsigned row = 0; row < SIZE; ++row) {
        const float t = float(row) / float(SIZE - 1);
        const float tile[3] = {120.0f - 100.0f * t, 40.0f + 140.0f * t, 200.0f - 30.0f * t};
        for (unsigned column = 0; column < SIZE; ++column) {
            int tileHits = 0;
            int letterHits = 0;
            for (int sy = 0; sy < SAMPLES; ++sy) {
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    const float x = column + (sx + 0.5f) / SAMPLES;
                    const float y = row + (sy + 0.5f) / SAMPLES;
                    if (insideTile(x, y)) {
                        ++tileHits;
                        letterHits += insideLetters(x, y) ? 1 : 0;
                    }
                }
            }
            unsigned char* pixel = &pixels[(row * SIZE + column) * 4];
            if (tileHits == 0) {
                pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
                continue;
            }
            // White over the tile colour by the share of the covered samples on the letters.
            const float white = float(letterHits) / float(tileHits);
            for (int c = 0; c < 3; ++c) {
                pixel[c] =
                    static_cast<unsigned char>(std::lround(tile[c] + (255.0f - tile[c]) * white));
            }
            pixel[3] =
                static_cast<unsigned char>(std::lround(255.0f * tileHits / (SAMPLES * SAMPLES)));
        }
    }
    // Kept as 8-bit RGBA rather than letting the encoder pick a palette.
    lodepng::State state;
    state.encoder.auto_convert = 0;
    std::vector<unsigned char> png;
    unsigned error = lodepng::encode(png, pixels, SIZE, SIZE, state);
    if (error == 0) {
        error = lodepng::save_file(png, output);
    }
    if (error != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), lodepng_error_text(error));
        return 1;
    }
    return 0;
}
