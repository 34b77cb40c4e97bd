/*
 * Paints on the CPU the pixels the text overlay should leave, and reads the real back buffer into
 * the same RGB form. The constructor fills the background and keeps a private RGBA copy of the
 * decoded atlas, which paint copies glyph cells from. readBack turns GL's bottom-up rows top-down,
 * and samePicture counts the pixels that differ and reports the first one.
 */
#include "tests/render/TextPicture.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Kalvex;

TextPicture::TextPicture(int width, int height, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue)
    : width(width), height(height), rgb(static_cast<size_t>(width) * height * 3) {
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = red;
        rgb[i + 1] = green;
        rgb[i + 2] = blue;
    }
    // The atlas is copied into the vector, four bytes per texel, so the returned buffer can be
    // released with std::free at once; on a null result the copy stays empty.
    std::uint8_t* pixels = decodeFontAtlas(glyphs, glyphsByCode, &atlasWidth, &atlasHeight);
    if (pixels != nullptr) {
        atlas.assign(pixels, pixels + static_cast<size_t>(atlasWidth) * atlasHeight * 4);
        std::free(pixels);
    }
}

void TextPicture::paint(const std::string& text, int x, int y) {
    int pen = x;
    for (char c : text) {
        // The cast keeps bytes above 127 as codes 128 to 255 instead of negative values.
        // Characters without a glyph neither draw nor move the pen.
        const FontGlyph* glyph = findFontGlyph(glyphsByCode, static_cast<unsigned char>(c));
        if (glyph == nullptr) {
            continue;
        }
        if (glyph->drawable) {
            // uLeft is a fraction of the atlas width, so rounding it times the width gives the
            // cell's first texel column. For example, 0.5 in an 806-wide atlas is column 403.
            int column = static_cast<int>(std::lround(glyph->uLeft * atlasWidth));
            for (int row = 0; row < FONT_CELL_HEIGHT; row++) {
                for (int dx = 0; dx < glyph->width; dx++) {
                    int px = pen + dx;
                    int py = y + row;
                    if (px < 0 || px >= width || py < 0 || py >= height) {
                        continue;
                    }
                    // Cell rows start one texel row down in the atlas. Only the three colour bytes
                    // are copied; the alpha byte is ignored.
                    const std::uint8_t* texel =
                        atlas.data() +
                        (static_cast<size_t>(1 + row) * atlasWidth + column + dx) * 4;
                    std::uint8_t* to = &rgb[(static_cast<size_t>(py) * width + px) * 3];
                    to[0] = texel[0];
                    to[1] = texel[1];
                    to[2] = texel[2];
                }
            }
        }
        // The pen moves for every glyph found, drawn or not, so a space still advances by its
        // width.
        pen += glyph->width;
    }
}

TextPicture TextPicture::readBack(int width, int height) {
    TextPicture picture(width, height, 0, 0, 0);
    std::vector<std::uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    // Rows come back with no padding, and GL returns the bottom row first.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Row y from the top takes GL row height - 1 - y; with height 4, row 0 comes from GL
            // row 3.
            const std::uint8_t* from = &rgba[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            std::uint8_t* to = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    return picture;
}

::testing::AssertionResult samePicture(const TextPicture& expected, const TextPicture& actual) {
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure() << "sizes differ";
    }
    int differing = 0;
    int firstX = -1;
    int firstY = -1;
    for (int y = 0; y < expected.height; y++) {
        for (int x = 0; x < expected.width; x++) {
            size_t i = (static_cast<size_t>(y) * expected.width + x) * 3;
            if (expected.rgb[i] != actual.rgb[i] || expected.rgb[i + 1] != actual.rgb[i + 1] ||
                expected.rgb[i + 2] != actual.rgb[i + 2]) {
                // Only the first mismatch records its coordinates; later ones just add to the
                // count.
                if (differing++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
    }
    if (differing == 0) {
        return ::testing::AssertionSuccess();
    }
    size_t i = (static_cast<size_t>(firstY) * expected.width + firstX) * 3;
    return ::testing::AssertionFailure()
           << differing << " pixels differ; the first at (" << firstX << ", " << firstY
           << ") from the top-left: expected " << int(expected.rgb[i]) << ","
           << int(expected.rgb[i + 1]) << "," << int(expected.rgb[i + 2]) << ", got "
           << int(actual.rgb[i]) << "," << int(actual.rgb[i + 1]) << "," << int(actual.rgb[i + 2]);
}
