// The software build's face stage: the accelerated build's steps under the
// software rasterizer's policy (engine/faces.h): quads clipped whole, cut
// points with one shade, corners in the rasterizer's order, the sort
// depth's further terms, and billboards shaded where they stand.
#include "engine/faces.h"
#include "softbuild/soft.h"

namespace orvane {

namespace {
constexpr G3FacePolicy kSoftware{.whole_quads = true, .raster_order = true, .one_shade = true};
}  // namespace

void g3_draw_face_soft(Kernel& k, Addr face) { g3_draw_face_with(k, face, kSoftware); }

void g3_clip_face_near_soft(Kernel& k, Addr face) { g3_clip_face_near(k, face, kSoftware); }

void g3_clip_near_vertex_soft(Memory& mem, const ViewTransform& vt, std::int32_t n, Addr p, Addr q, Addr r) {
    g3_clip_near_vertex(mem, vt, n, p, q, r, kSoftware);
}

bool g3_submit_polygon_soft(Kernel& k, Addr face, Addr projected, Addr materials) {
    return g3_submit_polygon_with(k, face, projected, materials, kSoftware);
}

void g3_draw_billboard_soft(Kernel& k, Addr obj, Addr screen) { g3_draw_billboard_with(k, obj, screen, kSoftware); }

}  // namespace orvane
