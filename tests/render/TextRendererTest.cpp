/*
 * Runs the GL text renderer in a real context. The tests check the atlas texture's contents and
 * sampling, the program's attribute and output bindings, the mvp uniform, each record's vertex
 * array, and layout being redone only when text changes. Pixels are checked by clearing to a known
 * colour, drawing LogText records, reading the back buffer and comparing it with a TextPicture
 * painted on the CPU. Records made through make are released in TearDown before the renderer is
 * torn down. Calls go create and assign, prepareTextDraw, then drawLogText.
 */
#include "render/text/TextRenderer.h"
#include "tests/render/TextPicture.h"
#include "tests/support/GlContext.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Kalvex;

namespace {

class TextRendererTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // When GlTest::SetUp could not provide a context, no GL call may follow.
        if (HasFatalFailure()) {
            return;
        }
        glViewport(0, 0, WIDTH, HEIGHT);
        setUpTextRenderer();
    }
    void TearDown() override {
        // With no window there is no GL in which to release records or the renderer.
        if (context.window == nullptr) {
            return;
        }
        // Records are released while the renderer is still set up, and only then the renderer
        // itself.
        for (LogText* record : records) {
            releaseLogText(record);
        }
        tearDownTextRenderer();
    }

    LogText* make(const char* text) {
        LogText* record = createLogText();
        // EXPECT rather than ASSERT because the helper returns a value. A null record still goes
        // on to assignLogText, which ignores null.
        EXPECT_NE(record, nullptr);
        assignLogText(record, text);
        records.push_back(record);
        return record;
    }

    void clear() {
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // 51, 102 and 153 are 0.2, 0.4 and 0.6 of 255, the clear colour above, so the two must change
    // together.
    static TextPicture background() { return TextPicture(WIDTH, HEIGHT, 51, 102, 153); }

    std::vector<LogText*> records;
};

GLint boundInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

} // namespace

// prepareTextDraw leaves the atlas bound, so its size and sampling state can be read back. Nearest
// filtering and edge clamping keep each texel on exactly one pixel, and the uploaded bytes must
// equal a fresh decode.
TEST_F(TextRendererTest, AtlasTextureHoldsTheDecodedFont) {
    prepareTextDraw();
    GLuint texture = static_cast<GLuint>(boundInteger(GL_TEXTURE_BINDING_2D));
    ASSERT_NE(texture, 0u);
    GLint width = 0, height = 0, minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    EXPECT_EQ(width, 806);
    EXPECT_EQ(height, 19);
    EXPECT_EQ(minFilter, GL_NEAREST);
    EXPECT_EQ(magFilter, GL_NEAREST);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);

    std::vector<std::uint8_t> uploaded(806 * 19 * 4);
    // Rows are read with no padding, so the bytes line up with the decoded buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, uploaded.data());
    FontGlyph glyphs[FONT_GLYPH_COUNT];
    FontGlyph glyphsByCode[FONT_CODE_COUNT];
    int decodedWidth = 0, decodedHeight = 0;
    std::uint8_t* decoded = decodeFontAtlas(glyphs, glyphsByCode, &decodedWidth, &decodedHeight);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::memcmp(uploaded.data(), decoded, uploaded.size()), 0);
    std::free(decoded);
}

TEST_F(TextRendererTest, LineLandsOneTexelPerPixelAtItsPosition) {
    struct Case {
        const char* name;
        int viewportWidth, viewportHeight;
        int x, y;
    } cases[] = {
        {"whole window", WIDTH, HEIGHT, 17, 40},
        {"at the top-left corner", WIDTH, HEIGHT, 0, 0},
        // The projection follows the viewport: still 1:1, counted from the viewport's top.
        {"smaller viewport", 200, 100, 5, 30},
        {"partly outside", WIDTH, HEIGHT, 250, 230},
    };
    const std::string text = "Frame 42: ok (3/4) #1";
    // Each case clears the whole window, then draws into a viewport anchored at GL's bottom-left.
    // The expected picture is the background with the viewport's own clipped painting copied in
    // from row HEIGHT - viewportHeight, which is the viewport's top counted from the picture's
    // top. For the 200 by 100 case that is row HEIGHT - 100.
    for (const Case& c : cases) {
        // Restores the full viewport, which the previous case may have left smaller.
        glViewport(0, 0, WIDTH, HEIGHT);
        clear();
        glViewport(0, 0, c.viewportWidth, c.viewportHeight);
        LogText* record = make(text.c_str());
        prepareTextDraw();
        drawLogText(record, static_cast<float>(c.x), static_cast<float>(c.y));
        TextPicture expected = background();
        // Painted at viewport size so that it clips at the viewport's edges as GL does.
        TextPicture clipped(c.viewportWidth, c.viewportHeight, 51, 102, 153);
        clipped.paint(text, c.x, c.y);
        int top = HEIGHT - c.viewportHeight;
        for (int row = 0; row < c.viewportHeight; row++) {
            std::memcpy(&expected.rgb[(static_cast<size_t>(top + row) * WIDTH) * 3],
                        &clipped.rgb[static_cast<size_t>(row) * c.viewportWidth * 3],
                        static_cast<size_t>(c.viewportWidth) * 3);
        }
        EXPECT_TRUE(samePicture(expected, TextPicture::readBack(WIDTH, HEIGHT))) << c.name;
    }
}

