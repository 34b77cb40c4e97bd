/*
 * Checks the bitmap font from start to finish. FontSource parses a text file of glyph pictures,
 * can regenerate the committed tables, and packs the pixels into 64-bit data words.
 * decodeFontAtlas turns the tables into an RGBA atlas and per-glyph texture coordinates. Before
 * each test the fixture parses the source and decodes the atlas, and it frees the pixel buffer
 * afterwards. The expected character order, widths and margins are written out here on their own,
 * so any change to the source or the generator shows up as a mismatch; a last test checks that
 * altered copies of the source are refused with a specific message.
 */
#include "core/Helpers.h"
#include "render/text/FontAtlas.h"
#include "tools/font/FontSource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace Kalvex;

namespace {

// Characters in the order the glyph arrays use: a space, the letters, the digits and 20
// punctuation marks, 83 in all. Index i of the glyph arrays must hold ORDER[i].
const char* const ORDER = " abcdefghijklmnopqrstuvwxyz"
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                          "0123456789"
                          ".,!?-+/():;%&`*#=[]\"";

// Expected size for a group of glyphs: the width in pixels, and the empty rows above (top) and
// below (bottom) the stored part of a 17-row cell.
struct Metrics {
    const char* glyphs;
    int width;
    int top;
    int bottom;
};

const Metrics METRICS[] = {
    {" ", 4, 0, 17},        {"acenorsuvxz", 9, 4, 3}, {"bdfhklt", 9, 2, 3},
    {"gpq", 9, 4, 0},       {"i", 9, 1, 3},           {"j", 8, 1, 0},
    {"mw", 10, 4, 3},       {"y", 10, 4, 0},          {"ABCDEFGHJKLOPRSTUVXYZ", 9, 2, 3},
    {"I", 7, 2, 3},         {"MNW", 10, 2, 3},        {"Q", 9, 2, 1},
    {"012356789", 9, 2, 3}, {"4", 10, 2, 3},          {".", 6, 9, 3},
    {",", 6, 9, 1},         {"!", 7, 2, 3},           {"?", 9, 2, 3},
    {"-", 9, 6, 7},         {"+", 9, 4, 5},           {"/", 9, 2, 2},
    {"()", 7, 2, 1},        {":", 6, 4, 3},           {";", 6, 4, 1},
    {"%", 11, 1, 2},        {"&", 10, 2, 3},          {"`", 7, 0, 11},
    {"*", 10, 4, 5},        {"#", 10, 2, 3},          {"=", 9, 5, 6},
    {"[]", 7, 2, 0},        {"\"", 9, 1, 11},
};

// Linear search for the group that contains the character. On a miss it records a failure but
// returns the first entry, so the caller can keep comparing.
const Metrics& metricsOf(char character) {
    for (const Metrics& metrics : METRICS) {
        if (std::strchr(metrics.glyphs, character) != nullptr) {
            return metrics;
        }
    }
    ADD_FAILURE() << "no metrics for '" << character << "'";
    return METRICS[0];
}

std::string sourcePath() {
    return std::string(MIRELKA_SOURCE_DIR) + "/tools/font/glyphs.txt";
}

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A parse failure stops the test and prints the parser's message; decodeFontAtlas then
        // fills both glyph arrays and the atlas size.
        ASSERT_TRUE(source.parse(Helpers::readFile(sourcePath()))) << source.failure;
        pixels = decodeFontAtlas(glyphs, glyphsByCode, &width, &height);
        ASSERT_NE(pixels, nullptr);
    }
    // The buffer is released with std::free, so decodeFontAtlas must allocate it with the C
    // allocator.
    void TearDown() override { std::free(pixels); }

    // Four bytes per texel in rows of width texels; the size_t cast keeps the index product out of
    // int arithmetic.
    const std::uint8_t* texel(int x, int y) const {
        return pixels + (static_cast<size_t>(y) * width + x) * 4;
    }

    FontSource source;
    FontGlyph glyphs[FONT_GLYPH_COUNT];
    // Lookup table indexed by character code minus 32, as the 'a' - 32 lookups below use it.
    FontGlyph glyphsByCode[FONT_CODE_COUNT];
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

} // namespace

TEST_F(FontTest, CommittedTablesAreGeneratedFromThePictures) {
    // Byte-for-byte comparison with the committed include file; the message says how to regenerate
    // it.
    EXPECT_EQ(source.generateTables(),
              Helpers::readFile(std::string(MIRELKA_SOURCE_DIR) + "/render/text/FontData.inc"))
        << "run mirelka_font_generator tools/font/glyphs.txt render/text/FontData.inc";
}

