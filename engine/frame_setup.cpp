// A 3-D screen's frame: the set-up in its fixed order, then each object of
// the scene by its kind.
#include "engine/frame_setup.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "engine/faces.h"
#include "engine/faces_state.h"
#include "engine/frame_state.h"
#include "engine/lighting.h"
#include "engine/matrix_state.h"
#include "engine/render_tables.h"
#include "engine/shape_item.h"
#include "engine/vertex_light.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/scene.h"
#include "kernel/screen.h"
#include "kernel/screen_state.h"
#include "sound/sound_source.h"

namespace orvane {

// Starts a 3-D screen's frame and then draws its scene one object at a time. g3_begin_frame
// empties the buckets, sets the camera, moves room models forward and prepares the lights;
// g3_draw_scene_object then sends an object to the model, billboard or sound code. g3_draw_model
// culls a model and leaves its distances, matrices and projections in the FaceState for the stages
// that draw it. The transform cache in k.mtx and the view sphere in k.frame3d are set once per
// frame and read for every object, so the frame must be begun first.
std::unique_ptr<FrameState> g3_new_frame_state() { return std::make_unique<FrameState>(); }

namespace {

// The screen's distances in the order the render-parameter opcode stores
// them.
enum Distance : int {
    D_PERSPECTIVE_2 = 0,
    D_HALF_RES = 2,
    D_HALF_RES_INDEXED = 3,
    D_MIP = 4,
    D_MIP_INDEXED = 5,
    D_PERSPECTIVE = 6,
    D_TEXTURE = 7,
    D_PERSPECTIVE_1 = 8,
};
// Each distance is a signed 32-bit word, so D_MIP_INDEXED (5) is read 20 bytes past kDistances.
std::int32_t distance(const Memory& mem, Addr sc, Distance d) {
    return static_cast<std::int32_t>(mem.u32(sc + Screen::kDistances + 4 * static_cast<Addr>(d)));
}

// A far model's distances are four times the screen's; a value past 32
// bits stays at the largest.
std::int32_t times4(std::int32_t v) {
    // The product is formed in 64 bits before the clamp: 600,000,000 gives 2,147,483,647 instead
    // of wrapping to a negative distance, and -1 gives -4, still negative.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{v} * 4, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

Addr shape_of(const Memory& mem, Addr obj) { return g3_object_item(mem, obj, ShapeItem::kSize); }

// The object's kind is tested first, because only a K_SHAPE object's item may be read as a shape.
// An object without a mapped shape counts as no room model.
bool is_room_model(const Memory& mem, Addr obj) {
    if (mem.get(obj, Obj::kind) != Obj::K_SHAPE) return false;
    const Addr shape = shape_of(mem, obj);
    return shape != 0 && mem.get(shape, ShapeItem::model_kind) >= ShapeItem::MODEL_ROOMS;
}

// Moves a ring node to right after `anchor`; a node whose neighbours do not
// link back to it stays where it is.
bool relink_after(Memory& mem, Addr node, Addr anchor) {
    const Addr prev = mem.get(node, Obj::ring_prev), next = mem.get(node, Obj::ring_next);
    // The node must not already follow the anchor: `after` would then be the node itself, and the
    // writes below would link it to itself. g3_order_room_models tests for that before calling.
    const Addr after = mem.get(anchor, Obj::ring_next);
    if (!mem.mapped(prev, Obj::kSize) || !mem.mapped(next, Obj::kSize) || !mem.mapped(after, Obj::kSize)) return false;
    // All checks come before the first write, so a refused move leaves the ring as it was.
    if (mem.get(prev, Obj::ring_next) != node || mem.get(next, Obj::ring_prev) != node) return false;
    mem.set(prev, Obj::ring_next, next);
    mem.set(next, Obj::ring_prev, prev);
    mem.set(node, Obj::ring_prev, anchor);
    mem.set(node, Obj::ring_next, after);
    mem.set(after, Obj::ring_prev, node);
    mem.set(anchor, Obj::ring_next, node);
    return true;
}

void set_projection(ViewTransform& vt, const Memory& mem, Addr sc, std::int32_t far) {
    vt.focal_x16 = std::int32_t{mem.get(sc, Screen::proj_h)} * 16;
    vt.depth_offset = mem.get(sc, Screen::proj_mid);
    vt.focal_y16 = std::int32_t{mem.get(sc, Screen::proj_v)} * 16;
    // The sum is taken in 64 bits because `far` may already be the largest 32-bit value, as times4
    // can return; it then stays there.
    vt.far500 = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{far} + 500, std::numeric_limits<std::int32_t>::max()));
    vt.centre_x16 = std::int32_t{mem.get(sc, Screen::centre_x)} * 16;
    vt.centre_y16 = std::int32_t{mem.get(sc, Screen::centre_y)} * 16;
}

// The camera-space test of a model's sphere against the view sphere, which
// a far model stretches four times in depth and size.
bool meets_view_sphere(const Memory& mem, Addr obj, Addr sc, const Matrix& to_cam, bool far) {
    const MtxPoint c =
        g3_xform_units(to_cam, {mem.get(obj, Obj::centre_x), mem.get(obj, Obj::centre_y), mem.get(obj, Obj::centre_z)});
    const std::int64_t sy = mem.get(sc, Screen::sphere_y);
    const std::int64_t dx = std::int64_t{mem.get(sc, Screen::sphere_x)} - c[0];
    // Depth is the y axis here. With sphere_y 1000 and sphere_radius 1100, a far model is tested
    // against depth 4000 and radius 4400: one of radius 50 at depth 8000 passes (4000 against
    // 4450), while an ordinary model there fails (7000 against 1150).
    const std::int64_t dy = (far ? 4 * sy : sy) - c[1];
    const std::int64_t dz = std::int64_t{mem.get(sc, Screen::sphere_z)} - c[2];
    const std::uint64_t d2 =
        static_cast<std::uint64_t>(dx * dx) + static_cast<std::uint64_t>(dy * dy) + static_cast<std::uint64_t>(dz * dz);
    const std::int64_t view_r = mem.get(sc, Screen::sphere_radius);
    const std::int64_t r = std::int64_t{mem.get(obj, Obj::radius)} + (far ? 4 * view_r : view_r);
    return d2 <= static_cast<std::uint64_t>(r * r);
}

}  // namespace

