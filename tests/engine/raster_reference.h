// A slow filler for checking the rasterizer's walk: every line on its own,
// its two edges found among the polygon's sides by the winding, every value
// in closed form from the edge's upper corner; the spans go to the same
// span loops.
#pragma once

#include "engine/raster.h"

namespace orvane::test {

void ras_reference_fill(const RasTarget& target, const RasPolygon& poly);

}  // namespace orvane::test
