#include "core/Helpers.h"

#include <cstdio>

namespace Kalvex {

bool readTextFile(const std::string& path, std::string& text) {
    text.clear();
    // C stdio rather than a stream: a read error ends the text instead of raising an
    // exception.
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, count);
    }
    bool complete = std::ferror(file) == 0;
    std::fclose(file);
    return complete;
}

std::string Helpers::readFile(std::string path) {
    std::string text;
    readTextFile(path, text);
    return text;
}

} // namespace Kalvex
