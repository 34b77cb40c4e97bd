#include "core/Configuration.h"

#include "core/Helpers.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>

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

// Where the parser stopped, as an editor counts: "line L, column C: " and its words. Empty
// when it did not stop, or when the text holds no value at all (only white space and
// comments), so that an empty file stays a quiet way of taking every default.
std::string whereParsingStopped(const Json::Reader& parser, const std::string& text,
                                const Json::Value& root) {
    const std::vector<Json::Reader::StructuredError> errors = parser.getStructuredErrors();
    if (errors.empty()) {
        return "";
    }
    const size_t offset = std::min(static_cast<size_t>(errors.front().offset_start), text.size());
    if (root.isNull() && offset == text.size()) {
        return "";
    }
    const size_t lineStart = offset == 0 ? 0 : text.rfind('\n', offset - 1) + 1;
    const auto line = std::count(text.begin(), text.begin() + offset, '\n') + 1;
    std::string words = errors.front().message;
    // The parser's words stay on the one line.
    std::replace(words.begin(), words.end(), '\n', ' ');
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1) +
           ": " + words;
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
    std::istringstream stream(text);
    reason.clear();
    parseStop.clear();
    ValueReader reader(reason);

    // A file that breaks off applies what was read before the break; where it broke off is
    // told, not held against it. The parser throws only on a document nested beyond its
    // limit.
    Json::Reader parser;
    Json::Value root;
    try {
        parser.parse(stream, root, true);
        parseStop = whereParsingStopped(parser, text, root);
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
