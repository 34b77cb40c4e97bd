/*
 * Reads text back from the pixels of the on-screen log by matching font glyphs. The constructor
 * decodes the built-in font atlas, lists the drawable glyphs widest first and records the width of
 * a space. readLine moves a pen rightward; at each step it tries every glyph after gaps of zero to
 * eight space widths. readLog calls readLine upward from the bottom, one line spacing at a time.
 */
#include "tests/support/OverlayReader.h"

#include "render/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace Kalvex;

namespace {

// Rows of a cell that the older line above may cover.
constexpr int COVERED_ROWS = FONT_CELL_HEIGHT - Logger::LINE_SPACING;

} // namespace

OverlayReader::OverlayReader() {
    // The decoded RGBA buffer is copied (width × height × 4 bytes) and then freed; a null result
    // leaves the atlas empty.
    std::uint8_t* pixels = decodeFontAtlas(glyphs, glyphsByCode, &atlasWidth, &atlasHeight);
    if (pixels != nullptr) {
        atlas.assign(pixels, pixels + static_cast<size_t>(atlasWidth) * atlasHeight * 4);
        std::free(pixels);
    }
    for (const FontGlyph& glyph : glyphs) {
        if (glyph.drawable) {
            byWidth.push_back(&glyph);
        } else if (glyph.character == ' ') {
            // A space is not drawable, so only its width is kept; spaceWidth stays 0 when the font
            // has no space.
            spaceWidth = glyph.width;
        }
    }
    // Stable, so among glyphs of equal width the one listed first in the atlas is tried first.
    std::stable_sort(byWidth.begin(), byWidth.end(),
                     [](const FontGlyph* a, const FontGlyph* b) { return a->width > b->width; });
}

bool OverlayReader::matches(const Picture& picture, const FontGlyph& glyph, int x, int top) const {
    if (x + glyph.width > picture.width) {
        return false;
    }
    // uLeft is a fraction of the atlas width: 0.25 in an atlas 400 texels wide gives column 100.
    int column = static_cast<int>(std::lround(glyph.uLeft * atlasWidth));
    int compared = 0;
    for (int row = COVERED_ROWS; row < FONT_CELL_HEIGHT; ++row) {
        int y = top + row;
        // Rows outside the picture are skipped, so a line partly above the top can still match on
        // the rows that show.
        if (y < 0 || y >= picture.height) {
            continue;
        }
        for (int dx = 0; dx < glyph.width; ++dx) {
            const std::uint8_t* texel =
                &atlas[(static_cast<size_t>(1 + row) * atlasWidth + column + dx) * 4];
            const std::uint8_t* pixel = picture.at(x + dx, y);
            // Only red, green and blue are compared, and they must match exactly.
            if (pixel[0] != texel[0] || pixel[1] != texel[1] || pixel[2] != texel[2]) {
                return false;
            }
        }
        ++compared;
    }
    // A glyph with no row inside the picture does not match.
    return compared > 0;
}

std::string OverlayReader::readLine(const Picture& picture, int x, int top) const {
    // Wider gaps than this end the line: the log pads its labels with three at most.
    const int MOST_SPACES = 8;
    std::string text;
    int pen = x;
    while (pen < picture.width) {
        const FontGlyph* found = nullptr;
        int spaces = 0;
        // With a space width of 6, a glyph found after two spaces is tested at pen + 12. The loop
        // still increments once after the hit, which the decrement below undoes.
        for (; spaces <= MOST_SPACES && found == nullptr; ++spaces) {
            for (const FontGlyph* glyph : byWidth) {
                if (matches(picture, *glyph, pen + spaces * spaceWidth, top)) {
                    found = glyph;
                    break;
                }
            }
            // With no space width, every gap tests the same spot, so only the first is tried.
            if (spaceWidth == 0) {
                break;
            }
        }
        // No glyph within eight spaces ends the line; spaces are only added before a found glyph,
        // so trailing ones never appear.
        if (found == nullptr) {
            break;
        }
        --spaces;
        text.append(static_cast<size_t>(spaces), ' ');
        text += found->character;
        pen += spaces * spaceWidth + found->width;
    }
    return text;
}

std::vector<std::string> OverlayReader::readLog(const Picture& picture, int bottom, int x,
                                                int maxLines) const {
    std::vector<std::string> lines;
    for (int k = 0; k < maxLines; ++k) {
        // Line k's cells start LINE_SPACING × (k + 1) above the bottom: k = 0 gives bottom − 15.
        std::string line = readLine(picture, x, bottom - Logger::LINE_SPACING * (k + 1));
        if (line.empty()) {
            break;
        }
        lines.push_back(line);
    }
    // Lines were read newest first.
    std::reverse(lines.begin(), lines.end());
    return lines;
}

std::string OverlayReader::visible(const std::string& text) const {
    std::string shown;
    for (char c : text) {
        // The cast to unsigned char makes bytes above 127 look up codes 128 to 255 rather than
        // negative ones.
        if (findFontGlyph(glyphsByCode, static_cast<unsigned char>(c)) != nullptr) {
            shown += c;
        }
    }
    return shown;
}
