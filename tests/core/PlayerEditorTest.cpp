// The mirelka binary with a sync editor on the real port 1338 (the tests' editor peer), or
// with sync enabled and no editor there. Every test holds the port, machine-wide.
#include "tests/support/EditorMessages.h"
#include "tests/support/EditorPeer.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/PortClaim.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDemo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace testdemo;

namespace {

constexpr int START_MS = 30000;
constexpr unsigned short PORT = 1338;

// The configured variables' tracks, in the order the player first asks for them.
const std::vector<std::string> TRACKS = {"a",   "b.x",  "b.y",    "c.x", "c.y",
                                         "c.z", "ramp", "post:p", "q"};
enum Track : std::uint32_t { TRACK_A = 0, TRACK_B_X = 1, TRACK_RAMP = 6, TRACK_P = 7, TRACK_Q = 8 };

std::string allRequests() {
    std::string bytes;
    for (const std::string& name : TRACKS) {
        bytes += editor::getTrack(name);
    }
    return bytes;
}

// Accepts the player's connection and answers its greeting, on a thread of its own, while
// the player starts; the greeting it received.
std::future<std::string> answerPlayer(EditorPeer& peer) {
    return std::async(std::launch::async, [&peer] {
        if (!peer.accept(START_MS)) {
            return std::string();
        }
        std::string greeting = peer.receive(19, 10000);
        peer.send(editor::greetingReply());
        return greeting;
    });
}

// The player greets the editor and then asks for every track.
void expectGreeted(EditorPeer& peer, std::future<std::string> greeting) {
    EXPECT_EQ(greeting.get(), editor::greeting());
    EXPECT_EQ(peer.receive(allRequests().size(), 10000), allRequests());
}

// Starts the player on the demo in dir with the peer as its editor, up to its window.
void startWithEditor(PlayerProcess& player, EditorPeer& peer, const TempDir& dir,
                     const std::string& title) {
    ASSERT_TRUE(peer.listening());
    std::future<std::string> greeting = answerPlayer(peer);
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path()));
    expectGreeted(peer, std::move(greeting));
    ASSERT_NE(player.waitForWindow(title, START_MS), 0u) << player.errorOutput();
}

// The last row the player reported in what arrived; -1 when it reported none.
int lastReportedRow(const std::string& bytes) {
    int row = -1;
    for (size_t i = 0; i + 5 <= bytes.size(); i += 5) {
        if (bytes[i] != '\x03') {
            return -2;
        }
        row = static_cast<int>(static_cast<std::uint8_t>(bytes[i + 1]) << 24 |
                               static_cast<std::uint8_t>(bytes[i + 2]) << 16 |
                               static_cast<std::uint8_t>(bytes[i + 3]) << 8 |
                               static_cast<std::uint8_t>(bytes[i + 4]));
    }
    return row;
}

// The first picture for which accept holds, within the start-up's time.
Picture pictureWhere(PlayerProcess& player, const std::function<bool(const Picture&)>& accept) {
    return player.waitForPicture(accept, START_MS);
}

// Pauses the music and seeks to a row, and waits for the picture at that row's time (16 rows a
// second). The player carries out what the editor sends in order: from that picture on the
// music stands still and every row that it reported while it played has been sent.
Picture pauseAt(PlayerProcess& player, EditorPeer& peer, int row) {
    EXPECT_TRUE(peer.send(editor::pause(true) + editor::setRow(row)));
    return pictureWhere(player, [row](const Picture& picture) {
        return std::abs(readMain(picture, TIME) - row / 16.0) < 1e-4;
    });
}

// Orders the tracks saved and waits until the save is done: a key sent after the order shows
// in a frame only once the player has carried out the save. The key goes to track b.x, which
// the tests do not save.
bool saveTracks(PlayerProcess& player, EditorPeer& peer) {
    constexpr float DONE = 9.0f;
    if (!peer.send(editor::saveTracks() + editor::setKey(TRACK_B_X, 0, DONE, 0))) {
        return false;
    }
    auto done = [](const Picture& picture) {
        return std::abs(readMain(picture, B_X) - DONE) < 1e-5;
    };
    return done(pictureWhere(player, done));
}

// A probe demo with sync enabled, in a folder of its own, while the test holds the port.
class PlayerWithEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(claim.held());
        demo.syncEnabled = true;
    }

    PortClaim claim;
    TempDir dir;
    ProbeDemo demo;
};

