/*
 * Checks that GlTest's shared context draws a cleared colour and reads it back, and that TempDir
 * holds files, can be entered and removes itself.
 */
#include "tests/support/GlContext.h"
#include "tests/support/TempDir.h"

#include <filesystem>

TEST_F(GlTest, ClearedColourReadsBack) {
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<std::uint8_t> pixels = context.readPixels(0, 0, WIDTH, HEIGHT);
    // Steps of four bytes, one RGBA pixel each.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 255);
        // 0.5 times 255 is 127.5, which may come back as 127 or 128.
        ASSERT_NEAR(pixels[i + 1], 128, 1);
        ASSERT_EQ(pixels[i + 2], 0);
        ASSERT_EQ(pixels[i + 3], 255);
    }
}

TEST(TempDirTest, HoldsFilesAndGoesAway) {
    std::string root;
    {
        TempDir dir;
        root = dir.path();
        dir.write("a/b.txt", "text");
        EXPECT_EQ(dir.read("a/b.txt"), "text");
        dir.enter();
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(root));
    }
    // Once the scope ends, the directory is gone.
    EXPECT_FALSE(std::filesystem::exists(root));
    // The current directory has been moved out of the removed one.
    EXPECT_NE(std::filesystem::current_path(), std::filesystem::path(root));
}
