#pragma once

#include "tests/support/Picture.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

class PlayerProcess;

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
// A black PNG, one bit a pixel: a file of kilobytes even for an image of gigabytes once
// decoded, as a demo author may make by mistake.
std::string blackPngFile(std::uint32_t width, std::uint32_t height);

struct Key {
    int row;
    float value;
    int type; // 0 step, 1 linear, 2 smooth, 3 ramp
};
// The bytes of a track file holding these keys.
std::string trackFile(const std::vector<Key>& keys);

// A whole probe demo: configuration.json, the four probe shaders (at the default shader
// paths, assets/shaders/), a WAV and a 2 by 2 PNG texture of TEXTURE_COLOUR, and the track
// files of the variables below. The player shows every main-pass input in a probe cell
// (MainProbe) and the post variable in post probe 0.
//
// Variables, in configuration order, with the editor's track indices:
//   a    float1 main, track "a"          (index 0)
//   b    float2 main, tracks "b.x" "b.y" (1, 2)
//   c    float3 main, tracks "c.x" .. "c.z" (3, 4, 5)
//   ramp float1 main, track "ramp"       (6): keyed so that its value is the row itself
//   p    float1 post, track "post:p"     (7)
//   q    float1 all,  track "q"          (8): evaluated, fed to neither pass
struct ProbeDemo {
    std::string group = "probe";
    std::string name = "demo";
    bool release = false;
    bool syncEnabled = false;
    int width = 640;
    int height = 480;
    double bpm = 120.0; // with 8 rows a beat: 16 rows a second
    int rowsPerBeat = 8;
    std::string musicFile = "music.wav";
    // How long the WAV is; 0 writes none, so that the music does not open.
    double musicSeconds = 20.0;
    int majorVersion = 4;
    int minorVersion = 3;
    // Keys of the track files; a track without keys gets no file.
    std::vector<Key> a, bx, by, cx, cy, cz, p, q;

    void write(const TempDir& folder) const;
};

enum MainProbe {
    TIME,
    RESOLUTION_X,
    RESOLUTION_Y,
    POSITION_X,
    POSITION_Y,
    POSITION_Z,
    VIEW_X,
    VIEW_Y,
    VIEW_Z,
    USER_X,
    USER_Y,
    USER_Z,
    A,
    B_X,
    B_Y,
    C_X,
    C_Y,
    C_Z,
    RAMP,
    Q,
    TEXTURE_RED,
    TEXTURE_GREEN,
    TEXTURE_BLUE,
    MAIN_PROBE_COUNT
};
const std::uint8_t TEXTURE_COLOUR[3] = {200, 120, 40};

const std::vector<Probe>& mainProbes();
const std::vector<Probe>& postProbes();
double readMain(const Picture& picture, MainProbe probe);
double readPost(const Picture& picture, int index);

// The six information lines that the player's log starts with on this machine (the GL
// strings of a 4.3 core context and the audio library's version), as the log shows them.
const std::vector<std::string>& startUpLines();
// The start-up lines followed by these.
std::vector<std::string> withStartUp(const std::vector<std::string>& rest);
// The log line that follows the song line when the music file does not exist: the audio
// layer's reason, in the sound library's words.
inline const std::string NO_SUCH_FILE =
    "[ERROR] cannot open: System error : No such file or directory.";
// What the log says when both passes build and the offscreen target is made.
const std::vector<std::string>& buildLines();
// The lines as the overlay shows them: without the characters its font lacks.
std::vector<std::string> shown(const std::vector<std::string>& lines);
// What the player writes on standard error for a log: each error line, without its level's
// prefix, after "mirelka: ".
std::string errorOutputOf(const std::vector<std::string>& log);
// The player's log read back from its window, once it holds as many lines as expected;
// bottom is the configured screen height.
std::vector<std::string> logOnScreen(PlayerProcess& player, int bottom, size_t expected);

} // namespace testdemo
