/*
 * Tests Synchronizer, which ties configured shader variables to tracks of a sync device and
 * evaluates them each frame: initialization, how time becomes a float row and a clamped integer
 * row reported to the editor, track naming and sharing, evaluation of keys, track files read
 * without an editor, the basic variables, and the editor link with key edits, seeks, save errors,
 * reconnection and time limits. Helpers build configuration entries, set keys straight on the
 * device, run frames a millisecond apart and replace the device's clock and resolver. The globals
 * playback and errorLines record what the C callbacks and the error writer received; each test
 * that reads them resets them first.
 */
#include "timeline/Synchronizer.h"

#include "platform/net_socket.h"
#include "tests/support/EditorHosts.h"
#include "tests/support/EditorMessages.h"
#include "tests/support/EditorPeer.h"
#include "tests/support/PortClaim.h"
#include "tests/support/TempDir.h"
#include "timeline/sync/device.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using Kalvex::Configuration;
using Kalvex::ShaderType;
using Kalvex::Synchronizer;
using Kalvex::TrackVariable;
using Kalvex::Variable;

namespace {

// Releases the device however the test ends.
struct Player : Synchronizer {
    // Because the destructor calls cleanUp, a test that stops on a failed ASSERT still releases
    // the device.
    ~Player() { cleanUp(); }
};

// The track is the device track's base name; the uniform becomes the variable's name, as the
// trackVariables checks show.
Configuration::Variable configured(Variable::DataType dataType, ShaderType shaderType,
                                   const std::string& track, const std::string& uniform) {
    Configuration::Variable variable;
    variable.dataType = dataType;
    variable.shaderType = shaderType;
    variable.track = track;
    variable.variable = uniform;
    return variable;
}

// Track names in the order the device created them.
std::vector<std::string> trackNames(const sync_device* device) {
    std::vector<std::string> names;
    for (int i = 0; i < device->track_count; ++i) {
        names.push_back(device->tracks[i]->name);
    }
    return names;
}

// A non-zero result from sync_set_key is a fatal failure, but ASSERT returns only from this
// helper, not from the calling test.
void setKey(const sync_device* device, int track, int row, float value, int type) {
    sync_key key{row, value, type};
    ASSERT_EQ(sync_set_key(device->tracks[track], &key), 0);
}

// Runs frames the way the frame loop does, a millisecond apart.
class Frames {
public:
    explicit Frames(Synchronizer& synchronizer) : synchronizer(synchronizer) {}

