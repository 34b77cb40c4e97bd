#include "tools/font/FontSource.h"

#include <cstdio>
#include <sstream>

namespace Kalvex {

const char FontSource::ORDER[GLYPH_COUNT + 1] = " abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789"
                                                ".,!?-+/():;%&`*#=[]\"";

FontSource::FontSource() {}

namespace {

std::string where(int line) {
    return "line " + std::to_string(line) + ": ";
}

} // namespace

bool FontSource::parse(const std::string& text) {
    glyphs.clear();
    failure.clear();
    std::istringstream input(text);
    std::string line;
    int number = 0;
    int headerLine = 0;
    Glyph* current = nullptr;
    while (std::getline(input, line)) {
        number++;
        if (current != nullptr && static_cast<int>(current->rows.size()) < CELL_HEIGHT) {
            if (static_cast<int>(line.size()) != current->width ||
                line.find_first_not_of("#.") != std::string::npos) {
                failure = where(number) + "a row of " + std::to_string(current->width) +
                          " '#' or '.' expected";
                return false;
            }
            current->rows.push_back(line);
            if (static_cast<int>(current->rows.size()) == CELL_HEIGHT &&
                !check(*current, headerLine)) {
                return false;
            }
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string keyword, name, widthWord, topWord, bottomWord, sheetWord;
        Glyph glyph;
        words >> keyword >> name >> widthWord >> glyph.width >> topWord >> glyph.top >>
            bottomWord >> glyph.bottom;
        if (!words || keyword != "glyph" || widthWord != "width" || topWord != "top" ||
            bottomWord != "bottom" || (name.size() != 1 && name != "space")) {
            failure = where(number) + "glyph <character> width <w> top <t> bottom <b> expected";
            return false;
        }
        glyph.character = name == "space" ? ' ' : name[0];
        if (glyphs.size() >= GLYPH_COUNT || glyph.character != ORDER[glyphs.size()]) {
            failure = where(number) + "glyph '" + name + "' out of order";
            return false;
        }
        glyph.sheetX = glyphs.empty() ? 0 : glyphs.back().sheetX + glyphs.back().width;
        if (words >> sheetWord) {
            if (sheetWord != "sheet" || !(words >> glyph.sheetX)) {
                failure = where(number) + "sheet <x> expected";
                return false;
            }
        }
        if (glyph.width < 1 || glyph.width > 255 || glyph.top < 0 || glyph.bottom < 0 ||
            glyph.top + glyph.bottom > CELL_HEIGHT || glyph.sheetX < 0 || glyph.sheetX > 0xffff) {
            failure = where(number) + "metrics out of range";
            return false;
        }
        glyphs.push_back(glyph);
        current = &glyphs.back();
        headerLine = number;
    }
    if (current != nullptr && static_cast<int>(current->rows.size()) < CELL_HEIGHT) {
        failure = where(number) + "the last glyph has fewer than 17 rows";
        return false;
    }
    if (glyphs.size() != GLYPH_COUNT) {
        failure = "the font needs " + std::to_string(GLYPH_COUNT) + " glyphs, the text has " +
                  std::to_string(glyphs.size());
        return false;
    }
    int stored = 0;
    for (const Glyph& glyph : glyphs) {
        stored += glyph.width * (CELL_HEIGHT - glyph.top - glyph.bottom);
    }
    if (2 * stored > 64 * DATA_WORDS) {
        failure = "the glyphs store more pixels than the table holds";
        return false;
    }
    return true;
}

bool FontSource::check(const Glyph& glyph, int line) {
    // The outline reaches 1 pixel left and up and 2 right and down: the strokes must leave
    // room for it inside the stored rows of the cell.
    int firstRow = glyph.top + 1;
    int lastRow = CELL_HEIGHT - glyph.bottom - 3;
    for (int y = 0; y < CELL_HEIGHT; y++) {
        for (int x = 0; x < glyph.width; x++) {
            if (glyph.rows[y][x] != '#') {
                continue;
            }
            if (x < 1 || x > glyph.width - 3 || y < firstRow || y > lastRow) {
                failure = where(line) + "the stroke at column " + std::to_string(x) + ", row " +
                          std::to_string(y) + " leaves no room for the outline";
                return false;
            }
        }
    }
    return true;
}

bool FontSource::isStroke(int glyph, int x, int y) const {
    const Glyph& g = glyphs[glyph];
    return x >= 0 && x < g.width && y >= 0 && y < CELL_HEIGHT && g.rows[y][x] == '#';
}

int FontSource::pixel(int glyph, int x, int y) const {
    if (isStroke(glyph, x, y)) {
        return 2;
    }
    // Black when a stroke lies up to 2 pixels to the left or above, or 1 to the right or
    // below.
    for (int dy = -2; dy <= 1; dy++) {
        for (int dx = -2; dx <= 1; dx++) {
            if (isStroke(glyph, x + dx, y + dy)) {
                return 1;
            }
        }
    }
    return 0;
}

std::vector<std::uint64_t> FontSource::metricsWords() const {
    std::vector<std::uint64_t> words;
    for (const Glyph& glyph : glyphs) {
        words.push_back(static_cast<std::uint64_t>(glyph.sheetX) |
                        static_cast<std::uint64_t>(glyph.width) << 16 |
                        static_cast<std::uint64_t>(glyph.top) << 24 |
                        static_cast<std::uint64_t>(glyph.bottom) << 32);
    }
    return words;
}

std::vector<std::uint64_t> FontSource::dataWords() const {
    std::vector<std::uint64_t> words(DATA_WORDS, 0);
    std::size_t bit = 0;
    for (std::size_t i = 0; i < glyphs.size(); i++) {
        const Glyph& glyph = glyphs[i];
        for (int y = glyph.top; y < CELL_HEIGHT - glyph.bottom; y++) {
            for (int x = 0; x < glyph.width; x++) {
                std::uint64_t value = static_cast<std::uint64_t>(pixel(static_cast<int>(i), x, y));
                words[bit / 64] |= value << (bit % 64);
                bit += 2;
            }
        }
    }
    return words;
}

std::string FontSource::generateTables() const {
    std::string out;
    char buffer[64];
    out +=
        "// Generated by tools/font from tools/font/glyphs.txt; do not edit. To change a glyph,\n"
        "// edit its picture there and run\n"
        "//   mirelka_font_generator tools/font/glyphs.txt render/text/FontData.inc\n"
        "\n"
        "// Per glyph, in the font's order: sheet x (bits 0-15), width (16-23), empty rows\n"
        "// above (24-31) and below (32-39).\n"
        "const std::uint64_t overlayGlyphMetrics[FONT_GLYPH_COUNT] = {\n";
    std::vector<std::uint64_t> metrics = metricsWords();
    for (std::size_t i = 0; i < metrics.size(); i++) {
        std::snprintf(buffer, sizeof buffer, "    0x%016llx, // ",
                      static_cast<unsigned long long>(metrics[i]));
        out += buffer;
        out +=
            glyphs[i].character == ' ' ? std::string("space") : std::string(1, glyphs[i].character);
        out += "\n";
    }
    out += "};\n"
           "\n"
           "// The stored rows of every drawable glyph, 2 bits a pixel from the lowest bit up:\n"
           "// 0 transparent, 1 black, 2 white.\n"
           "const std::uint64_t overlayGlyphData[FONT_DATA_WORDS] = {\n";
    std::vector<std::uint64_t> data = dataWords();
    for (std::size_t i = 0; i < data.size(); i += 4) {
        out += "   ";
        for (std::size_t k = i; k < i + 4 && k < data.size(); k++) {
            std::snprintf(buffer, sizeof buffer, " 0x%016llx,",
                          static_cast<unsigned long long>(data[k]));
            out += buffer;
        }
        out += "\n";
    }
    out += "};\n";
    return out;
}

} // namespace Kalvex
