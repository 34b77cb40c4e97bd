// The whole player, measured from outside.
// - Frame overhead: the player's frame rate with trivial shaders and the log hidden (the C
//   key) against a bare two-pass GL loop with the same shaders at the same size, in turns,
//   each on an X server of its own (Xvfb, where the swap does not wait for a display).
//   Goal: a ratio of at least 0.97.
// - Start-up: from the process's start to its first frame shown, and the resident memory
//   5 s after the start, for the bundled demo and for it with a 5-minute music file.
// The player's frames are counted by a preloaded wrapper of glfwSwapBuffers (FrameCounter.c).
//   xvfb-run -a build/bench/core/bench_core_player
#include "tests/support/GlContext.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDemo.h"
#include "tests/support/VirtualScreen.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Equal to the trivial demo's screen in main's configuration, so both sides draw the same number
// of pixels.
constexpr int WIDTH = 800;
constexpr int HEIGHT = 600;
// Twelve rounds of 1.5 s give each side 18 s of measured frames; the player also gets 200 ms of
// settling before each of its turns.
constexpr double TURN_SECONDS = 1.5;
constexpr int ROUNDS = 12;

// The same four sources are written into the trivial demo and compiled by BareLoop, so both sides
// run identical shader code.
const char* const MAIN_VERTEX = R"(#version 330 core
layout(location = 0) in vec3 corner;
void main() { gl_Position = vec4(corner, 1.0); }
)";
// Reads time and resolution, so the bare loop sets both uniforms on every frame.
const char* const MAIN_FRAGMENT = R"(#version 330 core
uniform float time;
uniform vec2 resolution;
out vec4 color;
void main() { color = vec4(gl_FragCoord.xy / resolution, fract(time), 1.0); }
)";
// Maps the strip's -1..1 corners to 0..1 texture coordinates.
const char* const POST_VERTEX = R"(#version 330 core
in vec2 position;
out vec2 uv;
void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }
)";
const char* const POST_FRAGMENT = R"(#version 330 core
uniform sampler2D mainImage;
in vec2 uv;
out vec4 color;
void main() { color = texture(mainImage, uv); }
)";

// Must match struct frame_counter in the preloaded wrapper field for field: both sides map the
// same 24 bytes of one file.
struct FrameCounter {
    std::uint64_t frames;
    std::uint64_t firstNs;
    std::uint64_t lastNs;
};

// The counter file that the preloaded wrapper in the player writes.
class SharedCounter {
public:
    // O_TRUNC and ftruncate leave a zeroed file, so a new counter reads 0 frames. Both callers
    // build it before the player starts, so the truncation cannot wipe counts the player has
    // already written. The mapping is read-only because only the wrapper writes. If open,
    // ftruncate or mmap fails, counter stays null and every read returns 0.
    explicit SharedCounter(const std::string& path) {
        int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (file >= 0 && ftruncate(file, sizeof(FrameCounter)) == 0) {
            void* shared = mmap(nullptr, sizeof(FrameCounter), PROT_READ, MAP_SHARED, file, 0);
            counter = shared != MAP_FAILED ? static_cast<const FrameCounter*>(shared) : nullptr;
        }
        // Closing the descriptor leaves the mapping valid.
        if (file >= 0) {
            close(file);
        }
    }
    ~SharedCounter() {
        if (counter != nullptr) {
            munmap(const_cast<FrameCounter*>(counter), sizeof(FrameCounter));
        }
    }
    // The acquire load pairs with the wrapper's release store of frames. Once a nonzero count is
    // seen, the firstNs written before that store is visible too.
    std::uint64_t frames() const {
        return counter != nullptr ? __atomic_load_n(&counter->frames, __ATOMIC_ACQUIRE) : 0;
    }
    // A plain read; it is meaningful only after frames() has returned a nonzero count.
    std::uint64_t firstNs() const { return counter != nullptr ? counter->firstNs : 0; }

private:
    const FrameCounter* counter = nullptr;
};