    // Until done holds, for at most timeoutMs; whether it came to hold.
    bool runUntil(const std::function<bool()>& done, int timeoutMs) {
        // The deadline uses the real steady clock, not the device's, so the loop still ends when a
        // test freezes the simulated clock.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // Frames pass time 0; the callers here depend on the connection work update does, not
            // on the row.
            synchronizer.update(0.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void runFor(int ms) {
        // A condition that never holds makes runUntil run frames for the full ms; its false result
        // is ignored.
        runUntil([] { return false; }, ms);
    }
    // The device holds -1 as its editor socket while no connection is up.
    bool connected() const { return synchronizer.getDevice()->editor_socket != -1; }

private:
    Synchronizer& synchronizer;
};

// The device's clock where a test puts it: it stands still unless the test moves it, so
// a frame that waited for it would never end.
std::atomic<long long> simulatedNow{1000000};
// A plain function so it fits the device's clock_ms pointer; it reads the atomic that tests
// advance by hand.
long long simulatedClock() {
    return simulatedNow.load();
}
void useSimulatedClock(Synchronizer& synchronizer) {
    // getDevice hands out a const pointer; the cast lets the test install the clock for every
    // later frame.
    const_cast<sync_device*>(synchronizer.getDevice())->clock_ms = simulatedClock;
}

// The editor's bytes are in the player's socket, so the next update sees them.
bool editorDataWaiting(const Synchronizer& synchronizer) {
    // Waits up to 2000 ms for the socket to become readable; a timeout or a poll error gives
    // false.
    pollfd ready{synchronizer.getDevice()->editor_socket, POLLIN, 0};
    return poll(&ready, 1, 2000) > 0;
}

// What the client asked of the playback, through the callbacks.
struct Playback {
    // The value isPlaying returns; 1 makes update send row reports.
    int playing = 0;
    // Each row the set-row callback received, in order.
    std::vector<int> rows;
    // The data pointer of every callback call, whichever callback it was.
    std::vector<const void*> data;
};
// Global because the callbacks carry only the device's data pointer; tests reset it before use.
Playback playback;

void pausePlayback(void* data, int) {
    playback.data.push_back(data);
}
void setPlaybackRow(void* data, int row) {
    playback.data.push_back(data);
    playback.rows.push_back(row);
}
int isPlaying(void* data) {
    playback.data.push_back(data);
    return playback.playing;
}
sync_cb playbackCallbacks{pausePlayback, setPlaybackRow, isPlaying};

// The lines given to the synchronizer's error writer.
std::vector<std::string> errorLines;
// Keeps each line handed to the error writer, in order; registered through registerErrorWriter.
void collectErrorLine(const std::string& line) {
    errorLines.push_back(line);
}

} // namespace

// Default construction creates no device, and cleanUp must accept that state.
TEST(Synchronizer, ConstructorOnlySetsDefaults) {
    Synchronizer synchronizer;
    EXPECT_EQ(synchronizer.getDevice(), nullptr);
    EXPECT_EQ(synchronizer.getRowRate(), 0.0);
    EXPECT_FALSE(synchronizer.isInEditorMode());
    EXPECT_TRUE(synchronizer.trackVariables.empty());
    EXPECT_TRUE(synchronizer.basicVariables.empty());
    synchronizer.cleanUp();
}

TEST(Synchronizer, InitializeMakesAnEmptyDeviceNamedSync) {
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    // 80 beats a minute at 8 rows a beat over 60 seconds gives 32/3, about 10.67 rows a second.
    EXPECT_DOUBLE_EQ(synchronizer.getRowRate(), 32.0 / 3.0);
    ASSERT_NE(synchronizer.getDevice(), nullptr);
    // The base name "sync" prefixes the track file names read and written later in this file.
    EXPECT_STREQ(synchronizer.getDevice()->base_name, "sync");
    EXPECT_EQ(synchronizer.getDevice()->track_count, 0);
    EXPECT_EQ(synchronizer.getDevice()->editor_socket, -1);
    EXPECT_FALSE(synchronizer.isInEditorMode());
}

// The editor sees the integer row in the row report; the variable shows the fractional row
// through keys at the integer row and the next one whose values equal their rows.
TEST(Synchronizer, TurnsTimeIntoSinglePrecisionRowAndFlooredIntegerRow) {
    struct Case {
        double bpm;
        int rowsPerBeat;
        double time;
        double row;
        int integerRow;
    };
    // Worked values at 32/3 rows a second: 10 s gives 106.666…, which as a float is
    // 106.66666412353515625 and floors to 106; −0.0234375 s gives −0.25, which floors to −1. At 60
    // bpm and 4 rows a beat it is 4 rows a second, so 1.375 s is row 5.5.
    const Case cases[] = {
        {80.0, 8, 1.5, 16.0, 16},
        // The product in double is just below 16 and would floor to 15; as a float it is 16.
        {80.0, 8, 1.499999990625, 16.0, 16},
        {80.0, 8, 10.0, 106.66666412353515625, 106},
        {80.0, 8, -0.0234375, -0.25, -1},
        {60.0, 4, 1.375, 5.5, 5},
    };
    FixedPortEditor peer;
    ASSERT_TRUE(peer.listening());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // Reset the shared record and report playing, so that update sends row reports.
        playback = Playback();
        playback.playing = 1;
        Player synchronizer;
        synchronizer.initialize(c.bpm, c.rowsPerBeat);
        ASSERT_TRUE(synchronizer.connectPlayer("127.0.0.1"));
        synchronizer.setFunctions(&playbackCallbacks);
        synchronizer.initializeTrackVariables(
            {configured(Variable::FLOAT1, Kalvex::MAIN, "row", "r")});
        // Requesting the variable's track sends a get-track command for "row" straight away.
        EXPECT_EQ(peer.receive(editor::getTrack("row").size()), editor::getTrack("row"));
        // The first report: a first row of -1 would not be reported.
        synchronizer.update(0.0);
        EXPECT_EQ(peer.receive(5), editor::setRow(0));
        // Both keys go out in one send; editorDataWaiting makes sure the update below reads them.
        peer.send(editor::setKey(0, c.integerRow, static_cast<float>(c.integerRow), LINEAR) +
                  editor::setKey(0, c.integerRow + 1, static_cast<float>(c.integerRow + 1), STEP));
        ASSERT_TRUE(editorDataWaiting(synchronizer));

        // One update applies the keys and reports the new integer row.
        synchronizer.update(c.time);

        EXPECT_EQ(peer.receive(5), editor::setRow(c.integerRow));
        EXPECT_EQ(synchronizer.trackVariables[0].x, c.row);
        ASSERT_FALSE(playback.data.empty());
        // Every callback, whichever it is, receives the address of the row rate as its data.
        for (const void* data : playback.data) {
            EXPECT_EQ(data, &synchronizer.getRowRate());
        }
    }
}

TEST(Synchronizer, IntegerRowOutsideIntStopsAtTheNearestEnd) {
    struct Case {
        double bpm;
        double time;
        int integerRow;
    };
    // 1e12 s, −1e12 s, and 1000 s at 1e9 bpm (about 1.3e11 rows) all lie outside int and clamp to
    // its nearest end; a NaN time is reported as row 0.
    const Case cases[] = {
        {80.0, 1e12, INT_MAX},
        {80.0, -1e12, INT_MIN},
        {1e9, 1000.0, INT_MAX},
        {80.0, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    FixedPortEditor peer;
    ASSERT_TRUE(peer.listening());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        playback = Playback();
        playback.playing = 1;
        Player synchronizer;
        synchronizer.initialize(c.bpm, 8);
        ASSERT_TRUE(synchronizer.connectPlayer("127.0.0.1"));
        synchronizer.setFunctions(&playbackCallbacks);
        synchronizer.update(c.time);
        EXPECT_EQ(peer.receive(5), editor::setRow(c.integerRow));
    }
}

TEST(Synchronizer, NamesTracksByDataTypeInRequestOrder) {
    TempDir dir;
    // Track files are looked up relative to the working directory, so the test enters its own
    // temporary one.
    dir.enter();
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    synchronizer.initializeTrackVariables({
        configured(Variable::FLOAT1, Kalvex::MAIN, "cam:fov", "fov"),
        configured(Variable::FLOAT2, Kalvex::POST, "glow", "glowAmount"),
        configured(Variable::FLOAT3, Kalvex::ALL, "fx/colour", "tint"),
    });

    const sync_device* device = synchronizer.getDevice();
    // FLOAT1 uses the track name as it is; FLOAT2 and FLOAT3 add .x, .y and .z; characters such as
    // : and / stay in the name.
    EXPECT_EQ(trackNames(device),
              (std::vector<std::string>{"cam:fov", "glow.x", "glow.y", "fx/colour.x", "fx/colour.y",
                                        "fx/colour.z"}));
    const std::vector<TrackVariable>& variables = synchronizer.trackVariables;
    ASSERT_EQ(variables.size(), 3u);

    EXPECT_EQ(variables[0].name, "fov");
    EXPECT_EQ(variables[0].dataType, Variable::FLOAT1);
    EXPECT_EQ(variables[0].shaderType, Kalvex::MAIN);
    // Components beyond the data type's count point to no track.
    EXPECT_EQ(variables[0].tracks[0], device->tracks[0]);
    EXPECT_EQ(variables[0].tracks[1], nullptr);
    EXPECT_EQ(variables[0].tracks[2], nullptr);

    EXPECT_EQ(variables[1].name, "glowAmount");
    EXPECT_EQ(variables[1].dataType, Variable::FLOAT2);
    EXPECT_EQ(variables[1].shaderType, Kalvex::POST);
    EXPECT_EQ(variables[1].tracks[0], device->tracks[1]);
    EXPECT_EQ(variables[1].tracks[1], device->tracks[2]);
    EXPECT_EQ(variables[1].tracks[2], nullptr);

    EXPECT_EQ(variables[2].name, "tint");
    EXPECT_EQ(variables[2].dataType, Variable::FLOAT3);
    EXPECT_EQ(variables[2].shaderType, Kalvex::ALL);
    EXPECT_EQ(variables[2].tracks[0], device->tracks[3]);
    EXPECT_EQ(variables[2].tracks[1], device->tracks[4]);
    EXPECT_EQ(variables[2].tracks[2], device->tracks[5]);
}

TEST(Synchronizer, VariablesOnTheSameTrackShareIt) {
    TempDir dir;
    dir.enter();
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    synchronizer.initializeTrackVariables({
        configured(Variable::FLOAT1, Kalvex::MAIN, "fade", "fadeMain"),
        configured(Variable::FLOAT2, Kalvex::MAIN, "pos", "pos2"),
        configured(Variable::FLOAT1, Kalvex::POST, "fade", "fadePost"),
        configured(Variable::FLOAT3, Kalvex::MAIN, "pos", "pos3"),
    });

    const sync_device* device = synchronizer.getDevice();
    // The second "fade" finds the existing track, and FLOAT3 "pos" reuses pos.x and pos.y and adds
    // only pos.z, so four tracks serve four variables.
    EXPECT_EQ(trackNames(device), (std::vector<std::string>{"fade", "pos.x", "pos.y", "pos.z"}));
    const std::vector<TrackVariable>& variables = synchronizer.trackVariables;
    ASSERT_EQ(variables.size(), 4u);
    EXPECT_EQ(variables[2].tracks[0], variables[0].tracks[0]);
    EXPECT_EQ(variables[3].tracks[0], variables[1].tracks[0]);
    EXPECT_EQ(variables[3].tracks[1], variables[1].tracks[1]);
    EXPECT_EQ(variables[3].tracks[2], device->tracks[3]);
}

TEST(Synchronizer, EmptyListMakesNothing) {
    TempDir dir;
    dir.enter();
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    // An empty list creates no track, and update then has nothing to evaluate.
    synchronizer.initializeTrackVariables({});
    synchronizer.update(1.0);
    EXPECT_TRUE(synchronizer.trackVariables.empty());
    EXPECT_EQ(synchronizer.getDevice()->track_count, 0);
}

// Keys at rows 0 and 10 rise linearly by 1, so the value shows the row to the hundredth.
TEST(Synchronizer, EvaluatesCountedComponentsAtTheFractionalRowEveryFrame) {
    TempDir dir;
    dir.enter();
    Player synchronizer;
    // 60 bpm at 4 rows a beat is 4 rows a second.
    synchronizer.initialize(60.0, 4);
    synchronizer.initializeTrackVariables({
        configured(Variable::FLOAT1, Kalvex::ALL, "one", "one"),
        configured(Variable::FLOAT2, Kalvex::POST, "two", "two"),
        configured(Variable::FLOAT3, Kalvex::MAIN, "three", "three"),
    });
    const sync_device* device = synchronizer.getDevice();
    ASSERT_EQ(device->track_count, 6);
    for (int track = 0; track < 6; ++track) {
        // Track t rises from 10t at row 0 to 10t + 1 at row 10, so at row r it reads 10t + r/10.
        setKey(device, track, 0, static_cast<float>(10 * track), LINEAR);
        setKey(device, track, 10, static_cast<float>(10 * track + 1), STEP);
    }
    for (TrackVariable& variable : synchronizer.trackVariables) {
        // 7.0 marks components that no track feeds, which update must leave alone.
        variable.x = variable.y = variable.z = 7.0;
    }

    struct Frame {
        double time;
        double fraction;
    };
    // 1.375 s × 4 is row 5.5, fraction 0.55; 2.0 s is row 8, fraction 0.8; 0 s is row 0.
    for (const Frame frame : {Frame{1.375, 0.55}, Frame{2.0, 0.8}, Frame{0.0, 0.0}}) {
        SCOPED_TRACE(frame.time);
        synchronizer.update(frame.time);
        const std::vector<TrackVariable>& variables = synchronizer.trackVariables;
        EXPECT_DOUBLE_EQ(variables[0].x, 0.0 + frame.fraction);
        // A FLOAT1 variable sets only x; y and z keep 7.0.
        EXPECT_EQ(variables[0].y, 7.0);
        EXPECT_EQ(variables[0].z, 7.0);
        // Variables take consecutive tracks: variables[1] uses tracks 1 and 2 and variables[2]
        // tracks 3 to 5, so their bases run from 10 to 50.
        EXPECT_DOUBLE_EQ(variables[1].x, 10.0 + frame.fraction);
        EXPECT_DOUBLE_EQ(variables[1].y, 20.0 + frame.fraction);
        EXPECT_EQ(variables[1].z, 7.0);
        EXPECT_DOUBLE_EQ(variables[2].x, 30.0 + frame.fraction);
        EXPECT_DOUBLE_EQ(variables[2].y, 40.0 + frame.fraction);
        EXPECT_DOUBLE_EQ(variables[2].z, 50.0 + frame.fraction);
    }
}

// Without an editor a new track comes from its file, named after the base name "sync".
TEST(Synchronizer, WithoutEditorReadsTrackFilesOfBaseNameSync) {
    TempDir dir;
    dir.enter();
    // Count 1, then row 0, value 3.0f, type STEP; little-endian.
    dir.write("sync_cam-3Apos.x.track", std::string("\x01\x00\x00\x00"
                                                    "\x00\x00\x00\x00"
                                                    "\x00\x00\x40\x40"
                                                    "\x00",
                                                    13));
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    synchronizer.initializeTrackVariables(
        {configured(Variable::FLOAT1, Kalvex::MAIN, "cam:pos.x", "x")});
    synchronizer.update(5.0);
    // 5 s × 32/3 is row 53.3, after the file's only key, a STEP at row 0, so the value stays at
    // that key.
    EXPECT_EQ(synchronizer.trackVariables[0].x, 3.0);
}

TEST(Synchronizer, UnknownDataOrShaderTypeRequestsNoTrackAndLeavesComponents) {
    TempDir dir;
    dir.enter();
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    synchronizer.initializeTrackVariables({
        configured(static_cast<Variable::DataType>(3), Kalvex::POST, "odd", "oddData"),
        configured(Variable::FLOAT1, static_cast<ShaderType>(3), "fine", "oddShader"),
    });
    // The data type 3 entry gets no track; the shader type 3 entry still gets its track.
    EXPECT_EQ(trackNames(synchronizer.getDevice()), std::vector<std::string>{"fine"});
    std::vector<TrackVariable>& variables = synchronizer.trackVariables;
    ASSERT_EQ(variables.size(), 2u);
    EXPECT_EQ(variables[0].name, "oddData");
    EXPECT_EQ(variables[0].tracks[0], nullptr);
    EXPECT_EQ(variables[0].shaderType, Kalvex::POST);
    EXPECT_EQ(variables[1].name, "oddShader");
    // Shader type 3 is stored as MAIN.
    EXPECT_EQ(variables[1].shaderType, Kalvex::MAIN);

    variables[0].x = 7.0;
    synchronizer.update(1.0);
    // Without tracks, x keeps 7.0; the other variable's track has no keys and reads 0.
    EXPECT_EQ(variables[0].x, 7.0);
    EXPECT_EQ(variables[1].x, 0.0);
}

TEST(Synchronizer, InitializeBasicVariablesMakesTheFive) {
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    synchronizer.initializeBasicVariables();

    struct Expected {
        const char* name;
        Variable::DataType dataType;
    };
    // Byte-wise order of the names.
    const Expected expected[] = {{"position", Variable::FLOAT3},
                                 {"resolution", Variable::FLOAT2},
                                 {"time", Variable::FLOAT1},
                                 {"user", Variable::FLOAT3},
                                 {"viewDir", Variable::FLOAT3}};
    ASSERT_EQ(synchronizer.basicVariables.size(), 5u);
    size_t index = 0;
    // The map iterates in key order, so index follows the sorted list; each entry's name equals
    // its key and every component starts at 0.
    for (const auto& [key, variable] : synchronizer.basicVariables) {
        SCOPED_TRACE(key);
        EXPECT_EQ(key, expected[index].name);
        EXPECT_EQ(variable.name, key);
        EXPECT_EQ(variable.dataType, expected[index].dataType);
        EXPECT_EQ(variable.x, 0.0);
        EXPECT_EQ(variable.y, 0.0);
        EXPECT_EQ(variable.z, 0.0);
        ++index;
    }

    // The frame's update leaves them alone: "user" keeps what the keys set.
    synchronizer.basicVariables["user"].x = 1.0;
    synchronizer.basicVariables["user"].z = 1.0;
    synchronizer.update(3.0);
    EXPECT_EQ(synchronizer.basicVariables["user"].x, 1.0);
    EXPECT_EQ(synchronizer.basicVariables["user"].y, 0.0);
    EXPECT_EQ(synchronizer.basicVariables["user"].z, 1.0);
}

TEST(Synchronizer, AddBasicVariableReplacesAnEntryOfTheSameName) {
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    synchronizer.initializeBasicVariables();
    Kalvex::BasicVariable& user = synchronizer.basicVariables["user"];
    user.x = user.y = user.z = 1.0;
    user.location = 4;

    // Adding under an existing name replaces the whole entry: the count stays 5, the data type
    // becomes FLOAT2 and the components return to 0.
    synchronizer.addBasicVariable("user", Variable::FLOAT2);

    EXPECT_EQ(synchronizer.basicVariables.size(), 5u);
    const Kalvex::BasicVariable& replaced = synchronizer.basicVariables.at("user");
    EXPECT_EQ(replaced.name, "user");
    EXPECT_EQ(replaced.dataType, Variable::FLOAT2);
    EXPECT_EQ(replaced.x, 0.0);
    EXPECT_EQ(replaced.y, 0.0);
    EXPECT_EQ(replaced.z, 0.0);
}

TEST(Synchronizer, KeyEditFromTheEditorCountsInTheSameFrame) {
    FixedPortEditor peer;
    ASSERT_TRUE(peer.listening());
    playback = Playback();
    Player synchronizer;
    synchronizer.initialize(60.0, 4);
    ASSERT_TRUE(synchronizer.connectPlayer("127.0.0.1"));
    // A successful connectPlayer turns editor mode on at once.
    EXPECT_TRUE(synchronizer.isInEditorMode());
    synchronizer.setFunctions(&playbackCallbacks);
    synchronizer.initializeTrackVariables({configured(Variable::FLOAT2, Kalvex::MAIN, "v", "v")});
    // FLOAT2 asks for v.x and then v.y, which gives them editor indices 0 and 1.
    const std::string requests = editor::getTrack("v.x") + editor::getTrack("v.y");
    EXPECT_EQ(peer.receive(requests.size()), requests);

    // A key sent to index 1 reaches v.y only; x has no key and reads 0.
    peer.send(editor::setKey(1, 0, 2.5f, STEP));
    ASSERT_TRUE(editorDataWaiting(synchronizer));
    synchronizer.update(1.0);
    EXPECT_EQ(synchronizer.trackVariables[0].x, 0.0);
    EXPECT_EQ(synchronizer.trackVariables[0].y, 2.5);

    // Replace the key of y and give x a rising pair; row 4.5 sits halfway.
    peer.send(editor::setKey(1, 0, -1.0f, STEP) + editor::setKey(0, 4, 1.0f, LINEAR) +
              editor::setKey(0, 5, 2.0f, STEP));
    ASSERT_TRUE(editorDataWaiting(synchronizer));
    // 1.125 s × 4 is row 4.5, halfway between x's keys 1 and 2, giving 1.5; the new STEP at row 0
    // replaces y's 2.5 with −1.
    synchronizer.update(1.125);
    EXPECT_EQ(synchronizer.trackVariables[0].x, 1.5);
    EXPECT_EQ(synchronizer.trackVariables[0].y, -1.0);

    // Deleting y's only key leaves it reading 0 in that same frame.
    peer.send(editor::deleteKey(1, 0));
    ASSERT_TRUE(editorDataWaiting(synchronizer));
    synchronizer.update(1.125);
    EXPECT_EQ(synchronizer.trackVariables[0].y, 0.0);
    // Paused music: no row report went out.
    EXPECT_TRUE(peer.quiet());
    EXPECT_TRUE(synchronizer.isInEditorMode());
}

// The set-row callback divides by the rate behind its data pointer to seek the music.
TEST(Synchronizer, EditorSeekReachesTheCallbackWithTheRowRate) {
    FixedPortEditor peer;
    ASSERT_TRUE(peer.listening());
    playback = Playback();
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    ASSERT_TRUE(synchronizer.connectPlayer("127.0.0.1"));
    synchronizer.setFunctions(&playbackCallbacks);
    peer.send(editor::setRow(256));
    ASSERT_TRUE(editorDataWaiting(synchronizer));
    // The update reads the set-row command and passes row 256 to the set-row callback.
    synchronizer.update(0.0);
    EXPECT_EQ(playback.rows, std::vector<int>{256});
    ASSERT_FALSE(playback.data.empty());
    EXPECT_EQ(playback.data[0], &synchronizer.getRowRate());
    // At 32/3 rows a second, row 256 is 256 × 3 / 32 = 24 seconds.
    EXPECT_DOUBLE_EQ(*static_cast<const double*>(playback.data[0]), 32.0 / 3.0);
}

// The editor's SAVE_TRACKS: each track the save cannot write is one line for the registered
// error writer, none before one is registered; a save that writes everything says nothing.
TEST(Synchronizer, ATrackASaveCannotWriteIsALineForTheErrorWriter) {
    TempDir dir;
    dir.enter();
    // A plain file named sync_fx blocks the directory that track fx/glow is saved into.
    dir.write("sync_fx", "in the way");
    FixedPortEditor peer;
    ASSERT_TRUE(peer.listening());
    errorLines.clear();
    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    ASSERT_TRUE(synchronizer.connectPlayer("127.0.0.1"));
    synchronizer.initializeTrackVariables(
        {configured(Variable::FLOAT1, Kalvex::MAIN, "a", "a"),
         configured(Variable::FLOAT1, Kalvex::MAIN, "fx/glow", "g")});
    const std::string requests = editor::getTrack("a") + editor::getTrack("fx/glow");
    EXPECT_EQ(peer.receive(requests.size()), requests);
    // Each save sends SAVE_TRACKS and runs one frame to handle it; an ASSERT inside the lambda
    // returns only from the lambda.
    auto save = [&] {
        peer.send(editor::saveTracks());
        ASSERT_TRUE(editorDataWaiting(synchronizer));
        synchronizer.update(0.0);
    };

    // No writer yet: the failure for fx/glow produces no line, while sync_a.track is still
    // written.
    save();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("sync_a.track")));

