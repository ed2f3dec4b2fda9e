/*
 * Cuts triangles against a rectangle one edge at a time. D3cliptri sorts the corners into inside
 * and outside, has D3clipx or D3clipy make new corners through D3lerp, and calls itself with each
 * piece for the next edge until the sink receives what is left.
 */
#include "host/d3_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane::host {

float rhw_of(float sz) { return sz == 0 ? 65536.0f / 65000.0f : 1.0f / (65000.0f * sz); }

namespace {

std::uint32_t mix_bytes(std::uint32_t a, std::uint32_t b, float t) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float x = static_cast<float>(a >> shift & 0xFF), y = static_cast<float>(b >> shift & 0xFF);
        // Clamped before the cast, because converting an out-of-range float to an integer is
        // undefined.
        const float v = std::clamp(x + (y - x) * t, 0.0f, 255.0f);
        out |= static_cast<std::uint32_t>(v) << shift;
    }
    return out;
}

}  // namespace

GpuVertex D3lerp(const GpuVertex& a, const GpuVertex& b, float t) {
    GpuVertex v;
    v.sx = a.sx + (b.sx - a.sx) * t;
    v.sy = a.sy + (b.sy - a.sy) * t;
    const float den = b.sz * (1 - t) + t * a.sz;
    // With depths 1 and 3 and t = 0.5, den is 2 and f is 0.25, so the new depth is 1.5 rather than
    // the linear 2. A zero or non-finite den falls back to t.
    const float f = den != 0 && std::isfinite(den) ? t * a.sz / den : t;
    v.sz = a.sz + (b.sz - a.sz) * f;
    v.tu = a.tu + (b.tu - a.tu) * f;
    v.tv = a.tv + (b.tv - a.tv) * f;
    v.rhw = rhw_of(v.sz);
    v.colour = mix_bytes(a.colour, b.colour, t);
    v.specular = mix_bytes(a.specular, b.specular, t);
    return v;
}

// The two corners must differ in sx, or the division is by zero; D3cliptri ensures this by passing
// one corner from each side of the edge.
GpuVertex D3clipx(const GpuVertex& a, const GpuVertex& b, float x) {
    GpuVertex v = D3lerp(a, b, (x - a.sx) / (b.sx - a.sx));
    // Rounding in the interpolation could leave the corner just off the edge, where the next
    // stages would not correct it.
    v.sx = x;
    return v;
}

GpuVertex D3clipy(const GpuVertex& a, const GpuVertex& b, float y) {
    GpuVertex v = D3lerp(a, b, (y - a.sy) / (b.sy - a.sy));
    v.sy = y;
    return v;
}

void D3cliptri(const ClipRect& r, int stage, const GpuVertex& a, const GpuVertex& b, const GpuVertex& c,
               const TriangleSink& draw) {
    // Cut corners are locals of the calling stages, so the sink must copy what it wants to keep.
    if (stage > 3) {
        draw(a, b, c);
        return;
    }
    const auto inside = [&](const GpuVertex& v) {
        switch (stage) {
            case 0: return v.sx >= r.left;
            case 1: return v.sx <= r.right;
            case 2: return v.sy >= r.top;
            default: return v.sy <= r.bottom;
        }
    };
    const float edge = stage == 0 ? r.left : stage == 1 ? r.right : stage == 2 ? r.top : r.bottom;
    const auto cut = [&](const GpuVertex& p, const GpuVertex& q) {
        return stage < 2 ? D3clipx(p, q, edge) : D3clipy(p, q, edge);
    };
    const GpuVertex* v[3] = {&a, &b, &c};
    const bool in[3] = {inside(a), inside(b), inside(c)};
    const int count = in[0] + in[1] + in[2];
    if (count == 3) return D3cliptri(r, stage + 1, a, b, c, draw);
    if (count == 0) return;
    // Rotated, keeping the winding, so that the odd corner comes first.
    int odd = 0;
    for (int i = 0; i < 3; ++i)
        if (in[i] == (count == 1)) odd = i;
    // With only b outside, p is b, q is c and s is a. The remaining quad pq, q, s, ps is split
    // along pq-s.
    const GpuVertex& p = *v[odd];
    const GpuVertex& q = *v[(odd + 1) % 3];
    const GpuVertex& s = *v[(odd + 2) % 3];
    const GpuVertex pq = cut(p, q), ps = cut(p, s);
    if (count == 1) {
        // Only p inside: one triangle.
        D3cliptri(r, stage + 1, p, pq, ps, draw);
    } else {
        // Only p outside: two.
        D3cliptri(r, stage + 1, pq, q, s, draw);
        D3cliptri(r, stage + 1, pq, s, ps, draw);
    }
}

void D3clamp(const ClipRect& r, GpuVertex& v) {
    // std::clamp needs its lower bound not above the upper; the max ensures that for an inverted
    // rectangle, where the result is left.
    v.sx = std::clamp(v.sx, r.left, std::max(r.left, r.right));
    v.sy = std::clamp(v.sy, r.top, std::max(r.top, r.bottom));
}

}  // namespace orvane::host
