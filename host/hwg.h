// The accelerated build's choice of twins and of host services.
#pragma once

#include "host/services.h"
#include "kernel/variant.h"

namespace orvane {

const Variant& hwg_variant();
const host::HostServices& hwg_services();

// The Direct3D frame's settings, the texture cache and the sky.
void D3viewport(Kernel& k, const ViewportArgs& a);
void D3colorscale(Kernel& k, std::int32_t, std::int32_t r, std::int32_t g, std::int32_t b, std::uint32_t screen);
void D3fogpalette(Kernel& k, const FogPaletteArgs& a);
void Wclrtex(Kernel& k, std::int32_t n);
void skyload(Kernel& k, std::uint32_t flags, std::uint32_t image);
// The Direct3D frame of a 3-D screen and its faces.
void D3beginframe(Kernel& k, std::int32_t background, std::uint16_t render_flags, std::uint32_t screen);
void doface(Kernel& k, const G3Polygon& p);
void D3endframe(Kernel& k);

}  // namespace orvane
