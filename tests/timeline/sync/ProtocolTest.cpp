#include "platform/net_socket.h"
#include "tests/support/EditorHosts.h"
#include "tests/support/EditorMessages.h"
#include "tests/support/EditorPeer.h"
#include "tests/support/Poll.h"
#include "tests/support/TempDir.h"
#include "timeline/sync/device.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string result;
    for (int value : values) {
        result.push_back(static_cast<char>(value));
    }
    return result;
}

const std::string GREETING = editor::greeting();

// What the playback callbacks were asked to do.
struct Playback {
    std::vector<std::string> calls;
    int playing = 0;
    int playingQueries = 0;
};

void onPause(void* data, int flag) {
    static_cast<Playback*>(data)->calls.push_back("pause " + std::to_string(flag));
}

void onSetRow(void* data, int row) {
    static_cast<Playback*>(data)->calls.push_back("row " + std::to_string(row));
}

int onIsPlaying(void* data) {
    Playback* playback = static_cast<Playback*>(data);
    playback->playingQueries++;
    return playback->playing;
}

const sync_cb callbacks{onPause, onSetRow, onIsPlaying};

// The device's clock in these tests: it stands where the test puts it, so that the limits
// are met exactly when the test says.
std::atomic<long long> simulatedNow{0};
long long simulatedClock() {
    return simulatedNow.load();
}

// The device's resolver in these tests: counts its calls, and fails them on request.
int resolutions = 0;
bool resolutionFails = false;
addrinfo* countedResolve(const char* host, const char* service) {
    ++resolutions;
    return resolutionFails ? nullptr : net_resolve(host, service);
}

// Bytes unread in a socket.
size_t unread(int socket) {
    int available = 0;
    return ioctl(socket, FIONREAD, &available) == 0 ? static_cast<size_t>(available) : 0;
}

// The descriptors this process has open.
size_t openDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

class SyncProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        dir.enter();
        device = sync_create_device("sync");
        ASSERT_NE(device, nullptr);
        simulatedNow = 1000000;
        device->clock_ms = simulatedClock;
        resolutions = 0;
        resolutionFails = false;
        device->resolve = countedResolve;
        ASSERT_TRUE(peer.listening());
    }
    void TearDown() override { sync_destroy_device(device); }

    sync_track* track(const char* name) {
        return const_cast<sync_track*>(sync_get_track(device, name));
    }

    // Connects to the peer, which answers the greeting; the greeting it got lands in
    // receivedGreeting.
    int connect(EditorPeer& editor, const std::string& reply = "hello, demo!",
                EditorPeer::Reply how = EditorPeer::Reply::WHOLE) {
        editor.answerNextConnection(reply, how);
        int result = sync_tcp_connect(device, "127.0.0.1", editor.port());
        receivedGreeting = editor.greeting();
        return result;
    }
    int connect() { return connect(peer); }

    // Waits until the socket holds count unread bytes.
    static bool holds(int socket, size_t count) {
        return waitFor([&] { return unread(socket) >= count; }, std::chrono::milliseconds(5));
    }
    // Waits until the player's socket holds count unread bytes.
    bool playerHolds(size_t count) { return holds(device->editor_socket, count); }

    int reconnect(unsigned short port) { return sync_tcp_reconnect(device, "127.0.0.1", port); }
    int reconnect() { return reconnect(peer.port()); }
    // Reconnects to the peer's port as the frames do, until the attempt is no longer under
    // way; the last result.
    int reconnectUntilSettled(unsigned short port) {
        int result = reconnect(port);
        for (int call = 0; call < 400 && result == 1; ++call) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            result = reconnect(port);
        }
        return result;
    }
    int reconnectUntilSettled() { return reconnectUntilSettled(peer.port()); }

    // Starts an attempt on the peer and takes it on until the peer has taken the connection
    // and the greeting; the greeting received.
    std::string greetedByReconnection() {
        std::string greeting;
        for (int call = 0; call < 500 && greeting.size() < GREETING.size(); ++call) {
            if (reconnect() != 1) {
                break;
            }
            if (peer.connected() || peer.accept(10)) {
                greeting += peer.receive(GREETING.size() - greeting.size(), 10);
            }
        }
        return greeting;
    }

    void editorSends(const std::string& message) {
        ASSERT_TRUE(peer.send(message));
        ASSERT_TRUE(playerHolds(message.size()));
    }

    void expectConnectionEnded() {
        EXPECT_EQ(device->editor_socket, -1);
        EXPECT_TRUE(peer.closedByPlayer());
    }

    TempDir dir;
    EditorPeer peer;
    sync_device* device = nullptr;
    std::string receivedGreeting;
    Playback playback;
};

} // namespace

