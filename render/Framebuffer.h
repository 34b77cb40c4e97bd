#pragma once

#include "render/Shader.h"

namespace Kalvex {

// The offscreen target that the main pass draws into, and the post pass that draws that
// picture to the window; the post program is the Shader part.
class Framebuffer : public Shader {
public:
    Framebuffer();
    ~Framebuffer();

    // Makes the target of the given size and, when it is complete, the strip; writes
    // "FBO SUCCESS" or "FBO FAILURE" to the log.
    void generateFBO(unsigned int width, unsigned int height);
    // Once after the post program's first build: "position", "mainImage", the POST variables.
    void addUniformsPost();
    void bind();
    void unBind();
    // Draws the post pass to the bound (window) framebuffer.
    void drawFBO();
    unsigned int getFBO();
    void resizeFBO(unsigned int width, unsigned int height);
    void cleanFramebuffer();

    unsigned int fbo;
    unsigned int quadVao;
    unsigned int colorTexture;
    unsigned int depthRenderbuffer;
    unsigned int quadVbo;
    float quadVertices[8];
    int positionLocation;
    int mainImageLocation;
};

} // namespace Kalvex
