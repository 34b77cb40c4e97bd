#pragma once

#include <cstdint>

namespace Kalvex {

constexpr int FONT_GLYPH_COUNT = 83;
constexpr int FONT_DATA_WORDS = 388;
// Look-up by character code minus FONT_FIRST_CODE, for the codes from the space to 'z'.
constexpr int FONT_FIRST_CODE = 32;
constexpr int FONT_CODE_COUNT = 91;
constexpr int FONT_CELL_HEIGHT = 17;

// One glyph of the built-in font and where its cell lies in the atlas.
struct FontGlyph {
    char character;
    int sheetX;
    int sheetY;
    int width;
    int height;
    float uLeft;
    float vTop;
    float uRight;
    float vBottom;
    bool drawable;
};

// Where a glyph's stored pixels go in its cell; needed only while the atlas is decoded.
struct FontGlyphLayout {
    int x;
    int y;
    int width;
    int height;
    int marginLeft;
    int marginTop;
    int marginRight;
    int marginBottom;
    std::uint16_t dataWidth;
    std::uint16_t dataHeight;
};

// Fills the glyph records, in the font's order and by code, and decodes the atlas: RGBA
// pixels, rows from the top, from malloc (the caller frees them). Null, with both tables
// zero, when the memory cannot be had.
std::uint8_t* decodeFontAtlas(FontGlyph* glyphs, FontGlyph* glyphsByCode, int* width, int* height);

// The record of a character of the font, or null for a character the font lacks.
const FontGlyph* findFontGlyph(const FontGlyph* glyphsByCode, unsigned char character);

} // namespace Kalvex