TEST_F(SyncProtocol, EveryConnectionStartsWithTheGreetingAndTheRequests) {
    track("cam:pos.x");
    track("");
    track("b");
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(receivedGreeting, GREETING);
    EXPECT_EQ(peer.receiveAll(),
              editor::getTrack("cam:pos.x") + editor::getTrack("") + editor::getTrack("b"));
    EXPECT_EQ(editor::getTrack("cam:pos.x"),
              bytes({0x02, 0, 0, 0, 9, 0x63, 0x61, 0x6D, 0x3A, 0x70, 0x6F, 0x73, 0x2E, 0x78}));

    // A track made while connected is requested at once; asking again sends nothing.
    track("later");
    track("b");
    EXPECT_EQ(peer.receiveAll(), editor::getTrack("later"));
    EXPECT_EQ(device->track_count, 4);
}

TEST_F(SyncProtocol, SyncConnectIsTheSame) {
    track("t");
    peer.answerNextConnection();
    ASSERT_EQ(sync_connect(device, "127.0.0.1", peer.port()), 0);
    EXPECT_EQ(peer.greeting(), GREETING);
    EXPECT_EQ(peer.receiveAll(), editor::getTrack("t"));
}

TEST_F(SyncProtocol, ATrackMadeWhileConnectedIsNotReadFromItsFile) {
    dir.write("sync_f.track", std::string("\x01\0\0\0\x05\0\0\0\0\0\0\0\0", 13));
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(track("f")->key_count, 0);
    EXPECT_EQ(peer.receiveAll(), editor::getTrack("f"));
}

TEST_F(SyncProtocol, AWrongReplyGivesUpAndKeepsTheKeys) {
    dir.write("sync_t.track", std::string("\x01\0\0\0\x05\0\0\0\0\0\0\0\0", 13));
    ASSERT_EQ(track("t")->key_count, 1);
    const struct {
        const char* what;
        std::string reply;
        EditorPeer::Reply how;
    } cases[] = {
        {"one byte differs", "hello, demo?", EditorPeer::Reply::WHOLE},
        {"eleven bytes", "hello, demo", EditorPeer::Reply::THEN_CLOSE},
        {"nothing", "", EditorPeer::Reply::THEN_CLOSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(connect(peer, c.reply, c.how), -1);
        EXPECT_EQ(receivedGreeting, GREETING);
        EXPECT_EQ(device->editor_socket, -1);
        EXPECT_EQ(track("t")->key_count, 1);
        if (c.how == EditorPeer::Reply::WHOLE) {
            EXPECT_TRUE(peer.closedByPlayer());
        }
        // 127.0.0.1 is one address: nothing else is tried.
        EXPECT_FALSE(peer.accept(200));
    }
}

// The second piece of the reply comes with the editor's first command right behind it.
TEST_F(SyncProtocol, AReplyInPiecesConnectsAndTheCommandBehindItIsApplied) {
    track("t");
    ASSERT_EQ(greetedByReconnection(), GREETING);
    ASSERT_TRUE(peer.send("hello,"));
    ASSERT_TRUE(holds(device->attempt.socket, 6));
    EXPECT_EQ(reconnect(), 1);
    ASSERT_TRUE(peer.send(" demo!" + editor::setRow(3)));
    ASSERT_TRUE(holds(device->attempt.socket, 11));
    ASSERT_EQ(reconnect(), 0);
    EXPECT_EQ(peer.receiveAll(), editor::getTrack("t"));
    EXPECT_EQ(sync_update(device, 0, &callbacks, &playback), 0);
    EXPECT_EQ(playback.calls, std::vector<std::string>{"row 3"});
    EXPECT_NE(device->editor_socket, -1);
}

// The clock does not move: only the editor's hanging up can end the attempt.
TEST_F(SyncProtocol, AnEditorThatHangsUpDuringTheGreetingFailsTheAttemptAtOnce) {
    for (const std::string& part : {std::string(), std::string("hello,")}) {
        SCOPED_TRACE("reply before hanging up: \"" + part + "\"");
        ASSERT_EQ(greetedByReconnection(), GREETING);
        ASSERT_TRUE(peer.send(part));
        const int socket = device->attempt.socket;
        peer.closeConnection();
        pollfd ended{socket, POLLRDHUP, 0};
        ASSERT_EQ(poll(&ended, 1, 5000), 1);
        EXPECT_EQ(reconnect(), -1);
        EXPECT_EQ(device->editor_socket, -1);
    }
}

// Under way one millisecond before the limit, given up at it; 127.0.0.1 is one address, so
// the attempt then fails.
TEST_F(SyncProtocol, AnAddressIsGivenUpExactlyAtTheConnectLimit) {
    for (const DeafHost::Kind kind : {DeafHost::FULL_BACKLOG, DeafHost::SILENT}) {
        SCOPED_TRACE(kind == DeafHost::SILENT ? "greeting unanswered" : "handshake unanswered");
        DeafHost deaf(kind, 0);
        ASSERT_TRUE(deaf.ready());
        const long long start = simulatedNow;
        ASSERT_EQ(reconnect(deaf.port()), 1);
        if (kind == DeafHost::SILENT) {
            // Greeted and waiting for the reply.
            for (int call = 0; call < 400 && deaf.accepted() == 0; ++call) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_EQ(reconnect(deaf.port()), 1);
            }
            ASSERT_EQ(deaf.accepted(), 1);
        }
        simulatedNow = start + SYNC_CONNECT_LIMIT_MS - 1;
        EXPECT_EQ(reconnect(deaf.port()), 1);
        if (kind == DeafHost::SILENT) {
            EXPECT_FALSE(deaf.closedByPlayer(0));
        }
        simulatedNow = start + SYNC_CONNECT_LIMIT_MS;
        EXPECT_EQ(reconnect(deaf.port()), -1);
        EXPECT_EQ(device->editor_socket, -1);
        if (kind == DeafHost::SILENT) {
            EXPECT_TRUE(deaf.closedByPlayer(0));
        }
    }
}

