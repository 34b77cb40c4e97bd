/*
 * Builds the files of a probe demo and reads its probes back. Shader text paints each GLSL
 * expression, scaled into 24 bits, into a cell of the window, and readProbe turns a cell's colour
 * back into the value. ProbeDemo::write puts the shaders, configuration, texture, icon, WAV and
 * track files into a TempDir. The same probe lists serve both sides, so mainProbes' order must
 * match MainProbe and the cell index the shader gives each probe. It also builds the log lines a
 * test expects from the player: start-up lines read from a GL context, build lines, and their
 * forms on the overlay and on standard error.
 */
#include "tests/support/TestDemo.h"

#include "tests/support/GlContext.h"
#include "tests/support/OverlayReader.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/WavFile.h"
#include "timeline/Music.h"

#include <lodepng.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace testdemo {

namespace {

// Maps value from [low, high] to an integer q in [0, 16777215], rounding to the nearest, and
// spreads its bytes, high first, over red, green and blue; values outside the range clamp to its
// ends. Example: 0 in [-16, 16] gives t = 0.5, q = 8388608 and the colour (128, 0, 0).
const char* ENCODE = R"(
vec4 encodeProbe(float value, float low, float high) {
    float t = clamp((value - low) / (high - low), 0.0, 1.0);
    uint q = uint(t * 16777215.0 + 0.5);
    return vec4(float((q >> 16) & 255u), float((q >> 8) & 255u), float(q & 255u), 255.0) / 255.0;
}
)";

// A GLSL float literal that keeps the value's digits.
std::string literal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string result = text;
    // %.9g prints a whole number without a point, as 64 for 64.0, which GLSL would read as an int,
    // so .0 is added; forms with an exponent, and inf or nan, are left as printed. Examples: -16
    // becomes -16.0, 0.5 stays 0.5.
    if (result.find_first_of(".en") == std::string::npos) {
        result += ".0";
    }
    return result;
}

std::string probeCells(const std::vector<Probe>& probes, int band) {
    // Cells are counted from the window's top-left corner: y is flipped because gl_FragCoord.y
    // grows upward, and the integer division by the cell size picks the cell. The top row's pixel
    // centres have y = size.y - 0.5, so their flipped y is 0.5 and their cell row 0.
    std::string cells =
        "    ivec2 cell = ivec2(gl_FragCoord.x, float(size.y) - gl_FragCoord.y) / " +
        std::to_string(PROBE_CELL) + ";\n";
    // Probe i paints only cell (i, band) and returns; fragments in no probe's cell fall through to
    // the code that follows in main().
    for (size_t i = 0; i < probes.size(); ++i) {
        cells += "    if (cell.y == " + std::to_string(band) +
                 " && cell.x == " + std::to_string(i) + ") {\n        color = encodeProbe(float(" +
                 probes[i].expression + "), " + literal(probes[i].low) + ", " +
                 literal(probes[i].high) + ");\n        return;\n    }\n";
    }
    return cells;
}

// Little-endian: low byte first.
void put16(std::string& bytes, std::uint16_t value) {
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>(value >> 8);
}

void put32(std::string& bytes, std::uint32_t value) {
    put16(bytes, static_cast<std::uint16_t>(value & 0xffff));
    put16(bytes, static_cast<std::uint16_t>(value >> 16));
}

} // namespace

std::string mainVertexShader() {
    return "#version 330 core\n"
           "layout(location = 0) in vec3 corner;\n"
           "void main() { gl_Position = vec4(corner, 1.0); }\n";
}

std::string postVertexShader() {
    return "#version 330 core\n"
           "in vec2 position;\n"
           "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
}

std::string mainFragmentShader(const std::string& declarations, const std::vector<Probe>& probes) {
    return std::string("#version 330 core\nuniform vec2 resolution;\nout vec4 color;\n") +
           declarations + ENCODE + "void main() {\n    ivec2 size = ivec2(resolution);\n" +
           probeCells(probes, 0) + "    color = vec4(0.0, 0.0, " + std::to_string(BACKGROUND[2]) +
           ".0 / 255.0, 1.0);\n}\n";
}

std::string postFragmentShader(const std::string& declarations, const std::vector<Probe>& probes) {
    return std::string("#version 330 core\nuniform sampler2D mainImage;\nout vec4 color;\n") +
           declarations + ENCODE + "void main() {\n    ivec2 size = textureSize(mainImage, 0);\n" +
           probeCells(probes, 1) +
           "    color = texelFetch(mainImage, ivec2(gl_FragCoord.xy), 0);\n}\n";
}