Addr g3_object_item(const Memory& mem, Addr obj, std::uint32_t size) {
    const Addr slot = mem.get(obj, Obj::item);
    if (slot == 0 || !mem.mapped(slot, 4)) return 0;
    // A slot at 0x1000 that holds 0x240 leads to the item at 0x1240. The callers here take 0 to
    // mean that there is no item.
    const Addr item = slot + mem.u32(slot);
    return item != 0 && mem.mapped(item, size) ? item : 0;
}

// Returns a copy of the ring's order, so a caller may relink nodes while it goes through the
// result, as g3_order_room_models does.
std::vector<Addr> g3_scene_objects(const Memory& mem, Addr sc) {
    std::vector<Addr> out;
    const Addr scene = mem.get(sc, Screen::scene);
    if (scene == 0 || !mem.mapped(scene, Scene::kSize)) return out;
    const Addr head = scene + Scene::kHead, tail = scene + Scene::kTail;
    // As for the kernel's ring walks, only a long walk is checked for a loop.
    constexpr std::size_t kUnchecked = 4096;
    for (Addr node = mem.get(head, Obj::ring_next); node != tail && node != head && mem.mapped(node, Obj::kSize);
         node = mem.get(node, Obj::ring_next)) {
        if (out.size() == kUnchecked) break;
        out.push_back(node);
    }
    // Exactly 4096 objects also end up here, and the second walk simply finds the same ones again.
    if (out.size() < kUnchecked) return out;
    out.clear();
    // Head and tail count as seen from the start, so a ring that returns to its head ends the walk
    // without listing it.
    std::unordered_set<Addr> seen{head, tail};
    for (Addr node = mem.get(head, Obj::ring_next);
         node != tail && mem.mapped(node, Obj::kSize) && seen.insert(node).second; node = mem.get(node, Obj::ring_next))
        out.push_back(node);
    return out;
}

