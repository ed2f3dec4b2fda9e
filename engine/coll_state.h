// The collision geometry's state: the parameters a scan sets before it
// asks what a probe touches, the contact record a hit leaves, and the work
// of one target test.
#pragma once

#include <array>
#include <cstdint>

#include "core/memory.h"
#include "engine/matrix.h"
#include "engine/rooms.h"

namespace orvane {

using CollVec = std::array<std::int64_t, 3>;  // model or world whole units

struct CollParams {
    MtxPoint back{};  // from the probe's place back to where the step began, world 26.6
    // |back / 64|² in whole units and its square root. Wider than the
    // probe's 32 bits: a long step never gives a divisor of 0.
    std::uint64_t l2 = 0;
    std::uint32_t l = 0;
    std::uint32_t detail = 0;  // 0: a static test
    std::int32_t nearest = 0;  // 0 first hit, 1 nearest hit, -1 a portal touch
    std::uint16_t class_mask = 0;
    std::int64_t best = 0x7FFFFFFF;  // the nearest contact distance of the scan so far
};

inline constexpr std::uint32_t COLL_SWEPT = 0x01, COLL_LOOK_AHEAD = 0x02, COLL_NO_STATIC = 0x04,
                               COLL_NO_FAR_END = 0x10, COLL_TEXTURE_U = 0x20, COLL_TEXTURE_V = 0x40;
inline constexpr int COLL_NONE = 0, COLL_EDGE = 1, COLL_FACE = 2;

struct CollContact {
    MtxPoint contact{}, surface{};  // world 26.6
    std::uint16_t elevation = 0;
    std::uint16_t normal_a = 0, normal_b = 0;
    std::uint32_t info = 0;  // report word low, class word high
    std::int64_t distance = 0;
};

// One target test's work, model space.
struct CollWork {
    CollVec c{}, m{}, d{}, s0{};
    std::int64_t r = 0, rs = 0, reach = 0, r128 = 0, r2 = 0;
    bool near = false;  // C and the step close enough to the origin for the 64-bit face arithmetic
    CollVec reach_lo{}, reach_hi{};  // the step's box widened by the radius
    // What the step's point nearest a face's middle may lie farther from it
    // than the centre does, in a near swept test; past any reach without.
    std::int64_t box_slack = std::int64_t{1} << 40;
    Addr shape = 0;
    ModelArrays arrays{};
    const std::uint8_t* face_bytes = nullptr;  // the arrays' host bytes, during the test
    const std::uint8_t* vertex_bytes = nullptr;
    Addr face = 0;
    int kind = COLL_NONE;
    CollVec contact{}, surface{};
    std::uint32_t info = 0;
    // The nearest contact recorded in nearest mode.
    CollVec rec_contact{}, rec_surface{};
    std::uint32_t rec_info = 0;
    Addr rec_face = 0;
    std::int64_t rec_distance = 0;
    // The last material asked about and its answer.
    bool material_known = false, material_solid = false;
    std::uint32_t material = 0, material_info = 0;
    std::uint32_t room_hint = 0;
    Addr start_room = 0;
};

struct CollState {
    CollParams p;
    CollContact hit;
    CollWork w;
    // Portal entries crossed in one room-model test: each at most once, so
    // a cycle of portals ends.
    static constexpr std::uint32_t kMaxCrossed = 1024;
    std::array<Addr, kMaxCrossed> crossed{};
    std::uint32_t crossed_count = 0;
    // A mark for every face index a 16-bit list can name; all clear
    // between tests. A grid test clears the words it marked, all of them
    // when it marked more than the list holds.
    std::array<std::uint32_t, 65536 / 32> face_marks{};
    static constexpr std::uint32_t kMarkedWords = 256;
    std::array<std::uint16_t, kMarkedWords> marked_words{};
    std::uint32_t marked_count = 0;
};

}  // namespace orvane
