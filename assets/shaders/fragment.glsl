#version 430 core

uniform float time;
uniform vec2 resolution;
uniform vec3 position;
uniform vec3 viewDir;
uniform vec3 user;

// Driven by the sync tracks "pulse" and "scene:tint.x/y/z".
uniform float pulse;
uniform vec3 tint;

out vec4 color;

float scene(vec3 p) {
    vec3 cell = mod(p, 4.0) - 2.0;
    float sphere = length(cell) - (0.6 + 0.25 * pulse + 0.1 * sin(time * 2.0 + p.z));
    float floorPlane = p.y + 1.5;
    return min(sphere, floorPlane);
}

vec3 normalAt(vec3 p) {
    const vec2 e = vec2(0.002, 0.0);
    return normalize(vec3(scene(p + e.xyy) - scene(p - e.xyy),
                          scene(p + e.yxy) - scene(p - e.yxy),
                          scene(p + e.yyx) - scene(p - e.yyx)));
}

void main() {
    vec2 uv = (gl_FragCoord.xy * 2.0 - resolution) / resolution.y;
    vec3 forward = normalize(viewDir);
    vec3 right = normalize(cross(forward, vec3(0.0, 1.0, 0.0)));
    vec3 up = cross(right, forward);
    vec3 ray = normalize(forward * 1.5 + right * uv.x + up * uv.y);

    float travelled = 0.0;
    vec3 p = position;
    for (int i = 0; i < 64 && travelled < 40.0; ++i) {
        float d = scene(p);
        if (d < 0.002) {
            break;
        }
        travelled += d;
        p = position + ray * travelled;
    }

    vec3 base = mix(vec3(0.9, 0.5, 0.2), tint, step(0.001, dot(tint, tint)));
    vec3 light = normalize(vec3(0.4, 0.8, -0.3));
    vec3 shade = base * (0.2 + 0.8 * max(dot(normalAt(p), light), 0.0));
    vec3 sky = vec3(0.05, 0.07, 0.12) + 0.1 * user;
    float fog = clamp(travelled / 40.0, 0.0, 1.0);
    color = vec4(mix(shade, sky, fog), 1.0);
}
