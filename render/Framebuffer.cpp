/*
 * Owns the offscreen colour-and-depth target and the post pass that draws its colour texture to
 * the window as a strip of four corners covering the whole clip space. generateFBO makes the
 * texture, the depth renderbuffer and the framebuffer, and makes the strip's buffer and vertex
 * array only when the target is complete. addUniformsPost looks up the post program's inputs and
 * installs the same look-up for later builds. Each frame, bind and unBind bracket the main pass,
 * then drawFBO samples the texture onto the window.
 */
#include "render/Framebuffer.h"

#include "render/Logger.h"
#include "timeline/Synchronizer.h"

#include <GL/glew.h>

namespace Kalvex {

Framebuffer::Framebuffer()
    : fbo(0), quadVao(0), colorTexture(0), depthRenderbuffer(0),
      quadVbo(0), quadVertices{-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f},
      positionLocation(-1), mainImageLocation(-1) {}

Framebuffer::~Framebuffer() {}

void Framebuffer::generateFBO(unsigned int targetWidth, unsigned int targetHeight) {
    const GLsizei w = static_cast<GLsizei>(targetWidth);
    const GLsizei h = static_cast<GLsizei>(targetHeight);
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &colorTexture);
    glBindTexture(GL_TEXTURE_2D, colorTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A null data pointer allocates 8-bit RGBA storage of the target size without filling it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);

    glGenRenderbuffers(1, &depthRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRenderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);

    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              depthRenderbuffer);
    // Returning here leaves quadVao and quadVbo at 0, which drawFBO takes as the sign of an
    // incomplete target.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        report(Logger::ERROR, "FBO FAILURE");
        return;
    }
    // The window framebuffer is bound again so that drawing after start-up goes to the window
    // until bind is called.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGenBuffers(1, &quadVbo);
    glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quadVertices, quadVertices, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Its one attribute is pointed at the strip by every draw.
    glGenVertexArrays(1, &quadVao);
    glBindVertexArray(quadVao);
    report(Logger::INFO, "FBO SUCCESS");
}

void Framebuffer::lookUpPostLocations(Shader& pass) {
    // The cast holds because this function is only installed by addUniformsPost on a Framebuffer
    // and called there with *this. Being static, it fits a plain function pointer that takes a
    // Shader&.
    Framebuffer& post = static_cast<Framebuffer&>(pass);
    post.positionLocation = glGetAttribLocation(post.program, "position");
    post.mainImageLocation = glGetUniformLocation(post.program, "mainImage");
    if (post.synchronizer == nullptr) {
        return;
    }
    // Only POST variables belong to the post program; the other variables are left to the main
    // pass.
    for (TrackVariable& variable : post.synchronizer->trackVariables) {
        if (variable.shaderType == POST) {
            variable.location = post.variableLocation(variable.name, variable.dataType, true);
        }
    }
}

void Framebuffer::addUniformsPost() {
    lookUpPostLocations(*this);
    if (positionLocation == -1) {
        report(Logger::ERROR, "Could not bind uniform position");
    }
    if (mainImageLocation == -1) {
        report(Logger::ERROR, "Could not bind uniform mainImage");
    }
    lookUpAgain = &Framebuffer::lookUpPostLocations;
}

void Framebuffer::bind() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
}

void Framebuffer::unBind() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Framebuffer::drawFBO() {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Colour and depth are cleared before the checks, so a frame that draws nothing still replaces
    // the last picture with black.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // An incomplete target has no strip, and a pass without a program nothing to draw it
    // with: the window keeps its black.
    if (quadVao == 0 || program == 0) {
        return;
    }
    glBindVertexArray(quadVao);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, colorTexture);
    // The sampler reads texture unit 0, the unit just made active with the colour texture. When
    // mainImage was not found, GL ignores the upload to location -1.
    glUniform1i(mainImageLocation, 0);
    if (synchronizer != nullptr) {
        for (const TrackVariable& variable : synchronizer->trackVariables) {
            if (variable.shaderType == POST) {
                uploadVariable(variable);
            }
        }
    }
    // Without "position" the strip has no input to feed, but a vertex shader that makes its
    // corners itself still draws.
    const bool fed = positionLocation != -1;
    // The cast turns -1 into a large number, but it is only used when fed is true.
    const GLuint position = static_cast<GLuint>(positionLocation);
    if (fed) {
        glEnableVertexAttribArray(position);
    }
    // The buffer must be bound when the attribute pointer is set. The null pointer means offset 0
    // in it: two tightly packed floats per corner.
    glBindBuffer(GL_ARRAY_BUFFER, quadVbo);
    if (fed) {
        glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    // Four vertices as a strip draw the two triangles of the full-screen quad.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (fed) {
        // Disabling the attribute again keeps it from staying enabled in the vertex array after
        // the pass.
        glDisableVertexAttribArray(position);
    }
    glUseProgram(0);
}

unsigned int Framebuffer::getFBO() {
    return fbo;
}

void Framebuffer::resizeFBO(unsigned int targetWidth, unsigned int targetHeight) {
    const GLsizei w = static_cast<GLsizei>(targetWidth);
    const GLsizei h = static_cast<GLsizei>(targetHeight);
    // The texture and renderbuffer keep their names, so the framebuffer's attachments stay valid.
    // Their old contents are gone, though.
    glBindTexture(GL_TEXTURE_2D, colorTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRenderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

void Framebuffer::cleanFramebuffer() {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colorTexture);
    glDeleteRenderbuffers(1, &depthRenderbuffer);
    glDeleteBuffers(1, &quadVbo);
    // GL ignores name 0 on delete, so zeroing the names makes a second call release nothing again.
    fbo = 0;
    colorTexture = 0;
    depthRenderbuffer = 0;
    quadVbo = 0;
}

} // namespace Kalvex
