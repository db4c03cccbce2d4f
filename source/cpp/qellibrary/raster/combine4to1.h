#pragma once
// The four-to-one raster reduction, by which a coarser level of a raster pyramid is made from the level
// below: a 2 x 2 arrangement of equal-sized child rasters, read as one mosaic of twice their width and
// height, becomes one raster of a child's size. Each output pixel (k, l) is the mean of mosaic pixels (2k,
// 2l), (2k + 1, 2l), (2k, 2l + 1) and (2k + 1, 2l + 1), channel by channel with transparency too, rounded
// down: where painted children meet empty ones, the edge pixels come out partly transparent.
//
//   qel::Array2d<qel::Raster<QRGBA>> children({2, 2});   // children[a][b]: column offset a, row offset b
//   qel::Raster<QRGBA> coarse;
//   if (!coarse.Combine4to1(children)) return false;
//
// The reduction gathers the four source pixels of each output pixel in the library's scratch grid, so two
// reductions must not run at the same time in one library.

#include "qellibrary/array/array2d.h"
#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/color.h"

namespace qel {

/// 2 x 2 pixels in which the reduction gathers the four source pixels of each output pixel; its content
/// means nothing between uses. Made when the library is loaded, with four default pixels, and empty when the
/// memory check refused them; then every reduction is refused.
extern Array2d<QRGBA> Combine4to1Scratch;

/// False, logged, and the output unchanged when the children are not 2 x 2, are empty or differ in size,
/// when the scratch grid is missing, or when the output cannot be made.
template <>
bool Raster<QRGBA>::Combine4to1(const Array2d<Raster<QRGBA>>& children);

}  // namespace qel