Addr g3_mark_block(Kernel& k) { return k.scr->scratch != 0 ? mem_block(k, k.scr->scratch) : 0; }

void g3_init_renderer(Kernel& k) {
    FaceState& st = *k.g3;
    st.groups.fill(1);
    k.mtx->mode = 1;
    mtx_reset_pool(*k.mtx);
    k.frame3d->perspective_lines = k.hires ? FrameState::kPerspectiveLinesHigh : FrameState::kPerspectiveLinesLow;
    // Must follow the fill of `groups`, which flags every group for clearing. Address 0 stands for
    // having no record pool.
    g3_reset_buckets(st, 0);
    // No screen's work buffer is known yet: nothing may be filed before a
    // frame begins.
    st.filed = WorkBuffer::kPoolRecords;
}

void g3_reset_renderer(Kernel& k, Addr division_table) {
    // The record pool lies directly before the division table, so stepping back by its size gives
    // the start of the work buffer.
    g3_init_render_tables(k.mem, division_table - WorkBuffer::kPoolBytes);
    g3_init_renderer(k);
}

void g3_begin_frame(Kernel& k, Addr sc) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    FrameState& fs = *k.frame3d;
    fs.render_flags = mem.get(sc, Screen::render_flags);
    const Addr rec = mem.get(sc, Screen::work_buffer);
    const Addr pool = rec != 0 && mem.mapped(rec, Handle::kSize) ? mem_block(k, rec) : 0;
    g3_reset_buckets(st, pool);
    // With no mapped pool the record count is set to full, so no polygon is filed, yet the camera,
    // transforms and lights below are still set up for the frame.
    if (pool == 0 || !mem.mapped(pool, WorkBuffer::kPoolBytes)) st.filed = WorkBuffer::kPoolRecords;
    st.record = 0;

    // The transform cache is off while the camera changes. It comes back on with an empty pool, so
    // that no transform made with the last frame's camera is used again.
    k.mtx->mode = 0;
    room_begin_frame(k);
    g3_setup_camera(k, sc);
    k.mtx->mode = 1;
    mtx_reset_pool(*k.mtx);
    // Also clears the transform slot of every object in the scene, which has to happen before the
    // lights ask for their first transforms.
    g3_order_room_models(k, sc);
    std::vector<Addr> own;
    mem_for_each(k, Handle::ENT_HEAD, [&](Addr r) { own.push_back(mem_object(k, r) + Entity::kOwnObj); });
    // The entities' own objects are cleared separately, since the pass over the scene reaches only
    // what is linked into its ring.
    mtx_clear_slots(mem, own);
    // Comes last because it reads the view sphere and camera matrices from g3_setup_camera.
    g3_prepare_program_lights(k, sc);
}

void g3_setup_camera(Kernel& k, Addr sc) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    FrameState& fs = *k.frame3d;
    // Window edges are scaled by 16 like the focal lengths and centre, so the face stage can
    // compare them directly: an edge at 10 becomes 160. The target must already be this screen's.
    st.win_x1 = k.target.x1 * 16;
    st.win_y1 = k.target.y1 * 16;
    st.win_x2 = k.target.x2 * 16;
    st.win_y2 = k.target.y2 * 16;
    st.focal_x16 = std::int32_t{mem.get(sc, Screen::proj_h)} * 16;
    st.focal_y16 = std::int32_t{mem.get(sc, Screen::proj_v)} * 16;
    st.centre_x16 = std::int32_t{mem.get(sc, Screen::centre_x)} * 16;
    st.centre_y16 = std::int32_t{mem.get(sc, Screen::centre_y)} * 16;
    st.screen_near = mem.get(sc, Screen::near);
    st.screen_far = mem.get(sc, Screen::far);
    fs.scroll_x = mem.get(sc, Screen::cam_ax) >> 8;
    // The minus applies before the shift, which rounds down: 300 gives -300 >> 8 = -2, where
    // shifting first would give -1.
    fs.scroll_z = -std::int32_t{mem.get(sc, Screen::cam_az)} >> 8;
    mtx_set_camera(mem, *k.mtx, sc);
    // The screen keeps its view sphere in camera space. The world copy lets models and lights be
    // rejected by mtx_sphere_near before their matrix to the camera is built.
    const MtxPoint c =
        g3_xform_units(k.mtx->camera_to_world,
                       {mem.get(sc, Screen::sphere_x), mem.get(sc, Screen::sphere_y), mem.get(sc, Screen::sphere_z)});
    fs.view_world = {c[0], c[1], c[2], mem.get(sc, Screen::sphere_radius)};
}

