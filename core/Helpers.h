#pragma once

#include <string>

namespace Kalvex {

class Helpers {
public:
    // The whole content of a text file, or the empty string when it cannot be opened.
    static std::string readFile(std::string path);
};

} // namespace Kalvex
