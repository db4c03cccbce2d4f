#include "pdf3d/sceneencoder.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "pdf3d/bitcoder.h"
#include "pdf3d/u3dblocks.h"

namespace pdf3d {

namespace {

constexpr std::size_t kMostSetColours = 4096;

struct Rgb8 {
  std::uint8_t r, g, b;
  auto operator<=>(const Rgb8&) const = default;
};

Rgb8 ToRgb8(Rgba c) { return {ChannelByte(c.r), ChannelByte(c.g), ChannelByte(c.b)}; }
std::uint8_t RoundTo17(std::uint8_t v) { return static_cast<std::uint8_t>((v + 8) / 17 * 17); }

/// The smallest power of two for which every coordinate is at most 2^23 steps from 0 (1 for an all-zero set).
double PositionStep(const std::vector<Vec3>& positions) {
  double largest = 0;
  for (const Vec3& p : positions) largest = std::max({largest, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
  if (largest == 0) return 1.0;
  double step = std::ldexp(1.0, std::ilogb(largest) - 23);
  while (largest / step > 8388608.0) step *= 2;
  while (largest / (step / 2) <= 8388608.0) step /= 2;
  return step;
}

/// An element is (lower, higher) position for a segment, (i, i) for a point; `colourOf` its source vertex.
struct SetElements {
  std::vector<std::array<std::uint32_t, 2>> elements;
  std::vector<std::size_t> colourOf;
};

/// The segments whose ends are both written and differ; false in strict mode at the first that is not
/// written.
bool CollectSegments(const Model& model, const std::vector<std::uint32_t>& remap, bool strict,
                     SetElements& out) {
  const std::size_t n = model.positions.size();
  for (const Segment& s : model.segments) {
    const bool valid = s[0] >= 0 && s[1] >= 0 && static_cast<std::uint64_t>(s[0]) < n &&
                       static_cast<std::uint64_t>(s[1]) < n &&
                       remap[static_cast<std::size_t>(s[0])] != kDropped &&
                       remap[static_cast<std::size_t>(s[1])] != kDropped;
    if (!valid) {
      if (strict) return false;
      continue;
    }
    const std::uint32_t a = remap[static_cast<std::size_t>(s[0])], b = remap[static_cast<std::size_t>(s[1])];
    if (a == b) continue;  // a segment from a position to itself cannot be written
    out.elements.push_back({std::min(a, b), std::max(a, b)});
    out.colourOf.push_back(static_cast<std::size_t>(s[0]));
  }
  return true;
}

void CollectPoints(const std::vector<std::uint32_t>& remap, SetElements& out) {
  for (std::size_t i = 0; i < remap.size(); ++i) {
    if (remap[i] == kDropped) continue;
    out.elements.push_back({remap[i], remap[i]});
    out.colourOf.push_back(i);
  }
}

/// The distinct colours in their first use and each element's place among them; beyond kMostSetColours
/// distinct colours, every channel is rounded to one of 16 steps.
struct SetShading {
  std::vector<Rgb8> palette;
  std::vector<std::uint32_t> shadingOf;
};

SetShading ShadeElements(const Model& model, const SetElements& set) {
  const std::size_t n = model.positions.size();
  const bool perVertex = model.colourBinding == ColourBinding::PerVertex && model.vertexColours.size() == n;
  std::vector<Rgb8> elementColours(set.elements.size());
  for (std::size_t e = 0; e < set.elements.size(); ++e) {
    elementColours[e] = ToRgb8(perVertex ? model.vertexColours[set.colourOf[e]] : model.material.diffuse);
  }
  std::map<Rgb8, std::uint32_t> distinct;
  for (const Rgb8& c : elementColours) distinct.emplace(c, 0);
  if (distinct.size() > kMostSetColours) {
    distinct.clear();
    for (Rgb8& c : elementColours) {
      c = {RoundTo17(c.r), RoundTo17(c.g), RoundTo17(c.b)};
      distinct.emplace(c, 0);
    }
  }
  SetShading shading;
  shading.shadingOf.resize(set.elements.size());
  std::map<Rgb8, std::uint32_t> order;
  for (std::size_t e = 0; e < set.elements.size(); ++e) {
    const auto [at, added] =
        order.emplace(elementColours[e], static_cast<std::uint32_t>(shading.palette.size()));
    if (added) shading.palette.push_back(elementColours[e]);
    shading.shadingOf[e] = at->second;
  }
  return shading;
}

std::vector<std::uint8_t> SetDeclaration(const std::string& name, std::size_t elementCount,
                                         std::size_t positionCount, std::size_t shadingCount, double step) {
  Bytes declaration;
  declaration.String(name);
  declaration.U32(0);
  declaration.U32(0);
  declaration.U32(static_cast<std::uint32_t>(elementCount));
  declaration.U32(static_cast<std::uint32_t>(positionCount));
  for (int i = 0; i < 4; ++i) declaration.U32(0);  // normals, colours, speculars, texture coordinates
  declaration.U32(static_cast<std::uint32_t>(shadingCount));
  for (std::uint32_t s = 0; s < shadingCount; ++s) {
    declaration.U32(0);
    declaration.U32(0);
    declaration.U32(s);
  }
  for (int i = 0; i < 3; ++i) declaration.U32(1000);
  declaration.F32(step);
  for (int i = 0; i < 4; ++i) declaration.F32(1.0);
  for (int i = 0; i < 3; ++i) declaration.U32(0);
  declaration.U32(0);  // bones
  return std::move(declaration.data);
}

/// The elements by their higher position: `start[i]` to `start[i + 1]` in `order` are those of position i,
/// each group in the order given.
struct ElementsByHigher {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> order;
};

ElementsByHigher GroupByHigherPosition(const std::vector<std::array<std::uint32_t, 2>>& elements,
                                       std::size_t positionCount) {
  ElementsByHigher groups;
  groups.start.assign(positionCount + 1, 0);
  for (const auto& e : elements) ++groups.start[e[1] + 1];
  for (std::size_t i = 0; i < positionCount; ++i) groups.start[i + 1] += groups.start[i];
  groups.order.resize(elements.size());
  std::vector<std::uint32_t> fill(groups.start.begin(), groups.start.end() - 1);
  for (std::uint32_t e = 0; e < elements.size(); ++e) groups.order[fill[elements[e][1]]++] = e;
  return groups;
}

/// Each position as its quantised difference from the one before, followed by the elements that end there:
/// the segments that have it as their higher end, or the point itself.
std::vector<std::uint8_t> SetData(const std::string& name, const std::vector<Vec3>& positions,
                                  const SetElements& set, const std::vector<std::uint32_t>& shadingOf,
                                  double step, bool lines) {
  Bytes data;
  data.String(name);
  data.U32(0);
  data.U32(0);
  data.U32(static_cast<std::uint32_t>(positions.size()));
  const ElementsByHigher groups = GroupByHigherPosition(set.elements, positions.size());
  BitEncoder coder(data.data);
  DynamicContext sign, x, y, z, normalCount, shared, normalIndex;
  std::int64_t previous[3] = {0, 0, 0};
  for (std::uint32_t i = 0; i < positions.size(); ++i) {
    const std::int64_t q[3] = {std::llround(positions[i].x / step), std::llround(positions[i].y / step),
                               std::llround(positions[i].z / step)};
    const std::int64_t d[3] = {q[0] - previous[0], q[1] - previous[1], q[2] - previous[2]};
    coder.Static(i == 0 ? 0 : i - 1, std::max<std::uint32_t>(i, 1));
    coder.Dynamic8(sign,
                   static_cast<std::uint8_t>((d[0] < 0 ? 1 : 0) | (d[1] < 0 ? 2 : 0) | (d[2] < 0 ? 4 : 0)));
    coder.Dynamic32(x, static_cast<std::uint32_t>(std::abs(d[0])));
    coder.Dynamic32(y, static_cast<std::uint32_t>(std::abs(d[1])));
    coder.Dynamic32(z, static_cast<std::uint32_t>(std::abs(d[2])));
    coder.Dynamic32(normalCount, 0);
    if (lines) {
      coder.Dynamic32(shared, groups.start[i + 1] - groups.start[i]);
      for (std::uint32_t at = groups.start[i]; at < groups.start[i + 1]; ++at) {
        const std::uint32_t e = groups.order[at];
        coder.Dynamic32(shared, shadingOf[e]);
        coder.Static(set.elements[e][0], i);
        coder.Dynamic32(normalIndex, 0);
        coder.Dynamic32(normalIndex, 0);
      }
    } else {
      coder.Dynamic32(shared, 1);
      coder.Dynamic32(shared, shadingOf[i]);
      coder.Dynamic32(normalIndex, 0);
    }
    std::copy(q, q + 3, previous);
  }
  coder.Finish();
  return std::move(data.data);
}

}  // namespace

bool SceneEncoder::EncodeSet(const Model& model, Vec3 shift, bool lines, Node& node) {
  const WritablePositions writable = KeepWritablePositions(model.positions, shift);
  SetElements set;
  if (lines) {
    if (!CollectSegments(model, writable.remap, strict_, set)) return false;
  } else {
    CollectPoints(writable.remap, set);
  }
  if (set.elements.empty()) {
    node.kind = NodeKind::Group;
    return true;
  }
  const SetShading shading = ShadeElements(model, set);

  const std::string name = NextResourceName();
  const double step = PositionStep(writable.positions);
  const std::vector<std::uint8_t> declaration =
      SetDeclaration(name, set.elements.size(), writable.positions.size(), shading.palette.size(), step);
  const std::vector<std::uint8_t> data =
      SetData(name, writable.positions, set, shading.shadingOf, step, lines);
  AppendChain(out_.resources_, name, ChainKind::Resource,
              {{lines ? kLineSetDeclaration : kPointSetDeclaration, declaration},
               {lines ? kLineSetData : kPointSetData, data}});

  node.kind = NodeKind::Model;
  node.resource = name;
  node.shaders.clear();
  for (const Rgb8& c : shading.palette) {
    const Rgba colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1};
    node.shaders.push_back(ShaderName({colour, colour, {0, 0, 0, 0}, colour}, false, {}, false));
  }
  return true;
}

}  // namespace pdf3d
