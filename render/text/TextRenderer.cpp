/*
 * Draws overlay text with one shared GL program and font atlas kept in file-level state.
 * setUpTextRenderer builds them once, and prepareTextDraw binds them each frame. Each LogText
 * record owns its VAO, VBO and a copy of its text. assignLogText marks a record dirty when its
 * text changes, and drawLogText rebuilds the vertices lazily through buildLogTextVertices. It then
 * sets an mvp that maps pixel coordinates to clip space and draws the triangles.
 * tearDownTextRenderer frees only the shared program and texture; each record is freed by
 * releaseLogText.
 */
#include "render/text/TextRenderer.h"

#include "render/ShaderBuild.h"
#include "render/text/FontAtlas.h"
#include "render/text/TextLayout.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Kalvex {

namespace {

// Set only after both the program and the atlas exist; tearDownTextRenderer clears it.
bool overlayReady = false;
GLuint overlayShader = 0;
GLint overlayMvpLocation = -1;
GLint overlayColorLocation = -1;
// Scratch projection, rebuilt on every draw from the current viewport.
float overlayProjection[16] = {};

GLuint overlayFontTexture = 0;
FontGlyph overlayGlyphs[FONT_GLYPH_COUNT] = {};
// Filled by decodeFontAtlas; layout reads only the by-code table.
FontGlyph overlayGlyphsByCode[FONT_CODE_COUNT] = {};

const char* const overlayVertexSource = R"(#version 330 core
in vec2 position;
in vec2 texCoord;
uniform mat4 mvp;
out vec2 fTexCoord;
void main() {
    fTexCoord = texCoord;
    gl_Position = mvp * vec4(position.x, position.y, 0.0, 1.0);
}
)";

const char* const overlayFragmentSource = R"(#version 330 core
in vec2 fTexCoord;
uniform sampler2D diffuse;
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
out vec4 fragColor;
void main() {
    fragColor = texture(diffuse, fTexCoord) * color;
}
)";

// 16 bytes per vertex: position at offset 0, texCoord at offset 8.
constexpr GLsizei VERTEX_STRIDE = TEXT_VERTEX_FLOATS * sizeof(float);

// Leaves the atlas bound to GL_TEXTURE_2D of the active unit. False, with every glyph
// record zero, when the memory for the atlas cannot be had.
bool buildFontAtlas() {
    int width = 0;
    int height = 0;
    std::uint8_t* pixels = decodeFontAtlas(overlayGlyphs, overlayGlyphsByCode, &width, &height);
    if (pixels == nullptr) {
        return false;
    }
    glGenTextures(1, &overlayFontTexture);
    glBindTexture(GL_TEXTURE_2D, overlayFontTexture);
    // glTexImage2D copies the pixels into the texture, so the decoded buffer can be freed right
    // after.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Nearest sampling maps one atlas texel to one screen pixel, without blending in neighbouring
    // glyph cells.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Clamping keeps glyphs on the atlas border from sampling the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    std::free(pixels);
    return true;
}

} // namespace