TEST_F(TextRendererTest, LineFeedAndCarriageReturnMoveThePen) {
    struct Case {
        const char* text;
        // The same picture drawn as separate lines at these offsets.
        std::vector<std::pair<const char*, int>> pieces;
    } cases[] = {
        {"one\ntwo\n\nfour", {{"one", 0}, {"two", 17}, {"four", 51}}},
        {"wxyz\rAB", {{"wxyz", 0}, {"AB", 0}}},
    };
    // One record holding control characters is drawn, then the window is redrawn from separate
    // records at the given offsets. Each line feed adds 17, so the blank line puts "four" at 51,
    // and the carriage return puts "AB" over "wx" on the same row.
    for (const Case& c : cases) {
        clear();
        LogText* joined = make(c.text);
        // The program and atlas bound here serve every draw in this loop, including the separate
        // pieces.
        prepareTextDraw();
        drawLogText(joined, 30, 20);
        TextPicture actual = TextPicture::readBack(WIDTH, HEIGHT);

        clear();
        for (const auto& piece : c.pieces) {
            drawLogText(make(piece.first), 30, static_cast<float>(20 + piece.second));
        }
        EXPECT_TRUE(samePicture(TextPicture::readBack(WIDTH, HEIGHT), actual)) << c.text;
    }
}

// Layout happens at draw time, six vertices per drawable glyph. "before" gives 36, and "after it",
// whose space draws nothing, gives 7 × 6 = 42.
TEST_F(TextRendererTest, NewTextIsLaidOutAgainAtTheNextDraw) {
    LogText* record = make("before");
    prepareTextDraw();
    clear();
    drawLogText(record, 10, 10);
    EXPECT_FALSE(record->dirty);
    EXPECT_EQ(record->vertexCount, 6 * 6);

    // Assigning only marks the record dirty; its vertices change at the next drawLogText.
    assignLogText(record, "after it");
    EXPECT_TRUE(record->dirty);
    clear();
    drawLogText(record, 10, 10);
    EXPECT_FALSE(record->dirty);
    EXPECT_EQ(record->vertexCount, 7 * 6);
    TextPicture expected = background();
    expected.paint("after it", 10, 10);
    EXPECT_TRUE(samePicture(expected, TextPicture::readBack(WIDTH, HEIGHT)));
}

TEST_F(TextRendererTest, UnchangedLineIsNotUploadedAgain) {
    LogText* record = make("built once");
    prepareTextDraw();
    clear();
    drawLogText(record, 10, 10);
    ASSERT_GT(record->vertexCount, 0);

    // Whatever the buffer holds is what gets drawn: zeros give nothing but degenerate quads.
    std::vector<float> zeros(static_cast<size_t>(record->vertexCount) * 4, 0.0f);
    // The buffer's contents are replaced behind the record. A background-only picture afterwards
    // shows that a record that is not dirty is drawn from its existing buffer, not laid out and
    // uploaded again.
    glBindBuffer(GL_ARRAY_BUFFER, record->vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(zeros.size() * sizeof(float)),
                 zeros.data(), GL_DYNAMIC_DRAW);
    clear();
    drawLogText(record, 10, 10);
    EXPECT_TRUE(samePicture(background(), TextPicture::readBack(WIDTH, HEIGHT)));
}

