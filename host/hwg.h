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

}  // namespace orvane