void g3_order_room_models(Kernel& k, Addr sc) {
    Memory& mem = k.mem;
    const Addr scene = mem.get(sc, Screen::scene);
    if (scene == 0 || !mem.mapped(scene, Scene::kSize)) return;
    // Each room model found joins the run of room models at the front, so
    // they keep the order they were found in from frame to frame.
    Addr anchor = scene + Scene::kHead;
    // Goes over a copy, as the ring changes below. A ring of A, R1, B, R2, with R1 and R2 room
    // models, becomes R1, R2, A, B.
    for (const Addr o : g3_scene_objects(mem, sc)) {
        mem.set(o, Obj::state, static_cast<std::uint8_t>(mem.get(o, Obj::state) & ~MTX_NO_ROOM));
        mem.set(o, Obj::transform_slot, std::uint16_t{0});
        if (!is_room_model(mem, o)) continue;
        // A model already in place becomes the anchor without a move. When a move is refused the
        // anchor stays, so the next room model joins behind the last one placed.
        if (mem.get(anchor, Obj::ring_next) == o || relink_after(mem, o, anchor)) anchor = o;
    }
}

void g3_draw_scene_object(Kernel& k, Addr o, Addr sc) {
    const Memory& mem = k.mem;
    // Tested before the kind, so a hidden sound source is not updated either. Lights fall to the
    // default case, having been collected when the frame began.
    if (mem.get(o, Obj::attributes) & FRAME_HIDDEN) return;
    switch (mem.get(o, Obj::kind)) {
        case Obj::K_SHAPE: return g3_draw_model(k, o, sc);
        case Obj::K_IMAGE: return g3_draw_program_billboard(k, o, sc);
        case Obj::K_SOUND: return snd_update_source(k, o, sc);
        default: return;
    }
}

