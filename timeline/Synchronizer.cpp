#include "timeline/Synchronizer.h"

#include "timeline/sync/device.h"

#include <climits>
#include <cmath>
#include <utility>

namespace Kalvex {

namespace {

int countedComponents(Variable::DataType dataType) {
    switch (dataType) {
    case Variable::FLOAT1:
        return 1;
    case Variable::FLOAT2:
        return 2;
    case Variable::FLOAT3:
        return 3;
    }
    return 0;
}

// A row beyond the range of int (an absurd tempo, say) would make the conversion undefined;
// it stops at the nearest end instead.
int integerRow(float row) {
    const double floored = std::floor(static_cast<double>(row));
    if (std::isnan(floored)) {
        return 0;
    }
    if (floored <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    if (floored >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(floored);
}

using ErrorWriter = void (*)(const std::string& line);

// data is the synchronizer's error writer, read at each failure: it may be registered after
// the device is made.
void tellSaveFailure(void* data, const char* track, const char* reason) {
    const ErrorWriter write = *static_cast<const ErrorWriter*>(data);
    if (write != nullptr) {
        write(std::string("cannot save track ") + track + ": " + reason);
    }
}

} // namespace

Synchronizer::Synchronizer()
    : editorConnected(false), bpm(120.0), rowsPerBeat(8), rowRate(0.0), device(nullptr),
      callbacks(nullptr), errorWriter(nullptr) {}

Synchronizer::~Synchronizer() = default;

void Synchronizer::initialize(double beatsPerMinute, int rowsPerBeatGiven) {
    editorConnected = false;
    rowsPerBeat = rowsPerBeatGiven;
    bpm = beatsPerMinute;
    rowRate = bpm / 60.0 * rowsPerBeat;
    device = sync_create_device("sync");
    if (device != nullptr) {
        device->save_failed = tellSaveFailure;
        device->save_failed_data = &errorWriter;
    }
}

bool Synchronizer::connectPlayer(std::string editorHost) {
    host = std::move(editorHost);
    editorConnected = true;
    if (sync_tcp_connect(device, host.c_str(), EDITOR_PORT) == -1) {
        editorConnected = false;
        return false;
    }
    return true;
}

void Synchronizer::setFunctions(sync_cb* functions) {
    callbacks = functions;
}

void Synchronizer::registerErrorWriter(void (*write)(const std::string& line)) {
    errorWriter = write;
}

void Synchronizer::initializeTrackVariables(std::vector<Configuration::Variable> variables) {
    for (const Configuration::Variable& configured : variables) {
        TrackVariable variable;
        variable.name = configured.variable;
        // The order of the requests fixes the track indices the editor uses.
        switch (configured.dataType) {
        case Variable::FLOAT1:
            variable.dataType = Variable::FLOAT1;
            variable.tracks[0] = sync_get_track(device, configured.track.c_str());
            break;
        case Variable::FLOAT2:
            variable.dataType = Variable::FLOAT2;
            variable.tracks[0] = sync_get_track(device, (configured.track + ".x").c_str());
            variable.tracks[1] = sync_get_track(device, (configured.track + ".y").c_str());
            break;
        case Variable::FLOAT3:
            variable.dataType = Variable::FLOAT3;
            variable.tracks[0] = sync_get_track(device, (configured.track + ".x").c_str());
            variable.tracks[1] = sync_get_track(device, (configured.track + ".y").c_str());
            variable.tracks[2] = sync_get_track(device, (configured.track + ".z").c_str());
            break;
        }
        switch (configured.shaderType) {
        case MAIN:
        case POST:
        case ALL:
            variable.shaderType = configured.shaderType;
            break;
        }
        trackVariables.push_back(variable);
    }
}

void Synchronizer::addBasicVariable(std::string name, Variable::DataType dataType) {
    BasicVariable variable;
    variable.x = 0.0;
    variable.y = 0.0;
    variable.z = 0.0;
    variable.dataType = dataType;
    variable.name = name;
    basicVariables[std::move(name)] = std::move(variable);
}

void Synchronizer::initializeBasicVariables() {
    addBasicVariable("time", Variable::FLOAT1);
    addBasicVariable("resolution", Variable::FLOAT2);
    addBasicVariable("position", Variable::FLOAT3);
    addBasicVariable("viewDir", Variable::FLOAT3);
    addBasicVariable("user", Variable::FLOAT3);
}

void Synchronizer::update(double time) {
    // One single-precision row for the whole frame, taken before the editor may seek.
    const float row = static_cast<float>(time * rowRate);
    // The frame never waits for the editor: an attempt that cannot finish at once goes on
    // in the frames after it.
    if (sync_update(device, integerRow(row), callbacks, &rowRate) != 0 && editorConnected) {
        sync_tcp_reconnect(device, host.c_str(), EDITOR_PORT);
    }
    const double at = row;
    for (TrackVariable& variable : trackVariables) {
        double* components[3] = {&variable.x, &variable.y, &variable.z};
        const int count = countedComponents(variable.dataType);
        for (int i = 0; i < count; ++i) {
            // A track that could not be made, or was never asked for, leaves its component.
            if (variable.tracks[i] != nullptr) {
                *components[i] = sync_get_val(variable.tracks[i], at);
            }
        }
    }
}

void Synchronizer::cleanUp() {
    if (device != nullptr) {
        sync_destroy_device(device);
        device = nullptr;
    }
}

} // namespace Kalvex