void setUpTextRenderer() {
    if (overlayReady) {
        return;
    }
    // The overlay reports nothing: without it the log simply does not show.
    GLuint vertexShader = compileShaderStage(GL_VERTEX_SHADER, overlayVertexSource, nullptr);
    // tearDownTextRenderer leaves overlayShader and overlayFontTexture at zero, so a later call
    // can try again from scratch.
    if (vertexShader == 0) {
        tearDownTextRenderer();
        return;
    }
    GLuint fragmentShader = compileShaderStage(GL_FRAGMENT_SHADER, overlayFragmentSource, nullptr);
    if (fragmentShader == 0) {
        glDeleteShader(vertexShader);
        tearDownTextRenderer();
        return;
    }
    overlayShader = glCreateProgram();
    glAttachShader(overlayShader, vertexShader);
    glAttachShader(overlayShader, fragmentShader);
    // Attribute locations are bound before linking to take effect, and they match the VAO layout
    // set in createLogText.
    glBindAttribLocation(overlayShader, 0, "position");
    glBindAttribLocation(overlayShader, 1, "texCoord");
    glBindFragDataLocation(overlayShader, 0, "fragColor");
    // After linking, the program keeps its code, so both stages can be detached and deleted
    // whether or not the link succeeded.
    bool linked = linkShaderProgram(overlayShader, nullptr);
    glDetachShader(overlayShader, vertexShader);
    glDetachShader(overlayShader, fragmentShader);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    if (!linked) {
        tearDownTextRenderer();
        return;
    }

    // glUniform1i acts on the current program, so the program is bound here. The diffuse sampler
    // is pointed at unit 0, the unit prepareTextDraw binds the atlas to.
    glUseProgram(overlayShader);
    overlayMvpLocation = glGetUniformLocation(overlayShader, "mvp");
    overlayColorLocation = glGetUniformLocation(overlayShader, "color");
    glUniform1i(glGetUniformLocation(overlayShader, "diffuse"), 0);
    glUseProgram(0);

    // When the atlas fails, the linked program is deleted too, so no half-built state is left.
    if (!buildFontAtlas()) {
        tearDownTextRenderer();
        return;
    }
    overlayReady = true;
}

void tearDownTextRenderer() {
    if (overlayShader != 0) {
        glDeleteProgram(overlayShader);
        overlayShader = 0;
    }
    if (overlayFontTexture != 0) {
        glDeleteTextures(1, &overlayFontTexture);
        overlayFontTexture = 0;
    }
    overlayReady = false;
}

LogText* createLogText() {
    // calloc zeroes the record: text null, dirty false and vertexCount 0, so a fresh record draws
    // nothing.
    LogText* record = static_cast<LogText*>(std::calloc(1, sizeof(LogText)));
    if (record == nullptr) {
        return nullptr;
    }
    glGenVertexArrays(1, &record->vao);
    glGenBuffers(1, &record->vbo);
    // If either name comes back 0, the other is released with the record.
    if (record->vao == 0 || record->vbo == 0) {
        if (record->vao != 0) {
            glDeleteVertexArrays(1, &record->vao);
        }
        if (record->vbo != 0) {
            glDeleteBuffers(1, &record->vbo);
        }
        std::free(record);
        return nullptr;
    }
    // The VAO records both attribute layouts and the VBO bound at glVertexAttribPointer time, so
    // drawing only needs the VAO bound.
    glBindVertexArray(record->vao);
    glBindBuffer(GL_ARRAY_BUFFER, record->vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, VERTEX_STRIDE, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, VERTEX_STRIDE,
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glBindVertexArray(0);
    return record;
}

void assignLogText(LogText* record, const char* text) {
    if (record == nullptr) {
        return;
    }
    // text must not be null, since strlen reads it.
    std::size_t length = std::strlen(text);
    // Empty text frees the copy; dirty is set only when there was text to remove, so clearing an
    // empty record costs no rebuild.
    if (length == 0) {
        if (record->text != nullptr) {
            std::free(record->text);
            record->text = nullptr;
            record->length = 0;
            record->dirty = true;
        }
        return;
    }
    // Identical text keeps the record and its built vertices untouched.
    if (record->text != nullptr && std::strcmp(record->text, text) == 0) {
        return;
    }
    std::free(record->text);
    record->text = static_cast<char*>(std::malloc(length + 1));
    // Without its copy the record holds no text, and its old glyphs must go too.
    record->dirty = true;
    if (record->text == nullptr) {
        record->length = 0;
        return;
    }
    std::memcpy(record->text, text, length + 1);
    record->length = static_cast<int>(length);
}

void releaseLogText(LogText* record) {
    if (record == nullptr) {
        return;
    }
    // GL names are released only when nonzero; the text and vertex copies may be null.
    if (record->vao != 0) {
        glDeleteVertexArrays(1, &record->vao);
    }
    if (record->vbo != 0) {
        glDeleteBuffers(1, &record->vbo);
    }
    std::free(record->text);
    std::free(record->vertices);
    std::free(record);
}

void prepareTextDraw() {
    glUseProgram(overlayShader);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, overlayFontTexture);
    // The colour is reset to white every frame.
    glUniform4f(overlayColorLocation, 1.0f, 1.0f, 1.0f, 1.0f);
}

