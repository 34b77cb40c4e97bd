/*
 * Exercises Configuration's JSON reader through gtest: each test writes a document to a temporary
 * file, reads it into a fresh Configuration and checks the fields, the lists and the two messages
 * the reader leaves behind. readText is the shared path, which writes, reads and strips the
 * file-name prefix from both messages so the cases can compare plain text. The tests separate
 * three outcomes: a file that cannot be opened (read returns false), a syntax error (parseError is
 * set, and what was parsed before it still applies) and a refused value (failure is set and
 * reading stops). expectDefaults holds the full set of default values that untouched groups must
 * keep.
 */
#include "core/Configuration.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

using Kalvex::Configuration;
using Kalvex::Variable;
using namespace std::string_literals;

namespace {

// What one read produced, with both messages already stripped of the "path: " prefix.
struct Read {
    // The value Configuration::read returned; in these tests it is false only when no regular file
    // could be opened.
    bool opened;
    // Message for a value of the wrong type or range; empty when every value was accepted.
    std::string failure;
    // The parser's own message with line and column; empty when the text parsed completely.
    std::string parseError;
};

// Writes the text into a fresh TempDir, reads it into the given object and returns the outcome.
// The object is passed in, so a test can read several documents into one Configuration.
Read readText(Configuration& configuration, const std::string& text) {
    TempDir dir;
    dir.write("configuration.json", text);
    // The file name is built twice from the same directory, so the prefix below matches whatever
    // path the reader puts in its messages.
    bool opened = configuration.read(dir.file("configuration.json"));
    // Both name the file first; the tests look at what follows.
    const std::string prefix = dir.file("configuration.json") + ": ";
    // rfind with position 0 only matches at the very start, so this strips the prefix only when a
    // message begins with it and leaves any other text whole, including the empty string.
    auto afterPrefix = [&](std::string line) {
        return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
    };
    return {opened, afterPrefix(configuration.failure()), afterPrefix(configuration.parseError())};
}

// Every default the reader must leave in place when a document names no group, or names it with
// null; a change to a default value in Configuration must be mirrored here.
void expectDefaults(const Configuration& c) {
    EXPECT_FALSE(c.demo.release);
    EXPECT_EQ(c.demo.name, "demo");
    EXPECT_EQ(c.demo.group, "demogroup");
    EXPECT_EQ(c.demo.icon, "assets/pics/zo.png");
    EXPECT_EQ(c.screen.width, 800);
    EXPECT_EQ(c.screen.height, 600);
    EXPECT_EQ(c.screen.FPS, 60);
    EXPECT_EQ(c.musicFile, "assets/music/tune.mp3");
    EXPECT_EQ(c.musicBPM, 80.0);
    EXPECT_EQ(c.musicFrequency, 44000);
    EXPECT_FALSE(c.syncEnabled);
    EXPECT_EQ(c.syncRPB, 8);
    EXPECT_EQ(c.syncHost, "localhost");
    EXPECT_EQ(c.shaders.vertex, "assets/shaders/vertex.glsl");
    EXPECT_EQ(c.shaders.fragment, "assets/shaders/fragment.glsl");
    EXPECT_EQ(c.shaders.vertexPost, "assets/shaders/vertex_post.glsl");
    EXPECT_EQ(c.shaders.fragmentPost, "assets/shaders/fragment_post.glsl");
    EXPECT_EQ(c.shaders.majorVersion, 4);
    EXPECT_EQ(c.shaders.minorVersion, 3);
    EXPECT_TRUE(c.variables.empty());
    EXPECT_TRUE(c.assets.empty());
}

} // namespace

// getInstance must return the same pointer on each call. The defaults check holds only because
// every other test reads into its own local Configuration and never into the shared one.
TEST(Configuration, SingletonStartsWithDefaults) {
    Configuration* first = Configuration::getInstance();
    EXPECT_EQ(first, Configuration::getInstance());
    expectDefaults(*first);
}

// A missing path makes read return false without setting failure, so a caller cannot confuse it
// with a refused value.
TEST(Configuration, MissingFileKeepsEveryDefault) {
    Configuration c;
    EXPECT_FALSE(c.read("/nonexistent/configuration.json"));
    EXPECT_TRUE(c.failure().empty());
    expectDefaults(c);
}

// A directory path is handled as a missing file: false, no failure, defaults kept.
TEST(Configuration, FolderCountsAsMissingFile) {
    TempDir dir;
    Configuration c;
    EXPECT_FALSE(c.read(dir.path()));
    EXPECT_TRUE(c.failure().empty());
    expectDefaults(c);
}

