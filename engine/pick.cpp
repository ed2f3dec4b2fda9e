#include "engine/pick.h"

#include <vector>

#include "engine/bucket_walk.h"
#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/flush.h"
#include "engine/image_item.h"
#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "engine/shape_item.h"
#include "kernel/kernel.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"

namespace orvane {

namespace {

namespace SM = ShapeMaterial;

bool box_holds(const Memory& m, Addr rec, std::int32_t x, std::int32_t y) {
    return m.get(rec, FaceRecord::x_min) <= x && x <= m.get(rec, FaceRecord::x_max) &&
           m.get(rec, FaceRecord::y_min) <= y && y <= m.get(rec, FaceRecord::y_max);
}

// The material's report and class words when it has a texture and they are
// set, else the texture image's.
std::uint32_t report_of(const Memory& m, Addr rec) {
    const Addr mat = m.get(rec, FaceRecord::factex);
    if (mat != 0 && SM::texture_of(m, mat) != 0) {
        if (const std::uint32_t w = m.get(mat, SM::collision_words); w != 0) return w;
    }
    const Addr img = m.get(rec, FaceRecord::facbmp);
    return img != 0 ? m.get(img, ImageItem::report_words) : 0;
}

// A camera-space coordinate of the hit: a focal length of 0 puts it on the
// axis rather than divide by it.
std::int32_t unproject(std::int32_t depth, std::int32_t offset, std::int32_t d, std::int32_t focal) {
    if (focal == 0) return 0;
    return static_cast<std::int32_t>((std::int64_t{offset} + depth) * d / focal);
}

void pick_begin(Kernel&, G3Frame&) {}

bool pick_draw(Kernel& k, const G3Frame& f, const G3Polygon& p) {
    return g3_polygon_covers(k.mem, p.record, f.draw.x1 * 16, f.draw.y1 * 16);
}

void pick_end(Kernel&, const G3Frame&) {}

}  // namespace

const G3Backend g3_pick_backend{.begin = pick_begin, .draw = pick_draw, .end = pick_end};

bool g3_polygon_covers(const Memory& m, Addr record, std::int32_t x16, std::int32_t y16) {
    // A triangle's three corners alone: after the software build's sort its
    // slot 3 need not repeat the corner its edges close on.
    const int n = (m.get(record, FaceRecord::facflag) & ShapeFace::F_QUAD) ? 4 : 3;
    std::int64_t px[4], py[4];
    for (int c = 0; c < n; ++c) {
        px[c] = m.get(record + FaceRecord::corner(c), ScreenVertex::x);
        py[c] = m.get(record + FaceRecord::corner(c), ScreenVertex::y);
    }
    // Convex, of either winding: the point is on the same side of every
    // edge, or on one.
    bool pos = false, neg = false;
    for (int c = 0; c < n; ++c) {
        const int d = c + 1 == n ? 0 : c + 1;
        const std::int64_t cross = (px[d] - px[c]) * (y16 - py[c]) - (py[d] - py[c]) * (x16 - px[c]);
        pos |= cross > 0;
        neg |= cross < 0;
    }
    return !(pos && neg);
}

G3Pick g3_pick_at_point(Kernel& k, Addr screen, std::int32_t x, std::int32_t y, std::int32_t min_depth) {
    Memory& m = k.mem;
    const FaceState& st = *k.g3;
    const G3Backend& be = g3_pick_backend;
    G3Frame frame{.screen = screen, .draw = {x, y, x, y}};
    // The draw rectangle becomes the point, and stays so after the pick:
    // the next user of the rectangle sets its own.
    ScreenState& ss = *k.scr;
    ss.draw_rect = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y)};
    ss.draw_width = ss.draw_height = 1;
    ss.draw_rect_nonempty = true;
    be.begin(k, frame);
    Addr hit = 0;
    std::vector<Addr> list;
    g3_walk_buckets(st, false, [&](std::uint32_t b) {
        // Oldest first: the list is gathered, then taken backwards.
        list.clear();
        g3_walk_bucket(m, st, b, [&](Addr rec) {
            list.push_back(rec);
            return true;
        });
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const Addr rec = *it;
            if (m.get(rec, FaceRecord::depth) < min_depth || !box_holds(m, rec, x * 16, y * 16)) continue;
            m.set(rec, FaceRecord::facdmode,
                  static_cast<std::uint8_t>(m.get(rec, FaceRecord::facdmode) & ~RenderFlags::PERSPECTIVE));
            // Handed over as the flush hands it to the program's back end,
            // but without the constant colour the flush writes into its
            // corners: a pick changes no record but for the perspective bit.
            const std::optional<G3Polygon> p = g3_polygon_of(k, rec);
            if (p && be.draw(k, frame, *p)) {
                hit = rec;
                return false;
            }
        }
        return true;
    });
    be.end(k, frame);
    if (hit == 0) return {};

    G3Pick p;
    p.depth = m.get(hit, FaceRecord::depth);
    p.obj = m.get(hit, FaceRecord::obj);
    p.face_info = report_of(m, hit);
    const std::int32_t offset = m.get(screen, Screen::view_a);
    const auto dx = static_cast<std::int16_t>(x - m.get(screen, Screen::centre_x));
    const auto dy = static_cast<std::int16_t>(m.get(screen, Screen::centre_y) - y);
    const MtxPoint cam{unproject(p.depth, offset, dx, m.get(screen, Screen::proj_h)), p.depth,
                       unproject(p.depth, offset, dy, m.get(screen, Screen::proj_v))};
    Matrix to_world;
    mtx_obj_to_obj(m, *k.mtx, screen, 0, to_world);
    const MtxPoint w = mtx_transform_point(to_world, cam);
    p.x = w[0];
    p.y = w[1];
    p.z = w[2];
    return p;
}

std::int32_t g3_object_depth_in_rect(Kernel& k, Addr screen, Addr obj) {
    const Memory& m = k.mem;
    const FaceState& st = *k.g3;
    const std::int32_t wx1 = m.get(screen, Screen::clip_x1) * 16, wy1 = m.get(screen, Screen::clip_y1) * 16;
    const std::int32_t wx2 = m.get(screen, Screen::clip_x2) * 16, wy2 = m.get(screen, Screen::clip_y2) * 16;
    std::int32_t depth = 0;
    bool found = false;
    g3_walk_buckets(st, false, [&](std::uint32_t b) {
        g3_walk_bucket(m, st, b, [&](Addr rec) {
            if (m.get(rec, FaceRecord::obj) != obj) return true;
            const bool overlaps = m.get(rec, FaceRecord::x_min) <= wx2 && m.get(rec, FaceRecord::x_max) >= wx1 &&
                                  m.get(rec, FaceRecord::y_min) <= wy2 && m.get(rec, FaceRecord::y_max) >= wy1;
            // The first of the object's records outside the window ends
            // this bucket's scan; the first inside it is the answer, even
            // at a depth of 0.
            if (overlaps) {
                depth = m.get(rec, FaceRecord::depth);
                found = true;
            }
            return false;
        });
        return !found;
    });
    return depth;
}

}  // namespace orvane
