/*
 * Unpacks the built-in font into one RGBA atlas image and a table of glyphs with their texture
 * coordinates. decodeFontAtlas first reads each glyph's metrics word to size the atlas. It then
 * walks a single two-bit pixel stream shared by the drawable glyphs, placing each glyph in its own
 * column span, and finally copies every glyph into a table indexed by character code, which
 * findFontGlyph searches. The caller receives the calloc'd pixels.
 */
#include "render/text/FontAtlas.h"

#include <cstdlib>
#include <cstring>

namespace Kalvex {

namespace {

#include "render/text/FontData.inc"

// Characters in glyph order: entry i of the metrics word table belongs to FONT_CHARACTERS[i]; the
// extra element holds the literal's NUL.
const char FONT_CHARACTERS[FONT_GLYPH_COUNT + 1] = " abcdefghijklmnopqrstuvwxyz"
                                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                   "0123456789"
                                                   ".,!?-+/():;%&`*#=[]\"";

// The colours of pixel values 0 to 2: transparent, opaque black and opaque white; value 3 repeats
// the previous pixel's colour.
const std::uint8_t PIXEL_COLOURS[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 255}};

} // namespace

std::uint8_t* decodeFontAtlas(FontGlyph* glyphs, FontGlyph* glyphsByCode, int* width, int* height) {
    // Both outputs are zeroed first, so codes without a glyph hold character 0, and glyphs that
    // cannot be drawn keep zero coordinates.
    std::memset(glyphs, 0, sizeof(FontGlyph) * FONT_GLYPH_COUNT);
    std::memset(glyphsByCode, 0, sizeof(FontGlyph) * FONT_CODE_COUNT);

    FontGlyphLayout layouts[FONT_GLYPH_COUNT];
    int atlasWidth = 1;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        // Bits 0 to 15 hold the x on the sheet, bits 16 to 23 the width, and bits 24 to 31 and 32
        // to 39 the blank rows above and below.
        std::uint64_t word = overlayGlyphMetrics[i];
        int sheetX = static_cast<int>(word & 0xffff);
        int glyphWidth = static_cast<int>(word >> 16 & 0xff);
        int top = static_cast<int>(word >> 24 & 0xff);
        int bottom = static_cast<int>(word >> 32 & 0xff);
        FontGlyphLayout& layout = layouts[i];
        // Only the vertical margins come from the word: the data block spans the full width, and
        // its height is FONT_CELL_HEIGHT minus both margins.
        layout = {sheetX,
                  0,
                  glyphWidth,
                  FONT_CELL_HEIGHT,
                  0,
                  top,
                  0,
                  bottom,
                  static_cast<std::uint16_t>(glyphWidth),
                  static_cast<std::uint16_t>(FONT_CELL_HEIGHT - top - bottom)};
        FontGlyph& glyph = glyphs[i];
        glyph.character = FONT_CHARACTERS[i];
        glyph.sheetX = sheetX;
        glyph.sheetY = 0;
        glyph.width = glyphWidth;
        glyph.height = FONT_CELL_HEIGHT;
        // A glyph without data pixels, from a width of 0 or margins that fill the cell, gets no
        // atlas columns.
        glyph.drawable = layout.dataWidth != 0 && layout.dataHeight != 0;
        if (glyph.drawable) {
            // Each drawable glyph adds its width plus one spacer column, and the starting 1 is the
            // spacer before the first: glyphs of width 5 and 3 give 1 + 6 + 4 = 11 columns.
            atlasWidth += glyphWidth + 1;
        }
    }
    // One empty row above the cell and one below it.
    int atlasHeight = FONT_CELL_HEIGHT + 2;

    std::uint8_t* pixels = static_cast<std::uint8_t*>(
        std::calloc(static_cast<std::size_t>(atlasWidth) * atlasHeight, 4));
    // On allocation failure glyphs is zeroed again, so nothing is drawable, and width and height
    // stay unwritten.
    if (pixels == nullptr) {
        std::memset(glyphs, 0, sizeof(FontGlyph) * FONT_GLYPH_COUNT);
        return nullptr;
    }

    // One empty column before every cell and after the last keeps nearest sampling at a
    // cell's edge from reaching its neighbour.
    int pen = 1;
    // stream counts pixels across all glyphs, so each glyph's data directly follows the previous
    // glyph's, and previous carries over between glyphs too.
    std::size_t stream = 0;
    const std::uint8_t* previous = PIXEL_COLOURS[0];
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        FontGlyph& glyph = glyphs[i];
        if (!glyph.drawable) {
            continue;
        }
        const FontGlyphLayout& layout = layouts[i];
        // u spans only the glyph's width; v spans the full cell, starting below the empty top row.
        glyph.uLeft = static_cast<float>(pen) / atlasWidth;
        glyph.vTop = 1.0f / atlasHeight;
        glyph.uRight = glyph.uLeft + static_cast<float>(glyph.width) / atlasWidth;
        glyph.vBottom = glyph.vTop + static_cast<float>(FONT_CELL_HEIGHT) / atlasHeight;
        for (int r = 0; r < layout.dataHeight; r++) {
            int row = 1 + layout.marginTop + r;
            for (int c = 0; c < layout.dataWidth; c++, stream++) {
                int column = pen + layout.marginLeft + c;
                // A stream running past the table reads as transparent.
                unsigned value = 0;
                if (stream / 32 < FONT_DATA_WORDS) {
                    // Each word holds 32 two-bit values, lowest bits first: pixel 37 is bits 10
                    // and 11 of word 1.
                    value = overlayGlyphData[stream / 32] >> (stream % 32 * 2) & 3;
                }
                const std::uint8_t* colour = value == 3 ? previous : PIXEL_COLOURS[value];
                std::memcpy(pixels + (static_cast<std::size_t>(row) * atlasWidth + column) * 4,
                            colour, 4);
                previous = colour;
            }
        }
        // The side margins are 0 here, so pen advances by the width plus the spacer.
        pen += layout.marginLeft + layout.dataWidth + layout.marginRight + 1;
    }

    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        // Glyphs that cannot be drawn are copied too, and they keep the character that
        // findFontGlyph compares.
        glyphsByCode[static_cast<unsigned char>(glyphs[i].character) - FONT_FIRST_CODE] = glyphs[i];
    }
    *width = atlasWidth;
    *height = atlasHeight;
    return pixels;
}

const FontGlyph* findFontGlyph(const FontGlyph* glyphsByCode, unsigned char character) {
    // Codes outside the table's range have no entry to read.
    if (character < FONT_FIRST_CODE || character >= FONT_FIRST_CODE + FONT_CODE_COUNT) {
        return nullptr;
    }
    const FontGlyph* glyph = &glyphsByCode[character - FONT_FIRST_CODE];
    // Entries of codes outside the font stay zero; only the space itself has character 32.
    if (static_cast<unsigned char>(glyph->character) != character) {
        return nullptr;
    }
    return glyph;
}

} // namespace Kalvex