TEST(Configuration, DocumentsThatChangeNothing) {
    // Each text is empty, null, comment-only or broken before any member completes, so read still
    // returns true with no failure and nothing changes; parseError is not checked here, since some
    // of these rows set it.
    for (const char* text : {"", "{}", "null", "  // only a comment\n", "{", "]", "{\"demo\":"}) {
        SCOPED_TRACE(text);
        Configuration c;
        // A new Configuration per row keeps one row's values from leaking into the next.
        Read result = readText(c, text);
        EXPECT_TRUE(result.opened);
        EXPECT_EQ(result.failure, "");
        expectDefaults(c);
    }
}

// Sets every scalar key to a value different from its default, so a key the reader skips shows up
// as a default left in place.
TEST(Configuration, EveryKeyIsRead) {
    Configuration c;
    Read result = readText(c, R"({
        "demo": {"release": true, "name": "n", "group": "g", "icon": "i.png"},
        "screen": {"width": 1280, "height": 720, "FPS": 30},
        "music": {"file": "m.ogg", "BPM": 133.5, "frequency": 48000},
        "sync": {"enabled": true, "host": "editor.local", "RPB": 4},
        "shaders": {"vertex": "v", "fragment": "f", "vertexPost": "vp", "fragmentPost": "fp",
                    "majorVersion": 3, "minorVersion": 3}
    })");
    EXPECT_EQ(result.failure, "");
    EXPECT_TRUE(c.demo.release);
    EXPECT_EQ(c.demo.name, "n");
    EXPECT_EQ(c.demo.group, "g");
    EXPECT_EQ(c.demo.icon, "i.png");
    EXPECT_EQ(c.screen.width, 1280);
    EXPECT_EQ(c.screen.height, 720);
    EXPECT_EQ(c.screen.FPS, 30);
    EXPECT_EQ(c.musicFile, "m.ogg");
    EXPECT_EQ(c.musicBPM, 133.5);
    EXPECT_EQ(c.musicFrequency, 48000);
    EXPECT_TRUE(c.syncEnabled);
    EXPECT_EQ(c.syncHost, "editor.local");
    EXPECT_EQ(c.syncRPB, 4);
    EXPECT_EQ(c.shaders.vertex, "v");
    EXPECT_EQ(c.shaders.fragment, "f");
    EXPECT_EQ(c.shaders.vertexPost, "vp");
    EXPECT_EQ(c.shaders.fragmentPost, "fp");
    EXPECT_EQ(c.shaders.majorVersion, 3);
    EXPECT_EQ(c.shaders.minorVersion, 3);
}

// Members applied before the syntax error stay: demo fully, and screen.width because it precedes
// the error inside screen. height and the whole music group come after it and keep 600 and 80.
TEST(Configuration, SyntaxErrorAppliesWhatCameBefore) {
    Configuration c;
    Read result = readText(c, "{\"demo\": {\"name\": \"early\", \"release\": true},\n"
                              " \"screen\": {\"width\": 640, \"height\" 480},\n"
                              " \"music\": {\"BPM\": 99}}");
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.failure, "");
    // Column 36 on the second line is the '4' of 480: counting from the leading space, the closing
    // quote of "height" is at 34, the space at 35, and the parser expected a colon at 36.
    EXPECT_EQ(result.parseError, "line 2, column 36: Missing ':' after object member name");
    EXPECT_EQ(c.demo.name, "early");
    EXPECT_TRUE(c.demo.release);
    EXPECT_EQ(c.screen.width, 640);
    EXPECT_EQ(c.screen.height, 600);
    EXPECT_EQ(c.musicBPM, 80.0);
}

