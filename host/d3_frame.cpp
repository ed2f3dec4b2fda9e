// The Direct3D frame's settings of a screen: its viewport, colour scale and
// fog palette, and its frames. Nothing is rendered in this version.
#include "engine/flush.h"
#include "host/hwg.h"
#include "host/td3d.h"
#include "kernel/kernel.h"

namespace orvane {

namespace {

void tell(Kernel& k) {
    constexpr std::string_view line = "the 3-D view's projection, fog and colour scale have no effect in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace

void D3viewport(Kernel& k, const ViewportArgs&) { tell(k); }

void D3colorscale(Kernel& k, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) { tell(k); }

void D3fogpalette(Kernel& k, const FogPaletteArgs&) { tell(k); }

void D3beginframe(Kernel& k, G3Frame&) {
    if (host::Td3d* d = host::td3d_of(k)) d->frame_start();
    constexpr std::string_view line = "a 3-D view shows nothing in this version";
    if (k.first_time(line)) k.host.log->log(line);
}

bool doface(Kernel& k, const G3Frame&, const G3Polygon& p) {
    g3_fix_render_flags(k.mem, p.record);
    return false;
}

void D3endframe(Kernel&, const G3Frame&) {}

const G3Backend d3_backend{.begin = D3beginframe, .draw = doface, .end = D3endframe};

}  // namespace orvane