TEST_F(TextRendererTest, AssigningKeepsTextUpToNulAndMarksOnlyChanges) {
    LogText* record = make("same");
    ASSERT_STREQ(record->text, "same");
    EXPECT_EQ(record->length, 4);
    EXPECT_TRUE(record->dirty);
    // buildLogTextVertices lays out and clears dirty without drawing, here without
    // prepareTextDraw.
    buildLogTextVertices(record);
    ASSERT_FALSE(record->dirty);

    assignLogText(record, "same");
    EXPECT_FALSE(record->dirty) << "the text it already holds";

    // c_str of a string with an embedded NUL: only the bytes before the NUL, "ab", are kept.
    assignLogText(record, std::string("ab\0cd", 5).c_str());
    EXPECT_STREQ(record->text, "ab");
    EXPECT_EQ(record->length, 2);
    EXPECT_TRUE(record->dirty);

    buildLogTextVertices(record);
    // An empty text frees the stored text and leaves it null. It counts as a change only when text
    // was held, and building then leaves no vertices.
    assignLogText(record, "");
    EXPECT_EQ(record->text, nullptr);
    EXPECT_EQ(record->length, 0);
    EXPECT_TRUE(record->dirty) << "a text that goes";
    buildLogTextVertices(record);
    EXPECT_EQ(record->vertexCount, 0);
    EXPECT_EQ(record->vertices, nullptr);

    assignLogText(record, "");
    EXPECT_FALSE(record->dirty) << "no text before, none after";

    // Both calls must return without effect for a null record.
    assignLogText(nullptr, "ignored");
    releaseLogText(nullptr);
}

TEST_F(TextRendererTest, TextWithNothingToDrawMakesNoDrawCall) {
    for (const char* text : {"     ", "\t'$@_{}\x80", "\n\r"}) {
        LogText* record = make(text);
        prepareTextDraw();
        clear();
        // No vertex array is bound beforehand, so a binding still at 0 afterwards shows
        // drawLogText issued no draw for text without drawable glyphs.
        glBindVertexArray(0);
        drawLogText(record, 0, 0);
        EXPECT_EQ(record->vertexCount, 0) << '"' << text << '"';
        EXPECT_FALSE(record->dirty);
        EXPECT_EQ(boundInteger(GL_VERTEX_ARRAY_BINDING), 0) << "no vertex array bound to draw";
        EXPECT_TRUE(samePicture(background(), TextPicture::readBack(WIDTH, HEIGHT)));
    }
}

TEST_F(TextRendererTest, SetUpAgainAfterTearDownBuildsProgramAndAtlasAnew) {
    setUpTextRenderer(); // already set up: nothing new
    prepareTextDraw();
    GLuint program = static_cast<GLuint>(boundInteger(GL_CURRENT_PROGRAM));
    GLuint atlas = static_cast<GLuint>(boundInteger(GL_TEXTURE_BINDING_2D));
    ASSERT_NE(program, 0u);
    ASSERT_NE(atlas, 0u);
    setUpTextRenderer();
    prepareTextDraw();
    EXPECT_EQ(static_cast<GLuint>(boundInteger(GL_CURRENT_PROGRAM)), program);

    tearDownTextRenderer();
    // A program in use is only flagged for deletion and stays a program object, so it is unbound
    // before glIsProgram is asked.
    glUseProgram(0);
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsTexture(atlas));

    // Setting up after the teardown builds new objects, and drawing works as before.
    setUpTextRenderer();
    LogText* record = make("again");
    prepareTextDraw();
    EXPECT_NE(boundInteger(GL_CURRENT_PROGRAM), 0);
    clear();
    drawLogText(record, 3, 3);
    TextPicture expected = background();
    expected.paint("again", 3, 3);
    EXPECT_TRUE(samePicture(expected, TextPicture::readBack(WIDTH, HEIGHT)));
}