// Where the parser stopped is told, and what came before still applies; a file with no
// value at all is a quiet way of taking every default.
TEST(Configuration, ParseErrorsNameTheirLineAndColumn) {
    // One row: the raw text, the exact parseError expected (empty when the text parses), and a
    // predicate saying which values had been applied before the parser stopped.
    struct Case {
        // A string, not a pointer, for the NUL bytes some rows hold.
        std::string text;
        const char* parseError;
        std::function<bool(const Configuration&)> holds;
    };
    // Rows cover number overflow, truncated text, byte-order marks, empty or comment-only files,
    // text after the value, old line endings and NUL bytes; in each, the holds predicate checks
    // both a value set before the stop and one placed after it.
    const Case cases[] = {
        {"{\"demo\": {\"name\": \"kept\"},\n \"music\": {\"BPM\": 1e400, \"file\": \"lost\"}}",
         "line 2, column 19: '1e400' is not a number.",
         [](auto& c) { return c.demo.name == "kept" && c.musicFile == "assets/music/tune.mp3"; }},
        {"{\"demo\": {\"name\": \"cut\"",
         "line 1, column 24: Missing ',' or '}' in object declaration",
         [](auto& c) { return c.demo.name == "cut"; }},
        // Offsets count from after a byte-order mark, which is skipped.
        {"\xEF\xBB\xBF{\"demo\": {\"name\": \"marked\"}}", "",
         [](auto& c) { return c.demo.name == "marked"; }},
        {"\xEF\xBB\xBF\n{\"demo\" {}}", "line 2, column 9: Missing ':' after object member name",
         [](auto& c) { return c.demo.name == "demo"; }},
        {"", "", [](auto& c) { return c.demo.name == "demo"; }},
        {" \n\t// nothing but a comment\n", "", [](auto& c) { return c.demo.name == "demo"; }},
        {"\xEF\xBB\xBF", "", [](auto& c) { return c.demo.name == "demo"; }},
        {"{}", "", [](auto& c) { return c.demo.name == "demo"; }},
        // Text after the document's value: a brace too many hides what follows it, even a
        // value that would be refused, and the extra text is told.
        {"{\"demo\": {\"name\": \"kept\"}}}\n, \"music\": {\"frequency\": 1}}",
         "line 1, column 27: Extra non-whitespace after JSON value.",
         [](auto& c) { return c.demo.name == "kept" && c.musicFrequency == 44000; }},
        {"{\"demo\": {\"name\": \"x\"}} x",
         "line 1, column 25: Extra non-whitespace after JSON value.",
         [](auto& c) { return c.demo.name == "x"; }},
        {"{}\r\n\r\n}", "line 3, column 1: Extra non-whitespace after JSON value.",
         [](auto&) { return true; }},
        {"null }", "line 1, column 6: Extra non-whitespace after JSON value.",
         [](auto& c) { return c.demo.name == "demo"; }},
        {"{} // the end\n/* and nothing */\n", "", [](auto&) { return true; }},
        {"{}\n/* never closed", "line 2, column 1: Extra non-whitespace after JSON value.",
         [](auto&) { return true; }},
        // LF, CR LF and CR alone each end one line, as for the parser.
        {"{\r  \"demo\": {\"name\": \"old line ends\"},\r  \"screen\": {\r    \"width\": 640,\r"
         "    \"height\": 480\r    \"FPS\": 30},\r  \"music\": {\"BPM\": 99}\r}\r",
         "line 6, column 5: Missing ',' or '}' in object declaration",
         [](auto& c) {
             return c.demo.name == "old line ends" && c.screen.width == 640 &&
                    c.screen.height == 480 && c.musicBPM == 80.0;
         }},
        {"{}\r  }", "line 2, column 3: Extra non-whitespace after JSON value.",
         [](auto&) { return true; }},
        {"{}\r\r\n\n\r\n  }", "line 5, column 3: Extra non-whitespace after JSON value.",
         [](auto&) { return true; }},
        // The parser stops at a NUL byte outside strings and comments. After the value it is
        // told as text after the value would be, and what follows it is not read, even a
        // value that would be refused.
        {"{\"screen\": {\"width\": 640}}\0{\"music\": {\"BPM\": 0}}"s,
         "line 1, column 27: NUL byte after JSON value; the rest of the file is not read.",
         [](auto& c) { return c.screen.width == 640 && c.musicBPM == 80.0; }},
        // A file cut short by a crash often ends in NUL bytes.
        {"{\"demo\": {\"name\": \"\xC3\xA9t\xC3\xA9\"}}\r\n  \0\0\0\0"s,
         "line 2, column 3: NUL byte after JSON value; the rest of the file is not read.",
         [](auto& c) { return c.demo.name == "\xC3\xA9t\xC3\xA9"; }},
        {"null\0"s,
         "line 1, column 5: NUL byte after JSON value; the rest of the file is not read.",
         [](auto&) { return true; }},
        // Inside the value the parser's own words are told, at the NUL byte.
        {"{\"screen\": {\"width\": 640\0, \"height\": 480}}"s,
         "line 1, column 25: Missing ',' or '}' in object declaration",
         [](auto& c) { return c.screen.width == 640 && c.screen.height == 600; }},
        {"\0\0\0\0"s, "line 1, column 1: Syntax error: value, object or array expected.",
         [](auto& c) { return c.demo.name == "demo"; }},
        // Inside a string or a comment a NUL byte is read like any other.
        {"{\"demo\": {\"name\": \"a\0b\", /* \0 */ \"group\": \"g\"}} // \0\n/* \0 */"s, "",
         [](auto& c) { return c.demo.name == "a\0b"s && c.demo.group == "g"; }},
        {"{\"demo\": {\"name\": \"a\0b\"}} /* \0 */ \0 {\"music\": {\"BPM\": 0}}"s,
         "line 1, column 35: NUL byte after JSON value; the rest of the file is not read.",
         [](auto& c) { return c.demo.name == "a\0b"s && c.musicBPM == 80.0; }},
        // No comment between a member's name and its colon: the group is lost.
        {"{\"demo\": {\"name\": \"kept\"}, \"music\" /* the tune */ : {\"BPM\": 120}}",
         "line 1, column 36: Missing ':' after object member name",
         [](auto& c) { return c.demo.name == "kept" && c.musicBPM == 80.0; }},
    };
    // Every row must open and give no failure, since a syntax error is reported only through
    // parseError and never through failure.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        Configuration c;
        Read result = readText(c, testCase.text);
        EXPECT_TRUE(result.opened);
        EXPECT_EQ(result.failure, "");
        // A row with an empty expected string also proves that no parse error was reported at all.
        EXPECT_EQ(result.parseError, testCase.parseError);
        EXPECT_TRUE(testCase.holds(c));
    }
}

