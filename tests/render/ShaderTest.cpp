/*
 * GoogleTest cases that drive a Shader pass on a live GL context and check what reaches its
 * program: uniform values, build and reload log lines, which programs and stages survive a
 * rebuild, texture units, the post copy and uniform type checks. SetUp fills a Logger,
 * Synchronizer, Camera and two 2×2 textures and registers them with pass. setUpPass then builds,
 * looks up uniforms and makes the framebuffer, in that order. Results are read back as probe bands
 * through failedProbes or as single pixels through context.readPixels. Loop cases build their own
 * Logger and Shader and clean both up per case.
 */
#include "render/Shader.h"
#include "render/Camera.h"
#include "render/Logger.h"
#include "tests/render/PassProbe.h"
#include "tests/support/GlContext.h"
#include "timeline/Synchronizer.h"

#include <string>
#include <vector>

using namespace Kalvex;

namespace {

// 2×2 RGBA, top row first.
Textures::Texture image(const char* name, std::vector<unsigned char> pixels) {
    // Always 2×2, so pixels must hold 16 bytes, four per texel.
    Textures::Texture texture;
    texture.name = name;
    texture.pixels = std::move(pixels);
    texture.width = 2;
    texture.height = 2;
    return texture;
}

// w is 0.0 to match probes that pad a vec3 with 0.0. Components go through glslFloat so the
// comparison uses the float value the uniform carries.
std::string vec4Of(const Vector3& v) {
    return "vec4(" + glslFloat(v.x) + ", " + glslFloat(v.y) + ", " + glslFloat(v.z) + ", 0.0)";
}

class ShaderTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A failed base SetUp leaves no context to configure.
        if (HasFatalFailure()) {
            return;
        }
        glViewport(0, 0, WIDTH, HEIGHT);
        logger.initialize(25, 0.0f, HEIGHT, true);
        synchronizer.initializeBasicVariables();
        // Only x and z are set; the user probe expects y to read 0.
        synchronizer.basicVariables["user"].x = 1.0;
        synchronizer.basicVariables["user"].z = 1.0;
        // Every pass kind appears, but contractProbes expect only the MAIN values in the main pass
        // and read postA and allA as 0. mainA sits at index 1, which the type test checks by
        // index.
        synchronizer.trackVariables = {
            trackVariable("postA", Variable::FLOAT1, POST, 7.0),
            trackVariable("mainA", Variable::FLOAT1, MAIN, 0.1),
            trackVariable("allA", Variable::FLOAT1, ALL, 8.0),
            trackVariable("mainB", Variable::FLOAT2, MAIN, 1.5, -2.25),
            trackVariable("mainC", Variable::FLOAT3, MAIN, 3.0, 1.0 / 3.0, -5.0),
        };
        // Position and view direction are compared against the camera's own getters, so the
        // expected values follow whatever pose these lines set.
        camera.position = Vector3(1.5f, -2.0f, 3.25f);
        camera.rotateX(30.0);
        camera.rotateY(45.0);
        // Transparent pixels in the top row of "first", to be read with alpha 1.
        textures = {
            image("first", {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}),
            image("second", {255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}),
        };
        // The resolution uniform follows this 640×480 size, not the viewport the picture is drawn
        // into.
        pass.setScreenSize(640, 480);
        // The pass keeps these addresses. The members are declared before pass, so pass is
        // destroyed first and never outlives them.
        pass.registerLogger(&logger);
        pass.registerTextures(&textures);
        pass.registerSynchronizer(&synchronizer);
        pass.registerCamera(&camera);
    }

    void TearDown() override {
        // The pass is cleaned up before the logger it reports to.
        pass.cleanUp();
        logger.cleanUp();
    }

    // Every value of the main pass's contract, with the samplers declared against list order.
    std::string contractDeclarations() const {
        // second is declared before first, the reverse of the textures vector. The probes
        // therefore show that units follow list order: first on unit 0, second on unit 1.
        return "uniform float time;\nuniform vec2 resolution;\nuniform vec3 position;\n"
               "uniform vec3 viewDir;\nuniform vec3 user;\nuniform float mainA;\n"
               "uniform vec2 mainB;\nuniform vec3 mainC;\nuniform float postA;\n"
               "uniform float allA;\nuniform sampler2D second;\nuniform sampler2D first;\n";
    }
    // Fourteen probes fill bands 0 to 13. The texel at (0.75, 0.25) is stored with alpha 0 yet
    // expected with alpha 1, and v = 0.25 is expected to read the first row of the pixel list.
    std::vector<Probe> contractProbes() const {
        return {
            {"time", "vec4(time)", "vec4(" + glslFloat(TIME) + ")"},
            {"resolution", "vec4(resolution, 0.0, 0.0)", "vec4(640.0, 480.0, 0.0, 0.0)"},
            {"position", "vec4(position, 0.0)", vec4Of(camera.getPosition())},
            {"viewDir", "vec4(viewDir, 0.0)", vec4Of(camera.getViewDir())},
            {"user", "vec4(user, 0.0)", "vec4(1.0, 0.0, 1.0, 0.0)"},
            {"MAIN FLOAT1", "vec4(mainA)", "vec4(" + glslFloat(0.1) + ")"},
            {"MAIN FLOAT2", "vec4(mainB, 0.0, 0.0)", "vec4(1.5, -2.25, 0.0, 0.0)"},
            {"MAIN FLOAT3", "vec4(mainC, 0.0)",
             "vec4(3.0, " + glslFloat(1.0 / 3.0) + ", -5.0, 0.0)"},
            {"POST absent", "vec4(postA)", "vec4(0.0)"},
            {"ALL absent", "vec4(allA)", "vec4(0.0)"},
            {"first: top row at t = 0", "texture(first, vec2(0.25, 0.25))",
             "vec4(1.0, 0.0, 0.0, 1.0)"},
            {"first: transparent read opaque", "texture(first, vec2(0.75, 0.25))",
             "vec4(0.0, 1.0, 0.0, 1.0)"},
            {"first: bottom row", "texture(first, vec2(0.25, 0.75))", "vec4(0.0, 0.0, 1.0, 1.0)"},
            {"second on unit 1", "texture(second, vec2(0.25, 0.25))", "vec4(1.0, 1.0, 0.0, 1.0)"},
        };
    }

    void setUpPass(const std::string& fragment) {
        // Uniform look-up needs a linked program, so addUniforms comes after initShaders.
        pass.initShaders(QUAD_VERTEX, fragment);
        pass.addUniforms();
        pass.initFrameBuffer();
    }

    // A value with many digits, so the time probe depends on the float rounding that glslFloat
    // reproduces.
    static constexpr double TIME = 2.718281828459045;

    Logger logger;
    Synchronizer synchronizer;
    Camera camera;
    std::vector<Textures::Texture> textures;
    Shader pass;
};

