#include "core/Configuration.h"

#include <cstdio>
#include <string>

using namespace Kalvex;

Configuration* configurations = nullptr;

int main(int argc, char** argv) {
    std::string path = argc >= 2 ? argv[1] : "configuration.json";
    configurations = Configuration::getInstance();
    configurations->read(path);
    if (!configurations->readFailure.empty()) {
        std::fprintf(stderr, "mirelka: %s\n", configurations->readFailure.c_str());
        return 1;
    }
    return 0;
}