// Values of another JSON type or with a fraction are converted rather than refused. Numbers to
// integer fields truncate toward zero (99.9 gives 99, -7.9 gives -7, -0.5 gives 0), booleans
// become 1 or 0, any nonzero number makes release true, and numbers or booleans given to text
// fields are stored as their JSON text. Null, a missing key or a key in the wrong case leaves the
// default.
TEST(Configuration, ConvertibleValues) {
    struct Case {
        const char* text;
        std::function<bool(const Configuration&)> holds;
    };
    const Case cases[] = {
        {R"({"screen": {"width": 99.9}})", [](auto& c) { return c.screen.width == 99; }},
        {R"({"screen": {"FPS": -0.5}})", [](auto& c) { return c.screen.FPS == 0; }},
        {R"({"screen": {"FPS": -7.9}})", [](auto& c) { return c.screen.FPS == -7; }},
        {R"({"sync": {"RPB": 1.9}})", [](auto& c) { return c.syncRPB == 1; }},
        {R"({"sync": {"RPB": true}})", [](auto& c) { return c.syncRPB == 1; }},
        {R"({"sync": {"RPB": 2147483647}})", [](auto& c) { return c.syncRPB == 2147483647; }},
        {R"({"screen": {"width": true}})", [](auto& c) { return c.screen.width == 1; }},
        {R"({"screen": {"FPS": false}})", [](auto& c) { return c.screen.FPS == 0; }},
        {R"({"screen": {"width": 1, "height": 16384}})",
         [](auto& c) { return c.screen.width == 1 && c.screen.height == 16384; }},
        {R"({"screen": {"width": 16384.9, "height": 1.5}})",
         [](auto& c) { return c.screen.width == 16384 && c.screen.height == 1; }},
        {R"({"shaders": {"majorVersion": 2147483647}})",
         [](auto& c) { return c.shaders.majorVersion == 2147483647; }},
        {R"({"shaders": {"minorVersion": -2147483648}})",
         [](auto& c) { return c.shaders.minorVersion == -2147483647 - 1; }},
        {R"({"music": {"frequency": 8000}})", [](auto& c) { return c.musicFrequency == 8000; }},
        {R"({"music": {"frequency": 384000.5}})",
         [](auto& c) { return c.musicFrequency == 384000; }},
        {R"({"music": {"BPM": 1e-300}})", [](auto& c) { return c.musicBPM == 1e-300; }},
        {R"({"demo": {"release": 1}})", [](auto& c) { return c.demo.release; }},
        {R"({"demo": {"release": 0.0}})", [](auto& c) { return !c.demo.release; }},
        {R"({"demo": {"release": -0.25}})", [](auto& c) { return c.demo.release; }},
        {R"({"music": {"BPM": 120}})", [](auto& c) { return c.musicBPM == 120.0; }},
        {R"({"music": {"BPM": true}})", [](auto& c) { return c.musicBPM == 1.0; }},
        {R"({"sync": {"host": 1338}})", [](auto& c) { return c.syncHost == "1338"; }},
        {R"({"sync": {"host": -5}})", [](auto& c) { return c.syncHost == "-5"; }},
        {R"({"sync": {"host": true}})", [](auto& c) { return c.syncHost == "true"; }},
        {R"({"sync": {"host": 0.5}})", [](auto& c) { return c.syncHost == "0.5"; }},
        {R"({"screen": {"FPS": 2147483647.0}, "shaders": {"minorVersion": -2147483648.0}})",
         [](auto& c) {
             // Both 32-bit extremes are accepted when written as doubles, so the range test on FPS
             // and minorVersion includes its ends.
             return c.screen.FPS == 2147483647 && c.shaders.minorVersion == -2147483647 - 1;
         }},
        {R"({"screen": {"FPS": -0}, "shaders": {"minorVersion": -0.0}, "demo": {"release": -0.0}})",
         [](auto& c) {
             // Negative zero becomes 0 and false here, unlike music.BPM, where -0.0 is refused
             // because it is not above 0.
             return c.screen.FPS == 0 && c.shaders.minorVersion == 0 && !c.demo.release;
         }},
        {R"({"demo": {"release": 18446744073709551615}})", [](auto& c) { return c.demo.release; }},
        {R"({"music": {"BPM": 18446744073709551616}})",
         [](auto& c) { return c.musicBPM == 18446744073709551616.0; }},
        {R"({"demo": null, "screen": {"width": null}})",
         [](auto& c) { return c.demo.name == "demo" && c.screen.width == 800; }},
        {R"({"screen": {"FPS": 1}})",
         [](auto& c) { return c.screen.FPS == 1 && c.screen.width == 800; }},
        {R"({"Screen": {"width": 1}, "screen": {"Width": 2, "fps": 3}})",
         [](auto& c) { return c.screen.width == 800 && c.screen.FPS == 60; }},
        {"/* block */ {\"demo\": // line\n {\"name\": \"x\" /* inner */}}",
         [](auto& c) { return c.demo.name == "x"; }},
    };
    // Only failure is checked; parseError stays free, since the last row holds comments that the
    // parser accepts anyway.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        Configuration c;
        Read result = readText(c, testCase.text);
        EXPECT_EQ(result.failure, "");
        EXPECT_TRUE(testCase.holds(c));
    }
}