// As with an editor on another machine, the handshake is not through at the first look: the
// start-up connect waits for it on the real clock, well within the limit (the system tries
// the handshake again after a second).
TEST_F(SyncProtocol, AConnectNotThroughAtTheFirstLookStillSucceeds) {
    Watchdog watchdog(60);
    DeafHost host(DeafHost::FULL_BACKLOG, 0);
    ASSERT_TRUE(host.ready());
    track("t");
    // The attempt reads the clock once before its connect and once as the connect begins.
    static std::atomic<int> clockReadings;
    clockReadings = 0;
    device->clock_ms = [] {
        ++clockReadings;
        return net_clock_ms();
    };
    bool answered = false;
    std::thread editor([&] {
        while (clockReadings < 2) {
            std::this_thread::yield();
        }
        answered = host.answerOnceThereIsRoom(10000);
    });
    const int result = sync_tcp_connect(device, "127.0.0.1", host.port());
    editor.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(result, 0);
    EXPECT_NE(device->editor_socket, -1);
}

TEST_F(SyncProtocol, NoEditorListening) {
    dir.write("sync_t.track", std::string("\x01\0\0\0\x05\0\0\0\0\0\0\0\0", 13));
    track("t");
    const unsigned short port = peer.port();
    peer.stopListening();
    EXPECT_EQ(sync_tcp_connect(device, "127.0.0.1", port), -1);
    EXPECT_EQ(device->editor_socket, -1);
    EXPECT_EQ(track("t")->key_count, 1);

    playback.playing = 1;
    EXPECT_EQ(sync_update(device, 3, &callbacks, &playback), -1);
    EXPECT_EQ(playback.playingQueries, 0);
    EXPECT_EQ(device->last_row, -1);
}

TEST_F(SyncProtocol, SetKeyAppliesOnlyValidKeys) {
    track("a");
    track("b");
    const struct {
        const char* what;
        std::string message;
        bool accepted;
        sync_key key; // on track b when accepted
    } cases[] = {
        {"linear key",
         bytes({0, 0, 0, 0, 1, 0, 0, 0, 0x0A, 0x3F, 0x80, 0, 0, 1}),
         true,
         {10, 1.0f, LINEAR}},
        {"ramp, the last type", editor::setKey(1, 3, 0.5f, 3), true, {3, 0.5f, RAMP}},
        {"negative row and value", editor::setKey(1, -2, -1.0f, 0), true, {-2, -1.0f, STEP}},
        {"type 4", editor::setKey(1, 10, 1.0f, 4), false, {}},
        {"type 255", editor::setKey(1, 10, 1.0f, 255), false, {}},
        {"index equal to the count", editor::setKey(2, 10, 1.0f, 1), false, {}},
        {"index FFFFFFFF", editor::setKey(0xFFFFFFFFu, 10, 1.0f, 1), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(connect(), 0);
        ASSERT_EQ(peer.receiveAll(), editor::getTrack("a") + editor::getTrack("b"));
        editorSends(c.message);
        if (c.accepted) {
            EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
            EXPECT_NE(device->editor_socket, -1);
            ASSERT_EQ(track("b")->key_count, 1);
            EXPECT_EQ(track("b")->keys[0].row, c.key.row);
            EXPECT_EQ(track("b")->keys[0].value, c.key.value);
            EXPECT_EQ(track("b")->keys[0].type, c.key.type);
        } else {
            EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), -1);
            expectConnectionEnded();
            EXPECT_EQ(track("b")->key_count, 0);
        }
        EXPECT_EQ(track("a")->key_count, 0);
    }
}

