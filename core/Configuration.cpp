#include "core/Configuration.h"

#include "core/Helpers.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

namespace Kalvex {

Configuration* Configuration::instance = nullptr;

Configuration* Configuration::getInstance() {
    if (instance == nullptr) {
        instance = new Configuration();
    }
    return instance;
}

namespace {

// Converts values as the JSON library's accessors do, but checks the kind first, so that a
// value the accessor would throw on becomes a reported failure instead.
class ValueReader {
public:
    explicit ValueReader(std::string& failure) : failure(failure) {}

    bool ok() const { return failure.empty(); }

    void fail(const std::string& key, const char* expected) {
        if (ok()) {
            failure = key + " must be " + expected;
        }
    }

    bool toBool(const Json::Value& value, const std::string& key, bool& out) {
        if (value.isBool() || value.isNumeric()) {
            out = value.asBool();
            return true;
        }
        fail(key, "a boolean or a number");
        return false;
    }

    // A value converted to an integer outside [low, high] is refused like one of the wrong
    // kind.
    bool toInt(const Json::Value& value, const std::string& key, int& out, int low = INT_MIN,
               int high = INT_MAX) {
        int converted = 0;
        bool integer = false;
        if (value.isBool()) {
            converted = value.asBool() ? 1 : 0;
            integer = true;
        } else if (value.isIntegral()) {
            if (value.isInt()) {
                converted = value.asInt();
                integer = true;
            }
        } else if (value.isDouble()) {
            // Truncated toward zero, as long as the real lies within the 32-bit range.
            double real = value.asDouble();
            if (real >= static_cast<double>(INT_MIN) && real <= static_cast<double>(INT_MAX)) {
                converted = static_cast<int>(real);
                integer = true;
            }
        }
        if (integer && converted >= low && converted <= high) {
            out = converted;
            return true;
        }
        const std::string range =
            "an integer from " + std::to_string(low) + " to " + std::to_string(high);
        fail(key, range.c_str());
        return false;
    }

    bool toDouble(const Json::Value& value, const std::string& key, double& out) {
        if (value.isBool() || value.isNumeric()) {
            out = value.asDouble();
            return true;
        }
        fail(key, "a number");
        return false;
    }

    // A rate: anything that converts to a real at or below 0 would hold the timeline still.
    bool toPositive(const Json::Value& value, const std::string& key, double& out) {
        if (value.isBool() || value.isNumeric()) {
            const double converted = value.asDouble();
            if (converted > 0.0 && std::isfinite(converted)) {
                out = converted;
                return true;
            }
        }
        fail(key, "a finite number above 0");
        return false;
    }

    bool toString(const Json::Value& value, const std::string& key, std::string& out) {
        if (value.isNull() || value.isBool() || value.isNumeric() || value.isString()) {
            out = value.asString();
            return true;
        }
        fail(key, "a string, a number or a boolean");
        return false;
    }

