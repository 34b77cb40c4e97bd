#pragma once

#include "render/text/FontAtlas.h"

namespace Kalvex {

// Floats per vertex: x, y in pixels from the line's top-left corner (y grows downwards),
// then u, v in the atlas.
constexpr int TEXT_VERTEX_FLOATS = 4;
constexpr int TEXT_GLYPH_VERTICES = 6;
// A line feed moves the pen down by one cell.
constexpr int TEXT_LINE_HEIGHT = FONT_CELL_HEIGHT;

// How many of the characters draw a glyph (every character of the font but the space).
int countDrawableGlyphs(const char* text, int length, const FontGlyph* glyphsByCode);

// Writes TEXT_GLYPH_VERTICES vertices per drawable glyph, two triangles each, and returns
// how many vertices it wrote. vertices holds room for countDrawableGlyphs of them.
int layOutText(const char* text, int length, const FontGlyph* glyphsByCode, float* vertices);

} // namespace Kalvex