TEST_F(PlayerWithEditor, EditorDrivesThePlayer) {
    demo.name = "with an editor";
    demo.musicSeconds = 40;
    demo.a = {{0, 0.25f, 0}};
    demo.write(dir);

    EditorPeer peer(PORT);
    PlayerProcess player;
    ASSERT_NO_FATAL_FAILURE(startWithEditor(player, peer, dir, "probe - with an editor"));

    // Connected: no editor line, and the tracks wait for the editor's keys, not the files.
    std::vector<std::string> expected = withStartUp(buildLines());
    EXPECT_EQ(logOnScreen(player, 480, expected.size()), shown(expected));
    EXPECT_NEAR(readMain(player.picture(), A), 0.0, 1e-5);

    // Key edits show in the next frames, in both passes.
    ASSERT_TRUE(peer.send(
        editor::setKey(TRACK_A, 0, 2.5f, 0) + editor::setKey(TRACK_P, 0, -3.0f, 0) +
        editor::setKey(TRACK_RAMP, 0, 0.0f, 1) + editor::setKey(TRACK_RAMP, 100000, 100000.0f, 0)));
    Picture edited = player.waitForPicture([](const Picture& picture) {
        return std::abs(readMain(picture, A) - 2.5) < 1e-5 &&
               std::abs(readPost(picture, 0) + 3.0) < 1e-5;
    });
    EXPECT_NEAR(readMain(edited, A), 2.5, 1e-5);
    EXPECT_NEAR(readPost(edited, 0), -3.0, 1e-5);
    EXPECT_NEAR(readMain(edited, RAMP), readMain(edited, TIME) * 16.0, 0.01);

    // While the music plays the player reports its row.
    EXPECT_GT(lastReportedRow(peer.receive(20, 5000)), 0);

    // Pause freezes the time and the reports; a set-row seeks to row / 16 rows a second.
    Picture seeked = pauseAt(player, peer, 48);
    EXPECT_NEAR(readMain(seeked, TIME), 3.0, 1e-4);
    EXPECT_NEAR(readMain(seeked, RAMP), 48.0, 1e-3);
    // What came before is row reports; nothing comes after.
    EXPECT_GE(lastReportedRow(peer.receiveAll(0)), -1);
    EXPECT_EQ(peer.receiveAll(300), "");
    EXPECT_NEAR(readMain(player.picture(), TIME), 3.0, 1e-4);

    // Resumed, the time moves on from there and the reports come again. The music runs no
    // faster than the clock on the wall.
    const auto resumedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.send(editor::pause(false)));
    Picture resumed =
        pictureWhere(player, [](const Picture& picture) { return readMain(picture, TIME) > 3.2; });
    const std::chrono::duration<double> sinceResumed = std::chrono::steady_clock::now() - resumedAt;
    EXPECT_GT(readMain(resumed, TIME), 3.2);
    EXPECT_LT(readMain(resumed, TIME), 3.0 + sinceResumed.count() + 0.5);
    EXPECT_GE(lastReportedRow(peer.receive(20, 5000)), 48);

    // Save writes the track files, with the editor's keys.
    ASSERT_TRUE(saveTracks(player, peer));
    const std::string saved = trackFile({{0, 2.5f, 0}});
    const std::string savedPost = trackFile({{0, -3.0f, 0}});
    EXPECT_EQ(dir.read("sync_a.track"), saved);
    EXPECT_EQ(dir.read("sync_post-3Ap.track"), savedPost);

    // The editor goes away: the player plays on with the keys it has.
    peer.closeConnection();
    peer.stopListening();
    double lost = readMain(player.picture(), TIME);
    Picture alone = player.waitForPicture(
        [&](const Picture& picture) { return readMain(picture, TIME) > lost + 0.5; });
    EXPECT_GT(readMain(alone, TIME), lost + 0.5);
    EXPECT_NEAR(readMain(alone, A), 2.5, 1e-5);
    EXPECT_TRUE(player.running());

    // It comes back: the player greets it again and asks for every track anew.
    EditorPeer back(PORT);
    ASSERT_TRUE(back.listening());
    expectGreeted(back, answerPlayer(back));
    ASSERT_TRUE(back.send(editor::setKey(TRACK_A, 0, 7.0f, 0)));
    Picture reconnected = player.waitForPicture(
        [](const Picture& picture) { return std::abs(readMain(picture, A) - 7.0) < 1e-5; });
    EXPECT_NEAR(readMain(reconnected, A), 7.0, 1e-5);

    // Esc ends the run; the tracks are not saved on the way out.
    ASSERT_TRUE(player.key("Escape"));
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(), "");
    EXPECT_EQ(dir.read("sync_a.track"), saved);
}

