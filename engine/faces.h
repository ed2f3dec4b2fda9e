// The model-face stage of the 3-D pipeline: vertices transformed and
// projected once per object, faces culled, clipped against the near plane,
// given their render flags and material effects, and filed as FaceRecords
// into the depth buckets that the flush walks far to near.
//
// The stage keeps its state in one FaceState, held by the kernel (k.g3).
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

// A Matrix with the projection constants of the current screen.
struct ViewTransform {
    Matrix m;
    std::int32_t focal_x16 = 0;
    std::int32_t depth_offset = 0;  // added to every camera depth, whole units
    std::int32_t focal_y16 = 0;
    std::int32_t far500 = 0;                      // the far distance plus 500, whole units
    std::int32_t centre_x16 = 0, centre_y16 = 0;  // 28.4
};

// The four view transforms of an object.
enum G3View : int { VIEW_OBJECT = 0, VIEW_PARENT = 1, VIEW_FACING = 2, VIEW_CAMERA = 3 };

// g3_transform_vertex's answer; the rejection reasons keep their numbers.
enum class G3Vertex : std::int8_t {
    REJECT = 0,  // the face cannot be drawn
    CLIP = 1,    // in front of the camera but not beyond the near distance
    ACCEPTED = 2,
};

// A wave byte: amplitude (bits 0-2) x 2, speed (bits 3-5) x 2, frequency (bits 6-7).
struct G3Wave {
    std::uint32_t amplitude = 0, speed = 0, frequency = 0;
};
constexpr G3Wave g3_wave_params(std::uint8_t b) {
    return {static_cast<std::uint32_t>(b & 7) * 2, static_cast<std::uint32_t>((b >> 3) & 7) * 2,
            static_cast<std::uint32_t>(b >> 6)};
}

// A vertex as the transforms read it: from a ShapeVertex, or made up (a
// facing quad's centre and its corners relative to it).
struct G3VertexIn {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint8_t flags = 0, tolerance = 0;
    std::uint32_t light = 0;  // the ShapeVertex bytes 0x08-0x0B, little-endian
};
G3VertexIn g3_read_vertex(const Memory& mem, Addr v);

struct FaceState {
    static constexpr std::uint32_t kBuckets = 16384, kGroups = kBuckets / 16;
    // The frame's per-model mark block: projected and lit bitmaps, then one
    // ScreenVertex per model vertex.
    static constexpr std::uint32_t kMarkBlock = 518000;
    // Kernel memory of the stage's own: the zero material that billboards
    // name, the clipper's two work faces and its five work vertices.
    static constexpr std::uint32_t kZeroMaterial = 0;
    static constexpr std::uint32_t kWorkFaces = kZeroMaterial + 32;
    static constexpr std::uint32_t kWorkVertices = kWorkFaces + 2 * 32;
    static constexpr std::uint32_t kScratchSize = kWorkVertices + 5 * ScreenVertex::kSize;

    Addr scratch = 0;  // kScratchSize bytes, given once by the kernel

    // --- per screen frame ---
    Addr pool = 0;  // the screen's 3-D work buffer: WorkBuffer::kPoolRecords records
    std::uint32_t filed = 0;
    std::array<Addr, kBuckets> buckets{};  // newest record first, 0 = empty
    std::array<std::uint8_t, kGroups> groups{};
    std::int32_t win_x1 = 0, win_y1 = 0, win_x2 = 0, win_y2 = 0;  // the portal window, 28.4
    std::int32_t focal_x16 = 0, focal_y16 = 0, centre_x16 = 0, centre_y16 = 0;
    std::int32_t screen_near = 0, screen_far = 0;  // whole units
    std::uint8_t screen_lighting = 0;              // the screen's lighting mode, 0 to 2

    // --- per object ---
    Addr obj = 0, shape = 0;
    std::uint8_t obj_translucency = 0;
    std::uint32_t model_flags = 0;
    Addr vertices = 0, faces = 0, materials = 0;
    std::uint32_t vertex_count = 0, face_count = 0, material_count = 0;
    std::int16_t depth_bias = 0;
    std::array<ViewTransform, 4> view{};
    std::array<std::int32_t, 3> camera_in_model{};  // whole units
    // Signed comparisons with a record's depth; -1 is never reached.
    std::int32_t far_distance = 0, texture_distance = 0, half_res_distance = -1;
    std::int32_t perspective_1 = -1, perspective_2 = -1, perspective = -1;
    Addr projected_bits = 0, lit_bits = 0, projected = 0;  // in the mark block
    std::uint8_t lighting = 0;  // the object's lighting mode
    bool constant_colour = false;

    // --- per face ---
    std::int32_t transform_near = 0;  // the near distance g3_transform_vertex compares with
    std::uint32_t light_face_flags = 0;  // the face flags lighting sees
    std::array<G3Wave, 2> vertex_wave{};
    bool facing = false;  // a facing quad is being submitted with its own sort depth
    std::int32_t facing_depth = 0;
    Addr record = 0;  // the record being filled, for the shadow lists of the lighting
    // The normal bytes of the clipper's work vertices as they were before
    // lighting, for the environment map of a clipped piece.
    std::array<std::uint32_t, 5> clip_normals{};
    bool clipped = false;  // a clipped piece is being submitted
};

// The stage's state, with its scratch records in the kernel's statics.
std::unique_ptr<FaceState> g3_new_state(Kernel& k);

// --- per screen frame ---

// Empties the buckets used since the last reset and restarts the pool at
// the start of the screen's work buffer.
void g3_reset_buckets(FaceState& st, Addr work_buffer);
// The bucket a sort depth files into: four depth units a bucket from -8,000,
// the sum taken modulo 65,536.
constexpr std::uint32_t g3_bucket_of(std::int32_t sort_depth) {
    return ((static_cast<std::uint32_t>(sort_depth) + 8000u) & 0xFFFCu) >> 2;
}
// The next pool record, made the head of its bucket; 0 when the pool is full.
Addr g3_alloc_polygon(Memory& mem, FaceState& st, std::int32_t sort_depth);

// --- per object ---

// Takes the object's shape: its arrays, the mark block's layout (cleared
// bitmaps, then the projected vertices) and the object's translucency.
// False when the shape's arrays, indices or vertex count are unfit to draw:
// the object is then skipped.
bool g3_begin_model(Kernel& k, Addr obj, Addr shape, Addr marks);
// Every face of the current model, first and second part, in array order.
void g3_draw_faces(Kernel& k);
void g3_draw_face(Kernel& k, Addr face);

// --- the steps, for the grid and room walks, the shadows and the tests ---

G3Vertex g3_transform_vertex(Kernel& k, const G3VertexIn& v, Addr sv, const ViewTransform& vt);
void g3_transform_vertex_view(Kernel& k, const G3VertexIn& v, Addr sv, const ViewTransform& vt);
// Screen x and y of a camera-space point, 28.4; false for a depth of 0 or
// below or a quotient past 32 bits.
bool g3_project_point(const FaceState& st, std::int32_t x, std::int32_t depth, std::int32_t z, std::int32_t& sx,
                      std::int32_t& sy);
// True when the polygon was filed.
bool g3_submit_polygon(Kernel& k, Addr face, Addr projected, Addr materials);
void g3_draw_billboard(Kernel& k, Addr obj, Addr screen);
void g3_draw_facing_quad(Kernel& k, Addr face);

// The near-plane clipper: a quad as two triangles sharing corners 0 and 2.
void g3_split_quad(Kernel& k, Addr face);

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