GLint activeUnit() {
    GLint unit = 0;
    // Returns the enum, GL_TEXTURE0 plus the unit index, not the bare index.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    return unit;
}

} // namespace

TEST_F(ShaderTest, EveryUniformOfTheContractReachesTheShader) {
    setUpPass(probeFragment(contractDeclarations(), contractProbes()));
    // Exactly two lines, so a build that logs any error stops the test before rendering.
    ASSERT_EQ(logLines(logger),
              (std::vector<std::string>{"[INFO] compile started...", "[INFO] compile done"}));
    pass.render(TIME);
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
    // With images bound to units 0 and 1, unit 1 is the last one selected.
    EXPECT_EQ(activeUnit(), GL_TEXTURE1) << "the last unit used stays active";
}

TEST_F(ShaderTest, ClearsToGreyAndDrawsTheWholeTarget) {
    setUpPass(solidFragment(0.2f, 0.4f, 0.6f));
    pass.render(0.0);
    // 0.2, 0.4 and 0.6 times 255 give 51, 102 and 153. Checking opposite corners shows the quad
    // covers the whole target.
    EXPECT_EQ(context.readPixels(0, 0, 1, 1), (std::vector<std::uint8_t>{51, 102, 153, 255}));
    EXPECT_EQ(context.readPixels(WIDTH - 1, HEIGHT - 1, 1, 1),
              (std::vector<std::uint8_t>{51, 102, 153, 255}));

    // Without a program the pass still clears its target.
    Shader empty;
    // This Shader has no logger, textures, synchronizer or program registered or built; only its
    // framebuffer exists.
    empty.initFrameBuffer();
    empty.render(0.0);
    EXPECT_EQ(context.readPixels(WIDTH / 2, HEIGHT / 2, 1, 1),
              (std::vector<std::uint8_t>{115, 115, 115, 255}));
}

