#pragma once

#include <string>
#include <vector>

namespace Kalvex {

struct LogText;

// The on-screen log: the newest lines drawn over the finished picture, newest lowest.
class Logger {
public:
    enum LOG_LEVEL : int { INFO = 0, ERROR = 1 };

    // Rows between lines, in pixels.
    static constexpr int LINE_SPACING = 15;

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Needs the window's GL context current. Sets the text renderer up in either mode.
    void initialize(int maxLines, float x, float y, bool enabled);
    // Takes the text up to its first NUL and adds each of its text lines, in order, as a
    // line of the level's prefix and that text; a closing line feed adds no empty line.
    // An empty text, or any text while the log is off, adds nothing. Every error line also
    // goes to standard error, prefixed "mirelka: ", whether the log is on or off: the log
    // keeps only its newest lines and clips them at the window's edge, and release mode
    // shows none.
    void write(LOG_LEVEL level, std::string text);
    void render();
    bool isEnabled() const;
    void toggleEnable();
    // Releases the lines, the overlay program and the font atlas, whether the log is shown
    // or hidden. Needs the GL context current when anything was set up.
    void cleanUp();

    // The kept lines, newest first; null for a line whose record could not be made.
    const std::vector<LogText*>& getLines() const;

private:
    // Keeps one line of text, evicting the oldest when the list is full.
    void addLine(const std::string& line);
    // Releases every kept record and empties the list.
    void releaseLines();

    std::vector<LogText*> lines;
    int maxLines;
    float x;
    float y;
    bool enabled;
};

} // namespace Kalvex
