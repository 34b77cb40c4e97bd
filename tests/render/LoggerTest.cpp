/*
 * Checks Logger's on-screen log by its pixels, its GL objects, its standard-error output and its
 * memory. Each test initializes a Logger with a line limit, an x and y position and an on/off
 * flag, then writes messages. Where the picture matters it clears to a known colour, renders, and
 * compares the read-back frame with the lines painted by TextPicture. The GlTest fixture supplies
 * the context that initialize, write, render and cleanUp all need, so every logger is cleaned up
 * while that context is still alive.
 */
#include "render/Logger.h"
#include "render/text/TextRenderer.h"
#include "tests/render/TextPicture.h"
#include "tests/support/GlContext.h"

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Set when AddressSanitizer is compiled in, whose leak checker leaksFound calls. GCC shows this
// through __SANITIZE_ADDRESS__ and Clang through __has_feature.
#define MIRELKA_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRELKA_HAS_LSAN 1
#endif
#endif
#if MIRELKA_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace Kalvex;

namespace {

class LoggerTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // If the base SetUp could not make a context, no GL call is made.
        if (HasFatalFailure()) {
            return;
        }
        // The viewport covers the whole frame that readBack compares.
        glViewport(0, 0, WIDTH, HEIGHT);
    }

    void clear() {
        // 0.2, 0.4 and 0.6 scale to 51, 102 and 153, the colour of background().
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    static TextPicture background() { return TextPicture(WIDTH, HEIGHT, 51, 102, 153); }

    // The kept lines, newest first, as the log painted them: line k at y - 15 (k + 1), the
    // older lines over the newer ones.
    static TextPicture expectedLog(const std::vector<std::string>& newestFirst, int x, int y) {
        // With y = 200, the newest line is painted at 185 and the next at 170.
        TextPicture picture = background();
        for (size_t k = 0; k < newestFirst.size(); k++) {
            picture.paint(newestFirst[k], x, y - 15 * static_cast<int>(k + 1));
        }
        return picture;
    }

    static std::vector<std::string> texts(const Logger& logger) {
        std::vector<std::string> result;
        for (LogText* line : logger.getLines()) {
            // A null line shows as "(null)" and a null text as "", so a comparison reports the
            // difference instead of dereferencing null.
            result.push_back(line == nullptr ? "(null)" : line->text == nullptr ? "" : line->text);
        }
        return result;
    }
};

GLuint boundName(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return static_cast<GLuint>(value);
}

// Every GL object name of the context that is alive, by kind; the tests' context holds no
// objects but the log's.
struct LiveNames {
    std::vector<GLuint> programs, textures, vertexArrays, buffers;

    static LiveNames scan() {
        LiveNames live;
        // Only names 1 to 1024 are probed, so an object with a higher name would go unseen.
        for (GLuint name = 1; name <= 1024; name++) {
            if (glIsProgram(name)) {
                live.programs.push_back(name);
            }
            if (glIsTexture(name)) {
                live.textures.push_back(name);
            }
            if (glIsVertexArray(name)) {
                live.vertexArrays.push_back(name);
            }
            if (glIsBuffer(name)) {
                live.buffers.push_back(name);
            }
        }
        return live;
    }
    bool empty() const {
        return programs.empty() && textures.empty() && vertexArrays.empty() && buffers.empty();
    }
};

// Whether LeakSanitizer finds memory that nothing points to any more; always false in a
// build without it.
bool leaksFound() {
#if MIRELKA_HAS_LSAN
    // Returns nonzero when leaks are found. Unlike the check at exit, it can be run again for each
    // case.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

} // namespace

// No fixture and no initialize here. The log starts disabled, drops what is written, and render
// and cleanUp do nothing that needs a context; toggleEnable flips the flag both ways.
TEST(LoggerWithoutGlTest, NewLogIsDisabledAndEmpty) {
    Logger logger;
    EXPECT_FALSE(logger.isEnabled());
    logger.write(Logger::INFO, "dropped");
    logger.render();
    logger.cleanUp();
    EXPECT_TRUE(logger.getLines().empty());
    logger.toggleEnable();
    EXPECT_TRUE(logger.isEnabled());
    logger.toggleEnable();
    EXPECT_FALSE(logger.isEnabled());
}