    synchronizer.registerErrorWriter(collectErrorLine);
    save();
    EXPECT_EQ(errorLines,
              std::vector<std::string>{"cannot save track fx/glow: sync_fx: Not a directory"});

    // With the blocking file gone the save succeeds, adds no line and keeps the connection.
    std::filesystem::remove(dir.file("sync_fx"));
    save();
    EXPECT_EQ(errorLines.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("sync_fx/glow.track")));
    EXPECT_NE(synchronizer.getDevice()->editor_socket, -1);
}

// Attempts follow one another until one succeeds; a connected player makes none.
TEST(Synchronizer, AfterLostConnectionAttemptsGoOnUntilOneSucceeds) {
    FixedPortEditor peer;
    ASSERT_TRUE(peer.listening());

    Player synchronizer;
    synchronizer.initialize(80.0, 8);
    ASSERT_TRUE(synchronizer.connectPlayer("127.0.0.1"));
    // A successful connectPlayer has made exactly one connection so far.
    EXPECT_EQ(peer.attempts(), 1);

    Frames frames(synchronizer);
    // 50 ms of frames while connected must make no further attempt.
    frames.runFor(50);
    EXPECT_EQ(peer.attempts(), 1);

    // The peer now hangs up on each new connection, so reaching four attempts shows they keep
    // coming frame after frame while editor mode stays on.
    peer.setMode(FixedPortEditor::HANG_UP);
    peer.dropConnection();
    ASSERT_TRUE(frames.runUntil([&] { return peer.attempts() >= 4; }, 5000));
    EXPECT_TRUE(synchronizer.isInEditorMode());
    EXPECT_FALSE(frames.connected());

    peer.setMode(FixedPortEditor::ANSWER);
    ASSERT_TRUE(frames.runUntil([&] { return frames.connected(); }, 5000));
    // Once connected again, 50 more ms of frames add no attempt.
    const int afterReconnection = peer.attempts();
    frames.runFor(50);
    EXPECT_EQ(peer.attempts(), afterReconnection);
}

