#pragma once

#include "render/Textures.h"
#include "timeline/Variable.h"

#include <cstddef>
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

    // Builds a program from the two texts. Every failure is written to the registered log:
    // an empty source, a stage's compile log, the link log. A stage that fails to compile
    // falls back to the last one of its kind that did. The new program replaces the one in
    // use, and "compile done" is written, only when both stages are there and it links;
    // otherwise the program in use stays, with its locations, and a pass that has none yet
    // draws nothing. Once the pass's locations are set up, every build that links looks them
    // up again in the new program, since a new program may place a uniform elsewhere.
    void initShaders(std::string vertexSource, std::string fragmentSource);
    // Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) for initShaders: on
    // success into vertexShader or fragmentShader, in place of the stage held there, else
    // the compile log goes to the log and the stage held there stays.
    void compileShader(unsigned int type, std::string source);
    // Main pass only, once after its first build: uniform locations and image textures.
    // Textures beyond the GL's texture units are not bound; one error line names the
    // first of them. A record without an image gets no GL texture: its unit is bound to
    // texture 0 at every frame, so its sampler reads black.
    // A variable whose uniform is declared with another type than its own gets location
    // -1, so nothing is uploaded to it, and one error line naming both types, at this
    // look-up and at every look-up again.
    void addUniforms();
    // Makes the main pass's full-screen quad.
    void initFrameBuffer();
    // Draws the main pass into whatever framebuffer is bound.
    void render(double time);
    // An alternative post pass that the player does not use: copies the bound read
    // framebuffer into a texture of its own and draws it through "mainImage" on the quad.
    void renderPost(double time);
    // Deletes the program (and renderPost's texture).
    void cleanUp();

    // The program in use: the last build that linked; 0 until one does.
    unsigned int program;
    // The last stage of each kind that compiled; 0 until one does.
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

protected:
    void report(int level, const std::string& text);
    static void uploadVariable(const Variable& variable);
    // The location of the uniform of this name in the program, or -1 when the program lacks
    // it (silently) or declares it with another type than the data type (with an error
    // line; configured says whether the type comes from the configuration or is that of
    // one of the player's own inputs).
    int variableLocation(const std::string& name, Variable::DataType dataType, bool configured);

    // Run after every build that links, once the pass's locations are set up.
    void (*lookUpAgain)(Shader& pass);

private:
    static void lookUpMainLocations(Shader& pass);

    // The records of the five basic variables, found once so that a frame looks nothing up.
    BasicVariable* timeVariable;
    BasicVariable* resolutionVariable;
    BasicVariable* positionVariable;
    BasicVariable* viewDirVariable;
    BasicVariable* userVariable;
    // How many image textures have a texture unit.
    size_t boundTextures;
    unsigned int copyTexture;
    int copyImageLocation;
    bool copyImageLocationKnown;
};

} // namespace Kalvex