TEST_F(LoggerTest, LinesStack15PixelsApartNewestLowest) {
    Logger logger;
    logger.initialize(25, 6.0f, 200.0f, true);
    logger.write(Logger::INFO, "first line");
    logger.write(Logger::ERROR, "second: 50% (of 8)");
    // A message that starts with NUL, at a level with no prefix, becomes an empty line. It still
    // takes a slot, which is the "" in the expected picture.
    logger.write(static_cast<Logger::LOG_LEVEL>(2), std::string("\0skipped", 8));
    logger.write(Logger::INFO, "Newest, with descenders: gjpqy");
    clear();
    logger.render();
    EXPECT_TRUE(samePicture(expectedLog({"[INFO] Newest, with descenders: gjpqy", "",
                                         "[ERROR] second: 50% (of 8)", "[INFO] first line"},
                                        6, 200),
                            TextPicture::readBack(WIDTH, HEIGHT)));
    logger.cleanUp();
}

TEST_F(LoggerTest, StartUpPlacementPutsTheNewestLine15PixelsAboveTheBottom) {
    Logger logger;
    logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
    logger.write(Logger::INFO, "mirelka version 1.5");
    logger.write(Logger::INFO, "opengl vendor:   Somebody");
    clear();
    logger.render();
    TextPicture actual = TextPicture::readBack(WIDTH, HEIGHT);
    EXPECT_TRUE(samePicture(
        expectedLog({"[INFO] opengl vendor:   Somebody", "[INFO] mirelka version 1.5"}, 0, HEIGHT),
        actual));
    // The newest line's first stroke row: its '[' starts 3 rows into the cell.
    size_t topOfBracket = (static_cast<size_t>(HEIGHT - 15 + 3) * WIDTH + 1) * 3;
    EXPECT_EQ(actual.rgb[topOfBracket], 255);
    logger.cleanUp();
}

TEST_F(LoggerTest, TwentySixthMessageEvictsTheFirst) {
    Logger logger;
    logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
    std::vector<std::string> expected;
    GLuint firstVao = 0;
    GLuint firstVbo = 0;
    // The limit is 25, so the 26th write evicts the oldest line. getLines() is newest first, so
    // after the first write, entry 0 is message 1.
    for (int i = 1; i <= 26; i++) {
        logger.write(Logger::INFO, "message " + std::to_string(i));
        expected.insert(expected.begin(), "[INFO] message " + std::to_string(i));
        if (i == 1) {
            firstVao = logger.getLines()[0]->vao;
            firstVbo = logger.getLines()[0]->vbo;
            ASSERT_TRUE(glIsVertexArray(firstVao));
            ASSERT_TRUE(glIsBuffer(firstVbo));
        }
    }
    // Drops "[INFO] message 1", which sits at the end of the newest-first list.
    expected.pop_back();
    EXPECT_EQ(texts(logger), expected);
    // The evicted line's record went with its GL names.
    EXPECT_FALSE(glIsVertexArray(firstVao));
    EXPECT_FALSE(glIsBuffer(firstVbo));
    clear();
    logger.render();
    EXPECT_TRUE(
        samePicture(expectedLog(expected, 0, HEIGHT), TextPicture::readBack(WIDTH, HEIGHT)));

    // An empty message is dropped and evicts nothing.
    logger.write(Logger::ERROR, "");
    EXPECT_EQ(texts(logger), expected);
    logger.cleanUp();
}