TEST_F(SyncProtocol, DeleteKeyNeedsAStandingKey) {
    track("a");
    ASSERT_EQ(connect(), 0);
    editorSends(editor::setKey(0, 10, 1.0f, STEP) + editor::setKey(0, 11, 2.0f, STEP));
    ASSERT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    ASSERT_EQ(track("a")->key_count, 2);

    editorSends(bytes({0x01, 0, 0, 0, 0, 0, 0, 0, 0x0A}));
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    ASSERT_EQ(track("a")->key_count, 1);
    EXPECT_EQ(track("a")->keys[0].row, 11);

    editorSends(editor::deleteKey(0, 10));
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), -1);
    expectConnectionEnded();
    EXPECT_EQ(track("a")->key_count, 1);

    ASSERT_EQ(connect(), 0);
    editorSends(editor::setKey(0, 4, 1.0f, STEP) + editor::deleteKey(1, 4));
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), -1);
    expectConnectionEnded();
    EXPECT_EQ(track("a")->key_count, 1);
}

// Each command that ends the connection says why in one line, and what follows it is
// never applied.
TEST_F(SyncProtocol, ACommandThatEndsTheConnectionSaysWhy) {
    const struct {
        std::string message;
        const char* line;
    } cases[] = {
        {bytes({0x02}), "unknown cmd: 02\n"},
        {bytes({0xFF}), "unknown cmd: ff\n"},
        {bytes({0x06}), "unknown cmd: 06\n"},
        {editor::setKey(1, 10, 1.0f, 4), "unknown key type: 04\n"},
        {editor::setKey(1, 10, 1.0f, 0xFF), "unknown key type: ff\n"},
        // The type is looked at first: one line for a command with two faults.
        {editor::setKey(7, 10, 1.0f, 9), "unknown key type: 09\n"},
        {editor::setKey(2, 10, 1.0f, LINEAR), "unknown track index: 2\n"},
        {editor::setKey(0xFFFFFFFFu, 10, 1.0f, LINEAR), "unknown track index: 4294967295\n"},
        {editor::deleteKey(2, 10), "unknown track index: 2\n"},
        {editor::deleteKey(0x80000000u, 10), "unknown track index: 2147483648\n"},
        {editor::deleteKey(1, -3), "no key to delete: row -3 of track 1\n"},
        // Row 4 has a key on track 0, not on track 1.
        {editor::deleteKey(1, 4), "no key to delete: row 4 of track 1\n"},
        {editor::deleteKey(0, INT_MIN), "no key to delete: row -2147483648 of track 0\n"},
    };
    track("a");
    track("b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(connect(), 0);
        editorSends(editor::setKey(0, 4, 1.0f, STEP) + c.message +
                    editor::setKey(1, 1, 1.0f, STEP));
        testing::internal::CaptureStderr();
        const int result = sync_update(device, 0, nullptr, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(result, -1);
        expectConnectionEnded();
        EXPECT_EQ(track("a")->key_count, 1);
        EXPECT_EQ(track("b")->key_count, 0);
    }
}

TEST_F(SyncProtocol, PauseAndSetRowReachTheCallbacks) {
    ASSERT_EQ(connect(), 0);
    editorSends(bytes({4, 1}) + bytes({4, 0}) + bytes({4, 0xFF}) + bytes({3, 0, 0, 1, 0}) +
                editor::setRow(-2));
    EXPECT_EQ(sync_update(device, 0, &callbacks, &playback), 0);
    EXPECT_EQ(playback.calls,
              (std::vector<std::string>{"pause 1", "pause 0", "pause 255", "row 256", "row -2"}));
    EXPECT_EQ(playback.playingQueries, 1);
}

TEST_F(SyncProtocol, MissingCallbacksAreSkipped) {
    track("a");
    ASSERT_EQ(connect(), 0);
    const sync_cb empty{nullptr, nullptr, nullptr};
    const struct {
        const char* what;
        const sync_cb* cb;
    } cases[] = {{"no record", nullptr}, {"no members", &empty}};
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        editorSends(bytes({4, 1}) + editor::setRow(9) + editor::setKey(0, row, 1.0f, STEP));
        EXPECT_EQ(sync_update(device, row, c.cb, &playback), 0);
        EXPECT_NE(device->editor_socket, -1);
        EXPECT_EQ(track("a")->key_count, ++row);
    }
    EXPECT_TRUE(playback.calls.empty());
    EXPECT_EQ(peer.receiveAll(), editor::getTrack("a"));
}

