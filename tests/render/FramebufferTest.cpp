/*
 * Runs the post-processing Framebuffer pass on a live GL context. A main Shader paints one colour
 * into the pass's target, and the pass then draws that target to the window through its own
 * shader. Results are read back through probes, which are fragment expressions compared with
 * expected values at a chosen window row, and through the logger's lines. The fixture sets the
 * window size, the logger, the tracked variables and the main pass. Each test then gives the post
 * pass its shaders, looks up its uniforms with addUniformsPost and builds its target with
 * generateFBO before calling frame.
 */
#include "render/Framebuffer.h"
#include "render/Logger.h"
#include "render/Shader.h"
#include "tests/render/PassProbe.h"
#include "tests/support/GlContext.h"
#include "timeline/Synchronizer.h"

#include <string>
#include <vector>

using namespace Kalvex;

namespace {

class FramebufferTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Skip all setup when the base fixture could not set up.
        if (HasFatalFailure()) {
            return;
        }
        glViewport(0, 0, WIDTH, HEIGHT);
        logger.initialize(25, 0.0f, HEIGHT, true);
        synchronizer.initializeBasicVariables();
        // The five tracked variables have different scopes. The post pass must set only the POST
        // ones, so MAIN and ALL variables read as zero there.
        synchronizer.trackVariables = {
            trackVariable("mainA", Variable::FLOAT1, MAIN, 5.0),
            trackVariable("postA", Variable::FLOAT1, POST, 0.1),
            trackVariable("allA", Variable::FLOAT1, ALL, 6.0),
            trackVariable("postB", Variable::FLOAT2, POST, -1.5, 2.5),
            trackVariable("postC", Variable::FLOAT3, POST, 1.0 / 3.0, 4.0, -8.0),
        };
        // The main pass paints one colour into the target.
        main.setScreenSize(WIDTH, HEIGHT);
        main.registerLogger(&logger);
        main.registerSynchronizer(&synchronizer);
        main.initShaders(QUAD_VERTEX, solidFragment(0.2f, 0.4f, 0.6f));
        main.addUniforms();
        main.initFrameBuffer();

        post.setScreenSize(WIDTH, HEIGHT);
        post.registerLogger(&logger);
        post.registerSynchronizer(&synchronizer);
    }

    void TearDown() override {
        // Releases the target first, then both passes' programs, and then binds the default
        // framebuffer again.
        post.cleanFramebuffer();
        main.cleanUp();
        post.cleanUp();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        logger.cleanUp();
    }

    // Each probe is a name, a GLSL expression and its expected value. mainImage is sampled at the
    // fragment's window position, so it must reproduce the main pass's colour there.
    static std::vector<Probe> contractProbes() {
        return {
            {"mainImage",
             "texture(mainImage, gl_FragCoord.xy / vec2(" + std::to_string(WIDTH) + ", " +
                 std::to_string(HEIGHT) + "))",
             "vec4(0.2, 0.4, 0.6, 1.0)"},
            {"POST FLOAT1", "vec4(postA)", "vec4(" + glslFloat(0.1) + ")"},
            {"POST FLOAT2", "vec4(postB, 0.0, 0.0)", "vec4(-1.5, 2.5, 0.0, 0.0)"},
            {"POST FLOAT3", "vec4(postC, 0.0)",
             "vec4(" + glslFloat(1.0 / 3.0) + ", 4.0, -8.0, 0.0)"},
            {"MAIN absent", "vec4(mainA)", "vec4(0.0)"},
            {"ALL absent", "vec4(allA)", "vec4(0.0)"},
        };
    }
    // Declares exactly the uniforms the probes read, including mainA and allA, which the post pass
    // must leave unset.
    static std::string contractFragment() {
        return probeFragment("uniform sampler2D mainImage;\nuniform float postA;\n"
                             "uniform vec2 postB;\nuniform vec3 postC;\nuniform float mainA;\n"
                             "uniform float allA;\n",
                             contractProbes());
    }

    // One frame as the player draws it.
    void frame() {
        // The main pass draws into the bound target; after unBind, drawFBO draws the post pass to
        // the window.
        post.bind();
        main.render(0.0);
        post.unBind();
        post.drawFBO();
    }

    Logger logger;
    Synchronizer synchronizer;
    Shader main;
    Framebuffer post;
};

} // namespace

