/*
 * Keeps a free-flight camera's position, velocity and pitch, yaw and roll angles in degrees.
 * update turns pitch and yaw into a unit view direction and moves the position along it by the
 * velocity that moveForward or moveBackward last set. That velocity stays until zeroVelocity, so
 * each update keeps moving the camera.
 */
#include "render/Camera.h"

#include <cmath>
#include <numbers>

namespace Kalvex {

Camera::Camera()
    : position(0.0f, 0.0f, 0.0f), viewDir(0.0f, 0.0f, -1.0f), velocity(0.0f, 0.0f, 0.0f),
      rotation(0.0f, 0.0f, 0.0f) {}

Vector3 Camera::getPosition() const {
    return position;
}

Vector3 Camera::getViewDir() const {
    // The added 90 degrees make yaw 0 look along -z.
    const double a = (double(rotation.y) + 90.0) * std::numbers::pi / 180.0;
    const double b = double(rotation.x) * std::numbers::pi / 180.0;
    const float ca = float(std::cos(a));
    const float sa = float(std::sin(a));
    // Yaw 0 and pitch 0 give a = 90° and b = 0, so cos a = 0 and sin a = 1, and the result is (0,
    // 0, -1). Pitch 90 makes cos b = 0 and gives (0, 1, 0).
    return Vector3(float(ca * std::cos(b)), float(std::sin(b)), float(-sa * std::cos(b)));
}

void Camera::update() {
    viewDir = getViewDir();
    // The velocity is minus the step forward, hence the negation.
    position += Vector3(-velocity.x * viewDir.x, -velocity.y * viewDir.y, -velocity.z * viewDir.z);
}

void Camera::moveForward(double step) {
    // The step is stored negated in all three components, and update negates it back. For example,
    // step 0.5 with yaw 0 moves the position by (0, 0, -0.5), forward along -z.
    const float value = float(-step);
    velocity = Vector3(value, value, value);
}

void Camera::moveBackward(double step) {
    const float value = float(step);
    velocity = Vector3(value, value, value);
}

void Camera::zeroVelocity() {
    velocity = Vector3(0.0f, 0.0f, 0.0f);
}

void Camera::rotateX(double degrees) {
    rotation.x = float(rotation.x + degrees);
}

void Camera::rotateY(double degrees) {
    rotation.y = float(rotation.y + degrees);
}

void Camera::rotateZ(double degrees) {
    rotation.z = float(rotation.z + degrees);
}

void Camera::move(Vector3 offset) {
    position += offset;
}

} // namespace Kalvex
