#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Mesa keeps memory for the shaders it compiled until exit and unloads its driver when GLFW
// terminates; LeakSanitizer can then no longer tell that the memory is the driver's. Keeping
// the loaded driver in memory until exit lets the suppressions apply. Call it with a context
// current, in tests that open their windows without GlContext.
void keepGlDriverLoaded();

// A real window with an OpenGL core context, hidden, for tests that draw and read back.
class GlContext {
public:
    bool open(int width, int height, int majorVersion = 3, int minorVersion = 3);
    void close();

    // RGBA bytes of the back buffer, bottom row first, as glReadPixels gives them.
    std::vector<std::uint8_t> readPixels(int x, int y, int width, int height) const;

    GLFWwindow* window = nullptr;
    int width = 0;
    int height = 0;
};

// One context for a whole test suite; every test in it finds the context current.
class GlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static GlContext context;
    static constexpr int WIDTH = 320;
    static constexpr int HEIGHT = 240;
};
