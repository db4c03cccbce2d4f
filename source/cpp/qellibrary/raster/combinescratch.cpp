/*
 * Defines the one grid that every reduction in the library shares.
 */
#include "qellibrary/raster/combinescratch.h"

namespace qel {

Array2d<QRGBA> Combine4to1Scratch{TPoint2d<int>{2, 2}};

}  // namespace qel