double readProbe(const Picture& picture, int pass, int index, const Probe& probe) {
    // Samples the middle of the cell, pixel (20 index + 10, 20 pass + 10), away from its edges; a
    // cell outside the picture gives NaN.
    int x = index * PROBE_CELL + PROBE_CELL / 2;
    int y = pass * PROBE_CELL + PROBE_CELL / 2;
    if (x >= picture.width || y >= picture.height) {
        return std::nan("");
    }
    const std::uint8_t* pixel = picture.at(x, y);
    // Reassembles q from red, green and blue, high byte first, and maps it back into [low, high].
    // The colour (128, 0, 0) for [-16, 16] reads as about 0.000001, within one step of 32 /
    // 16777215.
    std::uint32_t q = static_cast<std::uint32_t>(pixel[0]) << 16 |
                      static_cast<std::uint32_t>(pixel[1]) << 8 | pixel[2];
    return probe.low + (probe.high - probe.low) * q / 16777215.0;
}

std::string wavFile(double seconds, int rate) {
    std::vector<std::int16_t> samples;
    // One frame per sample period, floor(seconds × rate) in all, each pushed twice, once per
    // stereo channel. The tone is 440 Hz at 0.05 of full scale, about 1638 at its peaks. At 20 s
    // and 44100 Hz that is 882000 frames, or 1764000 samples.
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(seconds * rate); ++i) {
        double sample = 0.05 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate);
        samples.insert(samples.end(), 2, static_cast<std::int16_t>(sample * 32767));
    }
    return wavfile::pcm16(static_cast<std::uint32_t>(rate), 2, samples);
}

std::string pngFile(int width, int height, std::uint8_t red, std::uint8_t green,
                    std::uint8_t blue) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < width * height; ++i) {
        pixels.insert(pixels.end(), {red, green, blue, 255});
    }
    std::vector<unsigned char> png;
    // lodepng::encode takes 8-bit RGBA by default, which is the layout pixels holds.
    lodepng::encode(png, pixels, static_cast<unsigned>(width), static_cast<unsigned>(height));
    return std::string(png.begin(), png.end());
}

namespace {

// Big-endian, as PNG's integers are.
void putBig32(std::string& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((value >> shift) & 0xff);
    }
}

// A PNG chunk: data length, type, data, then the CRC-32 of type and data together, without the
// length.
void putChunk(std::string& png, const char* type, const std::string& data) {
    putBig32(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    putBig32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                   static_cast<uInt>(typed.size()))));
}

} // namespace

