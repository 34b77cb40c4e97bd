/*
 * Implements Vector3's component-wise arithmetic, length, normalisation, distance and cross
 * product, keeping every component as a float.
 */
#include "render/Vector3.h"

#include <cmath>

namespace Kalvex {

Vector3::Vector3() : x(0.0f), y(0.0f), z(0.0f) {}

Vector3::Vector3(float x, float y, float z) : x(x), y(y), z(z) {}

Vector3 Vector3::operator+(Vector3 other) const {
    return Vector3(x + other.x, y + other.y, z + other.z);
}

Vector3 Vector3::operator-(Vector3 other) const {
    return Vector3(x - other.x, y - other.y, z - other.z);
}

Vector3 Vector3::operator*(float factor) const {
    return Vector3(x * factor, y * factor, z * factor);
}

Vector3 Vector3::operator/(float divisor) const {
    return Vector3(x / divisor, y / divisor, z / divisor);
}

Vector3& Vector3::operator+=(Vector3 other) {
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

Vector3& Vector3::operator-=(Vector3 other) {
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

float Vector3::length() const {
    return std::sqrt(x * x + y * y + z * z);
}

Vector3 Vector3::normalized() const {
    const float size = length();
    return Vector3(x / size, y / size, z / size);
}

// The old components are copied first, because each new one reads two that the earlier assignments
// would already have changed; (1, 0, 0) crossed with (0, 1, 0) becomes (0, 0, 1).
void Vector3::crossProduct(Vector3 other) {
    const Vector3 old = *this;
    x = old.y * other.z - old.z * other.y;
    y = old.z * other.x - old.x * other.z;
    z = old.x * other.y - old.y * other.x;
}

float Vector3::distance(Vector3 other) const {
    return (*this - other).length();
}

// Builds a point from the three floats and reuses the vector form.
float Vector3::distance(float x, float y, float z) const {
    return distance(Vector3(x, y, z));
}

void Vector3::normalize() {
    const float size = length();
    // An exact comparison: only a true zero is skipped, and any nonzero length, however tiny,
    // still divides.
    if (size == 0.0f) {
        return;
    }
    x /= size;
    y /= size;
    z /= size;
}

} // namespace Kalvex
