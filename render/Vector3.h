#pragma once

namespace Kalvex {

// Three floats with component-wise arithmetic; every result is stored as float.
class Vector3 {
public:
    Vector3();
    Vector3(float x, float y, float z);
    Vector3(const Vector3& other) = default;
    Vector3& operator=(const Vector3& other) = default;
    ~Vector3() = default;

    Vector3 operator+(Vector3 other) const;
    Vector3 operator-(Vector3 other) const;
    Vector3 operator*(float factor) const;
    Vector3 operator/(float divisor) const;
    Vector3& operator+=(Vector3 other);
    Vector3& operator-=(Vector3 other);

    float length() const;
    // Divides by the length as it stands, so a zero vector gives NaN components.
    Vector3 normalized() const;
    // Makes this vector its cross product with other.
    void crossProduct(Vector3 other);
    float distance(Vector3 other) const;
    float distance(float x, float y, float z) const;
    // Scales to unit length in place; a zero vector has no direction and stays as it is.
    void normalize();

    float x;
    float y;
    float z;
};

} // namespace Kalvex