std::string blackPngFile(std::uint32_t width, std::uint32_t height) {
    std::string header;
    putBig32(header, width);
    putBig32(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5); // 1-bit grey, not interlaced
    // Each row: filter type 0 and the row's bits, all 0. Compressed a band of rows at a time,
    // so that no more than a band is ever held.
    const size_t rowBytes = 1 + (static_cast<size_t>(width) + 7) / 8;
    // A row takes a filter byte and one bit a pixel rounded up to whole bytes, so width 10 gives 3
    // bytes. A single zeroed band of 256 rows is fed again and again, since every row is the same.
    const std::vector<unsigned char> band(rowBytes * 256, 0);
    std::string compressed;
    // Zeroed so that deflateInit uses zlib's default allocator.
    z_stream stream = {};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::vector<unsigned char> out(1 << 16);
    std::uint32_t row = 0;
    do {
        // Rows fed this round: 256, or what remains. row already counts them when flush is chosen,
        // so the last round finishes the stream. Example: height 600 feeds 256, 256 and 88, with
        // Z_FINISH on the third; height 0 makes one empty round that still finishes.
        const std::uint32_t rows = std::min<std::uint32_t>(256, height - row);
        row += rows;
        stream.next_in = const_cast<Bytef*>(band.data());
        stream.avail_in = static_cast<uInt>(rowBytes * rows);
        const int flush = row < height ? Z_NO_FLUSH : Z_FINISH;
        // Output comes in pieces of 64 KiB; while deflate fills the whole buffer there may be
        // more, so it is drained again.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<const char*>(out.data()),
                              out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (row < height);
    deflateEnd(&stream);
    // The PNG signature, then one IHDR, all the image data in one IDAT, and an empty IEND.
    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", "");
    return png;
}

std::string trackFile(const std::vector<Key>& keys) {
    std::string bytes;
    // The layout, little-endian: the key count, then for each key its row, the float's bits and
    // one byte of type. n keys make 4 + 9 n bytes, so one key gives 13.
    put32(bytes, static_cast<std::uint32_t>(keys.size()));
    for (const Key& key : keys) {
        put32(bytes, static_cast<std::uint32_t>(key.row));
        std::uint32_t bits;
        // memcpy takes the float's bit pattern without converting it to an integer.
        std::memcpy(&bits, &key.value, sizeof bits);
        put32(bytes, bits);
        bytes += static_cast<char>(key.type);
    }
    return bytes;
}

// The order is MainProbe's. readMain indexes this list with the enum, and the shader puts probe i
// in cell i, so a probe added or moved here must be added or moved there too. Each range bounds
// what can be read back. The 23 cells of 20 pixels take 460 of the window's columns.
const std::vector<Probe>& mainProbes() {
    static const std::vector<Probe> probes = {
        {"time", 0, 64},
        {"resolution.x", 0, 4096},
        {"resolution.y", 0, 4096},
        {"position.x", -64, 64},
        {"position.y", -64, 64},
        {"position.z", -64, 64},
        {"viewDir.x", -2, 2},
        {"viewDir.y", -2, 2},
        {"viewDir.z", -2, 2},
        {"user.x", -2, 2},
        {"user.y", -2, 2},
        {"user.z", -2, 2},
        {"a", -16, 16},
        {"b.x", -16, 16},
        {"b.y", -16, 16},
        {"c.x", -16, 16},
        {"c.y", -16, 16},
        {"c.z", -16, 16},
        {"ramp", 0, 2048},
        {"q", -16, 16},
        {"texture(picture, vec2(0.5)).r", 0, 1},
        {"texture(picture, vec2(0.5)).g", 0, 1},
        {"texture(picture, vec2(0.5)).b", 0, 1},
    };
    return probes;
}

const std::vector<Probe>& postProbes() {
    static const std::vector<Probe> probes = {{"p", -16, 16}};
    return probes;
}

// The MainProbe value is both the list index and the cell column.
double readMain(const Picture& picture, MainProbe probe) {
    return readProbe(picture, 0, probe, mainProbes()[probe]);
}

double readPost(const Picture& picture, int index) {
    return readProbe(picture, 1, index, postProbes()[static_cast<size_t>(index)]);
}

const std::vector<std::string>& startUpLines() {
    // Worked out once, on the first call, and kept for the process. A 16 by 16 context of version
    // 4.3 is opened only to read the GL strings, then closed; when it cannot open, the empty list
    // is what is kept.
    static const std::vector<std::string> lines = [] {
        auto text = [](GLenum name) {
            const GLubyte* value = glGetString(name);
            // A missing string becomes an empty one rather than a null pointer passed to
            // std::string.
            return std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "");
        };
        std::vector<std::string> made;
        GlContext context;
        if (!context.open(16, 16, 4, 3)) {
            return made;
        }
        made = {"[INFO] mirelka version 1.5",
                "[INFO] opengl vendor:   " + text(GL_VENDOR),
                "[INFO] opengl renderer: " + text(GL_RENDERER),
                "[INFO] opengl version:  " + text(GL_VERSION),
                "[INFO] shading version: " + text(GL_SHADING_LANGUAGE_VERSION),
                "[INFO] bass version:    " + Kalvex::Music().version()};
        context.close();
        return made;
    }();
    return lines;
}