// The resolver can hold a frame for seconds: connectPlayer resolves the host, and the
// frames' reconnection attempts use the addresses it found. A host that connectPlayer could
// not resolve is never tried again.
TEST(Synchronizer, OnlyConnectPlayerResolvesTheHost) {
    // Static locals let a lambda with no captures, which converts to the device's resolve pointer,
    // count calls and choose the outcome.
    static int resolutions;
    static bool resolutionFails;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "not resolved" : "resolved");
        FixedPortEditor peer;
        ASSERT_TRUE(peer.listening());
        Player synchronizer;
        synchronizer.initialize(80.0, 8);
        resolutions = 0;
        resolutionFails = fails;
        const_cast<sync_device*>(synchronizer.getDevice())->resolve = [](const char* host,
                                                                         const char* service) {
            ++resolutions;
            return resolutionFails ? nullptr : net_resolve(host, service);
        };
        // connectPlayer succeeds exactly when resolution does, and resolves once either way.
        EXPECT_EQ(synchronizer.connectPlayer("127.0.0.1"), !fails);
        EXPECT_EQ(resolutions, 1);
        Frames frames(synchronizer);
        if (!fails) {
            peer.setMode(FixedPortEditor::HANG_UP);
            peer.dropConnection();
            ASSERT_TRUE(frames.runUntil([&] { return peer.attempts() >= 4; }, 5000));
            peer.setMode(FixedPortEditor::ANSWER);
            ASSERT_TRUE(frames.runUntil([&] { return frames.connected(); }, 5000));
        } else {
            frames.runFor(50);
        }
        // Neither the reconnection after the drop nor the frames after a failed resolution called
        // the resolver again.
        EXPECT_EQ(resolutions, 1);
    }
}

