/*
 * Builds a GLSL program from a vertex text and a fragment text, feeds it uniforms every frame and
 * draws it on a full-screen quad. The collaborators are registered first. initShaders compiles
 * both stages through ShaderBuild and swaps in the new program only once it links. addUniforms
 * then caches the five basic variable records, writes uniform locations into the synchronizer's
 * and the textures' shared records, and uploads the images; from then on lookUpAgain repeats that
 * look-up after each build that links. render reads those locations and the camera, binds the
 * textures and draws the quad that initFrameBuffer made.
 */
#include "render/Shader.h"

#include "render/Camera.h"
#include "render/Logger.h"
#include "render/ShaderBuild.h"
#include "timeline/Synchronizer.h"

#include <GL/glew.h>

#include <cstdio>

namespace Kalvex {

namespace {

// The quad's corners (x, y, z) and its two triangles.
const float QUAD_VERTICES[12] = {1.0f,  1.0f,  0.0f, 1.0f,  -1.0f, 0.0f,
                                 -1.0f, -1.0f, 0.0f, -1.0f, 1.0f,  0.0f};
// Indices into QUAD_VERTICES: triangles 0, 1, 3 and 1, 2, 3 share the diagonal from corner 1 (1,
// -1) to corner 3 (-1, 1), together covering clip space from -1 to 1.
const unsigned int QUAD_INDICES[6] = {0, 1, 3, 1, 2, 3};

// The GLSL names of the uniform types a shader may declare.
std::string glslTypeName(GLenum type) {
    static const struct {
        GLenum type;
        const char* name;
    } NAMES[] = {
        {GL_FLOAT, "float"},
        {GL_FLOAT_VEC2, "vec2"},
        {GL_FLOAT_VEC3, "vec3"},
        {GL_FLOAT_VEC4, "vec4"},
        {GL_DOUBLE, "double"},
        {GL_DOUBLE_VEC2, "dvec2"},
        {GL_DOUBLE_VEC3, "dvec3"},
        {GL_DOUBLE_VEC4, "dvec4"},
        {GL_INT, "int"},
        {GL_INT_VEC2, "ivec2"},
        {GL_INT_VEC3, "ivec3"},
        {GL_INT_VEC4, "ivec4"},
        {GL_UNSIGNED_INT, "uint"},
        {GL_UNSIGNED_INT_VEC2, "uvec2"},
        {GL_UNSIGNED_INT_VEC3, "uvec3"},
        {GL_UNSIGNED_INT_VEC4, "uvec4"},
        {GL_BOOL, "bool"},
        {GL_BOOL_VEC2, "bvec2"},
        {GL_BOOL_VEC3, "bvec3"},
        {GL_BOOL_VEC4, "bvec4"},
        {GL_FLOAT_MAT2, "mat2"},
        {GL_FLOAT_MAT3, "mat3"},
        {GL_FLOAT_MAT4, "mat4"},
        {GL_FLOAT_MAT2x3, "mat2x3"},
        {GL_FLOAT_MAT2x4, "mat2x4"},
        {GL_FLOAT_MAT3x2, "mat3x2"},
        {GL_FLOAT_MAT3x4, "mat3x4"},
        {GL_FLOAT_MAT4x2, "mat4x2"},
        {GL_FLOAT_MAT4x3, "mat4x3"},
        {GL_SAMPLER_1D, "sampler1D"},
        {GL_SAMPLER_2D, "sampler2D"},
        {GL_SAMPLER_3D, "sampler3D"},
        {GL_SAMPLER_CUBE, "samplerCube"},
        {GL_SAMPLER_2D_SHADOW, "sampler2DShadow"},
        {GL_SAMPLER_2D_ARRAY, "sampler2DArray"},
        {GL_SAMPLER_2D_RECT, "sampler2DRect"},
        {GL_SAMPLER_BUFFER, "samplerBuffer"},
        {GL_INT_SAMPLER_2D, "isampler2D"},
        {GL_UNSIGNED_INT_SAMPLER_2D, "usampler2D"},
    };
    // A linear search is enough, since this runs only when a type mismatch is reported.
    for (const auto& entry : NAMES) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    // A type missing from the table is named by its number, e.g. 0x1234 gives "of GL type 0x1234",
    // so the line reads "is declared of GL type 0x1234"; the 32 bytes hold the longest such text.
    char number[32];
    std::snprintf(number, sizeof number, "of GL type 0x%04X", type);
    return number;
}

// Maps a data type to the GL uniform type that its upload matches; FLOAT3 breaks out to the return
// below, which also serves any value the switch does not name.
GLenum glslTypeOf(Variable::DataType type) {
    switch (type) {
    case Variable::FLOAT1:
        return GL_FLOAT;
    case Variable::FLOAT2:
        return GL_FLOAT_VEC2;
    case Variable::FLOAT3:
        break;
    }
    return GL_FLOAT_VEC3;
}

// As the configuration names the data types.
const char* configuredName(Variable::DataType type) {
    // Same shape as glslTypeOf, so the two names given in one error line describe the same type.
    switch (type) {
    case Variable::FLOAT1:
        return "float1";
    case Variable::FLOAT2:
        return "float2";
    case Variable::FLOAT3:
        break;
    }
    return "float3";
}

// Returns the address of the record held in the map, so writes made later to its location or its
// x, y and z are seen through the cached pointer; nullptr when no variable has that name.
BasicVariable* findBasic(Synchronizer* synchronizer, const char* name) {
    auto entry = synchronizer->basicVariables.find(name);
    return entry == synchronizer->basicVariables.end() ? nullptr : &entry->second;
}

} // namespace

// Every GL name starts at 0, which names no object, so render only clears until a build links;
// copyImageLocation starts at -1 and is not yet known.
Shader::Shader()
    : program(0), vertexShader(0), fragmentShader(0), vbo(0), vao(0), ebo(0), width(0), height(0),
      synchronizer(nullptr), textures(nullptr), camera(nullptr), logger(nullptr),
      lookUpAgain(nullptr), timeVariable(nullptr), resolutionVariable(nullptr),
      positionVariable(nullptr), viewDirVariable(nullptr), userVariable(nullptr), boundTextures(0),
      copyTexture(0), copyImageLocation(-1), copyImageLocationKnown(false) {}

// Makes no GL call; the program and the copy texture are deleted by cleanUp.
Shader::~Shader() {}

// Only stored: render sends it as the resolution uniform, and renderPost uses it as the size of
// the copied area.
void Shader::setScreenSize(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
}

// The registrations only store the pointers, which must stay valid while addUniforms and render
// read through them.
void Shader::registerSynchronizer(Synchronizer* newSynchronizer) {
    synchronizer = newSynchronizer;
}

void Shader::registerTextures(std::vector<Textures::Texture>* newTextures) {
    textures = newTextures;
}

void Shader::registerCamera(Camera* newCamera) {
    camera = newCamera;
}

void Shader::registerLogger(Logger* newLogger) {
    logger = newLogger;
}

// The level travels as an int and is cast back to Logger's level for the write; with no logger
// registered, every report is dropped.
void Shader::report(int level, const std::string& text) {
    // An empty GL info log is reported by nothing.
    if (logger != nullptr && !text.empty()) {
        logger->write(static_cast<Logger::LOG_LEVEL>(level), text);
    }
}

void Shader::initShaders(std::string vertexSource, std::string fragmentSource) {
    // Checked before any GL call, so an empty text leaves both stages and the program untouched.
    if (vertexSource.empty()) {
        report(Logger::ERROR, "vertex shader source is empty");
        return;
    }
    if (fragmentSource.empty()) {
        report(Logger::ERROR, "fragment shader source is empty");
        return;
    }
    report(Logger::INFO, "compile started...");
    // The second stage is compiled even when the first fails, so one build reports both compile
    // logs.
    compileShader(GL_VERTEX_SHADER, vertexSource);
    compileShader(GL_FRAGMENT_SHADER, fragmentSource);
    // A kind that never compiled leaves nothing to link: a program of one stage would link
    // and draw white.
    if (vertexShader == 0 || fragmentShader == 0) {
        return;
    }
    // Built beside the program in use, which stays until this one has linked.
    GLuint built = glCreateProgram();
    glAttachShader(built, vertexShader);
    glAttachShader(built, fragmentShader);
    std::string log;
    // On a failed link only the new program is deleted; the stages stay in vertexShader and
    // fragmentShader for the next build.
    if (!linkShaderProgram(built, &log)) {
        report(Logger::ERROR, log);
        glDeleteProgram(built);
        return;
    }
    // The replaced program takes with it the stages that it alone still holds.
    if (program != 0) {
        glDeleteProgram(program);
    }
    program = built;
    // The post pass's cached mainImage location belonged to the old program, so renderPost queries
    // it again.
    copyImageLocationKnown = false;
    report(Logger::INFO, "compile done");
    // Null until addUniforms has run, so the first build only links; after that, each build that
    // links rewrites the locations in the shared records.
    if (lookUpAgain != nullptr) {
        lookUpAgain(*this);
    }
}

void Shader::compileShader(unsigned int type, std::string source) {
    std::string log;
    GLuint shader = compileShaderStage(type, source.c_str(), &log);
    // On failure the held stage is left as it was, so initShaders can still link with the last one
    // that compiled.
    if (shader == 0) {
        report(Logger::ERROR, log);
        return;
    }
    // A reference to the member, so the replacement below lands in the field of the right kind.
    unsigned int& stage = type == GL_VERTEX_SHADER ? vertexShader : fragmentShader;
    // The stage it replaces goes now, or, while the program in use holds it, with that program.
    if (stage != 0) {
        glDeleteShader(stage);
    }
    stage = shader;
}

int Shader::variableLocation(const std::string& uniform, Variable::DataType type, bool configured) {
    const GLchar* name = uniform.c_str();
    // -1 covers both a name the program lacks and a uniform the GL dropped as unused; neither case
    // is reported.
    const GLint location = glGetUniformLocation(program, name);
    if (location == -1) {
        return -1;
    }
    // glGetUniformIndices takes an array of names; the address of the one pointer serves as an
    // array of one.
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, &name, &index);
    // Without an index the type cannot be checked, so the location is used as it is.
    if (index == GL_INVALID_INDEX) {
        return location;
    }
    GLint declared = 0;
    // For example, a uniform declared vec3 gives GL_FLOAT_VEC3; a FLOAT3 variable wants the same
    // and gets the location.
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_TYPE, &declared);
    const GLenum wanted = glslTypeOf(type);
    if (static_cast<GLenum>(declared) == wanted) {
        return location;
    }
    // An upload of another type would fail in the GL and leave the uniform at 0 unnoticed.
    const std::string given = configured ? std::string("configured as ") + configuredName(type) +
                                               " (" + glslTypeName(wanted) + ")"
                                         : "the player sets it as " + glslTypeName(wanted);
    // A configured FLOAT2 named pos that the shader declares vec3 gives: "uniform pos is declared
    // vec3 but configured as float2 (vec2); it gets nothing".
    report(Logger::ERROR, "uniform " + uniform + " is declared " +
                              glslTypeName(static_cast<GLenum>(declared)) + " but " + given +
                              "; it gets nothing");
    // The GL ignores every glUniform call made with location -1.
    return -1;
}

