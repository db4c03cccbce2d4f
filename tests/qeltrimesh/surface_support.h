#pragma once
// Mesh files made, as the make export makes them, from points on an analytic surface at survey coordinates.

#include <filesystem>
#include <functional>
#include <string>

namespace qtrm::test {

inline constexpr double kOriginX = 500000.0, kOriginY = 4000000.0;

/// Height of the surface at a position relative to (kOriginX, kOriginY).
using Surface = std::function<double(double dx, double dy)>;

/// Makes "<name>.qtm" (and its overview file) in the test folder from points about `spacing` apart
/// over `side` x `side` metres from the origin, jittered so that no three are collinear; `maxEdgeLength`
/// hides longer border triangles. Returns the path; empty when making failed (the error log is printed).
std::filesystem::path MakeSurfaceMesh(const std::string& name, const Surface& surface, double side,
                                      double spacing, double maxEdgeLength);

}  // namespace qtrm::test