TEST_F(FontTest, GlyphsHaveTheFontsOrderAndMetrics) {
    ASSERT_EQ(source.glyphs.size(), 83u);
    int drawable = 0;
    int drawableWidth = 0;
    int storedPixels = 0;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        const FontSource::Glyph& glyph = source.glyphs[i];
        SCOPED_TRACE(std::string("glyph '") + ORDER[i] + "'");
        EXPECT_EQ(glyph.character, ORDER[i]);
        const Metrics& expected = metricsOf(ORDER[i]);
        EXPECT_EQ(glyph.width, expected.width);
        EXPECT_EQ(glyph.top, expected.top);
        EXPECT_EQ(glyph.bottom, expected.bottom);
        // Glyphs sit side by side on the source sheet, each starting where the previous one ended;
        // the star is the one glyph placed at a fixed column.
        int expectedSheetX = i == 0 ? 0 : glyphs[i - 1].sheetX + glyphs[i - 1].width;
        if (ORDER[i] == '*') {
            expectedSheetX = 682;
        }
        EXPECT_EQ(glyphs[i].sheetX, expectedSheetX);
        EXPECT_EQ(glyphs[i].character, ORDER[i]);
        EXPECT_EQ(glyphs[i].width, expected.width);
        EXPECT_EQ(glyphs[i].height, 17);
        EXPECT_EQ(glyphs[i].drawable, ORDER[i] != ' ');
        if (glyphs[i].drawable) {
            drawable++;
            drawableWidth += glyph.width;
            // Only the rows between the margins are stored: for 'a' that is 9 * (17 - 4 - 3) = 90
            // pixels.
            storedPixels += glyph.width * (17 - glyph.top - glyph.bottom);
        }
    }
    EXPECT_EQ(glyphs[82].sheetX, 725);
    EXPECT_EQ(drawable, 82);
    EXPECT_EQ(drawableWidth, 723);
    EXPECT_EQ(storedPixels, 8244);

    // Pixels take two bits each, 32 to a 64-bit word, so 388 words hold 12416 slots, of which the
    // first 8244 belong to glyphs. Value 3 must never appear, and the padding after the glyphs
    // must be zero.
    std::vector<std::uint64_t> data = source.dataWords();
    ASSERT_EQ(data.size(), 388u);
    for (int pixel = 0; pixel < 388 * 32; pixel++) {
        // >> binds before &, so this shifts the word and then keeps its low two bits.
        unsigned value = data[pixel / 32] >> (pixel % 32 * 2) & 3;
        if (pixel < 8244) {
            ASSERT_NE(value, 3u) << "pixel " << pixel;
        } else {
            ASSERT_EQ(value, 0u) << "pixel " << pixel << " lies past the glyphs";
        }
    }
}

TEST_F(FontTest, AtlasHasOneCellPerDrawableGlyphWithEmptyBorders) {
    // 806 = 1 + 723 + 82: a leading empty column, the glyph widths, and one empty column after
    // each of the 82 drawable glyphs. 19 = 17 rows plus an empty row above and below.
    EXPECT_EQ(width, 806);
    EXPECT_EQ(height, 19);
    // a at column 1 to 9, b from column 11: one empty column after each cell.
    EXPECT_FLOAT_EQ(glyphsByCode['a' - 32].uLeft, 1.0f / 806);
    EXPECT_FLOAT_EQ(glyphsByCode['a' - 32].uRight, 10.0f / 806);
    EXPECT_FLOAT_EQ(glyphsByCode['b' - 32].uLeft, 11.0f / 806);

    std::vector<bool> inCell(static_cast<size_t>(width) * height, false);
    // pen follows the decoder's packing: it starts after the left border column and moves past
    // each cell and its separating column, ending exactly at the atlas width.
    int pen = 1;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        const FontGlyph& glyph = glyphs[i];
        if (!glyph.drawable) {
            continue;
        }
        SCOPED_TRACE(std::string("glyph '") + glyph.character + "'");
        EXPECT_FLOAT_EQ(glyph.uLeft, static_cast<float>(pen) / 806);
        EXPECT_FLOAT_EQ(glyph.uRight, static_cast<float>(pen + glyph.width) / 806);
        // v runs from row 1 to row 18 of 19, skipping the border rows.
        EXPECT_FLOAT_EQ(glyph.vTop, 1.0f / 19);
        EXPECT_FLOAT_EQ(glyph.vBottom, 18.0f / 19);
        for (int y = 1; y <= 17; y++) {
            for (int x = pen; x < pen + glyph.width; x++) {
                inCell[static_cast<size_t>(y) * width + x] = true;
            }
        }
        pen += glyph.width + 1;
    }
    EXPECT_EQ(pen, 806);
    // Every texel outside a cell, borders and separators included, must be zero in all four
    // channels.
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            if (!inCell[static_cast<size_t>(y) * width + x]) {
                const std::uint8_t* t = texel(x, y);
                ASSERT_EQ(t[0] | t[1] | t[2] | t[3], 0) << "texel " << x << ", " << y;
            }
        }
    }
}