TEST_F(LoggerTest, LevelsGivePrefixesAndTextEndsAtNul) {
    struct Case {
        int level;
        std::string message;
        const char* line;
    } cases[] = {
        {0, "started", "[INFO] started"},
        {1, "failed", "[ERROR] failed"},
        {2, "plain", "plain"},
        {-1, "plain too", "plain too"},
        {0, std::string("before\0after", 12), "[INFO] before"},
        {1, std::string("\0after", 6), "[ERROR] "},
        {2, std::string("\0after", 6), ""},
    };
    for (const Case& c : cases) {
        Logger logger;
        logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
        logger.write(static_cast<Logger::LOG_LEVEL>(c.level), c.message);
        EXPECT_EQ(texts(logger), std::vector<std::string>{c.line}) << c.level << " " << c.line;
        logger.cleanUp();
    }
}

// A GL compile log holds one error a row: each row must stay readable as a line of its own.
TEST_F(LoggerTest, EveryTextLineOfAMessageIsALineOfItsOwn) {
    Logger logger;
    logger.initialize(25, 2.0f, 180.0f, true);
    logger.write(Logger::INFO, "compile started...");
    // Three rows, each ending in a line feed; the last line feed adds no empty line.
    logger.write(Logger::ERROR, "0:3(7): error: `lookup' undeclared\n"
                                "0:4(2): error: syntax error, unexpected '}'\n"
                                "0:9(1): error: no function with name 'f'\n");
    logger.write(Logger::INFO, "after");
    const std::vector<std::string> expected = {
        "[INFO] after", "[ERROR] 0:9(1): error: no function with name 'f'",
        "[ERROR] 0:4(2): error: syntax error, unexpected '}'",
        "[ERROR] 0:3(7): error: `lookup' undeclared", "[INFO] compile started..."};
    EXPECT_EQ(texts(logger), expected);
    clear();
    logger.render();
    EXPECT_TRUE(samePicture(expectedLog(expected, 2, 180), TextPicture::readBack(WIDTH, HEIGHT)));
    logger.cleanUp();
}

TEST_F(LoggerTest, TextLinesOfAMessage) {
    struct Case {
        int level;
        std::string message;
        std::vector<std::string> newestFirst;
    } cases[] = {
        {0, "two\nrows", {"[INFO] rows", "[INFO] two"}},
        {1, "ends in a line feed\n", {"[ERROR] ends in a line feed"}},
        {1, "\n", {"[ERROR] "}},
        {2, "a\n\nb", {"b", "", "a"}},
        {0, "a\n\n", {"[INFO] ", "[INFO] a"}},
        {0, std::string("a\nb\0c\nd", 7), {"[INFO] b", "[INFO] a"}},
    };
    for (const Case& c : cases) {
        Logger logger;
        logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
        logger.write(static_cast<Logger::LOG_LEVEL>(c.level), c.message);
        EXPECT_EQ(texts(logger), c.newestFirst) << c.message;
        logger.cleanUp();
    }
}

// The lines of one message count one by one: the newest lines stay.
TEST_F(LoggerTest, LongMessageKeepsItsLastLines) {
    Logger logger;
    logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
    std::string message;
    std::vector<std::string> expected;
    // 30 rows against a limit of 25: rows 6 to 30 stay, newest first.
    for (int i = 1; i <= 30; i++) {
        message += "row " + std::to_string(i) + "\n";
        if (i > 5) {
            expected.insert(expected.begin(), "[ERROR] row " + std::to_string(i));
        }
    }
    logger.write(Logger::ERROR, message);
    EXPECT_EQ(texts(logger), expected);
    logger.cleanUp();
}

// The log keeps only its newest lines and release mode shows none: every error line also
// goes to standard error, whether the log is shown or not.
TEST_F(LoggerTest, WritesEveryErrorLineToStandardError) {
    for (bool enabled : {false, true}) {
        Logger logger;
        logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), enabled);
        testing::internal::CaptureStderr();
        logger.write(Logger::INFO, "compile started...");
        // Only ERROR messages reach standard error, each row on its own line with the "mirelka: "
        // prefix. The empty error writes nothing there.
        logger.write(Logger::ERROR, "first\nsecond\n");
        logger.write(Logger::ERROR, "");
        logger.write(static_cast<Logger::LOG_LEVEL>(2), "no level");
        logger.write(Logger::ERROR, "third");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "mirelka: first\nmirelka: second\nmirelka: third\n")
            << enabled;
        // When enabled, the 5 kept lines are compile started, first, second, no level and third;
        // when disabled, none are kept.
        EXPECT_EQ(logger.getLines().size(), enabled ? 5u : 0u) << enabled;
        logger.cleanUp();
    }
}

