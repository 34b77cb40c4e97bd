// The mistakes that demo authors make, each a small demo run through the mirelka binary:
// its exit status, its standard error, the pixels of its window and its log read back from
// the screen. Every mistake must give a clear message, never a crash, a hang or a blank pass.
#include "render/ShaderBuild.h"
#include "tests/support/GlContext.h"
#include "tests/support/OverlayReader.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDemo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace testdemo;

namespace {

// Generous: the sanitizer build starts and draws several times slower.
constexpr int START_MS = 30000;

// Three errors in one fragment stage: the GL's compile log has a row for each.
const char* THREE_ERRORS = "#version 330 core\n"
                           "out vec4 color;\n"
                           "void main() {\n"
                           "    color = vec4(0.0, 0.0, 0.0, 1.0);\n"
                           "    color.r = undefinedRed;\n"
                           "    color.g = undefinedGreen;\n"
                           "    color.b = undefinedBlue;\n"
                           "}\n";
// Compiles, but calls a function that no stage defines: the program does not link.
const char* DOES_NOT_LINK = "#version 330 core\n"
                            "out vec4 color;\n"
                            "float brightness();\n"
                            "void main() { color = vec4(vec3(brightness()), 1.0); }\n";

// Where the probe demo keeps its main and post fragment stages.
const char* FRAGMENT = "assets/shaders/fragment.glsl";
const char* POST_FRAGMENT = "assets/shaders/fragment_post.glsl";

// The text lines of a GL log, as the log is to show them.
std::vector<std::string> textLines(const std::string& log) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> prefixed(const std::string& prefix,
                                  const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        result.push_back(prefix + line);
    }
    return result;
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// What this machine's GL says of the main pass with this fragment stage, asked in a context
// like the player's: the compile log of the fragment stage, or the link log when it compiles.
struct GlReport {
    bool compiled = false;
    bool linked = false;
    std::vector<std::string> lines;
};

GlReport mainPassReport(const std::string& fragment) {
    GlReport report;
    GlContext context;
    if (!context.open(16, 16, 4, 3)) {
        return report;
    }
    std::string log;
    GLuint vertexStage =
        Kalvex::compileShaderStage(GL_VERTEX_SHADER, mainVertexShader().c_str(), nullptr);
    GLuint fragmentStage = Kalvex::compileShaderStage(GL_FRAGMENT_SHADER, fragment.c_str(), &log);
    report.compiled = fragmentStage != 0;
    if (report.compiled) {
        GLuint program = glCreateProgram();
        glAttachShader(program, vertexStage);
        glAttachShader(program, fragmentStage);
        report.linked = Kalvex::linkShaderProgram(program, &log);
        glDeleteProgram(program);
        glDeleteShader(fragmentStage);
    }
    glDeleteShader(vertexStage);
    report.lines = textLines(log);
    context.close();
    return report;
}

// Asked once, when a row first needs them: never while the tests are only being listed.
const GlReport& threeErrors() {
    static const GlReport report = mainPassReport(THREE_ERRORS);
    return report;
}

const GlReport& doesNotLink() {
    static const GlReport report = mainPassReport(DOES_NOT_LINK);
    return report;
}

// A picture in which the main pass has drawn the probes for a while.
Picture playing(PlayerProcess& player) {
    return player.waitForPicture(
        [](const Picture& picture) { return readMain(picture, TIME) > 0.2; }, START_MS);
}

void expectTheTextureShows(const Picture& picture) {
    EXPECT_NEAR(readMain(picture, TEXTURE_RED), TEXTURE_COLOUR[0] / 255.0, 1.0 / 255);
    EXPECT_NEAR(readMain(picture, TEXTURE_GREEN), TEXTURE_COLOUR[1] / 255.0, 1.0 / 255);
    EXPECT_NEAR(readMain(picture, TEXTURE_BLUE), TEXTURE_COLOUR[2] / 255.0, 1.0 / 255);
}

void playsWithoutAnIcon(PlayerProcess& player, const TempDir&) {
    expectTheTextureShows(playing(player));
    // The icon would have been set before the first frame.
    int width = 0;
    int height = 0;
    EXPECT_FALSE(player.reader().iconSize(player.window(), width, height));
}

// The demo's textures: a large image named "huge" first, then the probe's own picture.
void hugeTextureFirst(const TempDir& dir, std::uint32_t width, std::uint32_t height) {
    dir.write("huge.png", blackPngFile(width, height));
    std::string configuration = dir.read("configuration.json");
    const std::string assets = R"("assets": [)";
    configuration.insert(configuration.find(assets) + assets.size(),
                         R"({"type": "texture", "name": "huge", "file": "huge.png"}, )");
    dir.write("configuration.json", configuration);
}

// The demo's configuration with its first "from" replaced by "to".
void replaceInConfiguration(const TempDir& dir, const std::string& from, const std::string& to) {
    std::string configuration = dir.read("configuration.json");
    configuration.replace(configuration.find(from), from.size(), to);
    dir.write("configuration.json", configuration);
}

// "line L, column C" of the first "text" in the demo's configuration, as an editor counts.
std::string placeInConfiguration(const TempDir& dir, const std::string& text) {
    const std::string configuration = dir.read("configuration.json");
    const size_t offset = configuration.find(text);
    const size_t lineStart = configuration.rfind('\n', offset) + 1;
    const auto line = std::count(configuration.begin(), configuration.begin() + offset, '\n') + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

void bpmTooLarge(const TempDir& dir) {
    replaceInConfiguration(dir, R"("BPM": 120.0)", R"("BPM": 1e400)");
}

// A brace too many after the last list ends the document there: the sync group after it,
// whose RPB of 0 would be refused, is never read.
void braceTooMany(const TempDir& dir) {
    std::string configuration = dir.read("configuration.json");
    const size_t sync = configuration.find("  \"sync\"");
    configuration.erase(sync, configuration.find('\n', sync) + 1 - sync);
    configuration.replace(configuration.rfind('}'), 1,
                          "}},\n  \"sync\": {\"enabled\": false, \"RPB\": 0}\n}");
    dir.write("configuration.json", configuration);
}

// The overlay shows as many characters of a line as the window is wide: 150 of them.
void wideEnoughForTheLongLines(ProbeDemo& demo) {
    demo.width = 1200;
}

// The probe's own picture first, then another image of a bright colour.
void textureAfterThePicture(const TempDir& dir) {
    dir.write("other.png", pngFile(2, 2, 255, 255, 255));
    std::string configuration = dir.read("configuration.json");
    const std::string picture = R"({"type": "texture", "name": "picture", "file": "picture.png"})";
    configuration.insert(configuration.find(picture) + picture.size(),
                         R"(, {"type": "texture", "name": "other", "file": "other.png"})");
    dir.write("configuration.json", configuration);
}

// The probe demo's main fragment stage with "c" declared float instead of vec3; its probes
// read the float.
std::string cDeclaredFloat() {
    std::vector<Probe> probes = mainProbes();
    for (MainProbe probe : {C_X, C_Y, C_Z}) {
        probes[probe].expression = "c";
    }
    return mainFragmentShader("uniform float time;\nuniform vec3 position;\n"
                              "uniform vec3 viewDir;\nuniform vec3 user;\n"
                              "uniform float a;\nuniform vec2 b;\nuniform float c;\n"
                              "uniform float ramp;\nuniform float q;\n"
                              "uniform sampler2D picture;\n",
                              probes);
}

// The colour (grey) of the first probe cell, once the window shows it.
void expectCellColour(PlayerProcess& player, int grey) {
    Picture picture = player.waitForPicture([grey](const Picture& p) {
        return !p.empty() && p.near(PROBE_CELL / 2, PROBE_CELL / 2, grey, grey, grey);
    });
    ASSERT_FALSE(picture.empty());
    EXPECT_TRUE(picture.near(PROBE_CELL / 2, PROBE_CELL / 2, grey, grey, grey));
}

using ErrorCheck = std::function<void(const std::string&)>;

ErrorCheck exactly(const std::string& expected) {
    return [expected](const std::string& err) { EXPECT_EQ(err, expected); };
}

// One line: the song line with the audio layer's own reason, whose words begin as given.
ErrorCheck songLine(const std::string& file, const std::string& reasonBegins) {
    return [=](const std::string& err) {
        const std::string line = "mirelka: error initializing song: " + file + ": " + reasonBegins;
        EXPECT_EQ(err.rfind(line, 0), 0u) << err;
        // Ended by its one line feed.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    };
}

// One broken demo: the probe demo with these settings and files, and what the player must
// do with it.
struct BrokenDemo {
    const char* mistake = "";
    std::function<void(ProbeDemo&)> settings = nullptr;
    // Written over the demo's own files.
    std::function<void(const TempDir&)> files = nullptr;
    std::vector<std::string> environment = {};
    enum Run {
        STOPS_AT_START_UP, // before or right after the window opens
        PLAYS_UNTIL_ESC,   // edit mode: the window stays until Esc
        PLAYS_TO_ITS_END,  // release mode: quits when the music ends
    } run = PLAYS_UNTIL_ESC;
    int status = 0;
    // By default nothing, or, for PLAYS_UNTIL_ESC, the error lines of the expected log.
    ErrorCheck standardError = nullptr;
    // For PLAYS_UNTIL_ESC: the whole log, oldest line first; only its first lines when
    // logGoesOn.
    std::function<std::vector<std::string>()> log = nullptr;
    bool logGoesOn = false;
    // What the window shows, or does, once the log is there.
    std::function<void(PlayerProcess&, const TempDir&)> screen = nullptr;
};

void runBrokenDemo(const BrokenDemo& demoCase) {
    SCOPED_TRACE(demoCase.mistake);
    TempDir dir;
    ProbeDemo demo;
    demo.name = "broken";
    if (demoCase.settings) {
        demoCase.settings(demo);
    }
    demo.write(dir);
    if (demoCase.files) {
        demoCase.files(dir);
    }
    PlayerProcess player;
    ASSERT_TRUE(player.start({MIRELKA_BINARY}, dir.path(), demoCase.environment));
    int status = -1;
    std::string expectedError;
    if (demoCase.run == BrokenDemo::PLAYS_UNTIL_ESC) {
        ASSERT_NE(player.waitForWindow("probe - broken", START_MS), 0u) << player.errorOutput();
        const std::vector<std::string> expected = demoCase.log();
        expectedError = errorOutputOf(expected);
        std::vector<std::string> log = logOnScreen(player, demo.height, expected.size());
        if (demoCase.logGoesOn && log.size() > expected.size()) {
            log.resize(expected.size());
        }
        EXPECT_EQ(log, shown(expected));
        if (demoCase.screen) {
            demoCase.screen(player, dir);
        }
        EXPECT_TRUE(player.running());
        EXPECT_TRUE(player.key("Escape"));
        status = player.waitForExit();
    } else {
        status = player.waitForExit(START_MS);
    }
    EXPECT_EQ(status, demoCase.status);
    if (demoCase.standardError) {
        demoCase.standardError(player.errorOutput());
    } else {
        EXPECT_EQ(player.errorOutput(), expectedError);
    }
}

std::string sizeLine(const char* key) {
    return std::string("mirelka: configuration.json: screen.") + key +
           " must be an integer from 1 to 16384\n";
}

ErrorCheck configurationLine(const std::string& key, const std::string& expected) {
    return exactly("mirelka: configuration.json: " + key + " must be " + expected + "\n");
}

std::vector<std::string> buildsAndRuns() {
    return withStartUp(buildLines());
}

// The log of the probe demo whose configuration, changed by files, stops the JSON parser at
// the first "at": the start-up lines with the parser's words, then both passes' builds.
std::function<std::vector<std::string>()>
parserStopsAt(void (*files)(const TempDir&), const std::string& at, const std::string& words) {
    return [=] {
        TempDir dir;
        ProbeDemo demo;
        demo.write(dir);
        files(dir);
        return joined(withStartUp({"[ERROR] configuration.json: " + placeInConfiguration(dir, at) +
                                   ": " + words}),
                      buildLines());
    };
}

// The start-up lines, then the main pass's build with these error lines.
std::vector<std::string> mainPassFails(const GlReport& report) {
    return joined(withStartUp({"[INFO] compile started..."}), prefixed("[ERROR] ", report.lines));
}

const std::vector<BrokenDemo>& brokenDemos() {
    using Run = BrokenDemo::Run;
    static const std::vector<BrokenDemo> demos = {
        // Screen sizes the player cannot use: refused as the configuration is read, before
        // any window opens.
        {.mistake = "negative width",
         .settings = [](ProbeDemo& d) { d.width = -5; },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = exactly(sizeLine("width"))},
        {.mistake = "zero width",
         .settings = [](ProbeDemo& d) { d.width = 0; },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = exactly(sizeLine("width"))},
        {.mistake = "huge width",
         .settings = [](ProbeDemo& d) { d.width = 100000; },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = exactly(sizeLine("width"))},
        {.mistake = "height beyond 16384",
         .settings = [](ProbeDemo& d) { d.height = 16385; },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = exactly(sizeLine("height"))},
        // Rates that would hang the player or hold every track at row 0.
        {.mistake = "output rate of 1 Hz",
         .files =
             [](const TempDir& dir) {
                 replaceInConfiguration(dir, R"("frequency": 44100)", R"("frequency": 1)");
             },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = configurationLine("music.frequency", "an integer from 8000 to 384000")},
        {.mistake = "BPM of 0",
         .settings = [](ProbeDemo& d) { d.bpm = 0.0; },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = configurationLine("music.BPM", "a finite number above 0")},
        {.mistake = "RPB of 0",
         .settings = [](ProbeDemo& d) { d.rowsPerBeat = 0; },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = configurationLine("sync.RPB", "an integer from 1 to 2147483647")},

        // A file saved with a byte-order mark is read whole: the title and the texture are
        // the demo's own.
        {.mistake = "configuration with a byte-order mark",
         .files =
             [](const TempDir& dir) {
                 dir.write("configuration.json", "\xEF\xBB\xBF" + dir.read("configuration.json"));
             },
         .log = buildsAndRuns,
         .screen = [](PlayerProcess& player,
                      const TempDir&) { expectTheTextureShows(playing(player)); }},
        // What came before the parser stopped still applies (the title, the music), and
        // the log says where it stopped.
        {.mistake = "BPM the JSON reader cannot hold",
         .files = bpmTooLarge,
         .log = parserStopsAt(bpmTooLarge, "1e400", "'1e400' is not a number."),
         .screen = [](PlayerProcess& player, const TempDir&) { playing(player); }},
        // What came before the extra text still applies (the title, the texture); the log
        // says where the extra text begins.
        {.mistake = "configuration with a brace too many",
         .settings = wideEnoughForTheLongLines,
         .files = braceTooMany,
         .log = parserStopsAt(braceTooMany, "},\n  \"sync\"",
                              "Extra non-whitespace after JSON value."),
         .screen = [](PlayerProcess& player,
                      const TempDir&) { expectTheTextureShows(playing(player)); }},

        // Images too large to use: an icon is left out without a word, a texture with a line
        // that names it.
        {.mistake = "icon of 2100 by 2100",
         .files = [](const TempDir& dir) { dir.write("icon.png", blackPngFile(2100, 2100)); },
         .log = buildsAndRuns,
         .screen = playsWithoutAnIcon},
        {.mistake = "icon of 16 by 2000",
         .files = [](const TempDir& dir) { dir.write("icon.png", blackPngFile(16, 2000)); },
         .log = buildsAndRuns,
         .screen = playsWithoutAnIcon},
        {.mistake = "icon of 1024 by 1024 is still set",
         .files = [](const TempDir& dir) { dir.write("icon.png", blackPngFile(1024, 1024)); },
         .log = buildsAndRuns,
         .screen =
             [](PlayerProcess& player, const TempDir&) {
                 playing(player);
                 int width = 0;
                 int height = 0;
                 EXPECT_TRUE(player.reader().iconSize(player.window(), width, height));
                 EXPECT_EQ(width, 1024);
                 EXPECT_EQ(height, 1024);
             }},
        // The left-out image keeps its texture unit, with nothing on it; the image after it
        // keeps its own.
        {.mistake = "texture of 16384 by 16384 in a small file",
         .settings = wideEnoughForTheLongLines,
         .files = [](const TempDir& dir) { hugeTextureFirst(dir, 16384, 16384); },
         .log =
             [] {
                 return joined(withStartUp({"[ERROR] cannot use texture huge (huge.png): too "
                                            "large: 16384 by 16384 pixels, more than 67108864 "
                                            "pixels in all"}),
                               buildLines());
             },
         .screen = [](PlayerProcess& player,
                      const TempDir&) { expectTheTextureShows(playing(player)); }},
        {.mistake = "texture of 20000 by 500",
         .settings = wideEnoughForTheLongLines,
         .files = [](const TempDir& dir) { hugeTextureFirst(dir, 20000, 500); },
         .log =
             [] {
                 return joined(withStartUp({"[ERROR] cannot use texture huge (huge.png): too "
                                            "large: 20000 by 500 pixels, more than 16384 on a "
                                            "side"}),
                               buildLines());
             },
         .screen = [](PlayerProcess& player,
                      const TempDir&) { expectTheTextureShows(playing(player)); }},
        // Files that cannot be read are named. A pass without its sources has no program:
        // the main pass's image stays grey, the post pass draws black.
        {.mistake = "main fragment shader file missing",
         .files = [](const TempDir& dir) { std::filesystem::remove(dir.file(FRAGMENT)); },
         .log =
             [] {
                 return withStartUp({"[ERROR] cannot read shader file: " + std::string(FRAGMENT),
                                     "[ERROR] fragment shader source is empty",
                                     "[INFO] compile started...", "[INFO] compile done",
                                     "[INFO] FBO SUCCESS"});
             },
         .screen = [](PlayerProcess& player, const TempDir&) { expectCellColour(player, 115); }},
        // As when the demo is run from another folder than its own.
        {.mistake = "every shader file missing",
         .files =
             [](const TempDir& dir) { std::filesystem::remove_all(dir.file("assets/shaders")); },
         .log =
             [] {
                 return withStartUp(
                     {"[ERROR] cannot read shader file: assets/shaders/vertex.glsl",
                      "[ERROR] cannot read shader file: assets/shaders/fragment.glsl",
                      "[ERROR] vertex shader source is empty",
                      "[ERROR] cannot read shader file: assets/shaders/vertex_post.glsl",
                      "[ERROR] cannot read shader file: assets/shaders/fragment_post.glsl",
                      "[ERROR] vertex shader source is empty",
                      "[ERROR] Could not bind uniform position",
                      "[ERROR] Could not bind uniform mainImage", "[INFO] FBO SUCCESS"});
             },
         .screen = [](PlayerProcess& player, const TempDir&) { expectCellColour(player, 0); }},
        // R reads the sources again, and names the one it cannot read; the pass keeps its
        // program.
        {.mistake = "post fragment shader file missing on R",
         .settings =
             [](ProbeDemo& d) {
                 d.p = {{0, 2.5f, 0}};
             },
         .standardError =
             exactly("mirelka: cannot read shader file: " + std::string(POST_FRAGMENT) +
                     "\nmirelka: fragment shader source is empty\n"),
         .log = buildsAndRuns,
         .screen =
             [](PlayerProcess& player, const TempDir& dir) {
                 const double before = readMain(playing(player), TIME);
                 std::filesystem::remove(dir.file(POST_FRAGMENT));
                 ASSERT_TRUE(player.key("r"));
                 const std::vector<std::string> expected =
                     joined(buildsAndRuns(),
                            {"[INFO] compile started...", "[INFO] compile done",
                             "[ERROR] cannot read shader file: " + std::string(POST_FRAGMENT),
                             "[ERROR] fragment shader source is empty"});
                 EXPECT_EQ(logOnScreen(player, 480, expected.size()), shown(expected));
                 Picture after = player.waitForPicture(
                     [&](const Picture& p) { return readMain(p, TIME) > before + 0.2; }, START_MS);
                 EXPECT_GT(readMain(after, TIME), before + 0.2);
                 EXPECT_NEAR(readPost(after, 0), 2.5, 1e-5);
             }},
        // The variable gets nothing, the others their values.
        {.mistake = "uniform of the wrong type",
         .settings =
             [](ProbeDemo& d) {
                 wideEnoughForTheLongLines(d);
                 d.a = {{0, 3.0f, 0}};
                 d.cx = {{0, 5.0f, 0}};
             },
         .files = [](const TempDir& dir) { dir.write(FRAGMENT, cDeclaredFloat()); },
         .log =
             [] {
                 return withStartUp({"[INFO] compile started...", "[INFO] compile done",
                                     "[ERROR] uniform c is declared float but configured as "
                                     "float3 (vec3); it gets nothing",
                                     "[INFO] compile started...", "[INFO] compile done",
                                     "[INFO] FBO SUCCESS"});
             },
         .screen =
             [](PlayerProcess& player, const TempDir&) {
                 Picture picture = playing(player);
                 EXPECT_NEAR(readMain(picture, A), 3.0, 1e-5);
                 EXPECT_NEAR(readMain(picture, C_X), 0.0, 1e-5);
                 expectTheTextureShows(picture);
             }},
        // Its sampler reads black, not the image of the texture after it.
        {.mistake = "texture file missing",
         .files =
             [](const TempDir& dir) {
                 std::filesystem::remove(dir.file("picture.png"));
                 textureAfterThePicture(dir);
             },
         .log =
             [] {
                 return joined(withStartUp({"[ERROR] cannot use texture picture (picture.png): "
                                            "cannot be read"}),
                               buildLines());
             },
         .screen =
             [](PlayerProcess& player, const TempDir&) {
                 Picture picture = playing(player);
                 EXPECT_NEAR(readMain(picture, TEXTURE_RED), 0.0, 1e-5);
                 EXPECT_NEAR(readMain(picture, TEXTURE_GREEN), 0.0, 1e-5);
                 EXPECT_NEAR(readMain(picture, TEXTURE_BLUE), 0.0, 1e-5);
             }},

        // Release mode without playable music stops once the window is open, naming the
        // file and the audio layer's reason, so that a driver is not blamed on the file.
        {.mistake = "release mode, music file missing",
         .settings =
             [](ProbeDemo& d) {
                 d.release = true;
                 d.musicSeconds = 0;
             },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = songLine("music.wav", "cannot open: ")},
        {.mistake = "release mode, music file that is not music",
         .settings = [](ProbeDemo& d) { d.release = true; },
         .files = [](const TempDir& dir) { dir.write("music.wav", "not the samples\n"); },
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = songLine("music.wav", "cannot open: ")},
        {.mistake = "release mode, audio driver that cannot open",
         .settings = [](ProbeDemo& d) { d.release = true; },
         .environment = {"SDL_AUDIODRIVER=no-such-driver"},
         .run = Run::STOPS_AT_START_UP,
         .status = 1,
         .standardError = songLine("music.wav", "no audio output: ")},
        // Edit mode goes on with its log line; the clock stays at 0.
        {.mistake = "edit mode, music file missing",
         .settings = [](ProbeDemo& d) { d.musicSeconds = 0; },
         .log =
             [] {
                 return joined(
                     withStartUp({"[ERROR] error initializing song: music.wav", NO_SUCH_FILE}),
                     buildLines());
             },
         .screen =
             [](PlayerProcess& player, const TempDir&) {
                 Picture picture = player.waitForPicture(
                     [](const Picture& p) { return readMain(p, RESOLUTION_X) > 600.0; });
                 EXPECT_DOUBLE_EQ(readMain(picture, TIME), 0.0);
                 expectTheTextureShows(picture);
             }},

        // The song's line is followed by the reason, which is not always the file.
        {.mistake = "edit mode, audio driver that cannot open",
         .environment = {"SDL_AUDIODRIVER=no-such-driver"},
         .log =
             [] {
                 return joined(
                     withStartUp({"[ERROR] error initializing song: music.wav",
                                  "[ERROR] no audio output: Audio target 'no-such-driver' not "
                                  "available"}),
                     buildLines());
             },
         .screen = [](PlayerProcess& player,
                      const TempDir&) { EXPECT_DOUBLE_EQ(readMain(player.picture(), TIME), 0.0); }},

        // A compile log of several rows: each row a log line of its own, readable.
        {.mistake = "fragment stage with three errors",
         .files = [](const TempDir& dir) { dir.write(FRAGMENT, THREE_ERRORS); },
         .log = [] { return mainPassFails(threeErrors()); },
         .logGoesOn = true,
         .screen =
             [](PlayerProcess&, const TempDir&) {
                 EXPECT_GE(threeErrors().lines.size(), 3u) << "the GL gave fewer rows";
             }},
        // Release mode shows no log: its error lines go to standard error.
        {.mistake = "release mode, fragment stage with three errors",
         .settings =
             [](ProbeDemo& d) {
                 d.release = true;
                 d.musicSeconds = 1.5;
             },
         .files = [](const TempDir& dir) { dir.write(FRAGMENT, THREE_ERRORS); },
         .run = Run::PLAYS_TO_ITS_END,
         .standardError =
             [](const std::string& err) {
                 std::string expected;
                 for (const std::string& line : threeErrors().lines) {
                     expected += "mirelka: " + line + "\n";
                 }
                 EXPECT_EQ(err, expected);
             }},
    };
    return demos;
}

class BrokenDemoTable : public ::testing::TestWithParam<size_t> {};

TEST_P(BrokenDemoTable, GivesAClearMessageAndNeverACrashAHangOrABlankPass) {
    runBrokenDemo(brokenDemos()[GetParam()]);
}

std::string rowName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name;
    bool upper = true;
    for (char c : std::string(brokenDemos()[info.param].mistake)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(BrokenDemo, BrokenDemoTable,
                         ::testing::Range<size_t>(0, brokenDemos().size()), rowName);

// A build that fails replaces nothing: the program in use stays with its uniform
// locations, and without one yet the pass draws nothing. "compile done" follows only a
// program that has both stages and links.
TEST(BrokenDemo, ShaderThatDoesNotLinkKeepsTheLastGoodProgram) {
    ASSERT_TRUE(doesNotLink().compiled);
    ASSERT_FALSE(doesNotLink().linked);
    ASSERT_FALSE(threeErrors().compiled);
    const std::vector<std::string> postBuild = {"[INFO] compile started...", "[INFO] compile done",
                                                "[INFO] FBO SUCCESS"};
    // The main pass cleared and drew nothing: its clear colour, not white.
    auto drawsNothing = [](PlayerProcess& player, const TempDir&) {
        Picture picture = player.waitForPicture([](const Picture& p) {
            return !p.empty() && !p.near(PROBE_CELL / 2, PROBE_CELL / 2, 255, 255, 255);
        });
        ASSERT_FALSE(picture.empty());
        EXPECT_FALSE(picture.near(PROBE_CELL / 2, PROBE_CELL / 2, 255, 255, 255));
        EXPECT_TRUE(picture.near(PROBE_CELL / 2, PROBE_CELL / 2, 115, 115, 115));
    };
    const std::vector<BrokenDemo> demos = {
        {.mistake = "link failure at start-up",
         .files = [](const TempDir& dir) { dir.write(FRAGMENT, DOES_NOT_LINK); },
         .log = [=] { return joined(mainPassFails(doesNotLink()), postBuild); },
         .screen = drawsNothing},
        {.mistake = "fragment stage that never compiled at start-up",
         .files = [](const TempDir& dir) { dir.write(FRAGMENT, THREE_ERRORS); },
         .log = [=] { return joined(mainPassFails(threeErrors()), postBuild); },
         .screen = drawsNothing},
        {.mistake = "link failure on R",
         .standardError =
             [](const std::string& err) {
                 EXPECT_EQ(err, errorOutputOf(prefixed("[ERROR] ", doesNotLink().lines)));
             },
         .log = buildsAndRuns,
         .screen =
             [](PlayerProcess& player, const TempDir& dir) {
                 const double before = readMain(playing(player), TIME);
                 dir.write(FRAGMENT, DOES_NOT_LINK);
                 ASSERT_TRUE(player.key("r"));
                 const std::vector<std::string> expected =
                     joined(joined(buildsAndRuns(), {"[INFO] compile started..."}),
                            joined(prefixed("[ERROR] ", doesNotLink().lines),
                                   {"[INFO] compile started...", "[INFO] compile done"}));
                 EXPECT_EQ(logOnScreen(player, 480, expected.size()), shown(expected));
                 // The last good program still draws, with every input.
                 Picture after = player.waitForPicture(
                     [&](const Picture& p) { return readMain(p, TIME) > before + 0.2; }, START_MS);
                 EXPECT_GT(readMain(after, TIME), before + 0.2);
                 EXPECT_NEAR(readMain(after, RESOLUTION_X), 640.0, 1e-3);
                 expectTheTextureShows(after);
             }},
    };
    for (const BrokenDemo& demo : demos) {
        runBrokenDemo(demo);
    }
}

} // namespace