TEST_F(ShaderTest, TrackVariableNamedLikeABasicOneWins) {
    // Replaces the five fixture track variables with one that shares the basic time uniform's
    // name.
    synchronizer.trackVariables = {trackVariable("time", Variable::FLOAT1, MAIN, 42.0)};
    // render gets TIME but the probe wants 42, so the track value must be the one uploaded.
    std::vector<Probe> probes = {{"time", "vec4(time)", "vec4(42.0)"}};
    setUpPass(probeFragment("uniform float time;", probes));
    pass.render(TIME);
    EXPECT_EQ(failedProbes(probes, HEIGHT / 2), std::vector<std::string>{});
}

// A reload that links looks every location up again in the new program.
TEST_F(ShaderTest, ReloadThatMovesTheLocationsStillSetsThem) {
    // Padding declared and read first pushes every other uniform to a later location.
    std::vector<Probe> padded = contractProbes();
    // The padding uniforms are read in the probe, so the linker keeps them active and gives them
    // locations.
    padded.push_back({"padding", "vec4(padA + padB + padC)", "vec4(0.0)"});
    setUpPass(probeFragment("uniform float padA;\nuniform float padB;\nuniform float padC;\n" +
                                contractDeclarations(),
                            padded));
    const GLint before = glGetUniformLocation(pass.program, "mainC");
    // No addUniforms call follows this reload, so the probes pass only if the new program's
    // locations are used.
    pass.initShaders(QUAD_VERTEX, probeFragment(contractDeclarations(), contractProbes()));
    // Guards the test itself: if the locations matched, stale locations would pass as well.
    ASSERT_NE(glGetUniformLocation(pass.program, "mainC"), before) << "the fixture moves nothing";
    pass.render(TIME);
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
}

TEST_F(ShaderTest, PassWhoseFirstBuildFailedGetsItsUniformsAfterAGoodReload) {
    // The first build fails to compile, so addUniforms in setUpPass has no program to look in.
    setUpPass("#version 330 core\nout vec4 color;\nvoid main() { color = nonsense; }\n");
    // This good reload gets no addUniforms call of its own.
    pass.initShaders(QUAD_VERTEX, probeFragment(contractDeclarations(), contractProbes()));
    pass.render(TIME);
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
}

TEST_F(ShaderTest, ReloadDoesNotUploadTheTexturesAgain) {
    setUpPass(probeFragment(contractDeclarations(), contractProbes()));
    // The id was assigned while setUpPass ran.
    const std::uint32_t first = textures[0].id;
    pass.initShaders(QUAD_VERTEX, probeFragment(contractDeclarations(), contractProbes()));
    EXPECT_EQ(textures[0].id, first);
    GLint count = 0;
    glBindTexture(GL_TEXTURE_2D, first);
    // count receives the internal format, not a count. The first image must still exist as an RGB
    // texture after the reload.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &count);
    EXPECT_EQ(count, GL_RGB);
}

namespace {

// "[ERROR] ..." stands for any error line with a text (a GL info log).
void expectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                 const std::string& label) {
    // An ASSERT here returns only from this helper, so the caller's loop goes on to its next case.
    ASSERT_EQ(actual.size(), expected.size()) << label << ": " << ::testing::PrintToString(actual);
    for (size_t i = 0; i < expected.size(); i++) {
        // The placeholder needs the prefix at position 0, some text after its 8 characters, and no
        // newline except a final one.
        if (expected[i] == "[ERROR] ...") {
            EXPECT_EQ(actual[i].rfind("[ERROR] ", 0), 0u) << label << ": " << actual[i];
            EXPECT_GT(actual[i].size(), 8u) << label;
            EXPECT_EQ(actual[i].find('\n', 0) == actual[i].size() - 1 ||
                          actual[i].find('\n') == std::string::npos,
                      true)
                << label << ": one line per log";
        } else {
            EXPECT_EQ(actual[i], expected[i]) << label;
        }
    }
}

} // namespace

