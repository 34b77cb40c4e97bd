#include "render/Shader.h"

#include "render/Camera.h"
#include "render/Logger.h"
#include "render/ShaderBuild.h"
#include "timeline/Synchronizer.h"

#include <GL/glew.h>

namespace Kalvex {

namespace {

// The quad's corners (x, y, z) and its two triangles.
const float QUAD_VERTICES[12] = {1.0f,  1.0f,  0.0f, 1.0f,  -1.0f, 0.0f,
                                 -1.0f, -1.0f, 0.0f, -1.0f, 1.0f,  0.0f};
const unsigned int QUAD_INDICES[6] = {0, 1, 3, 1, 2, 3};

BasicVariable* findBasic(Synchronizer* synchronizer, const char* name) {
    auto entry = synchronizer->basicVariables.find(name);
    return entry == synchronizer->basicVariables.end() ? nullptr : &entry->second;
}

} // namespace

Shader::Shader()
    : program(0), vertexShader(0), fragmentShader(0), vbo(0), vao(0), ebo(0), width(0), height(0),
      synchronizer(nullptr), textures(nullptr), camera(nullptr), logger(nullptr),
      lookUpAgain(nullptr), timeVariable(nullptr), resolutionVariable(nullptr),
      positionVariable(nullptr), viewDirVariable(nullptr), userVariable(nullptr), boundTextures(0),
      copyTexture(0), copyImageLocation(-1), copyImageLocationKnown(false) {}

Shader::~Shader() {}

void Shader::setScreenSize(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
}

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

void Shader::report(int level, const std::string& text) {
    // An empty GL info log is reported by nothing.
    if (logger != nullptr && !text.empty()) {
        logger->write(static_cast<Logger::LOG_LEVEL>(level), text);
    }
}

void Shader::initShaders(std::string vertexSource, std::string fragmentSource) {
    if (vertexSource.empty()) {
        report(Logger::ERROR, "vertex shader source is empty");
        return;
    }
    if (fragmentSource.empty()) {
        report(Logger::ERROR, "fragment shader source is empty");
        return;
    }
    report(Logger::INFO, "compile started...");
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
    copyImageLocationKnown = false;
    report(Logger::INFO, "compile done");
    if (lookUpAgain != nullptr) {
        lookUpAgain(*this);
    }
}

void Shader::compileShader(unsigned int type, std::string source) {
    std::string log;
    GLuint shader = compileShaderStage(type, source.c_str(), &log);
    if (shader == 0) {
        report(Logger::ERROR, log);
        return;
    }
    unsigned int& stage = type == GL_VERTEX_SHADER ? vertexShader : fragmentShader;
    // The stage it replaces goes now, or, while the program in use holds it, with that program.
    if (stage != 0) {
        glDeleteShader(stage);
    }
    stage = shader;
}

void Shader::lookUpMainLocations(Shader& pass) {
    if (pass.synchronizer != nullptr) {
        for (TrackVariable& variable : pass.synchronizer->trackVariables) {
            if (variable.shaderType == MAIN) {
                variable.location = glGetUniformLocation(pass.program, variable.name.c_str());
            }
        }
        for (auto& [name, variable] : pass.synchronizer->basicVariables) {
            variable.location = glGetUniformLocation(pass.program, name.c_str());
        }
    }
    if (pass.textures != nullptr) {
        for (Textures::Texture& texture : *pass.textures) {
            texture.location = glGetUniformLocation(pass.program, texture.name.c_str());
        }
    }
}

void Shader::addUniforms() {
    if (synchronizer != nullptr) {
        timeVariable = findBasic(synchronizer, "time");
        resolutionVariable = findBasic(synchronizer, "resolution");
        positionVariable = findBasic(synchronizer, "position");
        viewDirVariable = findBasic(synchronizer, "viewDir");
        userVariable = findBasic(synchronizer, "user");
    }
    lookUpMainLocations(*this);
    if (textures != nullptr) {
        for (Textures::Texture& texture : *textures) {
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
        GLint units = 0;
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
        boundTextures = textures->size();
        if (units >= 0 && boundTextures > static_cast<size_t>(units)) {
            boundTextures = static_cast<size_t>(units);
            report(Logger::ERROR, "no texture unit left for image texture " +
                                      (*textures)[boundTextures].name + " and those after it");
        }
    }
    lookUpAgain = &Shader::lookUpMainLocations;
}

void Shader::initFrameBuffer() {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glGenBuffers(1, &ebo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof QUAD_VERTICES, QUAD_VERTICES, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof QUAD_INDICES, QUAD_INDICES, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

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
        glUniform2f(resolutionVariable->location, static_cast<float>(width),
                    static_cast<float>(height));
    }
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
        glUniform3f(userVariable->location, static_cast<float>(userVariable->x),
                    static_cast<float>(userVariable->y), static_cast<float>(userVariable->z));
    }
    if (synchronizer != nullptr) {
        for (const TrackVariable& variable : synchronizer->trackVariables) {
            if (variable.shaderType == MAIN) {
                uploadVariable(variable);
            }
        }
    }
    for (size_t i = 0; i < boundTextures; i++) {
        const Textures::Texture& texture = (*textures)[i];
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, texture.id);
        glUniform1i(texture.location, static_cast<GLint>(i));
    }
    glBindVertexArray(vao);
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
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, width, height, 0);
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    if (!copyImageLocationKnown) {
        copyImageLocation = glGetUniformLocation(program, "mainImage");
        copyImageLocationKnown = true;
    }
    glUniform1i(copyImageLocation, 0);
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glUseProgram(0);
}

void Shader::cleanUp() {
    glDeleteProgram(program);
    program = 0;
    if (copyTexture != 0) {
        glDeleteTextures(1, &copyTexture);
        copyTexture = 0;
    }
}

} // namespace Kalvex
