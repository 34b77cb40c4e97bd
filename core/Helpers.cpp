#include "core/Helpers.h"

#include <cstdio>

namespace Kalvex {

std::string Helpers::readFile(std::string path) {
    std::string text;
    // C stdio rather than a stream: a read error (a folder given as the path, say) ends the
    // text instead of raising an exception.
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return text;
    }
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, count);
    }
    std::fclose(file);
    return text;
}

} // namespace Kalvex
