#pragma once

#include "render/Vector3.h"

namespace Kalvex {

// Free-flight camera: a position moved once a frame along the view direction that the
// pitch and yaw give. Angles are in degrees and are never clamped or wrapped.
class Camera {
public:
    Camera();
    ~Camera() = default;

    Vector3 getPosition() const;
    // The direction for the angles as they stand now, even before the next update.
    Vector3 getViewDir() const;
    // One frame's step: refresh the cached direction, then move along it by the velocity.
    void update();

    void moveForward(double step);
    void moveBackward(double step);
    void zeroVelocity();
    void rotateX(double degrees);
    void rotateY(double degrees);
    // The roll is kept but turns nothing. The player never calls it: no key or mouse
    // movement rolls the camera.
    void rotateZ(double degrees);
    void move(Vector3 offset);

    Vector3 position;
    // Written and read only by update.
    Vector3 viewDir;
    Vector3 velocity;
    // x pitch, y yaw, z roll.
    Vector3 rotation;
};

} // namespace Kalvex
