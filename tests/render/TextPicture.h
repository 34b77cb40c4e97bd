#pragma once

#include "render/text/FontAtlas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// What the overlay must leave on screen, painted on the CPU from the decoded atlas: each
// glyph cell copied texel for texel, the transparent texels black. RGB, rows from the top.
class TextPicture {
public:
    TextPicture(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

    // Text of the font's characters (others are skipped) with its cell's top-left corner
    // at pixel (x, y) from the top-left corner; what falls outside is clipped.
    void paint(const std::string& text, int x, int y);

    // The GL back buffer, as RGB rows from the top.
    static TextPicture readBack(int width, int height);

    int width;
    int height;
    std::vector<std::uint8_t> rgb;

private:
    Kalvex::FontGlyph glyphs[Kalvex::FONT_GLYPH_COUNT];
    Kalvex::FontGlyph glyphsByCode[Kalvex::FONT_CODE_COUNT];
    std::vector<std::uint8_t> atlas;
    int atlasWidth;
    int atlasHeight;
};

// Equal pictures, or where the first difference is and how many pixels differ.
::testing::AssertionResult samePicture(const TextPicture& expected, const TextPicture& actual);
