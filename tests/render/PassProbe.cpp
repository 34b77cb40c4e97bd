/*
 * Builds GLSL sources and reads their results back for render tests, and turns logger contents and
 * track variables into plain values for comparisons. A probe check has two steps that must get the
 * same probe list in the same order. First, probeFragment's shader paints each probe's
 * PROBE_BAND-wide column band green or red. Then failedProbes reads each band's centre pixel back
 * and names the failures.
 */
#include "tests/render/PassProbe.h"

#include "render/text/TextRenderer.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdio>

const char* const QUAD_VERTEX = R"(#version 330 core
layout(location = 0) in vec3 corner;
void main() {
    gl_Position = vec4(corner, 1.0);
}
)";

const char* const STRIP_VERTEX = R"(#version 330 core
in vec2 position;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Each channel goes through glslFloat, so 0.2f is written as 0.200000003, which GLSL reads as a
// float literal.
std::string solidFragment(float red, float green, float blue) {
    return "#version 330 core\nout vec4 color;\nvoid main() {\n    color = vec4(" + glslFloat(red) +
           ", " + glslFloat(green) + ", " + glslFloat(blue) + ", 1.0);\n}\n";
}

std::string probeFragment(const std::string& declarations, const std::vector<Probe>& probes) {
    // near allows 1e-5 of the wanted value's size, but never less than 1e-5: want 640 tolerates
    // 0.0064, want 0.1 tolerates 1e-5. Pixel x = 40 falls in band 40 / 16 = 2.
    std::string source = "#version 330 core\n" + declarations +
                         "\nout vec4 color;\n"
                         "bool near(vec4 a, vec4 b) {\n"
                         "    return all(lessThanEqual(abs(a - b), 1e-5 * max(vec4(1.0), "
                         "abs(b))));\n"
                         "}\n"
                         "void main() {\n"
                         "    int band = int(gl_FragCoord.x) / " +
                         std::to_string(PROBE_BAND) +
                         ";\n"
                         "    bool ok = false;\n";
    // Probe i owns band i. Columns past the last probe keep ok false and turn red.
    for (size_t i = 0; i < probes.size(); i++) {
        source += "    if (band == " + std::to_string(i) + ") ok = near(" + probes[i].got + ", " +
                  probes[i].want + ");\n";
    }
    source += "    color = ok ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);\n}\n";
    return source;
}

std::vector<std::string> failedProbes(const std::vector<Probe>& probes, int y) {
    std::vector<std::string> failed;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (size_t i = 0; i < probes.size(); i++) {
        std::uint8_t pixel[4] = {0, 0, 0, 0};
        // Reads x = i * 16 + 8, the band's middle column; probe 3 reads x = 56.
        glReadPixels(static_cast<int>(i) * PROBE_BAND + PROBE_BAND / 2, y, 1, 1, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixel);
        // Alpha is ignored. Anything but exact green, including a band never drawn, counts as
        // failed.
        if (!(pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 0)) {
            failed.push_back(probes[i].name);
        }
    }
    return failed;
}

std::string glslFloat(double value) {
    char text[32];
    // Rounding to float first makes the literal name the value the shader holds. Nine significant
    // digits round-trip a float, so 0.1 becomes 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
    std::string literal = text;
    // A whole number such as 7 prints as "7", which GLSL reads as an int, so ".0" is added.
    if (literal.find_first_of(".e") == std::string::npos) {
        literal += ".0";
    }
    return literal;
}

std::vector<std::string> logLines(const Kalvex::Logger& logger) {
    std::vector<std::string> lines;
    // Walks the stored lines back to front. A null entry or null text becomes an empty string, so
    // later indices stay aligned.
    for (auto line = logger.getLines().rbegin(); line != logger.getLines().rend(); ++line) {
        lines.push_back(*line == nullptr || (*line)->text == nullptr ? "" : (*line)->text);
    }
    return lines;
}

std::vector<std::string> logLinesAfter(const Kalvex::Logger& logger, size_t count) {
    std::vector<std::string> lines = logLines(logger);
    // count must not exceed the number of lines.
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(count));
    return lines;
}

Kalvex::TrackVariable trackVariable(const char* name, Kalvex::Variable::DataType type,
                                    Kalvex::ShaderType pass, double x, double y, double z) {
    Kalvex::TrackVariable variable;
    variable.name = name;
    variable.dataType = type;
    variable.shaderType = pass;
    variable.x = x;
    variable.y = y;
    variable.z = z;
    return variable;
}
