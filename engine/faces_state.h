// The model-face stage's state: the depth buckets and the pool they file
// into, and what the stage keeps per screen, per object and per face.
#pragma once

#include <array>
#include <cstdint>

#include "core/memory.h"
#include "engine/face_record.h"
#include "engine/matrix.h"
#include "engine/vertex_light.h"

namespace orvane {

// A Matrix with the projection constants of the current screen.
struct ViewTransform {
    Matrix m;
    std::int32_t focal_x16 = 0;
    std::int32_t depth_offset = 0;  // added to every camera depth, whole units
    std::int32_t focal_y16 = 0;
    std::int32_t far500 = 0;                      // the far distance plus 500, whole units
    std::int32_t centre_x16 = 0, centre_y16 = 0;  // 28.4
};

// A wave byte: amplitude (bits 0-2) x 2, speed (bits 3-5) x 2, frequency (bits 6-7).
struct G3Wave {
    std::uint32_t amplitude = 0, speed = 0, frequency = 0;
};

// The stage's record, held by the kernel.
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
    std::int16_t sort_bias = 0;  // the software build's second sort bias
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
    // The model vertex each work vertex stands for: its own, or for a cut
    // point the corner it was cut from.
    std::array<Addr, 5> clip_vertex{};
    bool clipped = false;  // a clipped piece is being submitted
    // Corners lit before their polygon has a record (the clipper's and a
    // facing quad's): the shadow lights that reached them, one bit per light
    // record, filed with the record once it is taken.
    std::uint32_t pending_shadow_lights = 0;
    // A facing quad's corners: turned toward the viewer and lit for it alone,
    // they stay out of the projected slots that the model's other faces share.
    std::array<Addr, 4> own_corners{};
    bool use_own_corners = false;
    // Where a clipped piece or a facing quad is recorded as a shadow receiver
    // (a facing quad in camera space, as it was lit).
    G3LightPoint receiver_at{};
    bool own_receiver = false;
};

}  // namespace orvane