TEST(Configuration, ValuesThatStopTheReading) {
    // Shared by many rows, so each bound is written once; the rows probe just below and just above
    // 8000 and 384000, and values far outside them.
    const char* FREQUENCY_RANGE = "music.frequency must be an integer from 8000 to 384000";
    const char* RPB_RANGE = "sync.RPB must be an integer from 1 to 2147483647";
    struct Case {
        const char* text;
        const char* failure;
    };
    // A value is refused when its JSON type cannot be converted (a string or array for a number)
    // or when its converted value lands outside the range. Truncation happens first, so 0.99
    // height becomes 0 and is refused, while the top-level document and each group must be an
    // object or null.
    const Case cases[] = {
        {R"({"screen": {"width": "640"}})", "screen.width must be an integer from 1 to 16384"},
        {R"({"screen": {"height": [1]}})", "screen.height must be an integer from 1 to 16384"},
        {R"({"screen": {"FPS": "60"}})",
         "screen.FPS must be an integer from -2147483648 to 2147483647"},
        {R"({"screen": {"width": -5}})", "screen.width must be an integer from 1 to 16384"},
        {R"({"screen": {"width": 0}})", "screen.width must be an integer from 1 to 16384"},
        {R"({"screen": {"width": -0.5}})", "screen.width must be an integer from 1 to 16384"},
        {R"({"screen": {"width": false}})", "screen.width must be an integer from 1 to 16384"},
        {R"({"screen": {"width": 16385}})", "screen.width must be an integer from 1 to 16384"},
        {R"({"screen": {"width": 100000}})", "screen.width must be an integer from 1 to 16384"},
        {R"({"screen": {"height": 0.99}})", "screen.height must be an integer from 1 to 16384"},
        {R"({"screen": {"height": -2147483648}})",
         "screen.height must be an integer from 1 to 16384"},
        {R"({"music": {"frequency": 2147483648}})", FREQUENCY_RANGE},
        {R"({"music": {"frequency": -2147483649}})", FREQUENCY_RANGE},
        {R"({"music": {"frequency": 1e10}})", FREQUENCY_RANGE},
        {R"({"music": {"frequency": 1}})", FREQUENCY_RANGE},
        {R"({"music": {"frequency": 7999}})", FREQUENCY_RANGE},
        {R"({"music": {"frequency": 384001}})", FREQUENCY_RANGE},
        {R"({"music": {"frequency": true}})", FREQUENCY_RANGE},
        {R"({"music": {"BPM": 0}})", "music.BPM must be a finite number above 0"},
        {R"({"music": {"BPM": -120}})", "music.BPM must be a finite number above 0"},
        {R"({"music": {"BPM": -0.0}})", "music.BPM must be a finite number above 0"},
        {R"({"music": {"BPM": false}})", "music.BPM must be a finite number above 0"},
        {R"({"sync": {"RPB": 0}})", RPB_RANGE},
        {R"({"sync": {"RPB": 0.99}})", RPB_RANGE},
        {R"({"sync": {"RPB": -8}})", RPB_RANGE},
        {R"({"sync": {"RPB": false}})", RPB_RANGE},
        {R"({"screen": {"FPS": 3000000000}})",
         "screen.FPS must be an integer from -2147483648 to 2147483647"},
        {R"({"screen": {"FPS": 9223372036854775807}})",
         "screen.FPS must be an integer from -2147483648 to 2147483647"},
        {R"({"screen": {"FPS": 18446744073709551615}})",
         "screen.FPS must be an integer from -2147483648 to 2147483647"},
        {R"({"screen": {"FPS": 2147483647.5}})",
         "screen.FPS must be an integer from -2147483648 to 2147483647"},
        {R"({"sync": {"RPB": 2147483648.5}})", RPB_RANGE},
        {R"({"demo": {"release": "true"}})", "demo.release must be a boolean or a number"},
        {R"({"music": {"BPM": {}}})", "music.BPM must be a finite number above 0"},
        {R"({"demo": {"name": []}})", "demo.name must be a string, a number or a boolean"},
        {R"({"shaders": {"vertex": {"a": 1}}})",
         "shaders.vertex must be a string, a number or a boolean"},
        {R"({"demo": 5})", "demo must be an object or null"},
        {R"({"sync": [true]})", "sync must be an object or null"},
        {R"([{"demo": {}}])", "the document must be an object or null"},
        {R"("text")", "the document must be an object or null"},
        {R"({"variables": {"a": 1}})", "variables must be an array"},
        {R"({"assets": {"a": {}}})", "assets must be an array"},
        {R"({"variables": [{}, 3]})", "variables[1] must be an object or null"},
        {R"({"assets": ["x"]})", "assets[0] must be an object or null"},
        {R"({"variables": [{"dataType": ["float1"]}]})",
         "variables[0].dataType must be a string, a number or a boolean"},
        {R"({"variables": [{"variableType": {}}]})",
         "variables[0].variableType must be a string, a number or a boolean"},
        {R"({"assets": [{"file": []}]})", "assets[0].file must be a string, a number or a boolean"},
    };
    // Every row still opens the file; a refused value shows only in failure, never in the return
    // value.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        Configuration c;
        Read result = readText(c, testCase.text);
        EXPECT_TRUE(result.opened);
        EXPECT_EQ(result.failure, testCase.failure);
    }
}