TEST_F(ShaderTest, BuildMessages) {
    // Every case builds red first and then its own sources, so a build that installs nothing
    // leaves red on screen.
    const std::string red = solidFragment(1.0f, 0.0f, 0.0f);
    const std::string green = solidFragment(0.0f, 1.0f, 0.0f);
    const std::string broken = "#version 330 core\nout vec4 color;\nvoid main() { color = x; }\n";
    const std::string noMain = "#version 330 core\nout vec4 color;\nvoid paint() {}\n";
    struct Case {
        const char* label;
        std::string vertex;
        std::string fragment;
        std::vector<std::string> lines;
        // Whether the build's program took the place of the red one.
        bool replaced;
        // The colour drawn afterwards.
        std::vector<std::uint8_t> picture;
    };
    const std::vector<std::uint8_t> redPixel = {255, 0, 0, 255};
    // Empty sources are rejected before compiling, with no compile started line, and an empty
    // vertex source is reported ahead of an empty fragment one. A failed fragment stage still
    // yields a new program linked with the previous red fragment stage, so the picture stays red.
    // A failed link keeps the old program.
    const std::vector<Case> cases = {
        {"empty vertex source",
         "",
         green,
         {"[ERROR] vertex shader source is empty"},
         false,
         redPixel},
        {"empty vertex and fragment",
         "",
         "",
         {"[ERROR] vertex shader source is empty"},
         false,
         redPixel},
        {"empty fragment source",
         QUAD_VERTEX,
         "",
         {"[ERROR] fragment shader source is empty"},
         false,
         redPixel},
        {"fragment fails and falls back",
         QUAD_VERTEX,
         broken,
         {"[INFO] compile started...", "[ERROR] ...", "[INFO] compile done"},
         true,
         redPixel},
        {"link fails and the program in use stays",
         QUAD_VERTEX,
         noMain,
         {"[INFO] compile started...", "[ERROR] ..."},
         false,
         redPixel},
        {"good build",
         QUAD_VERTEX,
         green,
         {"[INFO] compile started...", "[INFO] compile done"},
         true,
         {0, 255, 0, 255}},
    };
    // A new Logger and Shader per case keep one case's program and lines out of the next.
    for (const Case& c : cases) {
        Logger log;
        log.initialize(25, 0.0f, HEIGHT, true);
        Shader shader;
        shader.registerLogger(&log);
        shader.initFrameBuffer();
        // The build before has a red picture in place.
        shader.initShaders(QUAD_VERTEX, red);
        const unsigned int before = shader.program;
        // Lines from the red build are skipped by this count.
        const size_t kept = log.getLines().size();
        shader.initShaders(c.vertex, c.fragment);
        expectLines(logLinesAfter(log, kept), c.lines, c.label);
        if (c.replaced) {
            EXPECT_NE(shader.program, before) << c.label;
            // glIsProgram is false for a program name that has been deleted.
            EXPECT_FALSE(glIsProgram(before)) << c.label << ": the replaced program is deleted";
        } else {
            EXPECT_EQ(shader.program, before) << c.label;
        }
        shader.render(0.0);
        EXPECT_EQ(context.readPixels(WIDTH / 2, HEIGHT / 2, 1, 1), c.picture) << c.label;
        shader.cleanUp();
        log.cleanUp();
    }
}

