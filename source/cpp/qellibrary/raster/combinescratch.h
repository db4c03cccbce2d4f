#pragma once
// The pixel grid of the four-to-one raster reduction.

#include "qellibrary/array/array2d.h"
#include "qellibrary/coloring/color.h"

namespace qel {

/// 2 × 2 pixels in which the reduction gathers the four source pixels of each output pixel; its content
/// means nothing between uses. Made when the library is loaded (empty when the memory check refused four
/// pixels) and one per library: two reductions must not run at the same time in one library.
extern Array2d<QRGBA> Combine4to1Scratch;

}  // namespace qel
