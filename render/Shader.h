#pragma once

#include "render/Textures.h"

#include <string>
#include <vector>

namespace Kalvex {

class Camera;
class Logger;
class Synchronizer;

// One GLSL program with the two stages it was linked from and a full-screen quad to draw it
// on. Graphics holds two: the main pass itself, and the post pass as part of Framebuffer.
// Every operation but the constructor, the destructor, setScreenSize and the registrations
// needs the window's GL context current.
class Shader {
public:
    Shader();
    ~Shader();

    void setScreenSize(int width, int height);
    void registerSynchronizer(Synchronizer* synchronizer);
    void registerTextures(std::vector<Textures::Texture>* textures);
    void registerCamera(Camera* camera);
    void registerLogger(Logger* logger);

    // Builds the program from the two texts. Every failure is written to the registered
    // log; a stage that fails to compile falls back to the last one of its kind that did.
    void initShaders(std::string vertexSource, std::string fragmentSource);
    // Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) for initShaders.
    void compileShader(unsigned int type, std::string source);
    // Main pass only, once after its first build: uniform locations and image textures.
    void addUniforms();
    // Makes the main pass's full-screen quad.
    void initFrameBuffer();
    // Draws the main pass into whatever framebuffer is bound.
    void render(double time);
    // An alternative post pass that the player does not use.
    void renderPost(double time);
    // Deletes the program.
    void cleanUp();

    unsigned int program;
    unsigned int vertexShader;
    unsigned int fragmentShader;
    unsigned int vbo;
    unsigned int vao;
    unsigned int ebo;
    int width;
    int height;
    Synchronizer* synchronizer;
    std::vector<Textures::Texture>* textures;
    Camera* camera;
    Logger* logger;
};

} // namespace Kalvex
