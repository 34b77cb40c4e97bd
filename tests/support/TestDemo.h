#pragma once

#include "tests/support/Picture.h"

#include <cstdint>
#include <string>
#include <vector>

// Pieces of the small demos that whole-program tests write into a folder for the player:
// probe shaders that paint values into cells of the window, a short WAV, a PNG and track
// files.
//
// Probes: the main pass paints probe i into the cell at columns [20 i, 20 i + 20) of the
// window's top 20 rows, the post pass its own probes into the next 20 rows; everything
// else shows the background colour (0, 0, 96), which the overlay's black cells stand out
// from. A value is mapped from [low, high] to 24 bits, carried in the red, green and blue
// bytes, and read back with readProbe to about (high - low) / 16 million.
namespace testdemo {

constexpr int PROBE_CELL = 20;
const std::uint8_t BACKGROUND[3] = {0, 0, 96};

struct Probe {
    std::string expression; // a GLSL float expression
    double low;
    double high;
};

// The vertex stage of both probe passes: attribute 0 (main pass) or "position" (post
// pass), in clip coordinates.
std::string mainVertexShader();
std::string postVertexShader();
// declarations: uniforms and helpers placed before main(); the main pass declares
// "resolution" itself, the post pass "mainImage".
std::string mainFragmentShader(const std::string& declarations, const std::vector<Probe>& probes);
// Shows the main pass's picture pixel for pixel, with the post probes over it.
std::string postFragmentShader(const std::string& declarations, const std::vector<Probe>& probes);

// The value that probe index of the pass (0 main, 1 post) shows in the picture.
double readProbe(const Picture& picture, int pass, int index, const Probe& probe);

// A 16-bit stereo WAV of a quiet tone.
std::string wavFile(double seconds, int rate = 44100);
// An RGBA PNG of one colour.
std::string pngFile(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

struct Key {
    int row;
    float value;
    int type; // 0 step, 1 linear, 2 smooth, 3 ramp
};
// The bytes of a track file holding these keys.
std::string trackFile(const std::vector<Key>& keys);

} // namespace testdemo
