// The end of a 3-D screen's frame: its polygons handed to the program's
// back end far to near, through the records of engine/backend.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/backend.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;
struct FaceState;   // engine/faces_state.h
struct FlushState;  // engine/flush_state.h

// The flush's state, as it is before the first frame.
std::unique_ptr<FlushState> g3_new_flush_state();

// Files the screen's shadows, fills the frame record from its colour
// tables, fog and target, and hands every record to the program's back end
// (the variant's), far to near.
void g3_flush_frame(Kernel& k, Addr screen);
// One record's polygon record, read without writing to the record; none
// for a record that only casts shadows.
std::optional<G3Polygon> g3_polygon_of(const Kernel& k, Addr record);
// Prepares a record, gives constant-colour materials' corners their colour,
// and hands it to the back end: false when skipped or not drawn.
bool g3_draw_polygon(Kernel& k, const G3Backend& backend, const G3Frame& frame, Addr record);
// Moves the corners outward from their centroid by amount (28.4).
void g3_grow_polygon_x(Memory& mem, Addr record, std::int32_t amount);
// The texture bits a polygon's image gives its mode: an image of 8-bit
// texels is opaque unless its flags say it is keyed; any other has none.
std::uint16_t g3_image_mode(const Memory& mem, Addr image, std::uint16_t mode);
// The accelerated build's reading of a record's texture, by g3_image_mode.
void g3_fix_render_flags(Memory& mem, Addr record);

// The polygons of the last frame name items and a work buffer that the
// arena may move; after a compaction they are forgotten, and nothing is
// filed again before the next frame begins.
void g3_forget_polygons(FaceState& st);

}  // namespace orvane