TEST_F(ShaderTest, GoodBuildDeletesTheProgramAndTheStagesItReplaces) {
    pass.initShaders(QUAD_VERTEX, solidFragment(1.0f, 0.0f, 0.0f));
    const unsigned int firstProgram = pass.program;
    const unsigned int firstVertex = pass.vertexShader;
    const unsigned int firstFragment = pass.fragmentShader;
    // The fragment stage that fails leaves the first one to link with.
    pass.initShaders(QUAD_VERTEX, "#version 330 core\nvoid main() { broken }\n");
    // The new program links the new vertex stage with the first fragment stage.
    ASSERT_NE(pass.program, firstProgram);
    EXPECT_FALSE(glIsProgram(firstProgram));
    // The first vertex stage was replaced, so it is deleted.
    EXPECT_FALSE(glIsShader(firstVertex));
    EXPECT_TRUE(glIsShader(firstFragment)) << "still linked into the program in use";
    EXPECT_EQ(pass.fragmentShader, firstFragment);

    const unsigned int secondProgram = pass.program;
    const unsigned int secondVertex = pass.vertexShader;
    pass.initShaders(QUAD_VERTEX, solidFragment(0.0f, 0.0f, 1.0f));
    EXPECT_FALSE(glIsProgram(secondProgram));
    EXPECT_FALSE(glIsShader(secondVertex));
    // The good build removes the second program and vertex stage, and also the first fragment
    // stage, which nothing links any more.
    EXPECT_FALSE(glIsShader(firstFragment));
    EXPECT_TRUE(glIsProgram(pass.program));
    EXPECT_TRUE(glIsShader(pass.vertexShader));
    EXPECT_TRUE(glIsShader(pass.fragmentShader));
}

