/*
 * Tests Vector3 arithmetic, length, normalisation, cross product and distance, then how Camera
 * moves and turns. A Camera keeps pitch, yaw and roll in rotation as degrees that keep adding up.
 * getViewDir works out the direction from the current angles, while the viewDir field changes only
 * when update runs. A move call stores a step in velocity, replacing any earlier step, and each
 * later update moves the position by that step along the view direction. expectNear absorbs
 * trigonometric rounding, and expectEqual is used where the float arithmetic is exact.
 */
#include "render/Camera.h"
#include "render/Vector3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using Kalvex::Camera;
using Kalvex::Vector3;

namespace {

// Float rounding of the sines and cosines of the angles.
constexpr float ROUNDING = 1e-6f;

// Compares each component within a tolerance, for results that pass through sines, cosines or
// square roots.
void expectNear(Vector3 actual, Vector3 expected, float tolerance = ROUNDING) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Exact per-component comparison, used only where every operand and result is representable in
// float, such as halves and quarters.
void expectEqual(Vector3 actual, Vector3 expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

} // namespace

TEST(Vector3, ComponentWiseArithmetic) {
    const Vector3 a(1.0f, -2.0f, 3.5f);
    const Vector3 b(0.5f, 4.0f, -1.5f);
    expectEqual(Vector3(), Vector3(0.0f, 0.0f, 0.0f));
    expectEqual(a + b, Vector3(1.5f, 2.0f, 2.0f));
    expectEqual(a - b, Vector3(0.5f, -6.0f, 5.0f));
    expectEqual(a * 2.0f, Vector3(2.0f, -4.0f, 7.0f));
    expectEqual(a / 2.0f, Vector3(0.5f, -1.0f, 1.75f));

    // The chained compound assignments need += and -= to return the vector itself: a + b + b gives
    // (2, 6, 0.5), and taking off b and then a gives back b exactly.
    Vector3 c = a;
    (c += b) += b;
    expectEqual(c, Vector3(2.0f, 6.0f, 0.5f));
    (c -= b) -= a;
    expectEqual(c, Vector3(0.5f, 4.0f, -1.5f));
    // The binary operators must leave their left operand unchanged.
    expectEqual(a, Vector3(1.0f, -2.0f, 3.5f));
}

TEST(Vector3, LengthAndNormalized) {
    const Vector3 v(3.0f, 0.0f, -4.0f);
    EXPECT_FLOAT_EQ(v.length(), 5.0f);
    // normalized returns a new vector, as the following check of v shows; the 3-4-5 triangle gives
    // (0.6, 0, -0.8).
    expectNear(v.normalized(), Vector3(0.6f, 0.0f, -0.8f));
    expectEqual(v, Vector3(3.0f, 0.0f, -4.0f));
    // A short vector must still normalise to unit length within float rounding.
    EXPECT_NEAR(Vector3(1e-3f, 2e-3f, -7e-3f).normalized().length(), 1.0f, ROUNDING);
}

TEST(Vector3, CrossProductUsesTheOldComponents) {
    const struct {
        Vector3 a;
        Vector3 b;
        Vector3 product;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
        {{2, -1, 0.5f}, {2, -1, 0.5f}, {0, 0, 0}},
    };
    // Each case crosses a copy in place: (1,2,3) x (4,5,6) = (2*6-3*5, 3*4-1*6, 1*5-2*4) = (-3, 6,
    // -3), and equal vectors give zero.
    for (const auto& c : cases) {
        Vector3 v = c.a;
        v.crossProduct(c.b);
        expectEqual(v, c.product);
    }
    // Crossed with itself: a component written early must not feed the later ones.
    Vector3 self(1, 2, 3);
    self.crossProduct(self);
    expectEqual(self, Vector3(0, 0, 0));
}

TEST(Vector3, DistanceIsEuclidean) {
    const Vector3 a(1.0f, 2.0f, 3.0f);
    // From (1,2,3) to (4,6,3) the differences are 3, 4 and 0, so the distance is 5; the overload
    // taking three floats must agree.
    EXPECT_FLOAT_EQ(a.distance(Vector3(4.0f, 6.0f, 3.0f)), 5.0f);
    EXPECT_FLOAT_EQ(a.distance(4.0f, 6.0f, 3.0f), 5.0f);
    EXPECT_FLOAT_EQ(a.distance(-1.0f, 0.0f, 2.0f), 3.0f);
    EXPECT_EQ(a.distance(a), 0.0f);
    EXPECT_FLOAT_EQ(Vector3().distance(a), a.length());
}

TEST(Vector3, NormalizeInPlaceKeepsZero) {
    Vector3 v(0.0f, -2.0f, 0.0f);
    v.normalize();
    expectEqual(v, Vector3(0.0f, -1.0f, 0.0f));

    Vector3 w(3.0f, 0.0f, -4.0f);
    w.normalize();
    expectNear(w, Vector3(0.6f, 0.0f, -0.8f));

    // No direction to keep: left as it is rather than turned into NaN.
    for (Vector3 zero : {Vector3(), Vector3(1e-30f, 0.0f, -1e-30f)}) {
        // Both the exact zero and the vector with components near 1e-30 must come out
        // bit-identical to their value before the call.
        const Vector3 before = zero;
        zero.normalize();
        expectEqual(zero, before);
    }
}

TEST(Camera, FreshCamera) {
    Camera camera;
    expectEqual(camera.getPosition(), Vector3(0, 0, 0));
    // A fresh camera faces negative z, with no velocity and no rotation.
    expectEqual(camera.viewDir, Vector3(0, 0, -1));
    expectEqual(camera.velocity, Vector3(0, 0, 0));
    expectEqual(camera.rotation, Vector3(0, 0, 0));
    expectNear(camera.getViewDir(), Vector3(0, 0, -1));

    // update with zero velocity must not move the camera; it only refreshes viewDir.
    camera.update();
    expectEqual(camera.getPosition(), Vector3(0, 0, 0));
    expectNear(camera.viewDir, Vector3(0, 0, -1));
}

TEST(Camera, ViewDirectionFollowsPitchAndYaw) {
    const float half = std::sqrt(0.5f);
    const struct {
        double pitch;
        double yaw;
        Vector3 direction;
    } cases[] = {
        {0, 0, {0, 0, -1}},        {0, 90, {-1, 0, 0}},        {0, -90, {1, 0, 0}},
        {0, 180, {0, 0, 1}},       {0, 360, {0, 0, -1}},       {0, -270, {-1, 0, 0}},
        {90, 0, {0, 1, 0}},        {90, 37, {0, 1, 0}},        {90, -123, {0, 1, 0}},
        {-90, 0, {0, -1, 0}},      {-90, 200, {0, -1, 0}},     {180, 0, {0, 0, 1}},
        {45, 0, {0, half, -half}}, {0, 45, {-half, 0, -half}}, {-45, -90, {half, -half, 0}},
    };
    // Pitch turns towards +y and positive yaw turns from -z towards -x. Yaw 360 and -270 repeat 0
    // and 90, and a pitch of plus or minus 90 points straight up or down whatever the yaw. Each
    // case uses a fresh camera, so angles do not carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " yaw " << c.yaw);
        Camera camera;
        camera.rotateX(c.pitch);
        camera.rotateY(c.yaw);
        const Vector3 direction = camera.getViewDir();
        expectNear(direction, c.direction);
        EXPECT_NEAR(direction.length(), 1.0f, ROUNDING);
    }
}