TEST_F(SyncProtocol, TheRowIsReportedWhilePlayingAndOnlyOnChange) {
    ASSERT_EQ(connect(), 0);
    playback.playing = 1;
    EXPECT_EQ(sync_update(device, -1, &callbacks, &playback), 0);
    for (int row : {5, 5, 6}) {
        EXPECT_EQ(sync_update(device, row, &callbacks, &playback), 0);
    }
    EXPECT_EQ(peer.receiveAll(), bytes({3, 0, 0, 0, 5}) + bytes({3, 0, 0, 0, 6}));

    playback.playing = 0;
    EXPECT_EQ(sync_update(device, 7, &callbacks, &playback), 0);
    EXPECT_EQ(peer.receiveAll(), "");
    EXPECT_EQ(device->last_row, 6);

    playback.playing = 1;
    EXPECT_EQ(sync_update(device, -2, &callbacks, &playback), 0);
    EXPECT_EQ(peer.receiveAll(), bytes({3, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(device->last_row, -2);
    EXPECT_EQ(playback.playingQueries, 6);
}

TEST_F(SyncProtocol, QueuedCommandsAreAllAppliedInOrder) {
    track("a");
    track("b");
    ASSERT_EQ(connect(), 0);
    std::string burst = editor::setKey(0, 1, 1.0f, STEP) + editor::setKey(0, 2, 2.0f, LINEAR) +
                        editor::setKey(1, 5, 5.0f, SMOOTH) + editor::deleteKey(0, 1) +
                        editor::setRow(7) + editor::setKey(0, 1, 9.0f, RAMP) + bytes({4, 1});
    // As much as one call takes: one receive buffer's worth.
    for (int row = 100; row < 1100; ++row) {
        burst += editor::setKey(1, row, static_cast<float>(row), LINEAR);
    }
    ASSERT_LE(burst.size(), sizeof device->receive_buffer);
    editorSends(burst);
    playback.playing = 1;
    EXPECT_EQ(sync_update(device, 3, &callbacks, &playback), 0);
    ASSERT_EQ(track("a")->key_count, 2);
    EXPECT_EQ(track("a")->keys[0].row, 1);
    EXPECT_EQ(track("a")->keys[0].value, 9.0f);
    EXPECT_EQ(track("a")->keys[0].type, RAMP);
    EXPECT_EQ(track("a")->keys[1].row, 2);
    EXPECT_EQ(track("b")->key_count, 1001);
    EXPECT_EQ(track("b")->keys[1000].value, 1099.0f);
    EXPECT_EQ(playback.calls, (std::vector<std::string>{"row 7", "pause 1"}));
    EXPECT_EQ(peer.receiveAll(), editor::getTrack("a") + editor::getTrack("b") + editor::setRow(3));
}

// The frame loop's way to connect: each call goes as far as it can at once.
TEST_F(SyncProtocol, AReconnectionGoesOnOverCallsThatNeverWait) {
    dir.write("sync_t.track", std::string("\x01\0\0\0\x05\0\0\0\0\0\0\0\0", 13));
    track("t");
    // The peer has not taken the connection yet, so nobody answers the greeting.
    for (int call = 0; call < 20; ++call) {
        ASSERT_EQ(sync_tcp_reconnect(device, "127.0.0.1", peer.port()), 1);
        EXPECT_EQ(device->editor_socket, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(track("t")->key_count, 1);

    ASSERT_TRUE(peer.accept(1000));
    EXPECT_EQ(peer.receive(GREETING.size()), GREETING);
    ASSERT_TRUE(peer.send("hello, demo!" + editor::setRow(3)));
    int result = 1;
    for (int call = 0; call < 400 && result == 1; ++call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        result = sync_tcp_reconnect(device, "127.0.0.1", peer.port());
    }
    ASSERT_EQ(result, 0);
    EXPECT_NE(device->editor_socket, -1);
    EXPECT_EQ(track("t")->key_count, 0);
    EXPECT_EQ(peer.receiveAll(), editor::getTrack("t"));
    // What came after the editor's greeting is its first command.
    ASSERT_EQ(sync_update(device, 0, &callbacks, &playback), 0);
    EXPECT_EQ(playback.calls, std::vector<std::string>{"row 3"});

    // With nobody listening an attempt fails at once, and the next call starts another.
    const unsigned short port = peer.port();
    peer.stopListening();
    EXPECT_EQ(sync_tcp_reconnect(device, "127.0.0.1", port), -1);
    EXPECT_EQ(device->editor_socket, -1);
    EXPECT_EQ(sync_tcp_reconnect(device, "127.0.0.1", port), -1);
}

// A call never waits for the rest of a message: what has come waits in the client until a
// later call finds the message whole.
TEST_F(SyncProtocol, AMessageSplitAcrossSendsIsCarriedOutOnceWhole) {
    Watchdog watchdog(60);
    track("a");
    const std::string message = editor::setKey(0, 10, 1.0f, LINEAR) + editor::setRow(4);
    for (size_t split : {1u, 3u, 5u, 9u, 13u, 16u}) {
        SCOPED_TRACE(split);
        ASSERT_EQ(connect(), 0);
        playback.calls.clear();
        editorSends(message.substr(0, split));
        EXPECT_EQ(sync_update(device, 0, &callbacks, &playback), 0);
        EXPECT_EQ(track("a")->key_count, split >= 14 ? 1 : 0);
        EXPECT_TRUE(playback.calls.empty());

        ASSERT_TRUE(peer.send(message.substr(split)));
        for (int call = 0; call < 400 && playback.calls.empty(); ++call) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(sync_update(device, 0, &callbacks, &playback), 0);
        }
        ASSERT_EQ(track("a")->key_count, 1);
        EXPECT_EQ(track("a")->keys[0].row, 10);
        EXPECT_EQ(track("a")->keys[0].value, 1.0f);
        EXPECT_EQ(playback.calls, std::vector<std::string>{"row 4"});
    }
}

// Once a message has begun, its rest must come within the command limit, even a byte at a
// time: the connection stands one millisecond before it and ends at it.
TEST_F(SyncProtocol, AMessageLeftUnfinishedEndsTheConnectionAtTheCommandLimit) {
    track("a");
    const std::string message = editor::setKey(0, 10, 1.0f, LINEAR);
    const struct {
        const char* what;
        size_t trickled; // bytes sent one by one after the first, 300 ms apart
    } cases[] = {{"nothing after the first byte", 0}, {"a byte now and then", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(connect(), 0);
        const long long begun = simulatedNow;
        editorSends(message.substr(0, 1));
        EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
        for (size_t sent = 1; sent <= c.trickled; ++sent) {
            simulatedNow = begun + 300 * static_cast<long long>(sent);
            editorSends(message.substr(sent, 1));
            EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
        }
        simulatedNow = begun + SYNC_COMMAND_LIMIT_MS - 1;
        EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
        EXPECT_NE(device->editor_socket, -1);
        simulatedNow = begun + SYNC_COMMAND_LIMIT_MS;
        EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), -1);
        expectConnectionEnded();
        EXPECT_EQ(track("a")->key_count, 0);
    }
}

// The limit counts from the latest message that completed, not from the first of a stream,
// nor from a message that completed long ago.
TEST_F(SyncProtocol, TheCommandLimitStartsAgainWithEveryCompletedMessage) {
    track("a");
    auto message = [](int row) { return editor::setKey(0, row, 1.0f, STEP); };
    ASSERT_EQ(connect(), 0);
    const long long start = simulatedNow;

    // A steady stream, every piece completing one message and beginning the next, for three
    // times the limit.
    editorSends(message(0).substr(0, 7));
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    for (int row = 1; row <= 5; ++row) {
        simulatedNow = start + 600 * row;
        editorSends(message(row - 1).substr(7) + message(row).substr(0, 7));
        ASSERT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
        EXPECT_EQ(track("a")->key_count, row);
    }
    editorSends(message(5).substr(7));
    ASSERT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    EXPECT_EQ(track("a")->key_count, 6);

    // Quiet for longer than the limit, then a message in two pieces.
    const long long later = simulatedNow + 1500;
    simulatedNow = later;
    editorSends(message(6).substr(0, 7));
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    simulatedNow = later + SYNC_COMMAND_LIMIT_MS - 1;
    editorSends(message(6).substr(7));
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    EXPECT_EQ(track("a")->key_count, 7);
    EXPECT_NE(device->editor_socket, -1);
}

// What has arrived is looked at before the clock: a call that comes after a limit has passed
// still takes what completes the greeting or the command.
TEST_F(SyncProtocol, WhatHasArrivedCountsBeforeALimitThatPassedSinceTheLastCall) {
    track("a");
    {
        SCOPED_TRACE("the greeting's reply");
        const long long start = simulatedNow;
        ASSERT_EQ(greetedByReconnection(), GREETING);
        ASSERT_TRUE(peer.send(editor::greetingReply()));
        ASSERT_TRUE(holds(device->attempt.socket, 12));
        simulatedNow = start + 5 * SYNC_CONNECT_LIMIT_MS;
        EXPECT_EQ(reconnect(), 0);
        EXPECT_EQ(peer.receiveAll(), editor::getTrack("a"));
    }
    {
        SCOPED_TRACE("the rest of a command");
        const std::string message = editor::setKey(0, 10, 1.0f, STEP);
        const long long start = simulatedNow;
        editorSends(message.substr(0, 1));
        EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
        editorSends(message.substr(1));
        simulatedNow = start + 5 * SYNC_COMMAND_LIMIT_MS;
        EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
        EXPECT_EQ(track("a")->key_count, 1);
        EXPECT_NE(device->editor_socket, -1);
    }
}

// An editor that sends without pause: one call takes at most one receive buffer's worth of
// messages and leaves the rest for the calls after it, in order, on the same connection.
TEST_F(SyncProtocol, AFloodingEditorIsTakenABufferAtATime) {
    Watchdog watchdog(120);
    track("a");
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(peer.receiveAll(), editor::getTrack("a"));
    const int count = 20000;
    const size_t messageSize = editor::setKey(0, 0, 0.0f, STEP).size();
    const int mostPerCall = static_cast<int>(sizeof device->receive_buffer / messageSize) + 1;
    std::string messages;
    for (int row = 0; row < count; ++row) {
        messages += editor::setKey(0, row, static_cast<float>(row), STEP);
    }
    // The send blocks once the sockets are full, until the calls below take what waits.
    std::thread flood([&] { peer.send(messages); });
    // More than one call may take is waiting: twice a buffer shows that a call takes one.
    const bool backedUp = playerHolds(2 * sizeof device->receive_buffer);
    int calls = 0;
    int mostApplied = 0;
    // Taken to the end even when it did not back up, so that the send cannot stay blocked.
    while (track("a")->key_count < count && calls < 10 * count) {
        const int before = track("a")->key_count;
        if (sync_update(device, 0, nullptr, nullptr) != 0) {
            break;
        }
        mostApplied = std::max(mostApplied, track("a")->key_count - before);
        // Nothing more coming: the send has failed, and the checks below tell it.
        if (track("a")->key_count == before && !playerHolds(1)) {
            break;
        }
        ++calls;
    }
    flood.join();
    ASSERT_TRUE(backedUp);
    EXPECT_GT(mostApplied, 0);
    EXPECT_LE(mostApplied, mostPerCall);
    ASSERT_EQ(track("a")->key_count, count);
    for (int row = 0; row < count; ++row) {
        ASSERT_EQ(track("a")->keys[row].row, row);
        ASSERT_EQ(track("a")->keys[row].value, static_cast<float>(row));
    }
    EXPECT_NE(device->editor_socket, -1);
}

// A failed attempt leaves no socket behind, however often it is tried: a connect that the
// port refuses, which the system tells only after the connect has started, and one that
// fails as it starts, as on an unreachable network.
TEST_F(SyncProtocol, FailedAttemptsLeaveNoDescriptorOpen) {
    static int startsFailed;
    startsFailed = 0;
    const auto failAtOnce = [](int, const addrinfo*) {
        ++startsFailed;
        return -1;
    };
    const struct {
        const char* what;
        int (*connectStart)(int, const addrinfo*);
        int startsFailed;
    } cases[] = {{"refused by the port", net_connect_start, 0},
                 {"failing as it starts", failAtOnce, 400}};
    const unsigned short port = peer.port();
    peer.stopListening();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device->connect_start = c.connectStart;
        startsFailed = 0;
        const size_t before = openDescriptors();
        for (int attempt = 0; attempt < 200; ++attempt) {
            ASSERT_EQ(reconnectUntilSettled(port), -1);
            ASSERT_EQ(sync_tcp_connect(device, "127.0.0.1", port), -1);
        }
        EXPECT_EQ(openDescriptors(), before);
        EXPECT_EQ(startsFailed, c.startsFailed);
    }
}

// The resolver can block for seconds: the host is resolved by the connect, and the
// reconnection attempts to it use the addresses it found.
TEST_F(SyncProtocol, TheHostIsResolvedOnceForItsReconnections) {
    track("a");
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(resolutions, 1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        peer.closeConnection();
        for (int call = 0; call < 400 && sync_update(device, 0, nullptr, nullptr) == 0; ++call) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(device->editor_socket, -1);
        peer.answerNextConnection();
        ASSERT_EQ(reconnectUntilSettled(), 0);
        EXPECT_EQ(peer.greeting(), GREETING);
        EXPECT_EQ(peer.receiveAll(), editor::getTrack("a"));
    }
    EXPECT_EQ(resolutions, 1);

    // A connect resolves anew; another host is resolved for itself.
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(resolutions, 2);
    resolutionFails = true;
    EXPECT_EQ(sync_tcp_reconnect(device, "editor.invalid", peer.port()), -1);
    EXPECT_EQ(resolutions, 3);
}

// A host that could not be resolved is resolved again by the next attempt.
TEST_F(SyncProtocol, AFailedResolutionIsTriedAgain) {
    resolutionFails = true;
    EXPECT_EQ(sync_tcp_connect(device, "127.0.0.1", peer.port()), -1);
    EXPECT_EQ(resolutions, 1);
    resolutionFails = false;
    peer.answerNextConnection();
    EXPECT_EQ(reconnectUntilSettled(), 0);
    EXPECT_EQ(resolutions, 2);
    EXPECT_EQ(peer.greeting(), GREETING);
}

TEST_F(SyncProtocol, TheEditorClosingEndsTheConnection) {
    track("a");
    const struct {
        const char* what;
        std::string sent;
        int keys; // what survives on track a
    } cases[] = {
        {"between messages", "", 0},
        {"inside a message", editor::setKey(0, 1, 1.0f, STEP).substr(0, 6), 0},
        {"after a whole message", editor::setKey(0, 1, 1.0f, STEP), 1},
        {"inside a later message", editor::setKey(0, 1, 1.0f, STEP) + bytes({4}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(connect(), 0);
        if (!c.sent.empty()) {
            editorSends(c.sent);
        }
        peer.closeConnection();
        playback.playingQueries = 0;
        playback.playing = 1;
        EXPECT_EQ(sync_update(device, 1, &callbacks, &playback), -1);
        EXPECT_EQ(device->editor_socket, -1);
        EXPECT_EQ(track("a")->key_count, c.keys);
        EXPECT_EQ(sync_update(device, 2, &callbacks, &playback), -1);
        EXPECT_EQ(playback.playingQueries, 0);
    }
}

TEST_F(SyncProtocol, SendingToAClosedEditorDoesNotKillThePlayer) {
    std::signal(SIGPIPE, SIG_DFL);
    ASSERT_EQ(connect(), 0);
    peer.closeConnection();
    // The first request after the close may still go out; the one after it meets the reset.
    for (int i = 0; i < 50 && device->editor_socket != -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        track(("t" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(device->editor_socket, -1);
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), -1);
}

TEST_F(SyncProtocol, ReconnectionClearsAndRequestsEveryTrackAgain) {
    track("a");
    track("b");
    track("c");
    ASSERT_EQ(connect(), 0);
    editorSends(editor::setKey(0, 1, 1.0f, STEP) + editor::setKey(1, 1, 2.0f, STEP) +
                editor::setKey(2, 1, 3.0f, STEP));
    playback.playing = 1;
    ASSERT_EQ(sync_update(device, 5, &callbacks, &playback), 0);
    peer.receiveAll();

    EditorPeer second;
    ASSERT_EQ(connect(second), 0);
    EXPECT_TRUE(peer.closedByPlayer());
    EXPECT_EQ(receivedGreeting, GREETING);
    EXPECT_EQ(second.receiveAll(),
              editor::getTrack("a") + editor::getTrack("b") + editor::getTrack("c"));
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(track(name)->key_count, 0);
        EXPECT_EQ(track(name)->keys, nullptr);
    }

    ASSERT_TRUE(second.send(editor::setKey(2, 8, 8.0f, STEP)));
    ASSERT_TRUE(playerHolds(14));
    // The row last reported outlives the connection.
    EXPECT_EQ(sync_update(device, 5, &callbacks, &playback), 0);
    EXPECT_EQ(track("c")->key_count, 1);
    EXPECT_EQ(track("c")->keys[0].row, 8);
    EXPECT_EQ(sync_update(device, 6, &callbacks, &playback), 0);
    EXPECT_EQ(second.receiveAll(), editor::setRow(6));
}

TEST_F(SyncProtocol, SaveTracksWritesTheFilesAndTheConnectionGoesOn) {
    track("a");
    track("fx/glow");
    ASSERT_EQ(connect(), 0);
    editorSends(editor::setKey(0, 1, 1.0f, STEP) + bytes({5}) + editor::setKey(0, 2, 2.0f, STEP));
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    EXPECT_EQ(dir.read("sync_a.track").size(), 13u);
    EXPECT_EQ(dir.read("sync_fx/glow.track").size(), 4u);
    EXPECT_EQ(track("a")->key_count, 2);

    // A save that fails goes on with the connection; the device itself writes nothing: the
    // failure goes to its save_failed alone, here none.
    std::filesystem::remove_all(dir.file("sync_fx"));
    dir.write("sync_fx", "in the way");
    editorSends(bytes({5}) + editor::setKey(0, 3, 3.0f, STEP));
    testing::internal::CaptureStderr();
    EXPECT_EQ(sync_update(device, 0, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(device->editor_socket, -1);
    EXPECT_EQ(track("a")->key_count, 3);
    EXPECT_EQ(dir.read("sync_a.track").size(), 4u + 2 * 9);
}