// The same clock and formula as the wrapper's now_ns, so a value from here can be subtracted from
// firstNs.
std::uint64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// Takes the vector by value because it sorts it. For an even count it returns the upper middle
// value: with 12 rates it returns index 6 of the sorted copy. Callers always pass ROUNDS values,
// so the vector is never empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The player on the trivial demo with the log hidden, stopped (SIGSTOP) while the bare loop
// has its turn, so that the two never share the processors and the machine's load changes
// little between two turns.
class PlayerTurns {
public:
    // The counter file is created and zeroed before the player is launched with the wrapper
    // preloaded and MIRELKA_FRAME_COUNTER naming that file. A result of 0 from waitForWindow
    // counts as a failure. After "c" hides the log, the one-second sleep lets the key take effect
    // before SIGSTOP freezes the player until its first turn.
    bool start(const TempDir& demo) {
        counterPath = demo.file("frames");
        counter = std::make_unique<SharedCounter>(counterPath);
        if (!player.start({MIRELKA_BINARY}, demo.path(),
                          {"LD_PRELOAD=" MIRELKA_FRAME_COUNTER_LIBRARY,
                           "MIRELKA_FRAME_COUNTER=" + counterPath}) ||
            player.waitForWindow("bench - trivial") == 0) {
            std::fprintf(stderr, "the player did not start: %s\n", player.errorOutput().c_str());
            return false;
        }
        player.key("c");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::kill(player.pid(), SIGSTOP);
        return true;
    }

