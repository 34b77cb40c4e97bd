/*
 * Checks the CPU text layout against the font's glyph table. countDrawableGlyphs says how many
 * glyphs a string draws, and layOutText writes six vertices for each one while a pen moves by
 * glyph widths, spaces, carriage returns and line feeds. The fixture decodes the font atlas before
 * every test only to fill the glyph tables. layOut sizes its buffer from the count before laying
 * out, so the two functions must agree on which characters draw.
 */
#include "render/text/TextLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Kalvex;

namespace {

// Matches the four floats per vertex that layOutText writes, position first, so the vector's
// storage can be handed over as a flat float array.
struct Vertex {
    float x, y, u, v;
};

class TextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        int width = 0;
        int height = 0;
        std::free(decodeFontAtlas(glyphs, glyphsByCode, &width, &height));
    }

    std::vector<Vertex> layOut(const std::string& text) {
        int length = static_cast<int>(text.size());
        int count = countDrawableGlyphs(text.data(), length, glyphsByCode);
        // layOutText takes no buffer size, so the vector holds exactly six vertices per counted
        // glyph, and the check below confirms that this many were written.
        std::vector<Vertex> vertices(static_cast<size_t>(count) * 6);
        int written = layOutText(text.data(), length, glyphsByCode,
                                 reinterpret_cast<float*>(vertices.data()));
        EXPECT_EQ(written, count * 6);
        return vertices;
    }

    const FontGlyph& glyph(char c) { return glyphsByCode[c - 32]; }

    FontGlyph glyphs[FONT_GLYPH_COUNT];
    FontGlyph glyphsByCode[FONT_CODE_COUNT];
};

} // namespace

TEST_F(TextLayoutTest, GlyphIsTwoTrianglesOverItsWholeCell) {
    std::vector<Vertex> vertices = layOut("a b");
    ASSERT_EQ(vertices.size(), 12u);
    const FontGlyph& b = glyph('b');
    float l = b.uLeft, r = b.uRight, t = b.vTop, o = b.vBottom;
    // b starts after a (9) and the space (4).
    const Vertex expected[6] = {{13, 0, l, t}, {22, 17, r, o}, {22, 0, r, t},
                                {13, 0, l, t}, {13, 17, l, o}, {22, 17, r, o}};
    // The quad order is top-left, bottom-right, top-right, then top-left, bottom-left,
    // bottom-right. y grows downward, so the 17-pixel cell spans y 0 to 17, and 'b' spans x 13 to
    // 22, a width of 9.
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(vertices[6 + i].x, expected[i].x) << i;
        EXPECT_EQ(vertices[6 + i].y, expected[i].y) << i;
        EXPECT_EQ(vertices[6 + i].u, expected[i].u) << i;
        EXPECT_EQ(vertices[6 + i].v, expected[i].v) << i;
    }
    EXPECT_EQ(vertices[0].x, 0);
    EXPECT_EQ(vertices[1].x, 9);
    EXPECT_EQ(vertices[0].u, glyph('a').uLeft);
}

// Vertex 0 of each quad is its top-left corner. Traced: "Mi!" puts 'i' at 10 and '!' at 19. In
// "ab\nc\n\nd" the empty line still adds a row, so 'd' lands at 3 × 17 = 51.
TEST_F(TextLayoutTest, PenFollowsControlAndUnknownCharacters) {
    struct Case {
        const char* name;
        std::string text;
        // Top-left corner of each drawn glyph.
        std::vector<std::pair<float, float>> corners;
    } cases[] = {
        {"widths add up", "Mi!", {{0, 0}, {10, 0}, {19, 0}}},
        {"carriage return goes back on the same row", "ab\rc", {{0, 0}, {9, 0}, {0, 0}}},
        {"line feed starts a row 17 lower", "ab\nc\n\nd", {{0, 0}, {9, 0}, {0, 17}, {0, 51}}},
        {"tab neither draws nor moves", "a\tb", {{0, 0}, {9, 0}}},
        {"characters the font lacks neither draw nor move",
         "a'$@_{}\\^|~\x7f\x80\xc3\xa9\xffz",
         {{0, 0}, {9, 0}}},
        {"spaces advance 4", "  .", {{8, 0}}},
    };
    // ASSERT_EQ ends the whole test at the first case with a wrong vertex count, so later cases do
    // not run.
    for (const Case& c : cases) {
        std::vector<Vertex> vertices = layOut(c.text);
        ASSERT_EQ(vertices.size(), c.corners.size() * 6) << c.name;
        for (size_t i = 0; i < c.corners.size(); i++) {
            EXPECT_EQ(vertices[i * 6].x, c.corners[i].first) << c.name << ", glyph " << i;
            EXPECT_EQ(vertices[i * 6].y, c.corners[i].second) << c.name << ", glyph " << i;
        }
    }
}

// The last string holds two NUL bytes by explicit length, so counting goes by the length given,
// not by a terminator.
TEST_F(TextLayoutTest, TextWithoutDrawableCharactersGivesNoVertices) {
    for (std::string text : std::vector<std::string>{"", "   ", "\t\r\n", "'$@_{}", "\x80\xfe",
                                                     std::string("\0\0", 2)}) {
        EXPECT_EQ(countDrawableGlyphs(text.data(), static_cast<int>(text.size()), glyphsByCode), 0)
            << '"' << text << '"';
    }
}

TEST(TextLayoutWithoutFontTest, NothingDrawsBeforeTheFontIsBuilt) {
    FontGlyph empty[FONT_CODE_COUNT] = {};
    EXPECT_EQ(countDrawableGlyphs("Hello", 5, empty), 0);
}