TEST(Camera, StepsAlongTheViewDirection) {
    Camera forward;
    forward.moveForward(0.5);
    // The step is stored negated on all three axes, yet update moves by the step along the view
    // direction: 0.5 forward from (0,0,-1) ends at z = -0.5.
    expectEqual(forward.velocity, Vector3(-0.5f, -0.5f, -0.5f));
    forward.update();
    expectNear(forward.getPosition(), Vector3(0, 0, -0.5f));

    Camera backward;
    backward.moveBackward(0.5);
    expectEqual(backward.velocity, Vector3(0.5f, 0.5f, 0.5f));
    backward.update();
    expectNear(backward.getPosition(), Vector3(0, 0, 0.5f));

    Camera turned;
    // Velocity persists across updates: three updates of 1 along (-1,0,0) after a 90 degree yaw
    // reach x = -3. The looser tolerance leaves room for trigonometric rounding over three steps.
    turned.rotateY(90);
    turned.moveForward(1.0);
    for (int frame = 0; frame < 3; ++frame) {
        turned.update();
    }
    expectNear(turned.getPosition(), Vector3(-3, 0, 0), 1e-5f);

    Camera up;
    // Pitch 90 faces +y, so two updates of 0.25 rise to y = 0.5.
    up.rotateX(90);
    up.moveForward(0.25);
    up.update();
    up.update();
    expectNear(up.getPosition(), Vector3(0, 0.5f, 0));
}

