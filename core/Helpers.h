#pragma once

#include <string>

namespace Kalvex {

class Helpers {
public:
    // The whole content of a text file, or the empty string when it cannot be opened.
    static std::string readFile(std::string path);
};

// Reads a whole text file into text. False when it cannot be opened or a read fails (a
// folder given as the path, say); text then holds what was read before the failure.
bool readTextFile(const std::string& path, std::string& text);

} // namespace Kalvex