void drawLogText(LogText* record, float x, float y) {
    // record must not be null. If a rebuild failed to get memory, dirty stays true and vertexCount
    // is 0, so nothing draws and the next draw retries.
    if (record->dirty) {
        buildLogTextVertices(record);
    }
    if (record->vertexCount == 0) {
        return;
    }
    GLint viewport[4] = {0, 0, 0, 0};
    // The viewport is read on every draw, so a resize takes effect on the next frame.
    glGetIntegerv(GL_VIEWPORT, viewport);
    float width = static_cast<float>(viewport[2]);
    float height = static_cast<float>(viewport[3]);

    // Orthographic, left 0, right W, bottom H, top 0, near -1, far 1: viewport pixel (0, 0)
    // is the top-left corner and y grows downwards.
    std::memset(overlayProjection, 0, sizeof overlayProjection);
    // With a viewport 64 wide, x = 0 maps to -1 and x = 64 maps to 1. Element 10 is -2/(far-near)
    // = -1, and element 14 is -(far+near)/(far-near).
    overlayProjection[0] = 2.0f / width;
    overlayProjection[5] = -2.0f / height;
    overlayProjection[10] = -1.0f;
    overlayProjection[12] = -1.0f;
    overlayProjection[13] = 1.0f;
    overlayProjection[14] = -0.0f;
    overlayProjection[15] = 1.0f;

    // Projection times the translation (x, y, 0): only the translation column changes, and
    // element 14 keeps the projection's negative zero.
    float mvp[16];
    std::memcpy(mvp, overlayProjection, sizeof mvp);
    // For W 64 and x 16: 2*16/64 - 1 = -0.5. For H 48 and y 12: 1 - 24/48 = 0.5.
    mvp[12] = 2.0f * x / width - 1.0f;
    mvp[13] = 1.0f - 2.0f * y / height;
    glUniformMatrix4fv(overlayMvpLocation, 1, GL_FALSE, mvp);
    glBindVertexArray(record->vao);
    glDrawArrays(GL_TRIANGLES, 0, record->vertexCount);
}

void buildLogTextVertices(LogText* record) {
    // The old vertices are freed first, so on every early exit the record holds none.
    if (record->vertices != nullptr) {
        record->vertexCount = 0;
        std::free(record->vertices);
        record->vertices = nullptr;
    }
    if (record->text == nullptr || record->length == 0) {
        record->dirty = false;
        return;
    }
    // Counting first sizes the buffer exactly; layOutText writes TEXT_GLYPH_VERTICES vertices for
    // each glyph counted.
    int glyphs = countDrawableGlyphs(record->text, record->length, overlayGlyphsByCode);
    if (glyphs == 0) {
        record->dirty = false;
        return;
    }
    // For 3 drawable glyphs: 3 * 6 * 4 * 4 = 288 bytes.
    std::size_t bytes =
        static_cast<std::size_t>(glyphs) * TEXT_GLYPH_VERTICES * TEXT_VERTEX_FLOATS * sizeof(float);
    float* vertices = static_cast<float*>(std::malloc(bytes));
    if (vertices == nullptr) {
        // On failed allocation dirty stays true, so the next draw retries.
        return;
    }
    record->vertices = vertices;
    record->vertexCount = layOutText(record->text, record->length, overlayGlyphsByCode, vertices);
    glBindBuffer(GL_ARRAY_BUFFER, record->vbo);
    // The whole buffer is replaced with exactly the bytes just laid out, and the CPU copy stays in
    // record->vertices.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), vertices, GL_DYNAMIC_DRAW);
    record->dirty = false;
}

} // namespace Kalvex