// The RPB value "x" would be refused too, but reading stops at host first, so RPB is never reached
// and keeps 8, while demo, read earlier, keeps "kept".
TEST(Configuration, ReadingStopsAtTheFirstFailureInKeyOrder) {
    Configuration c;
    // "host" is read before "RPB", and "demo" before both.
    Read result = readText(c, R"({"sync": {"RPB": "x", "host": [1]}, "demo": {"name": "kept"}})");
    EXPECT_EQ(result.failure, "sync.host must be a string, a number or a boolean");
    EXPECT_EQ(c.demo.name, "kept");
    EXPECT_EQ(c.syncRPB, 8);
}

// Columns count characters of UTF-8 text, not bytes; a byte that begins no valid sequence
// counts as one, and only the characters of the error's own line count.
TEST(Configuration, ParseErrorColumnsCountCharacters) {
    struct Case {
        const char* name;
        int column;
    };
    const Case cases[] = {
        {"ete", 25},
        {"\xC3\xA9t\xC3\xA9", 25},                    // two 2-byte letters
        {"\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", 29},  // the same, twice
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 25}, // three 3-byte signs
        {"\xF0\x9F\x98\x80"
         "ab",
         25}, // a 4-byte sign
        {"\xFF\x80"
         "e",
         25}, // bytes that begin no sequence
        {"\xC3"
         "e\xE2\x82",
         26},                     // sequences cut short: each of their bytes counts
        {"\xE2\x82\xC3\xA9", 25}, // a cut sequence and at once a 2-byte letter
        // Each lead byte's range, and the second byte's after E0, ED, F0 and F4, at its
        // edges. A sequence that is not well-formed counts one character a byte.
        {"\xC1\x80", 24},                             // C1 begins no sequence (overlong)
        {"\xC2\x80", 23},                             // the first lead of two bytes
        {"\xDF\xBF", 23},                             // the last lead of two bytes
        {"\xE0\xA0\x80", 23},                         // the first lead of three, U+0800
        {"\xE0\x9F\xBF", 25},                         // overlong
        {"\xE0\x80\x80", 25},                         // overlong
        {"\xE1\x80\x80\xEC\xBF\xBF", 24},             // any second byte after E1 to EC
        {"\xED\x9F\xBF", 23},                         // U+D7FF, the last before the surrogates
        {"\xED\xA0\x80", 25},                         // an encoded surrogate
        {"\xED\xA0\xBD\xED\xB8\x80", 28},             // an emoji as CESU-8 writes it
        {"\xEE\x80\x80\xEF\xBF\xBF", 24},             // any second byte after EE and EF
        {"\xEF\xBC\x88\xEF\xBC\x8C\xEF\xBF\xBD", 25}, // "（", "，" and U+FFFD
        {"\xF0\x90\x80\x80", 23},                     // the first lead of four, U+10000
        {"\xF0\x8F\xBF\xBF", 26},                     // overlong
        {"\xF0\x80\x80\x80", 26},                     // overlong
        {"\xF1\x80\x80\x80\xF3\xBF\xBF\xBF", 24},     // any second byte after F1 to F3
        {"\xF4\x8F\xBF\xBF", 23},                     // U+10FFFF, the last lead of four
        {"\xF4\x90\x80\x80", 26},                     // above U+10FFFF
        {"\xF5\x80\x80\x80", 26},                     // F5 begins no sequence
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The name sits 19 characters into the line, after its opening quote, and the missing
        // comma is expected right after the closing quote and a space. For "ete" that gives 19 + 3
        // + 1 + 1 + 1 = 25, so each row's column is 22 plus the number of characters the name
        // counts as.
        const std::string line =
            std::string("{\"demo\": {\"name\": \"") + testCase.name + "\" \"group\": \"g\"}}";
        for (const std::string& text : {line, "{\"screen\": {\"width\": 7},\n" + line.substr(1)}) {
            Configuration c;
            Read result = readText(c, text);
            const int lineNumber = text == line ? 1 : 2;
            const int column = text == line ? testCase.column : testCase.column - 1;
            EXPECT_EQ(result.parseError, "line " + std::to_string(lineNumber) + ", column " +
                                             std::to_string(column) +
                                             ": Missing ',' or '}' in object declaration");
        }
    }
}

