#include "render/Logger.h"

#include "render/text/TextRenderer.h"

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
    if (text.empty() || !enabled) {
        return;
    }
    std::string line = prefixOf(level) + text;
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