TEST_F(LoggerTest, SwitchedOffLogDropsMessagesAndShowsItsLinesAgainWhenOn) {
    Logger logger;
    logger.initialize(25, 4.0f, 120.0f, true);
    logger.write(Logger::INFO, "kept");
    logger.toggleEnable();
    EXPECT_FALSE(logger.isEnabled());
    // Written while switched off, so it is dropped for good; "kept" stays and shows again once the
    // log is switched back on.
    logger.write(Logger::INFO, "lost");
    clear();
    logger.render();
    EXPECT_TRUE(samePicture(background(), TextPicture::readBack(WIDTH, HEIGHT)));

    logger.toggleEnable();
    clear();
    logger.render();
    EXPECT_TRUE(
        samePicture(expectedLog({"[INFO] kept"}, 4, 120), TextPicture::readBack(WIDTH, HEIGHT)));
    logger.cleanUp();
}

TEST_F(LoggerTest, ReleaseModeShowsNothing) {
    Logger release;
    release.initialize(25, 0.0f, static_cast<float>(HEIGHT), false);
    release.write(Logger::ERROR, "never shown");
    EXPECT_TRUE(release.getLines().empty());
    clear();
    release.render();
    EXPECT_TRUE(samePicture(background(), TextPicture::readBack(WIDTH, HEIGHT)));
    release.cleanUp();
}

// Release mode alone: the renderer is set up all the same, so a log switched on later shows
// its lines.
TEST_F(LoggerTest, LogStartedDisabledDrawsOnceSwitchedOn) {
    Logger logger;
    logger.initialize(25, 3.0f, 150.0f, false);
    logger.toggleEnable();
    logger.write(Logger::INFO, "switched on later");
    clear();
    logger.render();
    EXPECT_TRUE(samePicture(expectedLog({"[INFO] switched on later"}, 3, 150),
                            TextPicture::readBack(WIDTH, HEIGHT)));
    logger.cleanUp();
}

TEST_F(LoggerTest, CleanUpDeletesTheLinesProgramAndAtlas) {
    Logger logger;
    logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
    logger.write(Logger::INFO, "one");
    logger.write(Logger::INFO, "two");
    std::vector<GLuint> buffers;
    for (LogText* line : logger.getLines()) {
        buffers.push_back(line->vao);
        buffers.push_back(line->vbo);
    }
    logger.render();
    // render leaves its program and its atlas bound, which is how the test finds their names.
    GLuint program = boundName(GL_CURRENT_PROGRAM);
    GLuint atlas = boundName(GL_TEXTURE_BINDING_2D);
    ASSERT_TRUE(glIsProgram(program));
    ASSERT_TRUE(glIsTexture(atlas));

    logger.cleanUp();
    // A deleted program that is still current stays alive, and glIsProgram keeps returning true
    // for it, so it is unbound before the checks.
    glUseProgram(0);
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsTexture(atlas));
    for (size_t i = 0; i < buffers.size(); i += 2) {
        EXPECT_FALSE(glIsVertexArray(buffers[i]));
        EXPECT_FALSE(glIsBuffer(buffers[i + 1]));
    }
    EXPECT_TRUE(logger.getLines().empty());
}

