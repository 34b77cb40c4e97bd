#pragma once

#include "core/Configuration.h"
#include "timeline/Variable.h"

#include <map>
#include <string>
#include <vector>

struct sync_cb;
struct sync_device;

namespace Kalvex {

// Turns the music position into rows of the sync timeline and the sync tracks into shader
// variables, once per frame; talks to the sync editor while in editor mode.
class Synchronizer {
public:
    // The editor listens on this port; it is not configurable.
    static constexpr unsigned short EDITOR_PORT = 1338;

    Synchronizer();
    ~Synchronizer();

    void initialize(double beatsPerMinute, int rowsPerBeat);
    // True when the editor connection is up; gives up on a host that has not answered
    // within two seconds. The host is resolved here, once: the reconnection attempts of
    // update use the addresses found now.
    bool connectPlayer(std::string host);
    void setFunctions(sync_cb* callbacks);
    // Where the error lines of the editor's orders go, one line each: "cannot save track NAME:
    // REASON" for every track a save could not write. With none registered they are dropped.
    void registerErrorWriter(void (*write)(const std::string& line));
    void initializeTrackVariables(std::vector<Configuration::Variable> variables);
    void addBasicVariable(std::string name, Variable::DataType dataType);
    void initializeBasicVariables();
    // Never waits for the editor: a reconnection goes on over as many frames as it takes.
    void update(double time);
    void cleanUp();

    // Read only, for whoever needs to look at the state without changing it.
    const sync_device* getDevice() const { return device; }
    // Editor mode: true from a connectPlayer that succeeded on, for the rest of the run, also
    // while the connection is lost and being restored. Whether a connection is open right
    // now is the device's editor_socket.
    bool isInEditorMode() const { return editorConnected; }
    const double& getRowRate() const { return rowRate; }

    // Used as data by the passes and the developer controls.
    std::vector<TrackVariable> trackVariables;
    std::map<std::string, BasicVariable> basicVariables;

private:
    bool editorConnected;
    std::string host;
    double bpm;
    int rowsPerBeat;
    // Its address is the callback data: the set-row callback divides by it, so it keeps
    // its place for the whole run.
    double rowRate;
    sync_device* device;
    sync_cb* callbacks;
    // Its address is the device's data for the save failures, so it keeps its place too.
    void (*errorWriter)(const std::string& line);
};

} // namespace Kalvex
