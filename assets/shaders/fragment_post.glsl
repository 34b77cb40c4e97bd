#version 430 core

// The post pass: a touch of colour fringe toward the edges, a vignette and a little grain,
// then the flash of each new bar and the fades at both ends.

uniform sampler2D mainImage;

// Sync tracks: demo/post:fade (0 shows the picture, 1 is black) and demo/post:flash.
uniform float fade;
uniform float flash;

in vec2 uv;
out vec4 color;

void main() {
    vec2 offset = (uv - 0.5) * 0.006;
    vec3 picture = vec3(texture(mainImage, uv + offset).r, texture(mainImage, uv).g,
                        texture(mainImage, uv - offset).b);
    float vignette = smoothstep(1.15, 0.35, length(uv - 0.5) * 1.45);
    float grain = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453) - 0.5;
    picture = picture * vignette + grain * 0.02;
    picture = mix(picture, vec3(1.0, 0.97, 0.92), clamp(flash, 0.0, 1.0));
    color = vec4(picture * (1.0 - clamp(fade, 0.0, 1.0)), 1.0);
}