    // A group and a list element are objects or null; anything else stops the reading.
    bool isRecord(const Json::Value& value, const std::string& key) {
        if (value.isNull() || value.isObject()) {
            return true;
        }
        fail(key, "an object or null");
        return false;
    }

private:
    std::string& failure;
};

struct ScalarKey {
    const char* group;
    const char* key;
    enum { BOOL, INT, DOUBLE, POSITIVE, STRING } kind;
    void* target;
    // The integers that an INT key takes.
    int low = INT_MIN;
    int high = INT_MAX;
};

// The window system asserts on a negative size and opens nothing for 0; 16384 is as large
// an image as GL drivers commonly draw into.
constexpr int SCREEN_SIZE_MIN = 1;
constexpr int SCREEN_SIZE_MAX = 16384;
// Below 8000 Hz a device buffer lasts so long that stopping waits for it; 384000 Hz is the
// highest rate that sound devices offer.
constexpr int FREQUENCY_MIN = 8000;
constexpr int FREQUENCY_MAX = 384000;

bool selectDataType(const std::string& text, Variable::DataType& out) {
    if (text == "float1") {
        out = Variable::FLOAT1;
    } else if (text == "float2") {
        out = Variable::FLOAT2;
    } else if (text == "float3") {
        out = Variable::FLOAT3;
    } else {
        return false;
    }
    return true;
}

bool selectShaderType(const std::string& text, ShaderType& out) {
    if (text == "main") {
        out = MAIN;
    } else if (text == "post") {
        out = POST;
    } else if (text == "all") {
        out = ALL;
    } else {
        return false;
    }
    return true;
}

// Reads each element of a list, in order, with the element's key prefix. The list is an
// array of elements; a plain value or an empty object gives no elements, and an object with
// members cannot be read as a list. The element reader returns false to stop the reading.
template <typename ReadElement>
void readList(const Json::Value& list, const char* key, ValueReader& reader,
              ReadElement readElement) {
    if (!list.isArray()) {
        if (list.isObject() && list.size() > 0) {
            reader.fail(key, "an array");
        }
        return;
    }
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string prefix = std::string(key) + "[" + std::to_string(i) + "]";
        const Json::Value& element = list[i];
        if (!reader.isRecord(element, prefix) || !readElement(element, prefix + ".")) {
            return;
        }
    }
}

void readVariables(const Json::Value& list, Configuration& configuration, ValueReader& reader) {
    readList(list, "variables", reader, [&](const Json::Value& element, const std::string& key) {
        std::string dataType, shaderType, variableType;
        Configuration::Variable record;
        if (!reader.toString(element["dataType"], key + "dataType", dataType) ||
            !reader.toString(element["shaderType"], key + "shaderType", shaderType) ||
            !reader.toString(element["variable"], key + "variable", record.variable) ||
            !reader.toString(element["variableType"], key + "variableType", variableType) ||
            !reader.toString(element["track"], key + "track", record.track)) {
            return false;
        }
        // Users of the list rely on one of the listed values, so an element that selects
        // none is left out.
        if (selectDataType(dataType, record.dataType) &&
            selectShaderType(shaderType, record.shaderType)) {
            configuration.variables.push_back(record);
        }
        return true;
    });
}

void readAssets(const Json::Value& list, Configuration& configuration, ValueReader& reader) {
    readList(list, "assets", reader, [&](const Json::Value& element, const std::string& key) {
        std::string type;
        Configuration::Asset record;
        if (!reader.toString(element["name"], key + "name", record.name) ||
            !reader.toString(element["file"], key + "file", record.file) ||
            !reader.toString(element["type"], key + "type", type)) {
            return false;
        }
        if (type == "texture") {
            record.type = Configuration::TEXTURE;
            configuration.assets.push_back(record);
        }
        return true;
    });
}

void apply(const Json::Value& root, Configuration& configuration, ValueReader& reader) {
    if (!root.isNull() && !root.isObject()) {
        reader.fail("the document", "an object or null");
        return;
    }
    Configuration& c = configuration;
    const ScalarKey keys[] = {
        {"demo", "release", ScalarKey::BOOL, &c.demo.release},
        {"demo", "name", ScalarKey::STRING, &c.demo.name},
        {"demo", "group", ScalarKey::STRING, &c.demo.group},
        {"demo", "icon", ScalarKey::STRING, &c.demo.icon},
        {"screen", "width", ScalarKey::INT, &c.screen.width, SCREEN_SIZE_MIN, SCREEN_SIZE_MAX},
        {"screen", "height", ScalarKey::INT, &c.screen.height, SCREEN_SIZE_MIN, SCREEN_SIZE_MAX},
        {"screen", "FPS", ScalarKey::INT, &c.screen.FPS},
        {"music", "file", ScalarKey::STRING, &c.musicFile},
        {"music", "BPM", ScalarKey::POSITIVE, &c.musicBPM},
        {"music", "frequency", ScalarKey::INT, &c.musicFrequency, FREQUENCY_MIN, FREQUENCY_MAX},
        {"sync", "enabled", ScalarKey::BOOL, &c.syncEnabled},
        {"sync", "host", ScalarKey::STRING, &c.syncHost},
        // At 0 rows a beat every track would stay at row 0.
        {"sync", "RPB", ScalarKey::INT, &c.syncRPB, 1},
        {"shaders", "vertex", ScalarKey::STRING, &c.shaders.vertex},
        {"shaders", "fragment", ScalarKey::STRING, &c.shaders.fragment},
        {"shaders", "vertexPost", ScalarKey::STRING, &c.shaders.vertexPost},
        {"shaders", "fragmentPost", ScalarKey::STRING, &c.shaders.fragmentPost},
        {"shaders", "majorVersion", ScalarKey::INT, &c.shaders.majorVersion},
        {"shaders", "minorVersion", ScalarKey::INT, &c.shaders.minorVersion},
    };
    for (const ScalarKey& key : keys) {
        const Json::Value& group = root[key.group];
        if (!reader.isRecord(group, key.group)) {
            return;
        }
        const Json::Value& value = group[key.key];
        if (value.isNull()) {
            continue;
        }
        const std::string name = std::string(key.group) + "." + key.key;
        bool converted = false;
        switch (key.kind) {
        case ScalarKey::BOOL:
            converted = reader.toBool(value, name, *static_cast<bool*>(key.target));
            break;
        case ScalarKey::INT:
            converted =
                reader.toInt(value, name, *static_cast<int*>(key.target), key.low, key.high);
            break;
        case ScalarKey::DOUBLE:
            converted = reader.toDouble(value, name, *static_cast<double*>(key.target));
            break;
        case ScalarKey::POSITIVE:
            converted = reader.toPositive(value, name, *static_cast<double*>(key.target));
            break;
        case ScalarKey::STRING:
            converted = reader.toString(value, name, *static_cast<std::string*>(key.target));
            break;
        }
        if (!converted) {
            return;
        }
    }
    readVariables(root["variables"], configuration, reader);
    if (reader.ok()) {
        readAssets(root["assets"], configuration, reader);
    }
}

// The reader's settings: comments allowed, everything else as strict as JSON itself, and
// text after the document's value is an error rather than ignored (a closing brace too many
// would otherwise end the document there, and every group after it would be dropped
// unseen).
std::unique_ptr<Json::CharReader> makeParser() {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = false;
    builder["strictRoot"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    builder["stackLimit"] = 1000;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    builder["allowSpecialFloats"] = false;
    builder["skipBom"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// The reader's first error as an offset into the text and its words. The reader reports
// "* Line L, Column C" (C in bytes; a line ends at LF, CR or CR LF) with the words on the
// next line. False when the report has no such first error.
bool firstError(const std::string& report, const std::string& text, size_t& offset,
                std::string& words) {
    int line = 0;
    int column = 0;
    if (std::sscanf(report.c_str(), "* Line %d, Column %d", &line, &column) != 2 || line < 1 ||
        column < 1) {
        return false;
    }
    size_t lineStart = 0;
    for (int seen = 1; seen < line && lineStart < text.size();) {
        const char c = text[lineStart++];
        if (c == '\r' && lineStart < text.size() && text[lineStart] == '\n') {
            ++lineStart;
        }
        if (c == '\r' || c == '\n') {
            ++seen;
        }
    }
    offset = std::min(lineStart + static_cast<size_t>(column) - 1, text.size());
    const size_t wordsStart = report.find("\n  ");
    const size_t wordsEnd = report.find('\n', wordsStart + 1);
    words = wordsStart == std::string::npos
                ? ""
                : report.substr(wordsStart + 3, wordsEnd == std::string::npos
                                                    ? std::string::npos
                                                    : wordsEnd - wordsStart - 3);
    return true;
}

// The length of the well-formed UTF-8 sequence that begins at i and ends by end, or 1 when
// none does. The second byte's range after E0, ED, F0 and F4 shuts out overlong forms,
// encoded surrogates and code points above U+10FFFF.
size_t sequenceLength(const std::string& text, size_t i, size_t end) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= end) {
            return 1;
        }
        const unsigned char byte = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? byte < low || byte > high : (byte & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// The line and column of the byte at offset, as an editor counts: LF, CR LF and CR alone
// each end a line, as they do for the parser, and the column counts characters of UTF-8
// text, not bytes. A byte that begins no well-formed sequence counts as one character, as
// an editor shows it.
std::string lineAndColumn(const std::string& text, size_t offset) {
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        // The LF of a CR LF ends the line, not its CR.
        const bool crBeforeLf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        if ((text[i] == '\r' && !crBeforeLf) || text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    size_t column = 1;
    for (size_t i = lineStart; i < offset; ++column) {
        i += sequenceLength(text, i, offset);
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser takes a NUL byte outside strings and comments for the end of the text, so a
// file with a NUL after its value parses as if it ended there, and the parser says nothing.
// Where that NUL is, or npos when the parser read to the end. In a copy with every NUL made
// a '#', which is no token and changes no string or comment, the parser stops at the same
// byte and tells it as text after the value.
size_t nulAfterValue(const std::string& text, Json::CharReader& parser) {
    if (text.find('\0') == std::string::npos) {
        return std::string::npos;
    }
    std::string visible = text;
    std::replace(visible.begin(), visible.end(), '\0', '#');
    Json::Value root;
    std::string report;
    size_t offset = 0;
    std::string words;
    parser.parse(visible.data(), visible.data() + visible.size(), &root, &report);
    if (!firstError(report, visible, offset, words) || offset >= text.size() ||
        text[offset] != '\0') {
        return std::string::npos;
    }
    return offset;
}

// Where the parser stopped, as an editor counts: "line L, column C: " and its words. Empty
// when it did not stop, or when the text holds no value at all (only white space and
// comments), so that an empty file stays a quiet way of taking every default.
std::string whereParsingStopped(const std::string& report, const std::string& text,
                                const Json::Value& root, Json::CharReader& parser) {
    if (report.empty()) {
        const size_t nul = nulAfterValue(text, parser);
        if (nul == std::string::npos) {
            return "";
        }
        return lineAndColumn(text, nul) +
               ": NUL byte after JSON value; the rest of the file is not read.";
    }
    size_t offset = 0;
    std::string words;
    if (!firstError(report, text, offset, words)) {
        // A report of another shape is passed on whole, on one line.
        words = report;
        std::replace(words.begin(), words.end(), '\n', ' ');
        return words;
    }
    if (root.isNull() && offset == text.size()) {
        return "";
    }
    return lineAndColumn(text, offset) + ": " + words;
}

// Some editors on Windows begin a UTF-8 file with a byte-order mark, which the parser
// takes for a syntax error at its first byte.
void skipByteOrderMark(std::string& text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
}

} // namespace

bool Configuration::read(std::string path) {
    // A folder given as the path opens but cannot be read: it counts as a missing file.
    std::string text;
    if (!readTextFile(path, text)) {
        return false;
    }
    skipByteOrderMark(text);
    reason.clear();
    parseStop.clear();
    ValueReader reader(reason);

    // A file that breaks off, or goes on after its value, applies what was read before that
    // point; where it is, is told, not held against it. The parser throws only on a document
    // nested beyond its limit.
    Json::Value root;
    std::string report;
    try {
        const std::unique_ptr<Json::CharReader> parser = makeParser();
        parser->parse(text.data(), text.data() + text.size(), &root, &report);
        parseStop = whereParsingStopped(report, text, root, *parser);
    } catch (const Json::Exception&) {
        reader.fail("the document", "nested less deeply");
    }
    if (!parseStop.empty()) {
        parseStop = path + ": " + parseStop;
    }
    if (reader.ok()) {
        apply(root, *this, reader);
    }
    if (!reason.empty()) {
        reason = path + ": " + reason;
    }
    return true;
}

} // namespace Kalvex
