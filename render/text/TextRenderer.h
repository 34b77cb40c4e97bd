#pragma once

namespace Kalvex {

// One line of overlay text with the GL buffer its glyph quads are drawn from.
struct LogText {
    char* text;
    int length;
    // The text changed since the vertices were last built.
    bool dirty;
    int vertexCount;
    // A copy of what was last uploaded: vertexCount vertices of 4 floats.
    float* vertices;
    unsigned int vao;
    unsigned int vbo;
};

// Every operation needs the window's GL context current on the calling thread.

// Builds the overlay program and the font atlas once; does nothing when they are ready.
// On failure nothing is reported and no text draws.
void setUpTextRenderer();
// Deletes the overlay program and the font atlas.
void tearDownTextRenderer();

// A record with no text, or null when its memory or GL names cannot be had.
LogText* createLogText();
// Keeps text up to its first NUL. A null record is ignored.
void assignLogText(LogText* record, const char* text);
// Releases the record with everything it holds. A null record is ignored.
void releaseLogText(LogText* record);

// Once per frame before the lines: overlay program, texture unit 0 with the atlas, white.
void prepareTextDraw();
// Draws the line with its top-left corner at viewport pixel (x, y) counted from the
// viewport's top-left corner, one atlas texel per pixel.
void drawLogText(LogText* record, float x, float y);
// Lays the record's text out into its buffer; drawLogText runs it when the text changed.
void buildLogTextVertices(LogText* record);

} // namespace Kalvex
