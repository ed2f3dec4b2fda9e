// The set-up of a 3-D screen's frame and the per-object draw: the depth
// buckets emptied, the camera and its view sphere, room models moved to the
// front of the scene, the frame's lights; then every object of the scene by
// its kind, a model culled against the camera before any vertex work.
//
// The frame's own state is one FrameState, held by the kernel (k.frame3d);
// the face stage's part lives in its FaceState (k.g3).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/memory.h"

namespace orvane {

struct Kernel;

struct FrameState;  // engine/frame_state.h
std::unique_ptr<FrameState> g3_new_frame_state();

// Transform short-cut bits of an object's state byte.
inline constexpr std::uint8_t FRAME_SHORT_CUTS = 0x70;
// Attribute bits the per-object draw reads.
inline constexpr std::uint8_t FRAME_HIDDEN = 0x04, FRAME_NO_ROOM_TEST = 0x20, FRAME_FLAT = 0x40;
// An object with this translucency or more is not drawn.
inline constexpr std::uint8_t FRAME_INVISIBLE = 0xFE;

// At scene creation, after the renderer's tables: every bucket group
// flagged (so that the next reset clears them all), the transform cache on
// with an empty pool, the perspective section length, the buckets reset.
// The caller keeps and restores the transform-cache mode.
void g3_init_renderer(Kernel& k);
// Both at scene creation: the tables in the work buffer whose division
// table starts at the given address, then the renderer's start.
void g3_reset_renderer(Kernel& k, Addr division_table);

void g3_begin_frame(Kernel& k, Addr screen);
void g3_draw_scene_object(Kernel& k, Addr obj, Addr screen);

// The steps, for the grid and room walks and the tests.
void g3_setup_camera(Kernel& k, Addr screen);
void g3_order_room_models(Kernel& k, Addr screen);
void g3_draw_model(Kernel& k, Addr obj, Addr screen);
// The objects of a screen's scene from the head on, sentinels left out; a
// ring that leaves memory or comes back to a node ends there.
std::vector<Addr> g3_scene_objects(const Memory& mem, Addr screen);
// The item an object's item slot leads to (the slot holds the item's offset
// from itself), when `size` bytes of it are mapped; else 0.
Addr g3_object_item(const Memory& mem, Addr obj, std::uint32_t size);
// The frame's mark block: the projected and lit bitmaps and the projected
// vertices of the model being drawn; 0 outside a 3-D screen's turn.
Addr g3_mark_block(Kernel& k);

// --- the grid and room walks ---
void room_begin_frame(Kernel& k);
void room_draw_grid_model(Kernel& k);
void room_draw_room_model(Kernel& k);
bool room_sphere_visible(Kernel& k, Addr obj, std::int16_t cx, std::int16_t cy, std::int16_t cz, std::uint16_t radius);

}  // namespace orvane
