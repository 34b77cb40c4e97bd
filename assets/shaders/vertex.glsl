#version 430 core

// The full-screen quad, already in clip coordinates.
layout(location = 0) in vec3 corner;

void main() {
    gl_Position = vec4(corner, 1.0);
}
