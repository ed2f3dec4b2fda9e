// The 3-D view's triangles cut to the viewport's clip rectangle before they
// reach the device: the device's own clipping stays off, so every corner it
// is handed lies inside the rectangle.
#pragma once

#include <functional>

#include "platform/gl_device.h"

namespace orvane::host {

using platform::GpuVertex;

// Inclusive, in pixels.
struct ClipRect {
    float left = 0, top = 0, right = 639, bottom = 479;
};

// rhw from a depth: 1 / (65,000 x sz), and 65,536 / 65,000 at depth 0.
float rhw_of(float sz);

// The point t of the way from a to b: position linear in t, depth and
// texture coordinates corrected for perspective (linear in t when both
// depths are 0), colour and specular bytes linear in t, truncated.
GpuVertex D3lerp(const GpuVertex& a, const GpuVertex& b, float t);
// The point of a-b on the vertical line x (horizontal line y), placed on it
// exactly.
GpuVertex D3clipx(const GpuVertex& a, const GpuVertex& b, float x);
GpuVertex D3clipy(const GpuVertex& a, const GpuVertex& b, float y);

using TriangleSink = std::function<void(const GpuVertex&, const GpuVertex&, const GpuVertex&)>;

// Stage 0 keeps x >= left, 1 x <= right, 2 y >= top, 3 y <= bottom; every
// piece goes on to the next stage and, after the last, to `draw`.
void D3cliptri(const ClipRect& r, int stage, const GpuVertex& a, const GpuVertex& b, const GpuVertex& c,
               const TriangleSink& draw);

// Pulls a corner inside the rectangle.
void D3clamp(const ClipRect& r, GpuVertex& v);

}  // namespace orvane::host
