#pragma once

#include <string>

namespace Kalvex {

// The one way this program compiles a GLSL stage and links a program, shared by the passes
// and the overlay. Both need the window's GL context current. A caller that passes a null
// log stays silent; otherwise the log gets the GL's info log text up to its first NUL, or
// stays empty when the GL gave none.

// Compiles a stage of the given type (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER) from the text up
// to its first NUL. The compiled shader object, or 0 when it did not compile; the object
// is then deleted and the log holds the compile log.
unsigned int compileShaderStage(unsigned int type, const char* source, std::string* log);

// Links a program whose stages the caller attached. True when it linked; otherwise the log
// holds the link log. The program is kept either way.
bool linkShaderProgram(unsigned int program, std::string* log);

} // namespace Kalvex
