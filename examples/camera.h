#pragma once
// The camera of the demo's pictures, set up as a host sets up its view before it lets the libraries draw.
// The libraries' viewers take the whole camera from the projection matrix: it holds the perspective and the
// view from the eye, and the model-view matrix stays the identity. Coordinates in OpenGL are relative to a
// world point near the scene (`origin`), so that survey coordinates never pass through single precision.

namespace demo {

/// A box in world coordinates.
struct Box {
  double min[3] = {0, 0, 0};
  double max[3] = {0, 0, 0};
};

struct Camera {
  double origin[3] = {0, 0, 0};  ///< The world point at the model-view origin.
  double eye[3] = {0, 0, 0};     ///< Where the camera stands, in world coordinates.
};

/// Looks at the box from the south-south-west, 40 degrees above the horizon, in perspective, so that the
/// near part is seen close up and the far part from afar. Loads the camera into GL_PROJECTION, the identity
/// into GL_MODELVIEW, and sets the viewport to the whole `width` x `height` frame.
Camera LookObliquely(const Box& box, int width, int height);

/// Directional sunlight from the north-west, 36 degrees high, with some ambient light, for surfaces whose
/// colour comes from their vertices or a texture. With the identity model-view matrix, lighting works in
/// world directions.
void SetSunlight();

}  // namespace demo
