#include "pdf3d/sceneencoder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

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
double PositionStep(const WritablePositions& positions) {
  double largest = 0;
  for (std::size_t i = 0; i < positions.count; ++i) {
    const Vec3 p = positions.Shifted(i);
    largest = std::max({largest, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
  }
  if (largest == 0) return 1.0;
  double step = std::ldexp(1.0, std::ilogb(largest) - 23);
  while (largest / step > 8388608.0) step *= 2;
  while (largest / (step / 2) <= 8388608.0) step /= 2;
  return step;
}

/// The elements of a set, read from the model as they are written. A point set has one element for each
/// written position; a line set one for each segment whose ends are both written and differ. Elements are
/// grouped by their higher position: `start[i]` to `start[i + 1]` in `order` are those of position i, each
/// group in the order given.
struct SetElements {
  const Model& model;
  const WritablePositions& writable;
  bool lines = false;
  std::size_t count = 0;
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> order;  ///< Segment indices of the model.

  /// The lower and higher written position of segment s; equal ends when it cannot be written.
  std::array<std::uint32_t, 2> Ends(std::size_t s) const {
    const Segment segment = model.segments[s];
    const std::size_t n = model.positions.size();
    if (segment[0] < 0 || segment[1] < 0 || static_cast<std::uint64_t>(segment[0]) >= n ||
        static_cast<std::uint64_t>(segment[1]) >= n)
      return {kDropped, kDropped};
    const std::uint32_t a = writable.Written(static_cast<std::size_t>(segment[0]));
    const std::uint32_t b = writable.Written(static_cast<std::size_t>(segment[1]));
    if (a == kDropped || b == kDropped) return {kDropped, kDropped};
    return {std::min(a, b), std::max(a, b)};
  }
  /// The given position whose colour the element of this index (segment, or written position) takes.
  std::size_t ColourSource(std::size_t index) const {
    return lines ? static_cast<std::size_t>(model.segments[index][0]) : writable.Given(index);
  }
};

/// The segments whose ends are both written and differ; false in strict mode at the first that is not
/// written.
bool CollectSegments(SetElements& set, bool strict) {
  const std::size_t segments = set.model.segments.size();
  set.start.assign(set.writable.count + 1, 0);
  for (std::size_t s = 0; s < segments; ++s) {
    const auto ends = set.Ends(s);
    if (ends[0] == kDropped) {
      if (strict) return false;
      continue;
    }
    if (ends[0] == ends[1]) continue;  // a segment from a position to itself cannot be written
    ++set.start[ends[1] + 1];
    ++set.count;
  }
  for (std::size_t i = 0; i < set.writable.count; ++i) set.start[i + 1] += set.start[i];
  set.order.resize(set.count);
  std::vector<std::uint32_t> fill(set.start.begin(), set.start.end() - 1);
  for (std::size_t s = 0; s < segments; ++s) {
    const auto ends = set.Ends(s);
    if (ends[0] != kDropped && ends[0] != ends[1]) set.order[fill[ends[1]]++] = static_cast<std::uint32_t>(s);
  }
  return true;
}

/// The distinct colours in their first use and each element's place among them; beyond kMostSetColours
/// distinct colours, every channel is rounded to one of 16 steps. Elements are indexed by segment, or by
/// written position.
struct SetShading {
  std::vector<Rgb8> palette;
  std::vector<std::uint16_t> shadingOf;
};

SetShading ShadeElements(const SetElements& set) {
  const Model& model = set.model;
  const bool perVertex =
      model.colourBinding == ColourBinding::PerVertex && model.vertexColours.size() == model.positions.size();
  const std::size_t indices = set.lines ? model.segments.size() : set.writable.count;
  const auto element = [&](std::size_t index) {
    if (!set.lines) return true;
    const auto ends = set.Ends(index);
    return ends[0] != kDropped && ends[0] != ends[1];
  };
  const auto colourOf = [&](std::size_t index) {
    return ToRgb8(perVertex ? model.vertexColours[set.ColourSource(index)] : model.material.diffuse);
  };
  // Counting stops once there are too many colours, so the count never holds more than one beyond the bound.
  std::unordered_set<std::uint32_t> seen;
  for (std::size_t i = 0; i < indices && seen.size() <= kMostSetColours; ++i) {
    if (!element(i)) continue;
    const Rgb8 c = colourOf(i);
    seen.insert((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b);
  }
  const std::size_t distinct = seen.size();
  const bool rounded = distinct > kMostSetColours;
  SetShading shading;
  shading.shadingOf.assign(indices, 0);
  std::map<Rgb8, std::uint16_t> order;
  for (std::size_t i = 0; i < indices; ++i) {
    if (!element(i)) continue;
    Rgb8 c = colourOf(i);
    if (rounded) c = {RoundTo17(c.r), RoundTo17(c.g), RoundTo17(c.b)};
    const auto [at, added] = order.emplace(c, static_cast<std::uint16_t>(shading.palette.size()));
    if (added) shading.palette.push_back(c);
    shading.shadingOf[i] = at->second;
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

/// Each position as its quantised difference from the one before, followed by the elements that end there:
/// the segments that have it as their higher end, or the point itself.
void WriteSetData(SpilledBlock& block, const std::string& name, const SetElements& set,
                  const std::vector<std::uint16_t>& shadingOf, double step) {
  Bytes& data = block.data;
  data.String(name);
  data.U32(0);
  data.U32(0);
  data.U32(static_cast<std::uint32_t>(set.writable.count));
  BitEncoder coder(data.data);
  DynamicContext sign, x, y, z, normalCount, shared, normalIndex;
  std::int64_t previous[3] = {0, 0, 0};
  for (std::uint32_t i = 0; i < set.writable.count; ++i) {
    const Vec3 p = set.writable.Shifted(i);
    const std::int64_t q[3] = {std::llround(p.x / step), std::llround(p.y / step), std::llround(p.z / step)};
    const std::int64_t d[3] = {q[0] - previous[0], q[1] - previous[1], q[2] - previous[2]};
    coder.Static(i == 0 ? 0 : i - 1, std::max<std::uint32_t>(i, 1));
    coder.Dynamic8(sign,
                   static_cast<std::uint8_t>((d[0] < 0 ? 1 : 0) | (d[1] < 0 ? 2 : 0) | (d[2] < 0 ? 4 : 0)));
    coder.Dynamic32(x, static_cast<std::uint32_t>(std::abs(d[0])));
    coder.Dynamic32(y, static_cast<std::uint32_t>(std::abs(d[1])));
    coder.Dynamic32(z, static_cast<std::uint32_t>(std::abs(d[2])));
    coder.Dynamic32(normalCount, 0);
    if (set.lines) {
      coder.Dynamic32(shared, set.start[i + 1] - set.start[i]);
      for (std::uint32_t at = set.start[i]; at < set.start[i + 1]; ++at) {
        const std::uint32_t s = set.order[at];
        coder.Dynamic32(shared, shadingOf[s]);
        coder.Static(set.Ends(s)[0], i);
        coder.Dynamic32(normalIndex, 0);
        coder.Dynamic32(normalIndex, 0);
      }
    } else {
      coder.Dynamic32(shared, 1);
      coder.Dynamic32(shared, shadingOf[i]);
      coder.Dynamic32(normalIndex, 0);
    }
    std::copy(q, q + 3, previous);
    block.Flush();
  }
  coder.Finish();
}

}  // namespace

bool SceneEncoder::EncodeSet(const Model& model, Vec3 shift, bool lines, Node& node) {
  const WritablePositions writable = KeepWritablePositions(model.positions, shift);
  SetElements set{model, writable, lines, 0, {}, {}};
  if (lines) {
    if (!CollectSegments(set, strict_)) return false;
  } else {
    set.count = writable.count;
  }
  if (set.count == 0) {
    node.kind = NodeKind::Group;
    return true;
  }
  const SetShading shading = ShadeElements(set);

  const std::string name = NextResourceName();
  const double step = PositionStep(writable);
  // The chain holds the set's continuation, which may be long: it is written to the stream as it is made.
  SpilledBlock chain(out_.resources_, kChain);
  chain.data.String(name);
  chain.data.U32(static_cast<std::uint32_t>(ChainKind::Resource));
  chain.data.U32(0);
  chain.data.Pad();
  chain.data.U32(2);
  AppendBlock(chain.data.data, lines ? kLineSetDeclaration : kPointSetDeclaration,
              SetDeclaration(name, set.count, writable.count, shading.palette.size(), step));
  chain.Flush(true);
  SpilledBlock data(out_.resources_, lines ? kLineSetData : kPointSetData);
  WriteSetData(data, name, set, shading.shadingOf, step);
  data.End();
  chain.End();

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