// A syntax error in the second element still leaves the first one in the list, and it is not a
// failure; only the lower bound on the size is asserted.
TEST(Configuration, SyntaxErrorInsideTheListKeepsEarlierElements) {
    Configuration c;
    Read result = readText(c, R"({"variables": [
        {"dataType": "float1", "shaderType": "main", "variable": "a", "track": "ta"},
        {"dataType": "float2", "shaderType": "main", "variable": "b" "track": "tb"}]})");
    EXPECT_EQ(result.failure, "");
    ASSERT_GE(c.variables.size(), 1u);
    EXPECT_EQ(c.variables[0].variable, "a");
}

TEST(Configuration, DeepNestingStopsTheReading) {
    Configuration c;
    // The brackets balance, so the text is well-formed; it is the depth of 5000 arrays that is
    // refused, through failure rather than parseError.
    Read result = readText(c, std::string(5000, '[') + std::string(5000, ']'));
    EXPECT_EQ(result.failure, "the document must be nested less deeply");
}

// A number, a string, a boolean, an empty object or null under variables or assets yields no
// entries and no failure; a non-empty object is refused instead, as a row in
// ValuesThatStopTheReading shows.
TEST(Configuration, ListsThatGiveNoEntries) {
    for (const char* text :
         {R"({"variables": 7, "assets": "x"})", R"({"variables": "float1", "assets": true})",
          R"({"variables": {}, "assets": {}})", R"({"variables": [], "assets": null})"}) {
        SCOPED_TRACE(text);
        Configuration c;
        Read result = readText(c, text);
        EXPECT_EQ(result.failure, "");
        EXPECT_TRUE(c.variables.empty());
        EXPECT_TRUE(c.assets.empty());
    }
}