// Static, with the pass as a parameter, so that it fits the lookUpAgain function pointer. Only
// MAIN track variables are looked up; the others keep the location they hold.
void Shader::lookUpMainLocations(Shader& pass) {
    if (pass.synchronizer != nullptr) {
        for (TrackVariable& variable : pass.synchronizer->trackVariables) {
            if (variable.shaderType == MAIN) {
                variable.location = pass.variableLocation(variable.name, variable.dataType, true);
            }
        }
        // Basic variables count as the player's own inputs, so their mismatch line says "the
        // player sets it as".
        for (auto& [name, variable] : pass.synchronizer->basicVariables) {
            variable.location = pass.variableLocation(name, variable.dataType, false);
        }
    }
    if (pass.textures != nullptr) {
        for (Textures::Texture& texture : *pass.textures) {
            // Sampler types are not checked; a missing sampler gets -1, and render's glUniform1i
            // on it does nothing.
            texture.location = glGetUniformLocation(pass.program, texture.name.c_str());
        }
    }
}

void Shader::addUniforms() {
    if (synchronizer != nullptr) {
        // Each may be nullptr when the synchronizer has no variable of that name, and render then
        // skips that uniform.
        timeVariable = findBasic(synchronizer, "time");
        resolutionVariable = findBasic(synchronizer, "resolution");
        positionVariable = findBasic(synchronizer, "position");
        viewDirVariable = findBasic(synchronizer, "viewDir");
        userVariable = findBasic(synchronizer, "user");
    }
    // Uses the program in use, so it finds locations only once a build has linked.
    lookUpMainLocations(*this);
    if (textures != nullptr) {
        for (Textures::Texture& texture : *textures) {
            // Its unit gets texture 0, which samples black, instead of what it last held.
            if (!texture.failure.empty()) {
                continue;
            }
            // The id is written into the shared record, where render reads it when binding.
            glGenTextures(1, &texture.id);
            glBindTexture(GL_TEXTURE_2D, texture.id);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // GL_RGB drops the alpha: transparent pixels sample as opaque.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(texture.width),
                         static_cast<GLsizei>(texture.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         texture.pixels.data());
        }
        // The unit count covers all stages together; images beyond it are uploaded but never
        // bound.
        GLint units = 0;
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
        boundTextures = textures->size();
        // With 16 units and 20 textures, boundTextures becomes 16 and the error names
        // textures[16], the 17th. Checking units >= 0 keeps a negative reply from wrapping when
        // cast to size_t.
        if (units >= 0 && boundTextures > static_cast<size_t>(units)) {
            boundTextures = static_cast<size_t>(units);
            report(Logger::ERROR, "no texture unit left for image texture " +
                                      (*textures)[boundTextures].name + " and those after it");
        }
    }
    // From here on, each build that links calls lookUpMainLocations on this pass.
    lookUpAgain = &Shader::lookUpMainLocations;
}

