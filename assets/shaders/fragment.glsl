#version 430 core

// The main pass: a field of spheres and rounded boxes over a rippling ground that carries
// the group's logo, flown through along -z. The camera of the developer keys (W, S and the
// mouse) is added to the scripted flight.

uniform float time;
uniform vec2 resolution;
uniform vec3 position;
uniform vec3 viewDir;
// Developer switches, keys 1, 2, 3: normals, no fog, no logo.
uniform vec3 user;

// Sync tracks (track files in sync_demo/, keyed by tools/demo-tracks).
uniform float pulse; // demo/pulse: the beat
uniform vec2 orbit;  // demo/cam:orbit.x, .y: turn of the view (radians), height
uniform vec3 tint;   // demo/scene:tint.x, .y, .z: colour of the shapes
uniform float morph; // demo/scene:morph: 0 spheres, 1 rounded boxes

uniform sampler2D logo;

out vec4 color;

const float FAR = 48.0;
const float SPEED = 2.0;
const vec3 SUN = normalize(vec3(0.5, 0.7, -0.4));

mat2 turn(float angle) {
    float c = cos(angle);
    float s = sin(angle);
    return mat2(c, -s, s, c);
}

float roundBox(vec3 p, vec3 size, float radius) {
    vec3 q = abs(p) - size;
    return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0) - radius;
}

float ground(vec3 p) {
    return p.y + 1.6 + 0.12 * sin(p.x * 0.7 + time) * sin(p.z * 0.5 - time * 0.7);
}

// One row of shapes on a 4 by 4 grid; each cell spins at its own phase.
float shapes(vec3 p) {
    vec2 cell = floor(p.xz / 4.0 + 0.5);
    vec3 q = vec3(p.x - cell.x * 4.0, p.y, p.z - cell.y * 4.0);
    float phase = dot(cell, vec2(1.7, 2.3));
    q.xz *= turn(time * 0.6 + phase);
    q.xy *= turn(time * 0.4 + phase);
    float size = 0.55 + 0.35 * pulse + 0.08 * sin(time * 2.0 + phase);
    return mix(length(q) - size, roundBox(q, vec3(size * 0.72), 0.14), morph);
}

float scene(vec3 p) {
    return min(shapes(p), ground(p));
}

vec3 normalAt(vec3 p) {
    const vec2 e = vec2(0.002, 0.0);
    return normalize(vec3(scene(p + e.xyy) - scene(p - e.xyy), scene(p + e.yxy) - scene(p - e.yxy),
                          scene(p + e.yyx) - scene(p - e.yyx)));
}

vec3 sky(vec3 ray) {
    vec3 horizon = mix(vec3(0.10, 0.08, 0.16), tint * 0.35, 0.5);
    vec3 zenith = vec3(0.02, 0.03, 0.08);
    vec3 base = mix(horizon, zenith, clamp(ray.y * 2.0, 0.0, 1.0));
    float sun = pow(max(dot(ray, SUN), 0.0), 24.0);
    return base + sun * vec3(1.0, 0.75, 0.5) * 0.6;
}

void main() {
    vec2 uv = (gl_FragCoord.xy * 2.0 - resolution) / resolution.y;

    vec3 forward = normalize(viewDir);
    forward.xz *= turn(orbit.x);
    vec3 right = normalize(cross(forward, vec3(0.0, 1.0, 0.0)));
    vec3 up = cross(right, forward);
    vec3 ray = normalize(forward * 1.6 + right * uv.x + up * uv.y);
    // Between two columns of shapes, so the flight never runs into one.
    vec3 origin = position + vec3(2.0, orbit.y, -time * SPEED);

    float travelled = 0.0;
    float closest = 1e9;
    int steps = 0;
    for (; steps < 72 && travelled < FAR; ++steps) {
        float d = scene(origin + ray * travelled);
        closest = min(closest, d);
        if (d < 0.002 * travelled + 0.001) {
            break;
        }
        travelled += d;
    }
    vec3 p = origin + ray * travelled;
    vec3 background = sky(ray);
    if (travelled >= FAR) {
        color = vec4(background + tint * 0.15 * pulse * exp(-closest * 2.0), 1.0);
        return;
    }

    vec3 n = normalAt(p);
    bool onGround = ground(p) < shapes(p);
    vec3 albedo = tint;
    if (onGround) {
        // The logo on every other tile, upright as seen along the flight.
        vec2 cell = floor(p.xz / 4.0 + 0.5);
        vec2 tile = (fract(p.xz / 4.0 + 0.5) - 0.5) / 0.7 + 0.5;
        vec3 stone = vec3(0.13, 0.12, 0.15) + 0.03 * sin(p.x * 3.0) * sin(p.z * 3.0);
        vec4 mark = texture(logo, tile);
        float shown = mod(cell.x + cell.y, 2.0) * (1.0 - user.z) * mark.a *
                      step(0.0, min(tile.x, tile.y)) * step(max(tile.x, tile.y), 1.0);
        albedo = mix(stone, mark.rgb * (0.45 + 0.5 * pulse), 0.8 * shown);
    }
    float diffuse = max(dot(n, SUN), 0.0);
    float rim = pow(1.0 - max(dot(n, -ray), 0.0), 3.0);
    float occlusion = 1.0 - float(steps) / 72.0;
    vec3 lit = albedo * (0.15 + 0.85 * diffuse) * (0.4 + 0.6 * occlusion) + rim * tint * 0.5;
    float specular = pow(max(dot(reflect(ray, n), SUN), 0.0), 32.0);
    lit += specular * (onGround ? 0.1 : 0.6);
    if (user.x > 0.5) {
        lit = n * 0.5 + 0.5;
    }
    float fog = user.y > 0.5 ? 0.0 : smoothstep(FAR * 0.3, FAR, travelled);
    color = vec4(mix(lit, background, fog), 1.0);
}