void g3_draw_model(Kernel& k, Addr o, Addr sc) {
    Memory& mem = k.mem;
    FaceState& st = *k.g3;
    FrameState& fs = *k.frame3d;
    const std::uint8_t state = mem.get(o, Obj::state), attr = mem.get(o, Obj::attributes);
    // Only objects with a short-cut bit get this cheaper world-space test; the others are first
    // culled by the camera-space test further down.
    if ((state & FRAME_SHORT_CUTS) &&
        !mtx_sphere_near(mem, o, fs.view_world.x, fs.view_world.y, fs.view_world.z, fs.view_world.radius))
        return;
    if (mem.get(o, Obj::translucency) >= FRAME_INVISIBLE) return;
    const Addr shape = shape_of(mem, o);
    if (shape == 0) return;
    const std::uint32_t flags = mem.get(shape, ShapeItem::model_flags);
    const std::uint8_t kind = mem.get(shape, ShapeItem::model_kind);

    const Addr parent = mem.get(o, Obj::parent);
    const bool on_shape = (state & MTX_COMPACT) && parent != 0 && mem.mapped(parent, Obj::kSize) &&
                          mem.get(parent, Obj::kind) == Obj::K_SHAPE;
    // Relies on room models standing first in the scene: by the time an ordinary model comes up,
    // room_models tells whether the frame has any. Models attached to another shape skip the test,
    // as do those flagged FRAME_NO_ROOM_TEST.
    if (!on_shape && fs.room_models != 0 && kind == ShapeItem::MODEL_ORDINARY && !(attr & FRAME_NO_ROOM_TEST) &&
        !room_sphere_visible(k, o, mem.get(shape, ShapeItem::centre_x), mem.get(shape, ShapeItem::centre_y),
                             mem.get(shape, ShapeItem::centre_z), mem.get(shape, ShapeItem::radius)))
        return;

    const bool far = flags & ShapeItem::M_FAR;
    ViewTransform& to_cam = st.view[VIEW_OBJECT];
    // Written straight into the shared view, so a model culled on the next line still leaves its
    // matrix there.
    mtx_obj_to_obj(mem, *k.mtx, o, sc, to_cam.m);
    if (!meets_view_sphere(mem, o, sc, to_cam.m, far)) return;

    const bool indexed = mem.get(shape, ShapeItem::index_data) != 0;
    const auto scaled = [far](std::int32_t v) { return far ? times4(v) : v; };
    st.far_distance = scaled(mem.get(sc, Screen::far));
    st.texture_distance = scaled(distance(mem, sc, D_TEXTURE));
    st.half_res_distance = scaled(distance(mem, sc, indexed ? D_HALF_RES_INDEXED : D_HALF_RES));
    fs.mip_factor = scaled(distance(mem, sc, indexed ? D_MIP_INDEXED : D_MIP));
    st.perspective_1 = scaled(distance(mem, sc, D_PERSPECTIVE_1));
    st.perspective_2 = scaled(distance(mem, sc, D_PERSPECTIVE_2));
    st.perspective = scaled(distance(mem, sc, D_PERSPECTIVE));
    // Needs both the shape's flag and the object's attribute. The far and texture distances keep
    // their values; the others are switched off with -1.
    if ((flags & ShapeItem::M_FLAT_FACING) && (attr & FRAME_FLAT))
        st.half_res_distance = fs.mip_factor = st.perspective_1 = st.perspective_2 = st.perspective = -1;
    if (!k.hires) st.half_res_distance = -1;

    ViewTransform& to_obj = st.view[VIEW_CAMERA];
    mtx_obj_to_obj(mem, *k.mtx, sc, o, to_obj.m);
    // The translation of the camera-to-model matrix is the camera's place in the model's space;
    // the shift drops its six fraction bits, so 640 becomes 10.
    st.camera_in_model = {to_obj.m.t[0] >> 6, to_obj.m.t[1] >> 6, to_obj.m.t[2] >> 6};
    // A far model's vertices reach as far as its polygons do.
    set_projection(to_cam, mem, sc, st.far_distance);
    if (flags & ShapeItem::M_FACING_QUADS) {
        ViewTransform& facing = st.view[VIEW_FACING];
        const std::uint8_t turned = MTX_NO_Z | ((flags & ShapeItem::M_FLAT_FACING) ? MTX_NO_X : 0);
        // mtx_obj_to_obj takes the object by address, so the turned axes are put into its
        // attributes for this one call. They must be restored straight after, or the object would
        // keep them.
        mem.set(o, Obj::attributes, static_cast<std::uint8_t>(attr | turned));
        mtx_obj_to_obj(mem, *k.mtx, o, sc, facing.m);
        mem.set(o, Obj::attributes, attr);
        set_projection(facing, mem, sc, st.far_distance);
    }
    if (flags & ShapeItem::M_PARENT_VERTICES) {
        ViewTransform& from_parent = st.view[VIEW_PARENT];
        mtx_obj_to_obj(mem, *k.mtx, parent, sc, from_parent.m);
        set_projection(from_parent, mem, sc, st.far_distance);
    }

    if (indexed) {
        // The grid and room walks are given only the kernel, so they find the object, shape and
        // flags here.
        st.obj = o;
        st.shape = shape;
        st.model_flags = flags;
        return kind == ShapeItem::MODEL_GRID ? room_draw_grid_model(k) : room_draw_room_model(k);
    }
    const Addr marks = g3_mark_block(k);
    // Lights are gathered only once the model has been accepted, and the faces come last because
    // they use both results.
    if (marks == 0 || !g3_begin_model(k, o, shape, marks)) return;
    g3_gather_lights(k, o, flags);
    g3_draw_faces(k);
}

}  // namespace orvane