TEST_F(FontTest, DecodedCellsShowThePicturesWithTheirOutline) {
    // Source pixel values map to colours: 0 is transparent, 1 is an opaque black outline and 2 is
    // an opaque white stroke.
    const std::uint8_t colours[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 255}};
    int pen = 1;
    // Starts at 1 to skip the space, which has no cell; pen then follows the same packing as in
    // the atlas test.
    for (int i = 1; i < FONT_GLYPH_COUNT; i++) {
        SCOPED_TRACE(std::string("glyph '") + ORDER[i] + "'");
        const FontSource::Glyph& glyph = source.glyphs[i];
        int strokes = 0;
        for (int y = 0; y < 17; y++) {
            for (int x = 0; x < glyph.width; x++) {
                int value = source.pixel(i, x, y);
                strokes += value == 2;
                bool stored = y >= glyph.top && y < 17 - glyph.bottom;
                // Margin rows must be empty in the picture, since only the rows between the
                // margins are stored.
                ASSERT_TRUE(stored || value == 0) << "outline outside the stored rows";
                ASSERT_EQ(std::memcmp(texel(pen + x, 1 + y), colours[value], 4), 0)
                    << "cell column " << x << ", row " << y;
            }
        }
        // Every drawable glyph must have at least one stroke pixel.
        EXPECT_GT(strokes, 0);
        pen += glyph.width + 1;
    }
}

TEST_F(FontTest, OutlineIsOnePixelLeftAndAboveTwoRightAndBelow) {
    // The full stop: a 2 by 2 stroke in a cell of 6 columns and 5 stored rows.
    int stop = static_cast<int>(std::strchr(ORDER, '.') - ORDER);
    // Column 0 stays empty, and the strokes fill columns 2 to 3 of rows 10 and 11. The outline
    // takes one column to their left, two to their right, one row above and two rows below.
    const char* expected[] = {
        ".11111", // row 9: the top outline
        ".12211", ".12211", ".11111", ".11111",
    };
    for (int y = 0; y < 5; y++) {
        std::string row;
        for (int x = 0; x < 6; x++) {
            // Empty pixels print as '.', all others as their digit.
            row += source.pixel(stop, x, 9 + y) == 0
                       ? '.'
                       : static_cast<char>('0' + source.pixel(stop, x, 9 + y));
        }
        EXPECT_EQ(row, expected[y]) << "row " << 9 + y;
    }
}

TEST_F(FontTest, OnlyTheFontsCharactersHaveGlyphs) {
    // Every character of ORDER must resolve to its own glyph.
    for (const char* c = ORDER; *c != 0; c++) {
        const FontGlyph* glyph = findFontGlyph(glyphsByCode, static_cast<unsigned char>(*c));
        ASSERT_NE(glyph, nullptr) << *c;
        EXPECT_EQ(glyph->character, *c);
    }
    // Control codes, codes from 127 up, and printable characters missing from ORDER must all give
    // no glyph.
    for (int code :
         {0, 9, 10, 13, 31, 36, 39, 64, 92, 94, 95, 123, 124, 125, 126, 127, 128, 200, 255}) {
        EXPECT_EQ(findFontGlyph(glyphsByCode, static_cast<unsigned char>(code)), nullptr)
            << "code " << code;
    }
    // The space resolves but is not drawable, and it keeps width 4 for advancing.
    EXPECT_FALSE(findFontGlyph(glyphsByCode, ' ')->drawable);
    EXPECT_EQ(findFontGlyph(glyphsByCode, ' ')->width, 4);
}

TEST(FontSourceTest, RefusesPicturesTheTablesCannotHold) {
    std::string font = Helpers::readFile(sourcePath());
    // The picture of 'a' starts right after its header line.
    size_t header = font.find("glyph a width 9");
    ASSERT_NE(header, std::string::npos);
    // Each picture row is 9 pixel characters plus a newline, so row n of 'a' starts at picture +
    // 10 * n.
    size_t picture = font.find('\n', header) + 1;
    size_t rowA = picture + 10 * 5; // row 5 of the cell, the first row strokes may use
    // Each case changes its own copy, because replace and erase alter the string in place. header
    // + 6 is the 'a' of the header line, and cutting the text before the digit 0 drops the digits
    // and the punctuation.
    struct Case {
        const char* name;
        std::string text;
        const char* failure;
    } cases[] = {
        {"stroke in column 0", std::string(font).replace(rowA, 1, "#"), "no room"},
        {"stroke in the top margin", std::string(font).replace(picture + 10 * 4 + 3, 1, "#"),
         "no room"},
        {"short row", std::string(font).erase(rowA, 1), "a row of 9"},
        {"unknown pixel", std::string(font).replace(rowA + 3, 1, "x"), "a row of 9"},
        {"glyph out of order", std::string(font).replace(header + 6, 1, "b"), "out of order"},
        {"missing glyphs", font.substr(0, font.find("glyph 0 width")), "needs 83 glyphs"},
    };
    // Each case must be refused, with a failure message that contains the expected phrase.
    for (const Case& c : cases) {
        FontSource source;
        EXPECT_FALSE(source.parse(c.text)) << c.name;
        EXPECT_NE(source.failure.find(c.failure), std::string::npos)
            << c.name << ": " << source.failure;
    }
}