    // Each turn resumes the player and skips 200 ms so that it is back at its full rate. It then
    // counts frames over the span against its own clock and stops the player again. For example,
    // 90 frames over 1.5 s give 60 frames/s.
    double frameRate(double seconds) {
        ::kill(player.pid(), SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::uint64_t before = counter->frames();
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        std::uint64_t after = counter->frames();
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        ::kill(player.pid(), SIGSTOP);
        return (after - before) / elapsed;
    }

    // SIGCONT comes first, because a stopped player cannot act on the Escape key.
    void stop() {
        ::kill(player.pid(), SIGCONT);
        player.key("Escape");
        player.waitForExit();
    }

private:
    PlayerProcess player;
    std::string counterPath;
    std::unique_ptr<SharedCounter> counter;
};

// Each shader is deleted as soon as it is attached. GL only flags it and keeps it alive while it
// is attached, so the later link still sees both stages.
unsigned buildProgram(const char* vertex, const char* fragment) {
    unsigned program = glCreateProgram();
    for (auto [type, source] :
         {std::pair{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
        unsigned shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}

// The same two passes with nothing around them: a quad into an offscreen target of the
// same kind, a strip to the window, swap, poll.
class BareLoop {
public:
    // DISPLAY is set before the context opens, so the window lands on the bare loop's own X server
    // rather than the player's.
    bool open(const std::string& display) {
        setenv("DISPLAY", display.c_str(), 1);
        // Shown, and swapped on the display's refresh, like the player's window.
        if (!context.open(WIDTH, HEIGHT, 4, 3)) {
            return false;
        }
        glfwShowWindow(context.window);
        glfwSwapInterval(1);
        mainProgram = buildProgram(MAIN_VERTEX, MAIN_FRAGMENT);
        postProgram = buildProgram(POST_VERTEX, POST_FRAGMENT);
        timeLocation = glGetUniformLocation(mainProgram, "time");
        resolutionLocation = glGetUniformLocation(mainProgram, "resolution");
        imageLocation = glGetUniformLocation(postProgram, "mainImage");
        positionLocation = glGetAttribLocation(postProgram, "position");

        // Two triangles from four corners through six indices. Attribute 0 matches layout(location
        // = 0) in MAIN_VERTEX, and the stride of 12 bytes is three floats.
        const float quad[] = {1, 1, 0, 1, -1, 0, -1, -1, 0, -1, 1, 0};
        const unsigned indices[] = {0, 1, 3, 1, 2, 3};
        glGenVertexArrays(1, &quadVao);
        glBindVertexArray(quadVao);
        unsigned buffers[2];
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glEnableVertexAttribArray(0);

        // The corners are in strip order (bottom-left, bottom-right, top-left, top-right).
        // POST_VERTEX gives position no layout, so its location comes from the linked program.
        const float strip[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenVertexArrays(1, &stripVao);
        glBindVertexArray(stripVao);
        glGenBuffers(1, &stripVbo);
        glBindBuffer(GL_ARRAY_BUFFER, stripVbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof strip, strip, GL_STATIC_DRAW);
        glVertexAttribPointer(positionLocation, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(positionLocation);
        glBindVertexArray(0);

        // A window-sized colour target with no initial data. Both filters are linear because the
        // default minifying filter needs mipmaps, and without them level 0 alone would leave the
        // texture incomplete.
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, WIDTH, HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        // A 16-bit depth attachment beside the colour texture.
        unsigned depth;
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, WIDTH, HEIGHT);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    // Each iteration draws the main pass into fbo and the post pass, which samples that texture,
    // to the window. The swap then waits on the interval set in open, and polling keeps the window
    // serviced. The loop checks the time only between frames, so the elapsed time can pass seconds
    // by up to one frame.
    double frameRate(double seconds) {
        auto start = Clock::now();
        long frames = 0;
        while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glClearColor(0.45f, 0.45f, 0.45f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glUseProgram(mainProgram);
            // time is seconds since this turn began, as a float.
            glUniform1f(timeLocation, std::chrono::duration<float>(Clock::now() - start).count());
            glUniform2f(resolutionLocation, WIDTH, HEIGHT);
            glBindVertexArray(quadVao);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glUseProgram(postProgram);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, colour);
            glUniform1i(imageLocation, 0);
            glBindVertexArray(stripVao);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glfwSwapBuffers(context.window);
            glfwPollEvents();
            ++frames;
        }
        // Divides by the real elapsed time, not by seconds: for example, 91 frames in 1.512 s give
        // about 60.2 frames/s.
        return frames / std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    GlContext context;
    unsigned mainProgram = 0;
    unsigned postProgram = 0;
    int timeLocation = -1;
    int resolutionLocation = -1;
    int imageLocation = -1;
    int positionLocation = -1;
    unsigned quadVao = 0;
    unsigned stripVao = 0;
    unsigned stripVbo = 0;
    unsigned colour = 0;
    unsigned fbo = 0;
};

// Process start to first frame shown, and the resident memory 5 s after the start.
void startUp(const char* what, const std::vector<std::string>& arguments,
             const std::string& folder) {
    // scratch holds the counter file and is removed when this function returns. The counter is
    // created before the player starts, so it begins at zero.
    TempDir scratch;
    const std::string counterPath = scratch.file("frames");
    SharedCounter counter(counterPath);
    PlayerProcess player;
    if (!player.start(arguments, folder,
                      {"LD_PRELOAD=" MIRELKA_FRAME_COUNTER_LIBRARY,
                       "MIRELKA_FRAME_COUNTER=" + counterPath})) {
        std::printf("%s: the player did not start\n", what);
        return;
    }
    // The harness starts the player's X server first; the player starts at its fork.
    std::uint64_t started = monotonicNs();
    // One 5 s deadline bounds the wait for the first frame and also sets when memory is sampled.
    // If no frame is counted by then, the time is printed as -1.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (counter.frames() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // firstNs is written before frames is raised, so it is set here. For example, a first swap 350
    // ms after started prints 350.0.
    double firstFrameMs = counter.frames() > 0 ? (counter.firstNs() - started) / 1e6 : -1.0;
    // Returns at once if the wait for the first frame already used the whole 5 s.
    std::this_thread::sleep_until(deadline);
    // VmRSS is reported in kB, so dividing by 1024 below gives MiB.
    long resident = statusKilobytes(player.pid(), "VmRSS:");
    std::printf("%-36s first frame after %7.1f ms, resident after 5 s %7.1f MiB\n", what,
                firstFrameMs, resident / 1024.0);
    // The measurement is over, so the player is killed rather than sent Escape.
    player.kill();
}

} // namespace

// The bare loop opens its window before the player starts. The rounds then alternate, bare first,
// and the player is stopped before the results are printed and the two start-up runs follow.
int main() {
    TempDir trivial;
    // The screen matches WIDTH and HEIGHT, and the group and name match the title "bench -
    // trivial" that PlayerTurns waits for.
    trivial.write("configuration.json",
                  R"({"demo": {"group": "bench", "name": "trivial"},
                      "screen": {"width": 800, "height": 600},
                      "music": {"file": "music.wav", "frequency": 44100},
                      "shaders": {"vertex": "main.vert", "fragment": "main.frag",
                                  "vertexPost": "post.vert", "fragmentPost": "post.frag"}})");
    trivial.write("main.vert", MAIN_VERTEX);
    trivial.write("main.frag", MAIN_FRAGMENT);
    trivial.write("post.vert", POST_VERTEX);
    trivial.write("post.frag", POST_FRAGMENT);
    // Sixty seconds of music, more than the player runs during its turns (about 12 × 1.7 s plus
    // start-up).
    trivial.write("music.wav", testdemo::wavFile(60.0));

    VirtualScreen bareScreen;
    BareLoop bare;
    if (!bareScreen.start() || !bare.open(bareScreen.display())) {
        std::fprintf(stderr, "the bare loop cannot open its window\n");
        return 1;
    }
    PlayerTurns player;
    if (!player.start(trivial)) {
        return 1;
    }
    std::vector<double> playerRates;
    std::vector<double> bareRates;
    for (int round = 0; round < ROUNDS; ++round) {
        bareRates.push_back(bare.frameRate(TURN_SECONDS));
        playerRates.push_back(player.frameRate(TURN_SECONDS));
    }
    player.stop();
    // The lowest and highest rate of each side are printed beside the medians to show how much the
    // turns spread.
    auto [playerLow, playerHigh] = std::minmax_element(playerRates.begin(), playerRates.end());
    auto [bareLow, bareHigh] = std::minmax_element(bareRates.begin(), bareRates.end());
    std::printf("frame overhead (%dx%d, trivial shaders, log hidden), medians of %d turns of "
                "%.1f s:\n  player %.1f frames/s (%.1f to %.1f), bare loop %.1f frames/s (%.1f to "
                "%.1f), ratio %.3f (goal >= 0.97)\n",
                WIDTH, HEIGHT, ROUNDS, TURN_SECONDS, median(playerRates), *playerLow, *playerHigh,
                median(bareRates), *bareLow, *bareHigh, median(playerRates) / median(bareRates));

    // The bundled demo runs with its own configuration from the source folder.
    startUp("bundled demo", {MIRELKA_BINARY, "configuration.json"}, MIRELKA_SOURCE_DIR);

    // The bundled demo with a music file of five minutes.
    TempDir longMusic;
    longMusic.write("music.wav", testdemo::wavFile(300.0));
    // A copy of the bundled configuration is made with the path of the five-minute WAV in place of
    // the MP3. If the tune path is absent, find returns npos and replace throws std::out_of_range.
    std::ifstream bundled(std::string(MIRELKA_SOURCE_DIR) + "/configuration.json");
    std::stringstream text;
    text << bundled.rdbuf();
    std::string configuration = text.str();
    const std::string tune = "assets/music/tune.mp3";
    configuration.replace(configuration.find(tune), tune.size(), longMusic.file("music.wav"));
    longMusic.write("configuration.json", configuration);
    // Only the configuration moves: the working folder stays the source folder, so every other
    // asset resolves as in the bundled run.
    startUp("bundled demo, 5-minute music", {MIRELKA_BINARY, longMusic.file("configuration.json")},
            MIRELKA_SOURCE_DIR);
    return 0;
}
