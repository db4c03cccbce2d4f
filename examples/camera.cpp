#include "camera.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFieldOfView = 40 * kPi / 180;  // vertical
constexpr double kElevation = 40 * kPi / 180;
constexpr double kAzimuth = 200 * kPi / 180;  // from the north, clockwise: the camera stands south-south-west

/// gluLookAt without GLU: multiplies the current matrix by the view from `eye` towards `target`, z up.
void MultiplyLookAt(const double eye[3], const double target[3]) {
  double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  const double fl = std::hypot(f[0], f[1], f[2]);
  for (double& c : f) c /= fl;
  double s[3] = {f[1], -f[0], 0};  // f x up, with up = z
  const double sl = std::hypot(s[0], s[1]);
  for (double& c : s) c /= sl;
  const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  const double m[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
  glMultMatrixd(m);
  glTranslated(-eye[0], -eye[1], -eye[2]);
}

}  // namespace

Camera LookObliquely(const Box& box, int width, int height) {
  Camera camera;
  for (int i = 0; i < 3; ++i) camera.origin[i] = std::round((box.min[i] + box.max[i]) / 2);
  const double side = std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], 1e-3});
  const double distance = 0.6 * side / std::tan(kFieldOfView / 2);
  const double toEye[3] = {std::sin(kAzimuth) * std::cos(kElevation),
                           std::cos(kAzimuth) * std::cos(kElevation), std::sin(kElevation)};
  // Everything the model-view matrix sees is relative to the origin.
  const double target[3] = {0.04 * side, -0.06 * side, (box.min[2] + box.max[2]) / 2 - camera.origin[2]};
  double eye[3];
  for (int i = 0; i < 3; ++i) {
    eye[i] = target[i] + distance * toEye[i];
    camera.eye[i] = eye[i] + camera.origin[i];
  }

  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const double nearPlane = distance / 20, farPlane = distance * 4;
  const double top = nearPlane * std::tan(kFieldOfView / 2), right = top * width / height;
  glFrustum(-right, right, -top, top, nearPlane, farPlane);
  MultiplyLookAt(eye, target);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  return camera;
}

void SetSunlight() {
  const GLfloat direction[4] = {-0.57f, 0.57f, 0.59f, 0};  // w = 0: a direction, carried by the model-view
  const GLfloat diffuse[4] = {1, 1, 1, 1}, ambient[4] = {0.25f, 0.25f, 0.25f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glEnable(GL_LIGHT0);
  // Byte normals arrive at any length; the colour of each vertex (or white under a texture) is its material.
  glEnable(GL_NORMALIZE);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
}

}  // namespace demo