TEST_F(FramebufferTest, PostPassGetsTheMainPictureAndItsVariables) {
    // The full order the player uses: shaders, then the uniform look-up, then the target.
    post.initShaders(STRIP_VERTEX, contractFragment());
    post.addUniformsPost();
    post.generateFBO(WIDTH, HEIGHT);
    EXPECT_EQ(logLines(logger).back(), "[INFO] FBO SUCCESS");
    frame();
    // Checked on the middle, bottom and top rows.
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
    // The strip covers the whole window.
    EXPECT_EQ(failedProbes(contractProbes(), 0), std::vector<std::string>{});
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT - 1), std::vector<std::string>{});
}

TEST_F(FramebufferTest, CompleteTargetOfTheConfiguredSize) {
    // The target's size is independent of the pass's screen size.
    post.generateFBO(200, 100);
    EXPECT_EQ(logLines(logger).back(), "[INFO] FBO SUCCESS");
    EXPECT_EQ(post.getFBO(), post.fbo);
    post.bind();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    GLint width = 0;
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, post.colorTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 100);
    EXPECT_NE(post.quadVao, 0u);
    EXPECT_NE(post.quadVbo, 0u);

    // resizeFBO changes the colour texture and the depth renderbuffer, which are read back after
    // the call; the pass's own width stays the one given to setScreenSize.
    post.resizeFBO(64, 32);
    glBindTexture(GL_TEXTURE_2D, post.colorTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 64);
    glBindRenderbuffer(GL_RENDERBUFFER, post.depthRenderbuffer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(post.width, WIDTH) << "the pass keeps its size";
}

