// The accelerated build's choice of twins and of host modules.
#pragma once

#include "engine/backend.h"
#include "host/program.h"
#include "kernel/variant.h"

namespace orvane {

const Variant& hwg_variant();
const host::Program& hwg_program();

// The Direct3D frame's settings, the texture cache and the sky.
void D3viewport(Kernel& k, const ViewportArgs& a);
void D3colorscale(Kernel& k, std::int32_t, std::int32_t r, std::int32_t g, std::int32_t b, std::uint32_t screen);
void D3fogpalette(Kernel& k, const FogPaletteArgs& a);
void Wclrtex(Kernel& k, std::int32_t n);
void skyload(Kernel& k, std::uint32_t flags, std::uint32_t image);
// An escape's five integers, for nothing.
void D3nop(Kernel& k, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t);
// The Direct3D frame of a 3-D screen and its faces: the flush's back end.
void D3beginframe(Kernel& k, G3Frame& f);
bool doface(Kernel& k, const G3Frame& f, const G3Polygon& p);
void D3endframe(Kernel& k, const G3Frame& f);
extern const G3Backend d3_backend;

}  // namespace orvane
