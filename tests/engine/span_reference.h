// A slow span drawer for the tests: every pixel is computed on its own from
// the span's start values plus its index times the steps, so that it shares
// no accumulator, mask or unrolled block with the fast families.
#pragma once

#include "engine/spans.h"

namespace orvane {

// Draws the span as the family defines it. The inputs must be ones that
// span_draw accepts.
void span_reference_draw(SpanFamily family, const SpanInputs& in);

}  // namespace orvane
