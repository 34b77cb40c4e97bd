#include "render/Logger.h"

#include "render/text/TextRenderer.h"

#include <cstdio>

namespace Kalvex {

namespace {

const char* prefixOf(Logger::LOG_LEVEL level) {
    switch (level) {
    case Logger::INFO:
        return "[INFO] ";
    case Logger::ERROR:
        return "[ERROR] ";
    }
    return "";
}

// The text lines of a message up to its first NUL. A line feed ends a line, so a message
// that ends in one has no empty line after it.
std::vector<std::string> textLines(const std::string& message) {
    const std::string text(message.c_str());
    std::vector<std::string> result;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
        if (start == text.size()) {
            break;
        }
    }
    return result;
}

} // namespace

Logger::Logger() : maxLines(0), x(0.0f), y(0.0f), enabled(false) {}

// At process exit there is no GL context left to release the records in.
Logger::~Logger() {}

void Logger::initialize(int maxLines, float x, float y, bool enabled) {
    this->maxLines = maxLines;
    this->x = x;
    this->y = y;
    this->enabled = enabled;
    setUpTextRenderer();
}

void Logger::write(LOG_LEVEL level, std::string text) {
    const bool toStandardError = level == ERROR;
    if (text.empty() || (!enabled && !toStandardError)) {
        return;
    }
    const std::vector<std::string> messageLines = textLines(text);
    if (toStandardError) {
        for (const std::string& line : messageLines) {
            std::fprintf(stderr, "mirelka: %s\n", line.c_str());
        }
    }
    if (!enabled) {
        return;
    }
    for (const std::string& line : messageLines) {
        addLine(prefixOf(level) + line);
    }
}

void Logger::addLine(const std::string& line) {
    if (maxLines < 1) {
        releaseLines();
        return;
    }
    if (static_cast<int>(lines.size()) >= maxLines) {
        releaseLogText(lines.back());
        lines.pop_back();
    }
    LogText* record = createLogText();
    assignLogText(record, line.c_str());
    lines.insert(lines.begin(), record);
}

void Logger::render() {
    if (!enabled) {
        return;
    }
    prepareTextDraw();
    float position = y - LINE_SPACING;
    for (LogText* record : lines) {
        if (record != nullptr) {
            drawLogText(record, x, position);
        }
        position -= LINE_SPACING;
    }
}

bool Logger::isEnabled() const {
    return enabled;
}

void Logger::toggleEnable() {
    enabled = !enabled;
}

// A log hidden at the end still holds its lines and the renderer: they go all the same.
void Logger::cleanUp() {
    releaseLines();
    tearDownTextRenderer();
}

void Logger::releaseLines() {
    for (LogText* record : lines) {
        releaseLogText(record);
    }
    // No pointer to a released record may stay behind.
    lines.clear();
}

const std::vector<LogText*>& Logger::getLines() const {
    return lines;
}

} // namespace Kalvex