TEST(Synchronizer, WithoutASuccessfulConnectPlayerNoAttemptIsEverMade) {
    struct Case {
        const char* what;
        bool callConnect;
        bool refusingEditor;
    };
    const Case cases[] = {
        {"never called", false, false},
        {"nobody listening", true, false},
        {"greeting not answered", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "Nobody listening" must hold for other processes' editors too.
        PortClaim claim;
        ASSERT_TRUE(claim.held());
        Player synchronizer;
        synchronizer.initialize(80.0, 8);
        // The refusing editor hangs up, so connectPlayer fails even though it reached the port at
        // least once.
        if (c.refusingEditor) {
            FixedPortEditor refusing;
            ASSERT_TRUE(refusing.listening());
            refusing.setMode(FixedPortEditor::HANG_UP);
            EXPECT_FALSE(synchronizer.connectPlayer("127.0.0.1"));
            EXPECT_GT(refusing.attempts(), 0);
        } else if (c.callConnect) {
            EXPECT_FALSE(synchronizer.connectPlayer("127.0.0.1"));
        }
        EXPECT_FALSE(synchronizer.isInEditorMode());

        // An editor that would answer is there now; nobody calls on it.
        FixedPortEditor peer;
        ASSERT_TRUE(peer.listening());
        // Three frames with a willing editor present make no attempt, since no connectPlayer
        // succeeded.
        for (int frame = 0; frame < 3; ++frame) {
            synchronizer.update(frame * 0.1);
        }
        EXPECT_EQ(peer.attempts(), 0);
        EXPECT_EQ(synchronizer.getDevice()->editor_socket, -1);
    }
}

TEST(Synchronizer, ReconnectionClearsTracksAndRequestsAllAgainInArrayOrder) {
    FixedPortEditor peer;
    ASSERT_TRUE(peer.listening());
    Player synchronizer;
    synchronizer.initialize(60.0, 4);
    ASSERT_TRUE(synchronizer.connectPlayer("127.0.0.1"));
    synchronizer.initializeTrackVariables({
        configured(Variable::FLOAT3, Kalvex::MAIN, "b", "b"),
        configured(Variable::FLOAT1, Kalvex::POST, "a", "a"),
    });
    // Requests follow the variables' order: b's three components, then a.
    const std::string requests = editor::getTrack("b.x") + editor::getTrack("b.y") +
                                 editor::getTrack("b.z") + editor::getTrack("a");
    EXPECT_EQ(peer.receive(requests.size()), requests);
    std::string keys;
    for (uint32_t track = 0; track < 4; ++track) {
        // Track i gets value i + 1 at row 0, so b.z reads 3 and a reads 4.
        keys += editor::setKey(track, 0, static_cast<float>(track + 1), STEP);
    }
    peer.send(keys);
    ASSERT_TRUE(editorDataWaiting(synchronizer));
    synchronizer.update(0.0);
    EXPECT_EQ(synchronizer.trackVariables[0].z, 3.0);
    EXPECT_EQ(synchronizer.trackVariables[1].x, 4.0);

    peer.dropConnection();
    Frames frames(synchronizer);
    // The drop leads to a second attempt, which the answering peer accepts.
    ASSERT_TRUE(frames.runUntil([&] { return peer.attempts() == 2 && frames.connected(); }, 5000));

    // The new connection asks for every track again; the keys are gone until they come.
    EXPECT_EQ(peer.attempts(), 2);
    EXPECT_EQ(peer.receive(requests.size()), requests);
    for (int track = 0; track < 4; ++track) {
        EXPECT_EQ(synchronizer.getDevice()->tracks[track]->key_count, 0);
        // The reconnection leaves every track with no keys and a null key array until the editor
        // sends them again.
        EXPECT_EQ(synchronizer.getDevice()->tracks[track]->keys, nullptr);
    }
    EXPECT_EQ(synchronizer.trackVariables[0].x, 0.0);
    EXPECT_EQ(synchronizer.trackVariables[1].x, 0.0);

    // Indices on the new connection follow the same order.
    peer.send(editor::setKey(1, 0, 9.0f, STEP));
    ASSERT_TRUE(editorDataWaiting(synchronizer));
    // 0.5 s × 4 is row 2, after the STEP key at row 0, so b.y reads 9: index 1 is again b.y.
    synchronizer.update(0.5);
    EXPECT_EQ(synchronizer.trackVariables[0].y, 9.0);
}

TEST(Synchronizer, ConnectPlayerGivesUpOnAHostThatDoesNotAnswer) {
    Watchdog watchdog(120);
    const struct {
        const char* what;
        DeafHost::Kind kind;
    } cases[] = {{"handshake unanswered", DeafHost::FULL_BACKLOG},
                 {"greeting unanswered", DeafHost::SILENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeafHost deaf(c.kind);
        ASSERT_TRUE(deaf.ready());
        Player synchronizer;
        synchronizer.initialize(80.0, 8);
        EXPECT_FALSE(synchronizer.connectPlayer("127.0.0.1"));
        EXPECT_FALSE(synchronizer.isInEditorMode());
        EXPECT_EQ(synchronizer.getDevice()->editor_socket, -1);
        // Only the silent host accepts; the player must then close that socket itself.
        if (c.kind == DeafHost::SILENT) {
            EXPECT_EQ(deaf.accepted(), 1);
            EXPECT_TRUE(deaf.closedByPlayer(0));
        }
    }
}

// Whatever the editor's host does, no frame waits for it, and a good editor is found again.
// The device's clock stands still unless the test moves it: a frame that waited for a limit
// would never end.
TEST(Synchronizer, FramesGoOnWhateverTheEditorsHostDoes) {
    Watchdog watchdog(120);
    enum Trouble { FULL_BACKLOG, SILENT, HALF_A_COMMAND };
    const struct {
        const char* what;
        Trouble trouble;
    } cases[] = {{"handshake unanswered", FULL_BACKLOG},
                 {"greeting unanswered", SILENT},
                 {"a command's first byte and no more", HALF_A_COMMAND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PortClaim claim;
        ASSERT_TRUE(claim.held());
        Player synchronizer;
        synchronizer.initialize(80.0, 8);
        // From here on the device's time limits move only when simulatedNow does.
        useSimulatedClock(synchronizer);
        Frames frames(synchronizer);
        {
            FixedPortEditor editor;
            ASSERT_TRUE(editor.listening());
            ASSERT_TRUE(synchronizer.connectPlayer("127.0.0.1"));
            synchronizer.initializeTrackVariables(
                {configured(Variable::FLOAT1, Kalvex::MAIN, "t", "t")});
            if (c.trouble == HALF_A_COMMAND) {
                EXPECT_EQ(editor.receive(editor::getTrack("t").size()), editor::getTrack("t"));
                // Only the first byte of a set-key command arrives; receive_end 1 shows the device
                // holds it.
                editor.send(editor::setKey(0, 1, 1.0f, STEP).substr(0, 1));
                ASSERT_TRUE(frames.runUntil(
                    [&] { return synchronizer.getDevice()->receive_end == 1; }, 5000));
                // 20 ms of frames later the connection still stands, since the simulated clock has
                // not moved.
                frames.runFor(20);
                EXPECT_TRUE(frames.connected());
                // The rest never comes: at the limit the connection breaks and the same
                // editor, which answers as it should, is reached again.
                simulatedNow += SYNC_COMMAND_LIMIT_MS;
                ASSERT_TRUE(frames.runUntil(
                    [&] { return editor.attempts() == 2 && frames.connected(); }, 5000));
                EXPECT_EQ(editor.receive(editor::getTrack("t").size()), editor::getTrack("t"));
                // The half-command case ends here; the deaf host part is for the other two.
                continue;
            }
        }
        {
            // The answering editor's scope has closed, so the player's next attempt reaches this
            // deaf host.
            DeafHost deaf(c.trouble == FULL_BACKLOG ? DeafHost::FULL_BACKLOG : DeafHost::SILENT);
            ASSERT_TRUE(deaf.ready());
            if (c.trouble == SILENT) {
                ASSERT_TRUE(frames.runUntil([&] { return deaf.accepted() == 1; }, 2000));
                // One attempt at a time: it waits for the answer, and none follows it yet.
                frames.runFor(20);
                // One millisecond short of the connect limit, the attempt still waits and no
                // second one starts.
                simulatedNow += SYNC_CONNECT_LIMIT_MS - 1;
                frames.runFor(20);
                EXPECT_EQ(deaf.accepted(), 1);
                EXPECT_FALSE(deaf.closedByPlayer(0));
                // Given up at its limit, it makes way for the next one.
                simulatedNow += 1;
                ASSERT_TRUE(frames.runUntil([&] { return deaf.accepted() == 2; }, 3000));
                EXPECT_TRUE(deaf.closedByPlayer(0));
            } else {
                frames.runFor(20);
                // Past the limit, so that the attempt is given up and made again.
                simulatedNow += SYNC_CONNECT_LIMIT_MS;
                frames.runFor(20);
            }
            EXPECT_FALSE(frames.connected());
        }
        // The attempt under way on the host that went away is given up at its limit.
        simulatedNow += SYNC_CONNECT_LIMIT_MS;
        // With a good editor on the port again, frames reconnect and ask for track t once more.
        FixedPortEditor editor;
        ASSERT_TRUE(editor.listening());
        ASSERT_TRUE(frames.runUntil([&] { return frames.connected(); }, 5000));
        EXPECT_EQ(editor.receive(editor::getTrack("t").size()), editor::getTrack("t"));
        EXPECT_TRUE(synchronizer.isInEditorMode());
    }
}