TEST_F(ShaderTest, FirstBuildWhoseStageFailsMakesNoProgramAndDrawsNothing) {
    // undefined() fails to compile in either stage.
    const std::string broken = "#version 330 core\nvoid main() { undefined(); }\n";
    const struct {
        const char* label;
        std::string vertex;
        std::string fragment;
    } cases[] = {
        {"fragment fails", QUAD_VERTEX, broken},
        {"vertex fails", broken, solidFragment(1.0f, 1.0f, 1.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Logger log;
        log.initialize(25, 0.0f, HEIGHT, true);
        Shader shader;
        shader.registerLogger(&log);
        shader.initFrameBuffer();
        shader.initShaders(c.vertex, c.fragment);
        expectLines(logLines(log), {"[INFO] compile started...", "[ERROR] ..."}, c.label);
        // A first build has no earlier program to fall back on, so program stays 0.
        EXPECT_EQ(shader.program, 0u);
        // Only the stage that failed is 0; the stage that compiled keeps its id.
        EXPECT_EQ(shader.vertexShader == 0, c.vertex == broken);
        EXPECT_EQ(shader.fragmentShader == 0, c.fragment == broken);
        // The target keeps the grey clear: no program of one stage paints it white.
        shader.render(0.0);
        EXPECT_EQ(context.readPixels(WIDTH / 2, HEIGHT / 2, 1, 1),
                  (std::vector<std::uint8_t>{115, 115, 115, 255}));
        shader.cleanUp();
        log.cleanUp();
    }
}

TEST_F(ShaderTest, TexturesFillTheUnitsAndThoseBeyondThemGetOneLine) {
    GLint units = 0;
    // units is the driver's combined limit, so up to units images each get a unit and image number
    // units is the first left over.
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    // With units + 1 images, one line names t<units>, the first image without a unit, and covers
    // any after it.
    const struct {
        const char* label;
        GLint images;
        std::vector<std::string> lines;
    } cases[] = {
        {"one image a unit", units, {}},
        {"one image more",
         units + 1,
         {"[ERROR] no texture unit left for image texture t" + std::to_string(units) +
          " and those after it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Logger log;
        log.initialize(25, 0.0f, HEIGHT, true);
        std::vector<Textures::Texture> images;
        for (GLint i = 0; i < c.images; i++) {
            Textures::Texture texture;
            texture.name = "t" + std::to_string(i);
            texture.pixels = {10, 20, 30, 255};
            texture.width = 1;
            texture.height = 1;
            images.push_back(texture);
        }
        Shader shader;
        shader.registerLogger(&log);
        shader.registerTextures(&images);
        shader.registerSynchronizer(&synchronizer);
        shader.initShaders(QUAD_VERTEX, solidFragment(0.0f, 0.0f, 0.0f));
        // Build lines are skipped so only the lines from uniform look-up are compared.
        const size_t built = log.getLines().size();
        shader.addUniforms();
        shader.initFrameBuffer();
        EXPECT_EQ(logLinesAfter(log, built), c.lines);
        // Drains earlier GL errors so the check after render sees only errors from render.
        while (glGetError() != GL_NO_ERROR) {
        }
        shader.render(0.0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "a unit beyond the last";
        // The last selected unit is units - 1, so nothing is bound past the limit.
        EXPECT_EQ(activeUnit(), GL_TEXTURE0 + units - 1);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        // Unit units - 1 holds image units - 1, so images map to units by position.
        EXPECT_EQ(static_cast<GLuint>(bound), images[static_cast<size_t>(units) - 1].id)
            << "the last unit holds the image of its place";
        shader.cleanUp();
        // The images vector is local, so its GL textures are deleted here by id.
        for (Textures::Texture& texture : images) {
            glDeleteTextures(1, &texture.id);
        }
        log.cleanUp();
    }
}

TEST_F(ShaderTest, RenderPostCopiesTheReadFramebufferThroughMainImage) {
    // The picture to copy, in a framebuffer of its own bound for reading.
    GLuint source = 0;
    GLuint sourceTexture = 0;
    glGenTextures(1, &sourceTexture);
    glBindTexture(GL_TEXTURE_2D, sourceTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, WIDTH, HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &source);
    // Binding GL_FRAMEBUFFER sets both read and draw targets, and the clear fills the source
    // texture with 0.2, 0.4, 0.6.
    glBindFramebuffer(GL_FRAMEBUFFER, source);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sourceTexture, 0);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Only the draw binding returns to the default framebuffer, which leaves source bound for
    // reading during renderPost.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

    // Matching the screen size to the target makes gl_FragCoord.xy divided by the size span 0 to
    // 1.
    pass.setScreenSize(WIDTH, HEIGHT);
    pass.initShaders(QUAD_VERTEX, "#version 330 core\nuniform sampler2D mainImage;\n"
                                  "out vec4 color;\nvoid main() {\n"
                                  "    color = texture(mainImage, gl_FragCoord.xy / vec2(" +
                                      std::to_string(WIDTH) + ", " + std::to_string(HEIGHT) +
                                      "));\n}\n");
    pass.initFrameBuffer();
    pass.renderPost(0.0);
    // Rebinds both targets to the default framebuffer so readPixels sees the pass's output. 51,
    // 102, 153 there shows the read framebuffer reached mainImage.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(context.readPixels(WIDTH / 3, HEIGHT / 3, 1, 1),
              (std::vector<std::uint8_t>{51, 102, 153, 255}));
    glDeleteFramebuffers(1, &source);
    glDeleteTextures(1, &sourceTexture);
}

// A texture whose file failed keeps its unit with no image on it: its sampler reads black,
// not the image that the unit held before (another asset's, the log's font, the frame).
TEST_F(ShaderTest, SamplerOfATextureWithoutAnImageReadsBlackWhateverItsUnitHeld) {
    Textures::Texture broken;
    broken.name = "broken";
    broken.file = "broken.png";
    broken.failure = "cannot be read";
    // Inserted first, the record without pixels takes unit 0 and pushes first and second to units
    // 1 and 2.
    textures.insert(textures.begin(), broken);
    const std::vector<Probe> probes = {
        {"broken reads black", "texture(broken, vec2(0.25, 0.25))", "vec4(0.0, 0.0, 0.0, 1.0)"},
        {"first on unit 1", "texture(first, vec2(0.25, 0.25))", "vec4(1.0, 0.0, 0.0, 1.0)"},
        {"second on unit 2", "texture(second, vec2(0.25, 0.25))", "vec4(1.0, 1.0, 0.0, 1.0)"},
    };
    setUpPass(probeFragment(
        "uniform sampler2D broken;\nuniform sampler2D first;\nuniform sampler2D second;\n",
        probes));
    EXPECT_EQ(textures[0].id, 0u) << "no GL texture for a record without an image";

    // A white image left on unit 0 before each frame, as other drawing may leave one.
    GLuint white = 0;
    const unsigned char pixel[4] = {255, 255, 255, 255};
    glGenTextures(1, &white);
    // Two frames check that the unit is emptied on every render, not only the first.
    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, white);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        pass.render(TIME);
        EXPECT_EQ(failedProbes(probes, HEIGHT / 2), std::vector<std::string>{});
    }
    glDeleteTextures(1, &white);
}

// A uniform declared with another type than its variable's gets nothing, with one line at
// every look-up: an upload of the wrong type would only raise a GL error and leave it 0.
TEST_F(ShaderTest, UniformOfAnotherTypeGetsALineAndNothingElse) {
    // mainB, position and viewDir match their values. The other five differ in type, which gives
    // the five lines below.
    const std::string wrong = "uniform vec3 mainA;\nuniform vec2 mainB;\nuniform float mainC;\n"
                              "uniform vec3 resolution;\nuniform int time;\nuniform bool user;\n"
                              "uniform vec3 position;\nuniform vec3 viewDir;\n";
    const std::vector<Probe> wrongProbes = {
        {"mainA vec3", "vec4(mainA, 0.0)", "vec4(0.0)"},
        {"mainB right", "vec4(mainB, 0.0, 0.0)", "vec4(1.5, -2.25, 0.0, 0.0)"},
        {"mainC float", "vec4(mainC)", "vec4(0.0)"},
        {"resolution vec3", "vec4(resolution, 0.0)", "vec4(0.0)"},
        {"time int", "vec4(float(time))", "vec4(0.0)"},
        {"user bool", "vec4(user ? 1.0 : 0.0)", "vec4(0.0)"},
        {"position right", "vec4(position, 0.0)", vec4Of(camera.getPosition())},
        {"viewDir right", "vec4(viewDir, 0.0)", vec4Of(camera.getViewDir())},
    };
    // Track variables in list order, then the player's own in name order.
    const std::vector<std::string> lines = {
        "[ERROR] uniform mainA is declared vec3 but configured as float1 (float); it gets "
        "nothing",
        "[ERROR] uniform mainC is declared float but configured as float3 (vec3); it gets "
        "nothing",
        "[ERROR] uniform resolution is declared vec3 but the player sets it as vec2; it gets "
        "nothing",
        "[ERROR] uniform time is declared int but the player sets it as float; it gets nothing",
        "[ERROR] uniform user is declared bool but the player sets it as vec3; it gets nothing",
    };
    const std::string built[] = {"[INFO] compile started...", "[INFO] compile done"};

    setUpPass(probeFragment(wrong, wrongProbes));
    std::vector<std::string> expected(std::begin(built), std::end(built));
    expected.insert(expected.end(), lines.begin(), lines.end());
    EXPECT_EQ(logLines(logger), expected);
    // Index 1 is mainA, declared vec3, so its location is left at -1.
    EXPECT_EQ(synchronizer.trackVariables[1].location, -1);
    // The basic time uniform, declared int, is left at -1 too.
    EXPECT_EQ(synchronizer.basicVariables["time"].location, -1);
    while (glGetError() != GL_NO_ERROR) {
    }
    pass.render(TIME);
    // No upload of a wrong type is tried, so render raises no GL error and the mismatched uniforms
    // read 0.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(failedProbes(wrongProbes, HEIGHT / 2), std::vector<std::string>{});

    // Every reload that links looks again: the same lines, then none once the types agree.
    size_t before = logLines(logger).size();
    // The same wrong source again gives the build lines and all five errors once more.
    pass.initShaders(QUAD_VERTEX, probeFragment(wrong, wrongProbes));
    EXPECT_EQ(logLinesAfter(logger, before), expected);
    before = logLines(logger).size();
    // With matching types only the two build lines are logged, and render then satisfies every
    // contract probe.
    pass.initShaders(QUAD_VERTEX, probeFragment(contractDeclarations(), contractProbes()));
    EXPECT_EQ(logLinesAfter(logger, before),
              std::vector<std::string>(std::begin(built), std::end(built)));
    pass.render(TIME);
    EXPECT_EQ(failedProbes(contractProbes(), HEIGHT / 2), std::vector<std::string>{});
}
