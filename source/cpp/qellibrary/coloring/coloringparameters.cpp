/*
 * Fills the packed colouring record from its arguments and condenses it into one 64-bit hash. The
 * hash is taken field by field and not over the raw bytes, because the padding of a record handed
 * over by a host may hold anything and would make equal settings look different.
 */
#include "qellibrary/coloring/coloringparameters.h"

namespace qel {

ColoringParameters::ColoringParameters(std::uint8_t colorMode_, std::uint8_t kindColoring_, QRGB color_,
                                       std::uint8_t rampMode_, const TMinMax<double>& range,
                                       std::int32_t fieldIndex_, std::uint32_t fillPasses_,
                                       const std::array<QRGB, 16>& kindColors_, QRGB markedColor_)
    : colorMode(colorMode_),
      kindColoring(kindColoring_),
      color(color_),
      rampMode(rampMode_),
      rangeMin(range.min),
      rangeMax(range.max),
      fieldIndex(fieldIndex_),
      fillPasses(fillPasses_),
      kindColors(kindColors_),
      alphaMode(0),
      markedColor(markedColor_) {}

namespace {
// Each colour starts from a seed of its own and joins the record's hash as one value.
std::uint64_t ColorHash(const QRGB& c) {
  std::uint64_t seed = 0;
  HashCombine(seed, c.red);
  HashCombine(seed, c.green);
  HashCombine(seed, c.blue);
  return seed;
}
}  // namespace

std::uint64_t ColoringParameters::GetHash() const {
  std::uint64_t seed = 0;
  // The record is packed, so each field is hashed from a copy, never through a reference into it.
  HashCombine(seed, std::uint8_t{colorMode});
  HashCombine(seed, std::uint8_t{kindColoring});
  HashCombine(seed, ColorHash(color));
  HashCombine(seed, std::uint8_t{rampMode});
  HashCombine(seed, double{rangeMin});
  HashCombine(seed, double{rangeMax});
  HashCombine(seed, std::int32_t{fieldIndex});
  HashCombine(seed, std::uint32_t{fillPasses});
  HashCombine(seed, ColorHash(markedColor));
  // These count even while kindColoring is 0, so an edit to a colour that is not in use still
  // enters the hash.
  for (const QRGB c : kindColors) HashCombine(seed, ColorHash(c));
  HashCombine(seed, std::uint8_t{alphaMode});
  return seed;
}

}  // namespace qel
