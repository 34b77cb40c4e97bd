#version 430 core

uniform sampler2D mainImage;

// Driven by the sync track "post:fade": 0 shows the picture, 1 fades it to black.
uniform float fade;

in vec2 uv;
out vec4 color;

void main() {
    vec3 picture = texture(mainImage, uv).rgb;
    float vignette = smoothstep(1.1, 0.3, length(uv - 0.5) * 1.4);
    color = vec4(picture * vignette * (1.0 - clamp(fade, 0.0, 1.0)), 1.0);
}