// While paused, the editor seeks back and forth without pause, so that seeks land in frame
// after frame. In each frame the tracks and the main pass show the one time of that frame
// (the ramp track's value is its row, 16 rows a second), and no row goes back to the editor.
TEST_F(PlayerWithEditor, AFrameInWhichASeekLandsShowsOneTimeAndPausedRowsAreNotReported) {
    demo.name = "seeks";
    demo.musicSeconds = 60;
    demo.write(dir);
    EditorPeer peer(PORT);
    PlayerProcess player;
    ASSERT_NO_FATAL_FAILURE(startWithEditor(player, peer, dir, "probe - seeks"));
    ASSERT_TRUE(peer.send(editor::setKey(TRACK_RAMP, 0, 0.0f, 1) +
                          editor::setKey(TRACK_RAMP, 100000, 100000.0f, 0)));
    pauseAt(player, peer, 160);
    // The reports made while the music still played.
    peer.receiveAll(0);

    std::atomic<bool> seeking{true};
    std::thread editorSeeks([&] {
        for (int i = 0; seeking; ++i) {
            peer.send(editor::setRow(i % 2 == 0 ? 160 : 480));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Pictures until both places have shown (the seeks did land while they were taken), and
    // at least 40.
    std::vector<double> times;
    auto seen = [&times](double place) {
        return std::find_if(times.begin(), times.end(), [place](double time) {
                   return std::abs(time - place) < 1e-4;
               }) != times.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_MS);
    while ((times.size() < 40 || !seen(10.0) || !seen(30.0)) &&
           std::chrono::steady_clock::now() < deadline) {
        const Picture picture = player.picture();
        const double time = readMain(picture, TIME);
        times.push_back(time);
        EXPECT_NEAR(readMain(picture, RAMP), time * 16.0, 0.01) << "picture " << times.size();
    }
    seeking = false;
    editorSeeks.join();
    EXPECT_TRUE(seen(10.0));
    EXPECT_TRUE(seen(30.0));
    EXPECT_EQ(peer.receiveAll(300), "");
    EXPECT_TRUE(player.running());

    ASSERT_TRUE(player.requestClose());
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(), "");
}

// What goes wrong on the editor's orders is named on standard error: a track the save
// cannot write (the others are written), and a command that ends the connection.
TEST_F(PlayerWithEditor, ASaveThatCannotWriteATrackAndACommandThatEndsTheConnectionAreNamed) {
    demo.name = "named";
    demo.write(dir);
    // A folder where the track file of "post:p" belongs: the new file cannot take its place.
    std::filesystem::create_directory(dir.file("sync_post-3Ap.track"));
    EditorPeer peer(PORT);
    PlayerProcess player;
    ASSERT_NO_FATAL_FAILURE(startWithEditor(player, peer, dir, "probe - named"));

    // "q" is asked for after "post:p": the save goes on past the track it cannot write.
    ASSERT_TRUE(
        peer.send(editor::setKey(TRACK_A, 0, 2.5f, 0) + editor::setKey(TRACK_Q, 0, 4.0f, 0)));
    ASSERT_TRUE(saveTracks(player, peer));
    EXPECT_EQ(dir.read("sync_a.track"), trackFile({{0, 2.5f, 0}}));
    EXPECT_EQ(dir.read("sync_q.track"), trackFile({{0, 4.0f, 0}}));

    ASSERT_TRUE(peer.send(editor::deleteKey(TRACK_A, 99)));
    EXPECT_TRUE(peer.closedByPlayer());
    EXPECT_TRUE(player.running());

    ASSERT_TRUE(player.requestClose());
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(),
              "mirelka: cannot save track post:p: sync_post-3Ap.track: Is a directory\n"
              "no key to delete: row 99 of track 0\n");
}

TEST_F(PlayerWithEditor, NoEditorThereGivesTheLineAndTheTrackFiles) {
    demo.name = "no editor";
    demo.width = 1100; // room for the editor line
    demo.musicFile = "missing.ogg";
    demo.musicSeconds = 0;
    demo.a = {{0, 0.25f, 0}};
    demo.write(dir);
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path()));
    ASSERT_NE(player.waitForWindow("probe - no editor", START_MS), 0u) << player.errorOutput();

    std::vector<std::string> expected =
        withStartUp({"[ERROR] error initializing song: missing.ogg", NO_SUCH_FILE,
                     "[ERROR] cannot connect to the sync editor. make sure that the sync "
                     "editor is running and restart mirelka."});
    expected.insert(expected.end(), buildLines().begin(), buildLines().end());
    EXPECT_EQ(logOnScreen(player, demo.height, expected.size()), shown(expected));
    EXPECT_NEAR(readMain(player.picture(), A), 0.25, 1e-5);

    ASSERT_TRUE(player.requestClose());
    EXPECT_EQ(player.waitForExit(), 0);
    EXPECT_EQ(player.errorOutput(), errorOutputOf(expected));
}

TEST_F(PlayerWithEditor, ReleaseModeConnectsToNoEditorAndQuitsWhenTheMusicEnds) {
    demo.name = "release";
    demo.release = true;
    demo.musicSeconds = 1.5;
    demo.write(dir);
    EditorPeer peer(PORT);
    ASSERT_TRUE(peer.listening());
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path()));
    ASSERT_NE(player.waitForWindow("probe - release", START_MS), 0u) << player.errorOutput();
    EXPECT_EQ(player.waitForExit(START_MS), 0);
    EXPECT_EQ(player.errorOutput(), "");
    EXPECT_FALSE(peer.accept(0));
}

} // namespace
