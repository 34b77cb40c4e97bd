#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kalvex {

// The overlay font as drawn by hand in tools/font/glyphs.txt: white strokes in whole cells,
// from which the outline and the packed tables of the renderer are made.
class FontSource {
public:
    struct Glyph {
        char character = 0;
        int width = 0;
        int top = 0;
        int bottom = 0;
        int sheetX = 0;
        // CELL_HEIGHT rows of width characters, '#' for a stroke pixel.
        std::vector<std::string> rows;
    };

    static constexpr int GLYPH_COUNT = 83;
    static constexpr int CELL_HEIGHT = 17;
    static constexpr int DATA_WORDS = 388;
    // The glyphs in the order the font stores them.
    static const char ORDER[GLYPH_COUNT + 1];

    FontSource();

    // False when the text does not describe the whole font; failure then says where.
    bool parse(const std::string& text);

    // 0 transparent, 1 black, 2 white: glyph's pixel at cell column x and row y, outline
    // included.
    int pixel(int glyph, int x, int y) const;

    std::vector<std::uint64_t> metricsWords() const;
    std::vector<std::uint64_t> dataWords() const;

    // The C++ source of the two tables, as committed in render/text/FontData.inc.
    std::string generateTables() const;

    std::vector<Glyph> glyphs;
    std::string failure;

private:
    bool isStroke(int glyph, int x, int y) const;
    bool check(const Glyph& glyph, int line);
};

} // namespace Kalvex
