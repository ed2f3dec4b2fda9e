// A screen's colour tables, its 3-D work buffer and the view values derived
// from its projection: nothing is drawn in this version, so the tables keep
// what the arena gave them and a 3-D screen gets no work buffer.
#include "kernel/kernel.h"
#include "kernel/screen.h"

namespace orvane {

namespace {

void tell(Kernel& k, std::string_view line) {
    if (k.first_time(line)) k.host.log->log(line);
}

}  // namespace

void scr_build_blend_table(Kernel& k, Addr, Addr, Addr) {
    tell(k, "translucency and fog colours of a screen have no effect in this version");
}

void scr_build_shade_table(Kernel& k, Addr, Addr, Addr) {
    tell(k, "translucency and fog colours of a screen have no effect in this version");
}

void scr_view_buffer_alloc(Kernel& k, Addr) { tell(k, "a 3-D view shows nothing in this version"); }

void scr_compute_view_angle(Kernel&, Addr) {}

void scr_view_bounds_update(Kernel& k, Addr) { tell(k, "the view bounds of a 3-D view have no effect in this version"); }

}  // namespace orvane
