#pragma once

#include "render/Logger.h"
#include "timeline/Variable.h"

#include <string>
#include <vector>

// A fragment shader that checks one value in each 16-pixel column band of the picture and
// paints the band green when the value is what the test wants, red otherwise; one read-back
// then proves a whole uniform contract.
struct Probe {
    std::string name;
    // GLSL vec4 expressions: what the shader got and what it should have got.
    std::string got;
    std::string want;
};

constexpr int PROBE_BAND = 16;

// Declarations (uniforms, inputs) come before the checks.
std::string probeFragment(const std::string& declarations, const std::vector<Probe>& probes);

// The names of the probes whose band, read back from the bound read framebuffer at row y,
// is not green.
std::vector<std::string> failedProbes(const std::vector<Probe>& probes, int y);

// A number as a GLSL float literal that rounds to the same float.
std::string glslFloat(double value);

// The log's lines, oldest first.
std::vector<std::string> logLines(const Kalvex::Logger& logger);
// The same without the first count of them: what came after a reading of count lines.
std::vector<std::string> logLinesAfter(const Kalvex::Logger& logger, size_t count);

// A track variable holding these values, tied to no track.
Kalvex::TrackVariable trackVariable(const char* name, Kalvex::Variable::DataType type,
                                    Kalvex::ShaderType pass, double x, double y = 0.0,
                                    double z = 0.0);

// Main-pass vertex shader: the quad corner at attribute location 0.
extern const char* const QUAD_VERTEX;
// Post-pass vertex shader: the strip corner in "position".
extern const char* const STRIP_VERTEX;
// A fragment shader that paints one colour.
std::string solidFragment(float red, float green, float blue);
