#pragma once

#include <string>

struct sync_track;

namespace Kalvex {

// The pass that uploads a track variable. ALL is evaluated but fed to neither pass.
enum ShaderType { MAIN = 0, POST = 1, ALL = 2 };

// A shader input: up to three components, of which the data type says how many count.
class Variable {
public:
    enum DataType { FLOAT1 = 0, FLOAT2 = 1, FLOAT3 = 2 };

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    DataType dataType = FLOAT1;
    std::string name;
    int location = -1;
};

class BasicVariable : public Variable {};

// Driven by one track per counted component; the tracks belong to the sync device.
class TrackVariable : public Variable {
public:
    ShaderType shaderType = MAIN;
    const sync_track* tracks[3] = {nullptr, nullptr, nullptr};
};

} // namespace Kalvex
