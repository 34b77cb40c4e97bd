#include "render/ShaderBuild.h"

#include <GL/glew.h>

#include <vector>

namespace Kalvex {

namespace {

// The buffer is as long as the GL says; the text stops at the first NUL in it.
std::string infoLogText(GLint length, const std::vector<GLchar>& buffer) {
    std::string text(buffer.data(), static_cast<size_t>(length));
    return text.substr(0, text.find('\0'));
}

} // namespace

unsigned int compileShaderStage(unsigned int type, const char* source, std::string* log) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) {
        return shader;
    }
    if (log != nullptr) {
        log->clear();
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        if (length > 0) {
            std::vector<GLchar> buffer(static_cast<size_t>(length), '\0');
            glGetShaderInfoLog(shader, length, nullptr, buffer.data());
            *log = infoLogText(length, buffer);
        }
    }
    glDeleteShader(shader);
    return 0;
}

bool linkShaderProgram(unsigned int program, std::string* log) {
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE) {
        return true;
    }
    if (log != nullptr) {
        log->clear();
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        if (length > 0) {
            std::vector<GLchar> buffer(static_cast<size_t>(length), '\0');
            glGetProgramInfoLog(program, length, nullptr, buffer.data());
            *log = infoLogText(length, buffer);
        }
    }
    return false;
}

} // namespace Kalvex
