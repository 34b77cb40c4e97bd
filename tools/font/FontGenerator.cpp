// Turns the glyph pictures into the packed tables that the overlay renderer compiles in.
#include "tools/font/FontSource.h"

#include <cstdio>
#include <string>

using namespace Kalvex;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <glyphs.txt> <FontData.inc>\n", argv[0]);
        return 2;
    }
    std::FILE* input = std::fopen(argv[1], "rb");
    if (input == nullptr) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    std::string text;
    char buffer[4096];
    size_t count;
    // Reads the whole glyph file in chunks of up to 4096 bytes, stopping when fread returns 0.
    while ((count = std::fread(buffer, 1, sizeof buffer, input)) > 0) {
        text.append(buffer, count);
    }
    std::fclose(input);

    FontSource font;
    if (!font.parse(text)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], font.failure.c_str());
        return 1;
    }
    std::string tables = font.generateTables();
    // Opened only after parsing succeeds, because "wb" empties the file, so a bad glyph file
    // leaves the previous tables in place.
    std::FILE* output = std::fopen(argv[2], "wb");
    if (output == nullptr) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    bool written = std::fwrite(tables.data(), 1, tables.size(), output) == tables.size();
    // The close runs before the write result is checked, so the file is always closed, and a close
    // failure also counts because buffered bytes may only be written at close.
    if (std::fclose(output) != 0 || !written) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
