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
    // Once after the post program's first build: "position", "mainImage", the POST
    // variables; one "Could not bind uniform NAME" line for each of the first two that is
    // missing. Every later build that links looks them up again, silently but for a POST
    // variable declared with another type than its own, which gets -1 and an error line
    // at every look-up, as in the main pass.
    void addUniformsPost();
    void bind();
    void unBind();
    // Draws the post pass to the bound (window) framebuffer; black alone when the target
    // came out incomplete or no post program has linked yet.
    void drawFBO();
    // The offscreen framebuffer object. The player never calls it: the target is bound
    // through bind and unBind.
    unsigned int getFBO();
    // New storage for the colour and depth targets; the pass's own size stays. The player
    // never calls it: the target keeps the configured size while only the viewport follows
    // the window.
    void resizeFBO(unsigned int width, unsigned int height);
    // Deletes the framebuffer, the colour texture, the depth renderbuffer and the strip buffer.
    void cleanFramebuffer();

    unsigned int fbo;
    unsigned int quadVao;
    unsigned int colorTexture;
    unsigned int depthRenderbuffer;
    unsigned int quadVbo;
    float quadVertices[8];
    int positionLocation;
    int mainImageLocation;

private:
    static void lookUpPostLocations(Shader& pass);
};

} // namespace Kalvex