TEST_F(FramebufferTest, SizeZeroFailsAndThePictureIsBlack) {
    post.initShaders(STRIP_VERTEX, contractFragment());
    post.addUniformsPost();
    // A zero in either dimension fails and creates no quad buffers; cleanFramebuffer is still
    // called on the failed target.
    for (auto [width, height] : {std::pair{0u, 100u}, std::pair{100u, 0u}}) {
        Framebuffer target;
        target.registerLogger(&logger);
        target.generateFBO(width, height);
        EXPECT_EQ(logLines(logger).back(), "[ERROR] FBO FAILURE");
        EXPECT_EQ(target.quadVao, 0u);
        EXPECT_EQ(target.quadVbo, 0u);
        target.cleanFramebuffer();
    }
    // With the post target failed, a frame must leave the window opaque black.
    post.generateFBO(0, 0);
    EXPECT_EQ(logLines(logger).back(), "[ERROR] FBO FAILURE");
    frame();
    EXPECT_EQ(context.readPixels(WIDTH / 2, HEIGHT / 2, 1, 1),
              (std::vector<std::uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(context.readPixels(0, 0, 1, 1), (std::vector<std::uint8_t>{0, 0, 0, 255}));
}

TEST_F(FramebufferTest, MissingPositionAndMainImageGiveOneLineEach) {
    // The vertex shader has no position input and the fragment shader has no mainImage: each
    // missing name gives one error line and a location of -1.
    post.initShaders("#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                     solidFragment(1.0f, 1.0f, 1.0f));
    const size_t before = logLines(logger).size();
    post.addUniformsPost();
    std::vector<std::string> lines = logLinesAfter(logger, before);
    EXPECT_EQ(lines, (std::vector<std::string>{"[ERROR] Could not bind uniform position",
                                               "[ERROR] Could not bind uniform mainImage"}));
    EXPECT_EQ(post.positionLocation, -1);
    EXPECT_EQ(post.mainImageLocation, -1);

    // The pass still draws: a vertex shader that makes the strip's corners itself covers the
    // window.
    post.initShaders("#version 330 core\n"
                     "void main() {\n"
                     "    vec2 corner = vec2(gl_VertexID % 2, gl_VertexID / 2) * 2.0 - 1.0;\n"
                     "    gl_Position = vec4(corner, 0.0, 1.0);\n"
                     "}\n",
                     solidFragment(1.0f, 1.0f, 1.0f));
    // gl_VertexID 0 to 3 give the corners (-1,-1), (1,-1), (-1,1) and (1,1), so the strip covers
    // the window without the position attribute. A white centre shows the pass still draws.
    post.generateFBO(WIDTH, HEIGHT);
    frame();
    EXPECT_EQ(context.readPixels(WIDTH / 2, HEIGHT / 2, 1, 1),
              (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

TEST_F(FramebufferTest, PassWhoseFirstBuildFailedDrawsBlackAndGetsItsNamesAfterAGoodReload) {
    // A fragment shader that does not compile leaves no program, and frame then draws black.
    post.initShaders(STRIP_VERTEX, "#version 330 core\nvoid main() { broken }\n");
    post.addUniformsPost();
    post.generateFBO(WIDTH, HEIGHT);
    EXPECT_EQ(post.program, 0u);
    frame();
    EXPECT_EQ(context.readPixels(WIDTH / 2, HEIGHT / 2, 1, 1),
              (std::vector<std::uint8_t>{0, 0, 0, 255}))
        << "no program of the vertex stage alone draws";
    const size_t before = logLines(logger).size();
    // This reload links, so the uniforms are looked up again: the probes pass, and only the two
    // compile lines are logged.
    post.initShaders(STRIP_VERTEX, contractFragment());
    frame();
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
    std::vector<std::string> lines = logLinesAfter(logger, before);
    EXPECT_EQ(lines, (std::vector<std::string>{"[INFO] compile started...", "[INFO] compile done"}))
        << "the look-up after a reload writes nothing";
}

TEST_F(FramebufferTest, ReloadThatMovesTheLocationsStillSetsThem) {
    std::vector<Probe> padded = contractProbes();
    // The padding uniforms and attribute shift the other locations; 0.0 * padding makes the shader
    // read the attribute.
    padded.push_back({"padding", "vec4(padA + padB)", "vec4(0.0)"});
    post.initShaders("#version 330 core\nin vec2 padding;\nin vec2 position;\n"
                     "void main() { gl_Position = vec4(position + 0.0 * padding, 0.0, 1.0); }\n",
                     probeFragment("uniform float padA;\nuniform float padB;\n"
                                   "uniform sampler2D mainImage;\nuniform float postA;\n"
                                   "uniform vec2 postB;\nuniform vec3 postC;\n"
                                   "uniform float mainA;\nuniform float allA;\n",
                                   padded));
    post.addUniformsPost();
    post.generateFBO(WIDTH, HEIGHT);
    // postC's location in the padded program, compared after the reload to show that it moved.
    const GLint before = glGetUniformLocation(post.program, "postC");
    post.initShaders(STRIP_VERTEX, contractFragment());
    ASSERT_NE(glGetUniformLocation(post.program, "postC"), before) << "the fixture moves nothing";
    frame();
    // Passing probes show that the reload looked up each location again instead of keeping the old
    // ones.
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
}

// As in the main pass: a POST uniform of another type gets nothing and one line, at the
// first look-up and at every reload that links.
TEST_F(FramebufferTest, PostUniformOfAnotherTypeGetsALineAndNothingElse) {
    // postB is declared vec3 against a FLOAT2 variable and postC vec4 against a FLOAT3 one; both
    // must read as zero while postA and mainImage still work.
    const std::vector<Probe> probes = {
        {"mainImage",
         "texture(mainImage, gl_FragCoord.xy / vec2(" + std::to_string(WIDTH) + ", " +
             std::to_string(HEIGHT) + "))",
         "vec4(0.2, 0.4, 0.6, 1.0)"},
        {"postA right", "vec4(postA)", "vec4(" + glslFloat(0.1) + ")"},
        {"postB vec3", "vec4(postB, 0.0)", "vec4(0.0)"},
        {"postC vec4", "postC", "vec4(0.0)"},
    };
    const std::string fragment =
        probeFragment("uniform sampler2D mainImage;\nuniform float postA;\n"
                      "uniform vec3 postB;\nuniform vec4 postC;\n",
                      probes);
    const std::vector<std::string> lines = {
        "[ERROR] uniform postB is declared vec3 but configured as float2 (vec2); it gets "
        "nothing",
        "[ERROR] uniform postC is declared vec4 but configured as float3 (vec3); it gets "
        "nothing",
    };
    post.initShaders(STRIP_VERTEX, fragment);
    size_t before = logLines(logger).size();
    post.addUniformsPost();
    post.generateFBO(WIDTH, HEIGHT);
    std::vector<std::string> expected = lines;
    expected.push_back("[INFO] FBO SUCCESS");
    EXPECT_EQ(logLinesAfter(logger, before), expected);
    // Index 3 is postB in the fixture's list; the type mismatch leaves it with no location.
    EXPECT_EQ(synchronizer.trackVariables[3].location, -1);
    // Drains earlier GL errors, so the check after frame sees only errors that frame itself
    // raises.
    while (glGetError() != GL_NO_ERROR) {
    }
    frame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(failedProbes(probes, HEIGHT / 2), std::vector<std::string>{});

    before = logLines(logger).size();
    // A reload that links logs the compile lines and then the same mismatch lines again.
    post.initShaders(STRIP_VERTEX, fragment);
    expected = {"[INFO] compile started...", "[INFO] compile done"};
    expected.insert(expected.end(), lines.begin(), lines.end());
    EXPECT_EQ(logLinesAfter(logger, before), expected);
}

TEST_F(FramebufferTest, RebuildThatDoesNotLinkKeepsTheProgramInUseAndItsNames) {
    post.initShaders(STRIP_VERTEX, contractFragment());
    post.addUniformsPost();
    post.generateFBO(WIDTH, HEIGHT);
    const unsigned int inUse = post.program;
    const size_t before = logLines(logger).size();
    // Compiles, but has no main to link.
    post.initShaders(STRIP_VERTEX, "#version 330 core\nout vec4 color;\nvoid paint() {}\n");
    std::vector<std::string> lines = logLinesAfter(logger, before);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "[INFO] compile started...");
    EXPECT_EQ(lines[1].rfind("[ERROR] ", 0), 0u) << lines[1];
    // The failed link keeps the earlier program, which still draws the contract; only the error
    // prefix of the second log line is checked.
    EXPECT_EQ(post.program, inUse);
    frame();
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
}

TEST_F(FramebufferTest, PostPassSamplesTheMainPictureWhateverUnitTheImagesLeftActive) {
    // Two images of other colours than the main picture's, bound by the main pass on units 0
    // and 1.
    std::vector<Textures::Texture> images(2);
    images[0].name = "first";
    images[0].pixels = {255, 0, 0, 255};
    images[1].name = "second";
    images[1].pixels = {0, 255, 0, 255};
    for (Textures::Texture& image : images) {
        image.width = 1;
        image.height = 1;
    }
    // The main pass gets two 1x1 images of other colours, so a post pass sampling the wrong unit
    // would read red or green.
    main.registerTextures(&images);
    main.addUniforms();
    post.initShaders(STRIP_VERTEX, contractFragment());
    post.addUniformsPost();
    post.generateFBO(WIDTH, HEIGHT);
    const struct {
        const char* label;
        // Zero leaves the active unit as the main pass set it.
        GLenum activeBeforePost;
    } cases[] = {
        {"as the main pass leaves it", 0},
        {"unit 1", GL_TEXTURE1},
        {"unit 5", GL_TEXTURE5},
    };
    // Whatever unit is active when drawFBO starts, the post pass must still sample the main
    // picture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        post.bind();
        main.render(0.0);
        post.unBind();
        if (c.activeBeforePost != 0) {
            glActiveTexture(c.activeBeforePost);
        }
        post.drawFBO();
        EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
    }
    // The images are unregistered before their textures are deleted, so the main pass keeps no
    // pointer to this local vector.
    main.registerTextures(nullptr);
    for (Textures::Texture& image : images) {
        glDeleteTextures(1, &image.id);
    }
}