// A run that ends with the log hidden, or in release mode, still set up the renderer and may
// hold lines: the clean-up leaves neither GL objects nor memory behind.
TEST_F(LoggerTest, CleanUpReleasesEverythingWhetherTheLogIsShownOrHidden) {
    struct Case {
        const char* name;
        bool enabledAtStart;
        bool hideBeforeCleanUp;
    } cases[] = {
        {"switched off after its lines were drawn", true, true},
        {"release mode", false, false},
    };
    for (const Case& c : cases) {
        {
            Logger logger;
            logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), c.enabledAtStart);
            for (const char* text : {"one", "two", "three"}) {
                logger.write(Logger::INFO, text);
            }
            logger.render();
            if (c.hideBeforeCleanUp) {
                logger.toggleEnable();
            }
            // Unbound so that the scan after cleanUp does not count a deleted program that is kept
            // alive by being current.
            glUseProgram(0);
            glBindTexture(GL_TEXTURE_2D, 0);
            EXPECT_FALSE(LiveNames::scan().empty()) << c.name;

            logger.cleanUp();
            LiveNames left = LiveNames::scan();
            EXPECT_TRUE(left.programs.empty()) << c.name;
            EXPECT_TRUE(left.textures.empty()) << c.name;
            EXPECT_TRUE(left.vertexArrays.empty()) << c.name;
            EXPECT_TRUE(left.buffers.empty()) << c.name;
            EXPECT_TRUE(logger.getLines().empty()) << c.name;
        }
        EXPECT_FALSE(leaksFound()) << c.name;
    }
}

TEST_F(LoggerTest, WriteAndRenderLeaveTheirBindings) {
    Logger logger;
    logger.initialize(25, 0.0f, static_cast<float>(HEIGHT), true);
    logger.write(Logger::INFO, "older");
    logger.write(Logger::INFO, "newer");
    // write leaves no vertex array bound, but it leaves the array buffer on the newest line's vbo.
    EXPECT_EQ(boundName(GL_VERTEX_ARRAY_BINDING), 0u);
    EXPECT_EQ(boundName(GL_ARRAY_BUFFER_BINDING), logger.getLines()[0]->vbo);

    // Texture unit 3 is selected first, to show that render switches to unit 0.
    glActiveTexture(GL_TEXTURE3);
    logger.render();
    EXPECT_NE(boundName(GL_CURRENT_PROGRAM), 0u);
    EXPECT_EQ(boundName(GL_ACTIVE_TEXTURE), static_cast<GLuint>(GL_TEXTURE0));
    EXPECT_NE(boundName(GL_TEXTURE_BINDING_2D), 0u);
    // Lines are drawn oldest first, so the older line's vertex array, entry 1, stays bound.
    EXPECT_EQ(boundName(GL_VERTEX_ARRAY_BINDING), logger.getLines()[1]->vao);
    logger.cleanUp();
}

TEST_F(LoggerTest, NoLineIsKeptWhenMaxLinesIsBelowOne) {
    // Both zero and a negative limit keep no lines and draw nothing.
    for (int maxLines : {0, -3}) {
        Logger logger;
        logger.initialize(maxLines, 0.0f, static_cast<float>(HEIGHT), true);
        logger.write(Logger::INFO, "nowhere to go");
        EXPECT_TRUE(logger.getLines().empty()) << maxLines;
        clear();
        logger.render();
        EXPECT_TRUE(samePicture(background(), TextPicture::readBack(WIDTH, HEIGHT)));
        logger.cleanUp();
    }
}

TEST_F(LoggerTest, LinesKeepTheirDistanceFromTheTopWhenTheViewportChanges) {
    Logger logger;
    // y is 100 in a 240-row viewport.
    logger.initialize(25, 0.0f, 100.0f, true);
    logger.write(Logger::INFO, "top anchored");
    // A viewport taller than the configured height: the line stays 85 rows from its top.
    glViewport(0, 0, WIDTH, HEIGHT);
    clear();
    logger.render();
    EXPECT_TRUE(samePicture(expectedLog({"[INFO] top anchored"}, 0, 100),
                            TextPicture::readBack(WIDTH, HEIGHT)));
    logger.cleanUp();
}
