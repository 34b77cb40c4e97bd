/*
 * Runs the mirelka binary as a child process on JSON written to a TempDir and checks how it
 * rejects a bad configuration. It exits with status 1 and writes one standard-error line naming
 * the file, the dotted key path with zero-based array indices, and the expected kind.
 */
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(Main, WrongKindStopsWithTheKeyNamed) {
    TempDir dir;
    dir.write("bad.json", R"({"screen": {"width": "wide"}})");
    ProcessResult result = runProcess({MIRELKA_BINARY, dir.file("bad.json")});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find(dir.file("bad.json")), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("screen.width"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("integer"), std::string::npos) << result.err;
    // Exactly one newline means the whole complaint fits on a single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(Main, ElementKeyIsNamedWithItsIndex) {
    TempDir dir;
    dir.write("configuration.json", R"({"variables": [{}, {}, {"dataType": {"x": 1}}]})");
    // Without an argument the player reads configuration.json in its working directory.
    ProcessResult result = runProcess({MIRELKA_BINARY}, dir.path());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("variables[2].dataType"), std::string::npos) << result.err;
}

TEST(Main, OnlyTheFirstArgumentIsThePath) {
    TempDir dir;
    dir.write("good.json", "{}");
    dir.write("bad.json", R"({"demo": 3})");
    ProcessResult result =
        runProcess({MIRELKA_BINARY, dir.file("bad.json"), dir.file("good.json")});
    // Status 1 and the demo message show that bad.json, the first argument, was the one read.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("demo must be an object"), std::string::npos) << result.err;
}
