// The model-face stage of the 3-D pipeline: vertices transformed and
// projected once per object, faces culled, clipped against the near plane,
// given their render flags and material effects, and filed as FaceRecords
// into the depth buckets that the flush walks far to near.
//
// The stage keeps its state in one FaceState (engine/faces_state.h), held
// by the kernel (k.g3).
// The frame set-up fills the per-screen part and resets the pool with
// g3_reset_buckets; the per-object draw fills the view transforms and the
// distances, then calls g3_begin_model and g3_draw_face (or g3_draw_faces).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/face_record.h"
#include "engine/matrix.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;
struct FaceState;      // engine/faces_state.h
struct G3Wave;         // engine/faces_state.h
struct ViewTransform;  // engine/faces_state.h

// What the software build's face stage does otherwise than the accelerated
// build's (softbuild/faces_soft.cpp): the steps are one body, these their
// differences.
struct G3FacePolicy {
    // The near plane: a quad is clipped whole rather than as two triangles,
    // a piece with every corner beyond the plane is not drawn, and the cut
    // points carry one shade byte.
    bool whole_quads = false;
    // Submission: the corners put in the rasterizer's order, the sort
    // depth's two further terms, and a face-lit face's normal left in its
    // environment-mapped corners.
    bool raster_order = false;
    // A billboard lit at its camera position, its corners taking one shade.
    bool one_shade = false;
};
inline constexpr G3FacePolicy kG3Accelerated{};

// The four view transforms of an object.
enum G3View : int { VIEW_OBJECT = 0, VIEW_PARENT = 1, VIEW_FACING = 2, VIEW_CAMERA = 3 };

// g3_transform_vertex's answer; the rejection reasons keep their numbers.
enum class G3Vertex : std::int8_t {
    REJECT = 0,  // the face cannot be drawn
    CLIP = 1,    // in front of the camera but not beyond the near distance
    ACCEPTED = 2,
};

// A vertex as the transforms read it: from a ShapeVertex, or made up (a
// facing quad's centre and its corners relative to it).
struct G3VertexIn {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint8_t flags = 0, tolerance = 0;
    std::uint32_t light = 0;  // the ShapeVertex bytes 0x08-0x0B, little-endian
};
G3VertexIn g3_read_vertex(const Memory& mem, Addr v);

// The stage's state, with its scratch records in the kernel's statics.
std::unique_ptr<FaceState> g3_new_state(Kernel& k);

// --- per screen frame ---

// Empties the buckets used since the last reset and restarts the pool at
// the start of the screen's work buffer.
void g3_reset_buckets(FaceState& st, Addr work_buffer);
// The bucket a sort depth files into: four depth units a bucket from -8,000.
// A depth past either end files into the end bucket: corners reach 64,000
// and biases move sort depths further, and a wrapped depth would hand the
// farthest faces over last, in front of everything.
inline constexpr std::int32_t kG3SortNearest = -8000, kG3SortFarthest = 57535;
constexpr std::uint32_t g3_bucket_of(std::int32_t sort_depth) {
    const std::int32_t d = sort_depth < kG3SortNearest ? kG3SortNearest
                           : sort_depth > kG3SortFarthest ? kG3SortFarthest
                                                          : sort_depth;
    return static_cast<std::uint32_t>(d - kG3SortNearest) >> 2;
}
// The next pool record, made the head of its bucket; 0 when the pool is full.
Addr g3_alloc_polygon(Memory& mem, FaceState& st, std::int32_t sort_depth);

// --- per object ---

// Takes the object's shape: its arrays, the mark block's layout (cleared
// bitmaps, then the projected vertices) and the object's translucency.
// False when the shape's arrays, indices or vertex count are unfit to draw:
// the object is then skipped.
bool g3_begin_model(Kernel& k, Addr obj, Addr shape, Addr marks);
// The same for a grid or room model, whose faces are checked one by one as
// the index meets them (g3_face_fits): the first `lead` bytes of the block
// are cleared and left to the caller, the vertex marks follow them.
bool g3_begin_indexed_model(Kernel& k, Addr obj, Addr shape, Addr marks, std::uint32_t lead);
// True when a face of the current model names only its vertices and materials.
bool g3_face_fits(const Memory& mem, const FaceState& st, Addr face);
// Every face of the current model, first and second part, in array order,
// each through the program's face step (its 3-D back end's).
void g3_draw_faces(Kernel& k);
void g3_draw_program_face(Kernel& k, Addr face);
// The accelerated build's face step, and the step under either policy.
void g3_draw_face(Kernel& k, Addr face);
void g3_draw_face_with(Kernel& k, Addr face, const G3FacePolicy& policy);

// --- the steps, for the grid and room walks, the shadows and the tests ---

G3Vertex g3_transform_vertex(Kernel& k, const G3VertexIn& v, Addr sv, const ViewTransform& vt);
void g3_transform_vertex_view(Kernel& k, const G3VertexIn& v, Addr sv, const ViewTransform& vt);
// Screen x and y of a camera-space point, 28.4; false for a depth of 0 or
// below or a quotient past 32 bits.
bool g3_project_point(const FaceState& st, std::int32_t x, std::int32_t depth, std::int32_t z, std::int32_t& sx,
                      std::int32_t& sy);
// True when the polygon was filed.
bool g3_submit_polygon(Kernel& k, Addr face, Addr projected, Addr materials);
bool g3_submit_polygon_with(Kernel& k, Addr face, Addr projected, Addr materials, const G3FacePolicy& policy);
void g3_draw_billboard(Kernel& k, Addr obj, Addr screen);
void g3_draw_billboard_with(Kernel& k, Addr obj, Addr screen, const G3FacePolicy& policy);
// The program's billboard (its 3-D back end's).
void g3_draw_program_billboard(Kernel& k, Addr obj, Addr screen);
void g3_draw_facing_quad(Kernel& k, Addr face);
void g3_draw_facing_quad_with(Kernel& k, Addr face, const G3FacePolicy& policy);

// The near-plane clipper: a face with a corner not beyond the near
// distance, cut and handed on in pieces. The accelerated build's takes a
// quad as two triangles sharing corners 0 and 2.
void g3_clip_face_near(Kernel& k, Addr face, const G3FacePolicy& policy);
void g3_split_quad(Kernel& k, Addr face);
// r = the point of the 17.15 camera-space edge p-q at depth n, projected
// (r may be p or q).
void g3_clip_near_vertex(Memory& mem, const ViewTransform& vt, std::int32_t n, Addr p, Addr q, Addr r,
                         const G3FacePolicy& policy);

MtxPoint g3_rotate_normal(std::int8_t x, std::int8_t y, std::int8_t z, const Matrix& m);
// The vertex wave of both parameter sets at time t; the z it gives.
std::int16_t g3_wave_vertex(const G3VertexIn& v, const std::array<G3Wave, 2>& w, std::uint32_t t);
struct G3UV {
    std::int32_t du = 0, dv = 0;
};
G3UV g3_wave_uv_offsets(std::int32_t x, std::int32_t y, G3Wave w, std::uint32_t t);
// Brings four coordinates into 0..255 by whole texture widths, as a group.
void g3_wrap_uvs(std::array<std::int32_t, 4>& c, std::int32_t size);

}  // namespace orvane