std::vector<std::string> withStartUp(const std::vector<std::string>& rest) {
    std::vector<std::string> lines = startUpLines();
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

const std::vector<std::string>& buildLines() {
    static const std::vector<std::string> lines = {
        "[INFO] compile started...", "[INFO] compile done", "[INFO] compile started...",
        "[INFO] compile done", "[INFO] FBO SUCCESS"};
    return lines;
}

std::vector<std::string> shown(const std::vector<std::string>& lines) {
    OverlayReader overlay;
    std::vector<std::string> visible;
    for (const std::string& line : lines) {
        visible.push_back(overlay.visible(line));
    }
    return visible;
}

std::string errorOutputOf(const std::vector<std::string>& log) {
    const std::string prefix = "[ERROR] ";
    std::string output;
    for (const std::string& line : log) {
        // rfind at position 0 matches only at the start, so only lines beginning with the error
        // prefix count. Example: "[ERROR] cannot open: x" gives the name prefix followed by
        // "cannot open: x" and a newline.
        if (line.rfind(prefix, 0) == 0) {
            output += "mirelka: " + line.substr(prefix.size()) + "\n";
        }
    }
    return output;
}

std::vector<std::string> logOnScreen(PlayerProcess& player, int bottom, size_t expected) {
    OverlayReader overlay;
    std::vector<std::string> lines;
    // Each picture the player shows is read until one holds at least expected lines; lines keeps
    // the last reading, and that is what is returned.
    player.waitForPicture([&](const Picture& picture) {
        lines = overlay.readLog(picture, bottom);
        return lines.size() >= expected;
    });
    return lines;
}

void ProbeDemo::write(const TempDir& folder) const {
    // Indexed by a bool, giving the JSON words for false and true.
    const char* flag[2] = {"false", "true"};
    folder.write(
        "configuration.json",
        std::string("{\n") + "  \"demo\": {\"release\": " + flag[release] + ", \"group\": \"" +
            group + "\", \"name\": \"" + name + "\", \"icon\": \"icon.png\"},\n" +
            "  \"screen\": {\"width\": " + std::to_string(width) +
            ", \"height\": " + std::to_string(height) + "},\n" + "  \"music\": {\"file\": \"" +
            musicFile + "\", \"BPM\": " + literal(bpm) + ", \"frequency\": 44100},\n" +
            "  \"sync\": {\"enabled\": " + flag[syncEnabled] +
            ", \"host\": \"127.0.0.1\", \"RPB\": " + std::to_string(rowsPerBeat) + "},\n" +
            "  \"shaders\": {\"majorVersion\": " + std::to_string(majorVersion) +
            ", \"minorVersion\": " + std::to_string(minorVersion) + "},\n" +
            R"(  "variables": [
    {"dataType": "float1", "shaderType": "main", "variable": "a", "track": "a"},
    {"dataType": "float2", "shaderType": "main", "variable": "b", "track": "b"},
    {"dataType": "float3", "shaderType": "main", "variable": "c", "track": "c"},
    {"dataType": "float1", "shaderType": "main", "variable": "ramp", "track": "ramp"},
    {"dataType": "float1", "shaderType": "post", "variable": "p", "track": "post:p"},
    {"dataType": "float1", "shaderType": "all", "variable": "q", "track": "q"}
  ],
  "assets": [{"type": "texture", "name": "picture", "file": "picture.png"}]
}
)");
    folder.write("assets/shaders/vertex.glsl", mainVertexShader());
    // The uniforms declared here are the ones the probe expressions use, and their names match the
    // configuration's variables.
    folder.write("assets/shaders/fragment.glsl",
                 mainFragmentShader("uniform float time;\nuniform vec3 position;\n"
                                    "uniform vec3 viewDir;\nuniform vec3 user;\n"
                                    "uniform float a;\nuniform vec2 b;\nuniform vec3 c;\n"
                                    "uniform float ramp;\nuniform float q;\n"
                                    "uniform sampler2D picture;\n",
                                    mainProbes()));
    folder.write("assets/shaders/vertex_post.glsl", postVertexShader());
    folder.write("assets/shaders/fragment_post.glsl",
                 postFragmentShader("uniform float p;\nuniform float q;\n", postProbes()));
    // A 2 by 2 texture of one colour, so sampling it at (0.5, 0.5) gives TEXTURE_COLOUR whatever
    // the filtering.
    folder.write("picture.png",
                 pngFile(2, 2, TEXTURE_COLOUR[0], TEXTURE_COLOUR[1], TEXTURE_COLOUR[2]));
    folder.write("icon.png", pngFile(16, 16, 255, 255, 255));
    if (musicSeconds > 0) {
        folder.write(musicFile, wavFile(musicSeconds));
    }
    const std::pair<const char*, const std::vector<Key>*> tracks[] = {
        {"a", &a},    {"b.x", &bx}, {"b.y", &by},     {"c.x", &cx},
        {"c.y", &cy}, {"c.z", &cz}, {"post-3Ap", &p}, {"q", &q}};
    for (const auto& [name, keys] : tracks) {
        if (!keys->empty()) {
            folder.write(std::string("sync_") + name + ".track", trackFile(*keys));
        }
    }
    // From row 0 to a row far beyond any test, the value climbs as the row.
    folder.write("sync_ramp.track", trackFile({{0, 0.0f, 1}, {100000, 100000.0f, 0}}));
}

} // namespace testdemo
