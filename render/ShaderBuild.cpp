#include "render/ShaderBuild.h"

#include <GL/glew.h>

#include <vector>

namespace Kalvex {

namespace {

// A shader's or a program's info log, through the matching pair of GL queries; the text
// stops at the first NUL in the buffer the GL filled.
std::string infoLog(GLuint object, PFNGLGETSHADERIVPROC getParameter,
                    PFNGLGETSHADERINFOLOGPROC getLog) {
    GLint length = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) {
        return "";
    }
    std::vector<GLchar> buffer(static_cast<size_t>(length), '\0');
    getLog(object, length, nullptr, buffer.data());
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
        *log = infoLog(shader, glGetShaderiv, glGetShaderInfoLog);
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
        *log = infoLog(program, glGetProgramiv, glGetProgramInfoLog);
    }
    return false;
}

} // namespace Kalvex
