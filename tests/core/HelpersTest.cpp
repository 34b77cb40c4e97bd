/*
 * Checks that Helpers::readFile returns a file's bytes exactly as written, even with an embedded
 * NUL, CR LF or 1 MiB of data. It returns empty text for a missing path or a directory, and each
 * call reads the file afresh. Each test works in its own TempDir.
 */
#include "core/Helpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using Kalvex::Helpers;

TEST(Helpers, ReadsWholeFilesAsTheyAre) {
    TempDir dir;
    // The explicit length 13 keeps the NUL and the text after it, since building from the bare
    // literal would stop at "before".
    const std::string withNul("before\0after\n", 13);
    const struct {
        const char* name;
        std::string content;
    } files[] = {
        {"empty.glsl", ""},
        {"no-final-end.glsl", "void main() {}"},
        {"lines.glsl", "a\nb\n"},
        // Linux text mode passes CR LF through unchanged.
        {"crlf.glsl", "a\r\nb\r\n"},
        {"nul.glsl", withNul},
        {"large.glsl", std::string(1 << 20, 'x')},
    };
    for (const auto& file : files) {
        // Puts the file's name on any failure from this loop pass.
        SCOPED_TRACE(file.name);
        dir.write(file.name, file.content);
        EXPECT_EQ(Helpers::readFile(dir.file(file.name)), file.content);
    }
}

TEST(Helpers, MissingFileGivesEmptyText) {
    TempDir dir;
    EXPECT_EQ(Helpers::readFile(dir.file("missing.glsl")), "");
    // A directory path gives empty text, as a missing file does.
    EXPECT_EQ(Helpers::readFile(dir.path()), "");
}

TEST(Helpers, NothingIsCached) {
    TempDir dir;
    dir.write("shader.glsl", "first");
    EXPECT_EQ(Helpers::readFile(dir.file("shader.glsl")), "first");
    dir.write("shader.glsl", "second");
    EXPECT_EQ(Helpers::readFile(dir.file("shader.glsl")), "second");
}