TEST(Camera, VelocityIsReplacedNotAdded) {
    Camera camera;
    camera.moveForward(2.0);
    // moveBackward replaces the forward step rather than adding to it: the velocity is 0.5 on each
    // axis, not 2 - 0.5.
    camera.moveBackward(0.5);
    expectEqual(camera.velocity, Vector3(0.5f, 0.5f, 0.5f));
    camera.update();
    expectNear(camera.getPosition(), Vector3(0, 0, 0.5f));

    // After zeroVelocity, updates leave the position exactly where it was.
    camera.zeroVelocity();
    const Vector3 stopped = camera.getPosition();
    camera.update();
    camera.update();
    expectEqual(camera.getPosition(), stopped);

    // The step is rounded to a float once, when it is set.
    camera.moveForward(0.1);
    expectEqual(camera.velocity, Vector3(-0.1f, -0.1f, -0.1f));
}

TEST(Camera, RollTurnsNothing) {
    Camera plain;
    Camera rolled;
    rolled.rotateZ(73.0);
    rolled.rotateZ(-400.0);
    // Roll accumulates like the other angles: 73 - 400 = -327, with no wrapping.
    EXPECT_FLOAT_EQ(rolled.rotation.z, -327.0f);
    // Both cameras get the same pitch, yaw and motion, so only roll differs. Exact equality shows
    // that roll feeds neither the direction nor the position.
    for (Camera* camera : {&plain, &rolled}) {
        camera->rotateX(20);
        camera->rotateY(-35);
        camera->moveForward(0.75);
        camera->update();
        camera->update();
    }
    expectEqual(rolled.getViewDir(), plain.getViewDir());
    expectEqual(rolled.getPosition(), plain.getPosition());
}

TEST(Camera, GetViewDirIsAheadOfTheCachedDirection) {
    Camera camera;
    camera.update();
    // rotateY leaves this copy alone until the next update, while getViewDir already shows the new
    // yaw.
    const Vector3 cached = camera.viewDir;
    camera.rotateY(90);
    expectNear(camera.getViewDir(), Vector3(-1, 0, 0));
    expectEqual(camera.viewDir, cached);
    camera.update();
    expectEqual(camera.viewDir, camera.getViewDir());
    expectNear(camera.viewDir, Vector3(-1, 0, 0));
}

TEST(Camera, AnglesAccumulateWithoutBounds) {
    Camera camera;
    for (int turn = 0; turn < 4; ++turn) {
        camera.rotateX(100.0);
        camera.rotateY(-250.0);
    }
    // Four turns give 400 and -1000 exactly in float.
    EXPECT_EQ(camera.rotation.x, 400.0f);
    EXPECT_EQ(camera.rotation.y, -1000.0f);
    // Pitch 400 = 40, yaw -1000 = 80 once whole turns are taken off.
    Camera reference;
    // 400 - 360 = 40 and -1000 + 3 * 360 = 80, so a camera turned by these small angles must face
    // the same way.
    reference.rotateX(40.0);
    reference.rotateY(80.0);
    expectNear(camera.getViewDir(), reference.getViewDir(), 1e-5f);

    // The sum is formed in double and kept as a float: in float, 1 + 2^-24 would round
    // back to 1.
    Camera fine;
    // Worked: 1 + 2^-24 + 2^-50 lies just above the midpoint between 1 and the next float, 1 +
    // 2^-23, so it rounds up. Adding a float 2^-24 to 1.0f lands exactly on the midpoint and ties
    // back to 1.
    fine.rotateY(1.0);
    fine.rotateY(std::ldexp(1.0, -24) + std::ldexp(1.0, -50));
    EXPECT_EQ(fine.rotation.y, 1.0f + std::ldexp(1.0f, -23));
}

TEST(Camera, AnglesTurnIntoRadiansInDoublePrecision) {
    // In float, pi / 2 itself is off and cos gives about -4e-8 instead of 6e-17.
    Camera fresh;
    // The expected value is the double cosine of pi/2 rounded to float, so only a direction
    // computed in double matches it exactly.
    EXPECT_EQ(fresh.getViewDir().x, float(std::cos(std::numbers::pi / 2)));
    // A large angle shows float radians off by about 1e-4.
    Camera turned;
    // 100000 degrees is 277 whole turns plus 280 degrees, so the expected vector is the direction
    // for yaw 280.
    turned.rotateY(100000.0);
    expectNear(turned.getViewDir(), Vector3(0.9848077f, 0.0f, -0.1736482f));
}

TEST(Camera, MoveAddsTheOffset) {
    Camera camera;
    // move adds the offset to the position at once, without update, and leaves the view direction
    // unchanged.
    camera.move(Vector3(1.0f, -2.0f, 0.5f));
    camera.move(Vector3(0.5f, 0.5f, 0.5f));
    expectEqual(camera.getPosition(), Vector3(1.5f, -1.5f, 1.0f));
    expectNear(camera.getViewDir(), Vector3(0, 0, -1));
}