void Shader::initFrameBuffer() {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glGenBuffers(1, &ebo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    // sizeof on the arrays gives their size in bytes: 12 floats take 48 bytes and 6 indices take
    // 24.
    glBufferData(GL_ARRAY_BUFFER, sizeof QUAD_VERTICES, QUAD_VERTICES, GL_STATIC_DRAW);
    // The VAO records the element buffer binding, so the quad keeps its indices after the unbinds
    // below.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof QUAD_INDICES, QUAD_INDICES, GL_STATIC_DRAW);
    // Attribute 0, three floats per vertex, tightly packed from offset 0, so the vertex stage
    // reads the corners at location 0.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    // Unbinding GL_ARRAY_BUFFER while the VAO is bound is harmless, since the attribute has
    // already recorded vbo.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Unbinding the VAO keeps later buffer binds from changing the quad.
    glBindVertexArray(0);
}

// Narrows the doubles to float. The call is chosen by the same data type that variableLocation
// checked against the declaration.
void Shader::uploadVariable(const Variable& variable) {
    switch (variable.dataType) {
    case Variable::FLOAT1:
        glUniform1f(variable.location, static_cast<float>(variable.x));
        break;
    case Variable::FLOAT2:
        glUniform2f(variable.location, static_cast<float>(variable.x),
                    static_cast<float>(variable.y));
        break;
    case Variable::FLOAT3:
        glUniform3f(variable.location, static_cast<float>(variable.x),
                    static_cast<float>(variable.y), static_cast<float>(variable.z));
        break;
    }
}

void Shader::render(double time) {
    // The screen is cleared to grey first, so a pass without a program shows grey instead of the
    // last frame.
    glClearColor(0.45f, 0.45f, 0.45f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (program == 0) {
        return;
    }
    glUseProgram(program);
    if (timeVariable != nullptr) {
        glUniform1f(timeVariable->location, static_cast<float>(time));
    }
    if (resolutionVariable != nullptr) {
        // Width and height as last given to setScreenSize.
        glUniform2f(resolutionVariable->location, static_cast<float>(width),
                    static_cast<float>(height));
    }
    // Position and view direction need both a camera and their record; without a camera, the
    // uniforms keep whatever the program last received.
    if (camera != nullptr) {
        if (positionVariable != nullptr) {
            Vector3 position = camera->getPosition();
            glUniform3f(positionVariable->location, position.x, position.y, position.z);
        }
        if (viewDirVariable != nullptr) {
            Vector3 viewDir = camera->getViewDir();
            glUniform3f(viewDirVariable->location, viewDir.x, viewDir.y, viewDir.z);
        }
    }
    if (userVariable != nullptr) {
        // user is always sent as three floats, taken from the record's x, y and z.
        glUniform3f(userVariable->location, static_cast<float>(userVariable->x),
                    static_cast<float>(userVariable->y), static_cast<float>(userVariable->z));
    }
    if (synchronizer != nullptr) {
        // Each upload uses the location from the latest look-up, so a rebuilt program gets its
        // values at the right places.
        for (const TrackVariable& variable : synchronizer->trackVariables) {
            if (variable.shaderType == MAIN) {
                uploadVariable(variable);
            }
        }
    }
    // Only the first boundTextures records get a unit: record i is bound to unit i and its sampler
    // is set to i, e.g. the third image goes to GL_TEXTURE2.
    for (size_t i = 0; i < boundTextures; i++) {
        const Textures::Texture& texture = (*textures)[i];
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, texture.id);
        glUniform1i(texture.location, static_cast<GLint>(i));
    }
    glBindVertexArray(vao);
    // Six indices from the quad's element buffer make the two triangles.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glUseProgram(0);
}

void Shader::renderPost(double) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    if (copyTexture == 0) {
        glGenTextures(1, &copyTexture);
    }
    glBindTexture(GL_TEXTURE_2D, copyTexture);
    // Redefines the texture from a width by height area at the read framebuffer's origin on each
    // call, so a new screen size takes effect at once.
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, width, height, 0);
    // The mipmap levels are rebuilt after each copy, since GL_LINEAR_MIPMAP_LINEAR samples from
    // them.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    // Queried once per program: initShaders clears the flag whenever a new one links.
    if (!copyImageLocationKnown) {
        copyImageLocation = glGetUniformLocation(program, "mainImage");
        copyImageLocationKnown = true;
    }
    // The copy sits on unit 0, so mainImage is told 0.
    glUniform1i(copyImageLocation, 0);
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glUseProgram(0);
}

void Shader::cleanUp() {
    glDeleteProgram(program);
    // Reset to 0, so a later render only clears.
    program = 0;
    if (copyTexture != 0) {
        glDeleteTextures(1, &copyTexture);
        // Back at 0, renderPost creates a new texture if it runs again.
        copyTexture = 0;
    }
}

} // namespace Kalvex
