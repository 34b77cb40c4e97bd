/*
 * Turns a byte string into textured triangles for the built-in font. countDrawableGlyphs sizes the
 * vertex buffer and layOutText fills it; both look each byte up through findFontGlyph in the
 * by-code table, so they agree on which bytes draw. The pen starts at the origin and moves right
 * by each known glyph's width.
 */
#include "render/text/TextLayout.h"

namespace Kalvex {

namespace {

// Writes one x, y, u, v vertex and returns the slot after it, so the six calls per glyph chain.
float* putVertex(float* out, float x, float y, float u, float v) {
    out[0] = x;
    out[1] = y;
    out[2] = u;
    out[3] = v;
    return out + TEXT_VERTEX_FLOATS;
}

} // namespace

int countDrawableGlyphs(const char* text, int length, const FontGlyph* glyphsByCode) {
    int count = 0;
    for (int i = 0; i < length; i++) {
        const FontGlyph* glyph = findFontGlyph(glyphsByCode, static_cast<unsigned char>(text[i]));
        if (glyph != nullptr && glyph->drawable) {
            count++;
        }
    }
    return count;
}

int layOutText(const char* text, int length, const FontGlyph* glyphsByCode, float* vertices) {
    float px = 0.0f;
    float py = 0.0f;
    float* out = vertices;
    for (int i = 0; i < length; i++) {
        unsigned char character = static_cast<unsigned char>(text[i]);
        // A line feed returns the pen to the left edge and moves it down one cell; a carriage
        // return only returns it to the left edge. Neither draws anything.
        if (character == '\n') {
            px = 0.0f;
            py += TEXT_LINE_HEIGHT;
            continue;
        }
        if (character == '\r') {
            px = 0.0f;
            continue;
        }
        const FontGlyph* glyph = findFontGlyph(glyphsByCode, character);
        // A byte the font lacks is skipped without moving the pen.
        if (glyph == nullptr) {
            continue;
        }
        // A non-drawable glyph, such as the space, still advances the pen. For a glyph 8 wide at
        // pen (0, 0), the triangles are (0,0)-(8,17)-(8,0) and (0,0)-(0,17)-(8,17).
        if (glyph->drawable) {
            float right = px + glyph->width;
            float bottom = py + FONT_CELL_HEIGHT;
            out = putVertex(out, px, py, glyph->uLeft, glyph->vTop);
            out = putVertex(out, right, bottom, glyph->uRight, glyph->vBottom);
            out = putVertex(out, right, py, glyph->uRight, glyph->vTop);
            out = putVertex(out, px, py, glyph->uLeft, glyph->vTop);
            out = putVertex(out, px, bottom, glyph->uLeft, glyph->vBottom);
            out = putVertex(out, right, bottom, glyph->uRight, glyph->vBottom);
        }
        px += glyph->width;
    }
    // Vertices come from the distance the output pointer moved: two drawable glyphs give 48
    // floats, so 12 vertices.
    return static_cast<int>(out - vertices) / TEXT_VERTEX_FLOATS;
}

} // namespace Kalvex