// Locations 0 and 1 match the attribute layout each record's vertex array uses.
TEST_F(TextRendererTest, ProgramHasItsBoundLocations) {
    prepareTextDraw();
    GLuint program = static_cast<GLuint>(boundInteger(GL_CURRENT_PROGRAM));
    ASSERT_NE(program, 0u);
    EXPECT_EQ(glGetAttribLocation(program, "position"), 0);
    EXPECT_EQ(glGetAttribLocation(program, "texCoord"), 1);
    EXPECT_EQ(glGetFragDataLocation(program, "fragColor"), 0);

    // The bindings stay with the program and hold at its next link too, even for stages that
    // declare the names in another order, where the driver's own choice would differ.
    const char* vertexSource =
        "#version 330 core\n"
        "in vec2 filler;\n"
        "in vec2 texCoord;\n"
        "in vec2 position;\n"
        "void main() { gl_Position = vec4(filler + texCoord + position, 0.0, 1.0); }\n";
    const char* fragmentSource = "#version 330 core\n"
                                 "out vec4 other;\n"
                                 "out vec4 fragColor;\n"
                                 "void main() { other = vec4(1.0); fragColor = vec4(0.5); }\n";
    // Unbound first, so the relink does not touch the program in use.
    glUseProgram(0);
    GLuint stages[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const char* sources[2] = {vertexSource, fragmentSource};
    for (int i = 0; i < 2; i++) {
        glShaderSource(stages[i], 1, &sources[i], nullptr);
        glCompileShader(stages[i]);
        glAttachShader(program, stages[i]);
    }
    glLinkProgram(program);
    // A linked program keeps its executable after its stages are detached and deleted.
    for (GLuint stage : stages) {
        glDetachShader(program, stage);
        glDeleteShader(stage);
    }
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);
    EXPECT_EQ(glGetAttribLocation(program, "position"), 0);
    EXPECT_EQ(glGetAttribLocation(program, "texCoord"), 1);
    EXPECT_EQ(glGetFragDataLocation(program, "fragColor"), 0);
}

// The line's transform is the projection with only the translation column moved.
TEST_F(TextRendererTest, MvpIsTheProjectionMovedToTheLine) {
    LogText* record = make("m");
    prepareTextDraw();
    drawLogText(record, 40, 60);
    GLuint program = static_cast<GLuint>(boundInteger(GL_CURRENT_PROGRAM));
    float mvp[16];
    glGetUniformfv(program, glGetUniformLocation(program, "mvp"), mvp);
    // The matrix is column-major. Entries 0 and 5 scale pixels to clip space, with y negated so
    // that rows count from the top. Entries 12 and 13 move the origin to the line; for example, x
    // 40 becomes 80 / WIDTH - 1.
    const float expected[16] = {2.0f / WIDTH,
                                0,
                                0,
                                0,
                                0,
                                -2.0f / HEIGHT,
                                0,
                                0,
                                0,
                                0,
                                -1,
                                0,
                                2.0f * 40 / WIDTH - 1,
                                1 - 2.0f * 60 / HEIGHT,
                                0,
                                1};
    for (int i = 0; i < 16; i++) {
        EXPECT_FLOAT_EQ(mvp[i], expected[i]) << i;
    }
    // EXPECT_FLOAT_EQ treats -0 and 0 as equal, so the sign of entry 14 is checked on its own.
    EXPECT_TRUE(std::signbit(mvp[14])) << "the projection's negative zero";
}

TEST_F(TextRendererTest, NewRecordHasItsAttributeLayout) {
    LogText* record = make("x");
    ASSERT_NE(record->vao, 0u);
    ASSERT_NE(record->vbo, 0u);
    // make leaves the record's buffer bound to GL_ARRAY_BUFFER and no vertex array bound.
    EXPECT_EQ(static_cast<GLuint>(boundInteger(GL_ARRAY_BUFFER_BINDING)), record->vbo);
    EXPECT_EQ(boundInteger(GL_VERTEX_ARRAY_BINDING), 0);
    glBindVertexArray(record->vao);
    for (GLuint attribute : {0u, 1u}) {
        GLint enabled = 0, size = 0, stride = 0, type = 0, normalised = 1;
        void* offset = nullptr;
        glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalised);
        glGetVertexAttribPointerv(attribute, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
        EXPECT_EQ(enabled, GL_TRUE);
        EXPECT_EQ(size, 2);
        // Each vertex is four floats, 16 bytes. position sits at offset 0 and texCoord at 8, so
        // the offset is the attribute number times 8.
        EXPECT_EQ(stride, 16);
        EXPECT_EQ(type, GL_FLOAT);
        EXPECT_EQ(normalised, GL_FALSE);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(offset), attribute * 8u);
    }
    glBindVertexArray(0);
}