TEST(Configuration, VariablesInFileOrder) {
    Configuration c;
    Read result = readText(c, R"({"variables": [
        {"dataType": "float1", "shaderType": "main", "variable": "a", "track": "ta"},
        {"dataType": "float2", "shaderType": "post", "variable": "b", "track": "tb",
         "variableType": 3},
        {"dataType": "float3", "shaderType": "all", "variable": "c", "variableType": "vec3"},
        {"dataType": "Float1", "shaderType": "main", "variable": "wrong case"},
        {"dataType": "float1", "shaderType": "both", "variable": "unknown pass"},
        {"shaderType": "main", "variable": "no type"},
        null,
        {"dataType": "float2", "shaderType": "main", "variable": 7, "track": false}
    ]})");
    EXPECT_EQ(result.failure, "");
    // Of eight elements only four are kept: an element whose dataType or shaderType is unknown,
    // written in the wrong case or missing is dropped, as is null. variableType does not decide
    // whether an element is kept.
    ASSERT_EQ(c.variables.size(), 4u);
    EXPECT_EQ(c.variables[0].dataType, Variable::FLOAT1);
    EXPECT_EQ(c.variables[0].shaderType, Kalvex::MAIN);
    EXPECT_EQ(c.variables[0].variable, "a");
    EXPECT_EQ(c.variables[0].track, "ta");
    EXPECT_EQ(c.variables[1].dataType, Variable::FLOAT2);
    EXPECT_EQ(c.variables[1].shaderType, Kalvex::POST);
    EXPECT_EQ(c.variables[1].variable, "b");
    EXPECT_EQ(c.variables[1].track, "tb");
    EXPECT_EQ(c.variables[2].dataType, Variable::FLOAT3);
    EXPECT_EQ(c.variables[2].shaderType, Kalvex::ALL);
    EXPECT_EQ(c.variables[2].track, "");
    // The number 7 and the boolean false are stored as their JSON text, as the scalar text fields
    // are.
    EXPECT_EQ(c.variables[3].variable, "7");
    EXPECT_EQ(c.variables[3].track, "false");
}

TEST(Configuration, AssetsInFileOrder) {
    Configuration c;
    Read result = readText(c, R"({"assets": [
        {"type": "texture", "name": "noise", "file": "assets/pics/noise.png"},
        {"type": "Texture", "name": "skipped", "file": "x.png"},
        {"name": "no type", "file": "y.png"},
        {"type": "texture", "name": "logo"}
    ]})");
    EXPECT_EQ(result.failure, "");
    // Only a type of exactly "texture" keeps an asset; a wrong case or a missing type drops it,
    // while a missing file is kept as an empty string.
    ASSERT_EQ(c.assets.size(), 2u);
    EXPECT_EQ(c.assets[0].type, Configuration::TEXTURE);
    EXPECT_EQ(c.assets[0].name, "noise");
    EXPECT_EQ(c.assets[0].file, "assets/pics/noise.png");
    EXPECT_EQ(c.assets[1].name, "logo");
    EXPECT_EQ(c.assets[1].file, "");
}

TEST(Configuration, SecondReadAppendsToTheLists) {
    Configuration c;
    const char* text = R"({"screen": {"width": 10},
        "assets": [{"type": "texture", "name": "a", "file": "a.png"}]})";
    // The return value is ignored; each read lands in the same object so the effects add up.
    readText(c, text);
    readText(c, R"({"screen": {"height": 20}})");
    readText(c, text);
    EXPECT_EQ(c.screen.width, 10);
    EXPECT_EQ(c.screen.height, 20);
    // Scalars change only where a later document names them, so the width of 10 and the height of
    // 20 both stand, while each read of the first text appends its one asset again, giving two.
    EXPECT_EQ(c.assets.size(), 2u);
}
