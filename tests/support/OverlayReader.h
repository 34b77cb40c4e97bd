#pragma once

#include "render/text/FontAtlas.h"
#include "tests/support/Picture.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads the on-screen log back into text from a picture of the window, by matching the
// built-in font's glyph pictures cell by cell.
//
// Where the lines are: the newest line's cells start 15 pixels (Logger::LINE_SPACING)
// above the bottom reference (the configured screen height, counted from the top of the
// window), each older line 15 pixels higher, all at the left edge. Cells are 17 pixels
// high, so each line's two top rows may lie under the older line above it; the reader
// matches the rows that no other line covers. The transparent texels of a cell show as
// black, so a glyph reads the same over any picture; a space draws nothing, so it is
// read from the room it leaves before the next glyph.
//
// Characters the font lacks are not drawn and take no room: compare with visible(text).
class OverlayReader {
public:
    OverlayReader();

    // The text of the line whose cells start at (x, top), trailing spaces dropped; empty
    // when no glyph matches at x.
    std::string readLine(const Picture& picture, int x, int top) const;
    // The log's lines in the order they were written (oldest first), read upward from the
    // bottom reference until a line position holds no text or maxLines have been read.
    std::vector<std::string> readLog(const Picture& picture, int bottom, int x = 0,
                                     int maxLines = 25) const;

    // The text as the overlay shows it: without the characters the font lacks.
    std::string visible(const std::string& text) const;

private:
    bool matches(const Picture& picture, const Kalvex::FontGlyph& glyph, int x, int top) const;

    Kalvex::FontGlyph glyphs[Kalvex::FONT_GLYPH_COUNT];
    Kalvex::FontGlyph glyphsByCode[Kalvex::FONT_CODE_COUNT];
    std::vector<std::uint8_t> atlas;
    int atlasWidth = 0;
    int atlasHeight = 0;
    // Drawable glyphs, widest first, so that a wide glyph wins over a narrow one that
    // happens to match its left part.
    std::vector<const Kalvex::FontGlyph*> byWidth;
    int spaceWidth = 0;
};
