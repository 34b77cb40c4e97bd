#pragma once

#include "timeline/Variable.h"

#include <string>
#include <vector>

namespace Kalvex {

// Every setting of the demo's configuration file, with a built-in default for each.
class Configuration {
public:
    struct Demo {
        bool release = false;
        std::string name = "demo";
        std::string group = "demogroup";
        std::string icon = "assets/pics/zo.png";
    };

    struct Screen {
        int width = 800;
        int height = 600;
        int FPS = 60;
    };

    struct Shaders {
        std::string vertex = "assets/shaders/vertex.glsl";
        std::string fragment = "assets/shaders/fragment.glsl";
        std::string vertexPost = "assets/shaders/vertex_post.glsl";
        std::string fragmentPost = "assets/shaders/fragment_post.glsl";
        int majorVersion = 4;
        int minorVersion = 3;
    };

    struct Variable {
        Kalvex::Variable::DataType dataType = Kalvex::Variable::FLOAT1;
        ShaderType shaderType = MAIN;
        std::string track;
        std::string variable;
    };

    enum AssetType { TEXTURE = 0 };

    struct Asset {
        AssetType type = TEXTURE;
        std::string file;
        std::string name;
    };

    // The player's one instance. Tests construct their own to read files side by side.
    static Configuration* getInstance();
    Configuration() = default;

    // False only when the file cannot be opened. A value of the wrong kind for its key, or
    // one outside its key's range (a screen width or height outside 1 to 16384, a music
    // frequency outside 8000 to 384000, a BPM that is not a finite number above 0, an RPB
    // below 1), stops the reading: failure() then says where, and the player must not
    // start. A file that is not valid JSON, or that has more than white space and comments
    // after its value (a NUL byte too, at which the parser stops), applies what was read
    // before the parser stopped, and parseError() says where that was. A UTF-8 byte-order
    // mark at the start is skipped.
    bool read(std::string path);
    // Empty unless the last read stopped on a value it cannot use; then one line naming the
    // file, the key and the kind or range that was expected.
    const std::string& failure() const { return reason; }
    // Empty unless the last read's file is not valid JSON (a file of nothing but white space
    // and comments counts as valid); then one line naming the file, the line and column at
    // which the JSON parser stopped (lines end at LF, CR LF or CR, and the column counts
    // characters of UTF-8 text, as an editor does), and the parser's words, or words of its
    // own for a NUL byte after the value.
    const std::string& parseError() const { return parseStop; }

    Demo demo;
    Screen screen;
    std::string musicFile = "assets/music/tune.mp3";
    double musicBPM = 80.0;
    int musicFrequency = 44000;
    bool syncEnabled = false;
    int syncRPB = 8;
    std::string syncHost = "localhost";
    Shaders shaders;
    std::vector<Variable> variables;
    std::vector<Asset> assets;

private:
    std::string reason;
    std::string parseStop;
    static Configuration* instance;
};

} // namespace Kalvex
