// One hostile configuration file, read as the player reads its own at start-up. Whatever
// the file holds, the reader must come back without harm, with records and settings the
// rest of the player can use and, when it stops, a reason that names the file.

#include "core/Configuration.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

using namespace Kalvex;

namespace {

std::string path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static TempDir scratch;
    path = scratch.file("configuration.json");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // The inner scope closes the stream before reading, so the whole input is on disk;
        // truncating keeps a shorter input from leaving the previous input's tail behind.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Configuration configuration;
    // The file always exists here, so read must succeed whatever it holds; bad content shows up
    // only through failure() and parseError().
    fuzzExpect(configuration.read(path), "a file that exists is read");
    if (!configuration.failure().empty()) {
        // rfind at position 0 tests that the message starts with the path followed by ": ".
        fuzzExpect(configuration.failure().rfind(path + ": ", 0) == 0, "a failure names the file");
        fuzzExpect(configuration.failure().find('\n') == std::string::npos,
                   "a failure is one line");
    }
    // A parse error is checked on its own, whether or not failure() is set.
    if (!configuration.parseError().empty()) {
        fuzzExpect(configuration.parseError().rfind(path + ": ", 0) == 0,
                   "a parse error names the file");
        fuzzExpect(configuration.parseError().find('\n') == std::string::npos,
                   "a parse error is one line");
    }
    // The settings' bounds are required only when reading did not stop with a failure.
    if (configuration.failure().empty()) {
        fuzzExpect(configuration.screen.width >= 1 && configuration.screen.width <= 16384 &&
                       configuration.screen.height >= 1 && configuration.screen.height <= 16384,
                   "the screen size is one the window system takes");
        fuzzExpect(configuration.musicFrequency >= 8000 && configuration.musicFrequency <= 384000,
                   "the output rate is one a device takes");
        fuzzExpect(configuration.musicBPM > 0.0 && std::isfinite(configuration.musicBPM),
                   "the BPM is a finite number above 0");
        fuzzExpect(configuration.syncRPB >= 1, "the RPB is 1 or more");
    }
    // Records are checked even after a failure: whatever the reader kept must carry enumerators
    // within the listed ranges.
    for (const Configuration::Variable& variable : configuration.variables) {
        fuzzExpect(variable.dataType >= Variable::FLOAT1 && variable.dataType <= Variable::FLOAT3,
                   "a variable has a listed data type");
        fuzzExpect(variable.shaderType >= MAIN && variable.shaderType <= ALL,
                   "a variable has a listed pass");
    }
    for (const Configuration::Asset& asset : configuration.assets) {
        // TEXTURE is the only asset type this check accepts.
        fuzzExpect(asset.type == Configuration::TEXTURE, "an asset has a listed type");
    }
    return 0;
}
